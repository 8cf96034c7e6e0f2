#include "integration/fault_campaign.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include <fmt/format.h>

#include "card/card_fakes.h"
#include "card/engine.h"
#include "mt5/gateway.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "store/config_store.h"
#include "store/state_files.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvel::test {

namespace {

// The operator: confirms every order, answers no to every question, and lets the campaign see
// each card message the moment it is shown.
class CampaignView final : public card::CardView {
  public:
    std::function<void(const std::string&)> on_message;
    void show_message(const card::CardMessage& m) override {
        if (on_message) on_message(m.text);
    }
    void show_lots(const card::LotsView&) override {}
    void show_prop(const card::PropView&) override {}
    void show_hedge(const card::HedgeView&) override {}
    void show_offline(card::Side, const card::OfflineView&) override {}
    void show_boost(const card::BoostView&) override {}
    void ask_question(const card::Question&, std::function<void(bool)> answer) override {
        answer(false);
    }
    void show_warning(const card::Question&) override {}
    void ask_order_confirmation(const card::OrderConfirmation&,
                                std::function<void(bool)> answer) override {
        answer(true);
    }
    void request_reload() override {}
};

// Runs every posted task at once, on the posting thread.
class ImmediatePort final : public card::ViewPort {
  public:
    explicit ImmediatePort(card::CardView& view) : view_(view) {}
    void post(std::function<void(card::CardView&)> task, int) override { task(view_); }

  private:
    card::CardView& view_;
};

// The gateway, with a note of what volume each marked leg was meant to have, and a hook after
// each leg is sent (to press PANIC in the middle of an order).
class CampaignApi final : public mt5::TradingApi {
  public:
    explicit CampaignApi(std::shared_ptr<mt5::Gateway> gw) : gw_(std::move(gw)) {}
    std::map<std::string, double> intended;
    std::function<void(const mt5::OrderTag&)> after_send;

    mt5::LotResult calcola_lotto(const std::string& p, const std::string& s, double soldi,
                                 double dp, double spread, bool is_prop) override {
        return gw_->calcola_lotto(p, s, soldi, dp, spread, is_prop);
    }
    bool lotto_spec_cached(const std::string& p, const std::string& s) const override {
        return gw_->lotto_spec_cached(p, s);
    }
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& p) override {
        return gw_->get_account_info(p);
    }
    int conta_posizioni_live(const std::string& p) override { return gw_->conta_posizioni_live(p); }
    std::optional<int> get_spread(const std::string& p, const std::string& s) override {
        return gw_->get_spread(p, s);
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string& p, double from) override {
        return gw_->get_closed_trades(p, from);
    }
    std::optional<double> get_daily_pnl(const std::string& p) override {
        return gw_->get_daily_pnl(p);
    }
    std::optional<double> get_daily_closed_pnl(const std::string& p) override {
        return gw_->get_daily_closed_pnl(p);
    }
    mt5::OrderResult invia_ordine(const std::string& p, const std::string& s, int tipo,
                                  double volume, double punti, bool is_prop, double sl,
                                  double tp) override {
        return gw_->invia_ordine(p, s, tipo, volume, punti, is_prop, sl, tp);
    }
    int chiudi_posizioni(const std::string& p) override { return gw_->chiudi_posizioni(p); }
    mt5::OrderResult invia_ordine_marcato(const std::string& p, const std::string& s, int tipo,
                                          double volume, double punti, bool is_prop, double sl,
                                          double tp, const mt5::OrderTag& tag) override {
        // The first send of a leg carries its whole volume; later ones only what was missing.
        intended.emplace(tag.comment, volume);
        const auto r = gw_->invia_ordine_marcato(p, s, tipo, volume, punti, is_prop, sl, tp, tag);
        if (after_send) after_send(tag);
        return r;
    }
    std::optional<std::vector<mt5::OpenPosition>> posizioni_aperte(const std::string& p) override {
        return gw_->posizioni_aperte(p);
    }
    int chiudi_posizioni_marcate(const std::string& p, const mt5::OrderTag& tag) override {
        return gw_->chiudi_posizioni_marcate(p, tag);
    }
    std::optional<mt5::LegTrace> traccia_ordine_marcato(const std::string& p,
                                                        const mt5::OrderTag& tag) override {
        return gw_->traccia_ordine_marcato(p, tag);
    }
    int annulla_ordini_marcati(const std::string& p, const mt5::OrderTag& tag) override {
        return gw_->annulla_ordini_marcati(p, tag);
    }

  private:
    std::shared_ptr<mt5::Gateway> gw_;
};

mt5::sim::OutcomeFaults campaign_faults() {
    mt5::sim::OutcomeFaults f;
    f.open.lost_answer = 0.04;
    f.open.late_answer = 0.03;
    f.open.partial_fill = 0.04;
    f.open.placed_later = 0.03;
    f.open.placed_never = 0.02;
    f.open.refused = 0.05;
    f.open.stop_answering = 0.02;
    f.close.refused = 0.15;
    f.close.lost_answer = 0.03;
    f.close.late_answer = 0.02;
    f.close.stop_answering = 0.01;
    f.late_by = std::chrono::milliseconds(5000);
    f.silence = std::chrono::milliseconds(8000);
    return f;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

CampaignResult run_fault_campaign(const CampaignOptions& options) {
    CampaignResult result;
    korvel::test::set_env("TZ", "UTC");
    korvel::test::apply_tz();
    TempDir dir;
    FakeClock clock{1741435200};  // a Saturday noon UTC: the simulated market never closes
    mt5::sim::SimBroker sim(mt5::sim::demo_config(1, options.seed), clock);
    const std::string prop = mt5::sim::demo_prop_path(1);
    const std::string hedge = mt5::sim::demo_hedge_path(1);
    sim.set_outcome_faults(prop, campaign_faults());
    sim.set_outcome_faults(hedge, campaign_faults());

    auto gateway = std::make_shared<mt5::Gateway>(sim, clock, dir / "closed_trades_diag.txt");
    auto api = std::make_shared<CampaignApi>(gateway);
    auto paths = make_paths(dir.path(), dir.path());
    ensure_dirs(paths);
    auto state = std::make_shared<store::StateFiles>(paths, clock);
    auto config = std::make_shared<store::ConfigStore>(paths.config_file(), clock);
    Json rec = store::make_default_trader();
    rec["broker_prop_path"] = prop;
    rec["broker_hedge_path"] = hedge;
    rec["auto_ratio"] = false;
    config->save_traders({config->make_record(rec)});

    CampaignView view;
    auto port = std::make_shared<ImmediatePort>(view);
    auto workers = std::make_shared<QueuedWorkers>();
    card::EngineServices svc{
        api, state, config, nullptr, workers, &clock, {}, {}, paths.archive_file()};
    auto engine = card::CardEngine::create(svc, config->get_traders()[0], port);
    engine->prepare();

    auto violation = [&](const std::string& note) {
        ++result.violations;
        if (result.violation_notes.size() < 20)
            result.violation_notes.push_back(fmt::format("order {}: {}", result.orders, note));
    };
    bool placed_now = false;
    view.on_message = [&](const std::string& text) {
        // "chiuse" only while both accounts are flat.
        if (contains(text, "chiuse") &&
            (!sim.positions(prop).empty() || !sim.positions(hedge).empty()))
            violation("\"" + text + "\" with a position open");
        if (contains(text, "FUOCO") || contains(text, "REMOTO eseguito")) placed_now = true;
        if (contains(text, " chiusa - chiudo ") || contains(text, "WATCHDOG") ||
            contains(text, "Esecuzione") || contains(text, "DD STOP ") || contains(text, "TARGET"))
            ++result.guard_closes;
    };

    int lone_streak = 0;
    std::map<std::string, int> doubled_seen;  // leg mark -> checks in a row it was seen doubled
    auto check = [&] {
        const auto pp = sim.positions(prop);
        const auto hp = sim.positions(hedge);
        std::map<std::string, double> volume;
        for (const auto* list : {&pp, &hp})
            for (const auto& p : *list) {
                if (p.magic != mt5::KORVEL_MAGIC)
                    violation("a position without the program's mark");
                volume[p.comment] += p.volume;
            }
        std::map<std::string, int> still;
        for (const auto& [mark, v] : volume) {
            const auto it = api->intended.find(mark);
            const double meant = it == api->intended.end() ? 0.0 : it->second;
            if (v > meant + 1e-6) {
                // A late fill may land between two cycles; the card must have closed it by the
                // next.
                still[mark] = doubled_seen[mark] + 1;
                if (still[mark] == 2)
                    violation(fmt::format("leg {} holds {} lots, {} placed", mark, v, meant));
            }
        }
        doubled_seen = std::move(still);
        const bool both_up = !sim.faults(prop).closed && !sim.faults(hedge).closed;
        if (both_up) {
            if (pp.empty() != hp.empty()) {
                ++lone_streak;
                if (lone_streak == LONE_LEG_CYCLE_LIMIT + 1)
                    violation("a lone leg past the watchdog's time");
            } else {
                lone_streak = 0;
            }
            result.longest_lone_leg = std::max(result.longest_lone_leg, lone_streak);
        }
    };
    auto cycle = [&] {
        engine->run_cycle();
        workers->run_all();
        ++result.cycles;
        check();
        clock.advance(std::chrono::seconds(3));
    };

    std::mt19937_64 rng(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The card's first cycles: live, lots computed.
    cycle();
    cycle();

    for (int i = 0; i < options.orders; ++i) {
        ++result.orders;
        const bool buy = unit(rng) < 0.5;
        const bool confirmed = unit(rng) < 0.5;
        const bool panic_mid = unit(rng) < 0.08;
        bool panic_fired = false;
        if (panic_mid)
            api->after_send = [&](const mt5::OrderTag& tag) {
                if (panic_fired || tag.comment.empty() || tag.comment.back() != 'P') return;
                panic_fired = true;
                ++result.panics;
                engine->panic_trader();
            };
        placed_now = false;
        if (confirmed) {
            ++result.confirmed;
            buy ? engine->korvel_buy() : engine->korvel_sell();
        } else {
            ++result.remote;
            buy ? engine->execute_buy_direct() : engine->execute_sell_direct();
        }
        workers->run_all();
        api->after_send = nullptr;
        if (placed_now) ++result.pairs_placed;
        if (engine->order_in_progress()) violation("the order guard is still held after the order");
        check();

        // The market and the operator act while the legs are open.
        const int hit_at = unit(rng) < 0.35 ? 2 : -1;
        const int panic_at = unit(rng) < 0.12 ? 4 : -1;
        const bool hit_target = unit(rng) < 0.3;
        for (int k = 0; k < 10; ++k) {
            if (k == hit_at) {
                const auto pp = sim.positions(prop);
                if (!pp.empty()) {
                    const auto& p = pp.front();
                    const double level = hit_target ? p.tp : p.sl;
                    const bool up = (p.type == mt5::POSITION_TYPE_BUY) == hit_target;
                    sim.set_bid(prop, p.symbol, up ? level + 0.5 : level - 1.0);
                    ++result.stop_hits;
                }
            }
            if (k == panic_at) {
                ++result.panics;
                engine->panic_trader();
                workers->run_all();
            }
            cycle();
        }
        // Close out before the next order: PANIC once, then cycles until both accounts are flat,
        // no close is pending and nothing will execute late.
        for (int k = 0; k < 40; ++k) {
            const bool open = !sim.positions(prop).empty() || !sim.positions(hedge).empty();
            const bool pending =
                engine->state().close_retry.has_value() || sim.late_orders_pending() > 0;
            if (!open && !pending) break;
            if (k == 0 && open) {
                ++result.panics;
                engine->panic_trader();
                workers->run_all();
            }
            cycle();
        }
    }
    if (engine->order_in_progress()) violation("the order guard is held at the end");
    engine->stop();
    workers->run_all();

    const auto injected = sim.outcome_faults_injected();
    for (std::size_t k = 1; k < injected.size(); ++k) {
        result.faults += injected[k];
        result.faults_by_kind.emplace_back(
            mt5::sim::outcome_fault_name(static_cast<mt5::sim::OutcomeFault>(k)), injected[k]);
    }
    korvel::test::unset_env("TZ");
    korvel::test::apply_tz();
    return result;
}

}  // namespace korvel::test
