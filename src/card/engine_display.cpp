// What the card shows: its message line, and the stamp and figures drawn at the end of a cycle
// (with the closes the stamp and the target start).
#include <fmt/format.h>

#include <cmath>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"

namespace korvel::card {

using K = store::RecordKey;

// Stores the text, the tone's name and the local time as HH:MM:SS under the card's lock before
// posting, so the last message can be read back from the state with its time; the view then gets
// its own copy of the message.
void CardEngine::set_msg(const std::string& text, Tone tone) {
    {
        std::lock_guard lock(m_);
        st_.last_status_msg = text;
        st_.last_status_color = std::string(tone_name(tone));
        st_.last_status_ts = format_local(svc_.clock->unix_time(), "%H:%M:%S");
    }
    CardMessage msg{text, tone};
    post([msg](CardView& v) { v.show_message(msg); });
    // Every guard and order tells the operator through here, so the desktop alerts hear it too.
    if (svc_.alerts) svc_.alerts->card_message(trader_id_, msg);
}

// Reads the title from a fresh snapshot of the record each time, so a renamed firm or size shows
// on the next call.
void CardEngine::show_title() {
    const std::string title = card_name();
    post([title](CardView& v) { v.show_title(title); });
}

namespace {

// The deal history is read again after this long even when nothing seemed to change.
constexpr double DEAL_HISTORY_REFRESH_S = 300.0;
// One sample of balance and equity a minute, two days of them.
constexpr rules::UnixSeconds SAMPLE_SPACING_S = 60;
// At one sample a minute this keeps at most 2881 samples: a sample is dropped only once it is more
// than two days older than the newest time.
constexpr rules::UnixSeconds SAMPLES_KEPT_S = 2 * rules::SECONDS_PER_DAY;
// A high-water mark is written again when it rose by at least a cent.
constexpr double MARK_STEP = 0.005;

// Copies each deal's time, profit and opening flag in the history's order; nothing else of the
// history reaches the rules.
std::vector<rules::Deal> rule_deals(const mt5::DealHistory& history) {
    std::vector<rules::Deal> out;
    out.reserve(history.deals.size());
    for (const auto& d : history.deals) out.push_back({d.time, d.profit, d.opens});
    return out;
}

}  // namespace

// Gives nothing when there is no rules service, no firm on the record, or no rules for that firm;
// a percentage missing from the record is replaced by the record's fallback number before the firm
// is looked up, and the phase is taken from the record's phase text.
std::optional<rules::PhaseRules> CardEngine::firm_phase_rules(const RecordFields& fields) const {
    if (!svc_.firm_rules || !fields.prop_firm) return std::nullopt;
    const FirmPercentages limits{
        fields.dd_giornaliero_pct.value_or(store::number_fallback(K::dd_giornaliero_pct)),
        fields.dd_totale_pct.value_or(store::number_fallback(K::dd_totale_pct)),
        fields.target_pct.value_or(store::number_fallback(K::target_pct))};
    const auto firm = svc_.firm_rules(*fields.prop_firm, limits);
    if (!firm) return std::nullopt;
    return firm->of(rules::phase_of(fields.fase));
}

// Needs a prop snapshot, which the only caller guarantees; it reads the deal history again only
// when the stored one is stale for this account.
void CardEngine::refresh_deal_history(const Cycle& c, const rules::PhaseRules& rules) {
    if (!rules_need_deals(rules)) return;
    {
        std::lock_guard lock(m_);
        // Due when nothing is stored yet, when another account is shown, when the position count
        // or balance moved (for example one open position becomes none after a close), or when
        // five minutes have passed since the last read.
        const bool due = !st_.deal_history || st_.deal_history_account != c.prop->account ||
                         st_.deal_history_positions != c.n_prop ||
                         st_.deal_history_balance != c.prop->balance ||
                         c.now_ts - st_.deal_history_ts >= DEAL_HISTORY_REFRESH_S;
        if (!due) return;
    }
    // The terminal is read without the card's lock held; the lock is taken again only to store the
    // result.
    auto history = svc_.gateway->get_deal_history(c.prop_path);
    std::lock_guard lock(m_);
    // On a failed read the old history stays for the same account and its timestamp is not moved,
    // so the next cycle is due to try again.
    if (history) {
        st_.deal_history = std::move(history);
        st_.deal_history_account = c.prop->account;
        st_.deal_history_positions = c.n_prop;
        st_.deal_history_balance = c.prop->balance;
        st_.deal_history_ts = c.now_ts;
    } else if (st_.deal_history_account != c.prop->account) {
        // Another account's deals say nothing of this one.
        st_.deal_history.reset();
    }
}

void CardEngine::step_stamp_and_display(Cycle& c) {
    // A value of the wrong kind throws here, before the stamp or the close at target could act on
    // a default put in its place; the cycle shows it as "Err: …".
    const RecordFields fields = record_fields_checked(c.rec);
    if (c.prop) {
        const std::optional<rules::PhaseRules> firm = firm_phase_rules(fields);
        if (firm) refresh_deal_history(c, *firm);
        // Any maximum-loss kind other than one fixed on the starting balance follows a high-water
        // mark, which must be known before evaluating.
        const bool trailing = firm && firm->max_loss.kind != rules::MaxLossKind::static_initial;
        const std::string account = c.prop->account;
        if (trailing) {
            bool load = false;
            {
                std::lock_guard lock(m_);
                // The stored mark is loaded only when the shown account differs from the one it
                // was loaded for, so it is read once per account rather than every cycle.
                load = st_.high_water_account != account;
            }
            if (load) {
                const auto mark = svc_.state->load_high_water_mark(trader_id_, account);
                std::lock_guard lock(m_);
                st_.high_water_mark = mark;
                st_.high_water_account = account;
            }
        }
        std::optional<double> stop_pct;
        try {
            stop_pct = rec_number(c.rec, K::dd_stop_pct);
        } catch (const RecordValueError&) {
            // Only the guards act on it: the display goes on without the stop's warning.
        }

        // Equity is balance plus floating profit: a balance of 100000 with -350 open gives 99650.
        const double bal = c.prop->balance;
        const double equity = bal + c.prop->pnl;
        const auto now = static_cast<rules::UnixSeconds>(c.now);

        std::string stamp;
        bool close_on_target = false, stamp_close = false;
        PropInputs in;
        rules::Evaluation evaluation;
        std::optional<double> mark_to_save;
        {
            std::lock_guard lock(m_);
            in.balance = bal;
            in.pnl = c.prop->pnl;
            in.pnl_day = st_.pnl_day_cache;
            in.trading_days = st_.trading_days.size();
            in.lotto_prop = st_.lotto_prop;
            in.lotto_hedge = st_.lotto_hedge;
            in.spread_prop = st_.spread_prop;
            in.spread_hedge = st_.spread_hedge;
            in.hedge_points_per_prop_point = st_.hedge_points_per_prop_point;
            in.symbol_prop_used = st_.symbol_prop_used;
            in.symbol_hedge_used = st_.symbol_hedge_used;
            in.stop_pct = stop_pct;
            in.rules = firm;
            // Flags a named firm that the rules service does not know, so the figures can say so;
            // an empty name or the "other" firm is not flagged.
            if (!firm && svc_.firm_rules && fields.prop_firm && !fields.prop_firm->empty() &&
                *fields.prop_firm != rules::OTHER_FIRM)
                in.unknown_firm = *fields.prop_firm;
            in.now = now;
            if (firm) {
                // A sample is added at most once per spacing, and only while firm rules apply; the
                // front is trimmed so the window never exceeds the kept span.
                if (st_.samples.empty() || now - st_.samples.back().time >= SAMPLE_SPACING_S)
                    st_.samples.push_back({now, bal, equity});
                while (!st_.samples.empty() && now - st_.samples.front().time > SAMPLES_KEPT_S)
                    st_.samples.erase(st_.samples.begin());
                in.samples = st_.samples;
                // Deals read for a previous account are never handed to this account's rules.
                if (st_.deal_history && st_.deal_history_account == account) {
                    in.deals = rule_deals(*st_.deal_history);
                    in.broker_offset_minutes = st_.deal_history->server_offset_minutes;
                }
                if (trailing) in.high_water_mark = st_.high_water_mark;
            }
            // The day's starting balance is used only when it was taken for the current trading
            // day and is not a fallback value.
            if (st_.balance_start_date == c.key && !st_.balance_start_is_fallback)
                in.balance_start_day = st_.balance_start_day;
            evaluation = evaluate_prop(fields, in);
            // The mark is raised only by at least MARK_STEP: stored 101000.00 and evaluated
            // 101000.004 changes nothing, 101000.01 is kept and written after the lock is
            // released.
            if (trailing && !account.empty() &&
                evaluation.total.high_water_mark >= st_.high_water_mark.value_or(0.0) + MARK_STEP) {
                st_.high_water_mark = evaluation.total.high_water_mark;
                mark_to_save = evaluation.total.high_water_mark;
            }

            // The first non-empty stamp is latched in stamp_kept and shown from then on even if a
            // later evaluation clears it; with none latched, a just-triggered drawdown shows as
            // BRUCIATA.
            stamp = std::string(stamp_text(rules_stamp(evaluation)));
            if (!stamp.empty() && st_.stamp_kept.empty()) st_.stamp_kept = stamp;
            if (!st_.stamp_kept.empty())
                stamp = st_.stamp_kept;
            else if (st_.dd_just_triggered)
                stamp = "BRUCIATA";

            // The close at target keeps its rule: equity at the phase's target with positions
            // open, whatever else the firm still asks.
            if (evaluation.target.has_target && evaluation.target.equity_reached && stamp.empty() &&
                c.n_prop > 0 && !st_.target_closing) {
                // Blocks a second target close on later cycles; it is cleared when the target
                // ratio falls below 1 or when a stamp takes over.
                st_.target_closing = true;
                close_on_target = true;
            }
            // A stamp starts one close only when it changes and no archive is pending;
            // auto_archiving stays set until the archive runs.
            if (!stamp.empty() && stamp != st_.current_stamp && !st_.auto_archiving) {
                st_.auto_archiving = true;
                st_.target_closing = false;
                stamp_close = true;
            }
            st_.current_stamp = stamp;
            in.stamp = stamp_from_text(stamp);
        }
        if (mark_to_save) svc_.state->save_high_water_mark(trader_id_, account, *mark_to_save);
        // Which sides are shared is asked inside the close task, so a side shared by then is left
        // open and named in the final message.
        const std::vector<CloseSide> planned = {{"PROP", c.prop_path}, {"HEDGE", c.hedge_path}};
        if (close_on_target) {
            set_msg("🎯 TARGET RAGGIUNTO — chiudo posizioni!", Tone::gold);
            auto self = shared_from_this();
            spawn_close([self, planned] {
                const std::vector<CloseSide> sides = self->own_sides(planned);
                self->finish_close(
                    "TARGET", sides, self->close_and_verify(sides, JournalAction::target),
                    "🎯 TARGET — Posizioni chiuse ✓" + left_out_text(planned, sides), Tone::gold);
            });
        }
        if (stamp_close) {
            auto self = shared_from_this();
            spawn_close([self, planned, stamp] {
                const std::vector<CloseSide> sides = self->own_sides(planned);
                // The stamp close does not verify each side itself; it waits five seconds on the
                // clock and then reads which sides are still open.
                self->close_accounts(sides, JournalAction::stamp);
                self->svc_.clock->sleep_for(std::chrono::seconds(5));
                // "chiuse" only when both accounts read back flat.
                self->finish_close(
                    stamp, sides, self->still_open_sides(sides),
                    fmt::format("🎯 {} — Posizioni chiuse", stamp) + left_out_text(planned, sides),
                    stamp == "PASSATA" ? Tone::gold : Tone::red);
            });
        }
        // The figures are worked out outside the lock from the inputs gathered under it.
        const PropFigures figures = prop_figures(fields, in, evaluation);
        {
            std::lock_guard lock(m_);
            if (figures.target_ratio < 1.0) st_.target_closing = false;
            st_.prop_figures = figures;
            // A room that cannot be measured (the firm's day not placed) is unknown to the order
            // confirmation, never a figure a comparison would silently pass.
            st_.day_room = figures.daily_known && std::isfinite(figures.daily_left)
                               ? std::optional<double>(figures.daily_left)
                               : std::nullopt;
            // An infinite total room becomes unknown, as the daily room does, so a comparison
            // never passes against it.
            st_.total_room = std::isfinite(figures.total_left)
                                 ? std::optional<double>(figures.total_left)
                                 : std::nullopt;
        }
        bool boost = false;
        {
            std::lock_guard lock(m_);
            boost = st_.boost_on;
        }
        const PropView view = prop_view(figures, boost ? BoostSwitch::on : BoostSwitch::off);
        post([view](CardView& v) { v.show_prop(view); });
    } else {
        bool wrong = false, shared = false;
        {
            std::lock_guard lock(m_);
            wrong = st_.wrong_prop.has_value();
            shared = !st_.shared_prop.empty();
        }
        // A refused account is shown before a shared one, and only a side that is neither shows as
        // plain offline.
        const OfflineView view = wrong    ? wrong_account_view(Side::prop)
                                 : shared ? shared_account_view(Side::prop)
                                          : offline_view(Side::prop);
        post([view](CardView& v) { v.show_offline(Side::prop, view); });
    }
    // The hedge view needs only the shown balance and profit plus the card's running total and
    // trade count, read together under the lock.
    if (c.hedge) {
        HedgeInputs in;
        in.balance = c.hedge->balance;
        in.pnl = c.hedge->pnl;
        {
            std::lock_guard lock(m_);
            in.hedge_pnl_cum = st_.hedge_pnl_cum;
            in.trade_count = st_.trade_count;
        }
        const HedgeView view = hedge_view(in);
        post([view](CardView& v) { v.show_hedge(view); });
    } else {
        bool wrong = false, shared = false;
        {
            std::lock_guard lock(m_);
            wrong = st_.wrong_hedge.has_value();
            shared = !st_.shared_hedge.empty();
        }
        const OfflineView view = wrong    ? wrong_account_view(Side::hedge)
                                 : shared ? shared_account_view(Side::hedge)
                                          : offline_view(Side::hedge);
        post([view](CardView& v) { v.show_offline(Side::hedge, view); });
    }
}

}  // namespace korvel::card
