// Hedged orders: the prop leg first, then the opposite hedge leg, and a rollback of the prop
// account when the hedge leg cannot be opened.
#include <fmt/format.h>

#include <cmath>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "mt5/terminal.h"

namespace korvel::card {

namespace {

constexpr double ORDER_GUARD_STALE_S = 30.0;

// A one-shot answer shared by the dialog callback and the waiting worker; neither holds the other.
struct Answer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool confirmed = false;
};

std::string required_text(const Json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null())
        throw std::runtime_error(std::string("chiave mancante: ") + key);
    return rec_text(rec, key, "");
}

double required_number(const Json& rec, const char* key) {
    const auto v = rec_number_checked(rec, key);  // a value of the wrong kind throws its own error
    if (!v) throw std::runtime_error(std::string("chiave mancante: ") + key);
    return *v;
}

}  // namespace

bool CardEngine::take_order_guard() {
    std::lock_guard lock(m_);
    const double now = now_ts();
    if (st_.order_in_progress && now - st_.order_started_ts <= ORDER_GUARD_STALE_S) return false;
    st_.order_in_progress = true;
    st_.order_started_ts = now;
    return true;
}

void CardEngine::release_order_guard() {
    std::lock_guard lock(m_);
    st_.order_in_progress = false;
}

RatioQuad CardEngine::ratio_for_order(bool auto_on) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    RatioState rs;
    {
        std::lock_guard lock(m_);
        if (st_.last_prop) rs.prop_balance = st_.last_prop->balance;
        rs.lotto_prop = st_.lotto_prop;
        rs.val_punto_prop = st_.val_punto_prop;
    }
    const RatioDecision d = calc_dynamic_ratio(record_fields_checked(rec), rs,
                                               auto_on ? RatioMode::automatic : RatioMode::manual);
    if (d.message) set_msg(d.message->text, d.message->colour);
    return d.quad;
}

bool CardEngine::place_legs(bool buy, const std::string& prop_path, const std::string& hedge_path,
                            const std::string& simbolo_prop, const std::string& simbolo_hedge,
                            double distanza, double lp, double lh, const RatioQuad& q) {
    auto& gw = *svc_.gateway;
    auto leg = [&](const std::string& path, const std::string& symbol, int type, double volume,
                   bool is_prop, int sl, int tp) {
        mt5::OrderResult r;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            r = gw.invia_ordine(path, symbol, type, volume, distanza, is_prop, sl, tp);
            if (r.ok) return r;
            svc_.clock->sleep_for(std::chrono::milliseconds(500));
        }
        return r;
    };
    const int prop_type = buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL;
    const int hedge_type = buy ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;

    const auto prop = leg(prop_path, simbolo_prop, prop_type, lp, true, q.sl_prop, q.tp_prop);
    if (!prop.ok) {
        release_order_guard();
        set_msg("⛔ PROP fallita: " + prop.message, palette::RED);
        return false;
    }
    const auto hedge =
        leg(hedge_path, simbolo_hedge, hedge_type, lh, false, q.sl_hedge, q.tp_hedge);
    if (!hedge.ok) {
        release_order_guard();
        set_msg("⛔ HEDGE fallita - annullo PROP...", palette::RED);
        if (emergency_close_rollback(prop_path, "PROP")) {
            set_msg("⛔ HEDGE fallita: " + hedge.message + " — PROP annullata", palette::RED);
        } else {
            set_msg("🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!", palette::RED);
            log("[CRITICAL ERROR] Rollback di emergenza fallito su PROP " + prop_path +
                ". Posizioni rimaste aperte a mercato!");
        }
        return false;
    }
    release_order_guard();
    return true;
}

bool CardEngine::emergency_close_rollback(const std::string& path, const std::string& side_label) {
    log("[ROLLBACK] Avvio Emergency Close Loop per conto orfano " + side_label +
        " sul terminale: " + path);
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try {
            svc_.gateway->chiudi_posizioni(path);
            const auto snap = svc_.gateway->get_account_info(path);
            if (snap && snap->positions == 0) {
                log(fmt::format(
                    "[ROLLBACK] Successo: conto {} chiuso completamente dopo {} tentativi.",
                    side_label, attempt));
                return true;
            }
        } catch (const std::exception& e) {
            log(fmt::format("[ROLLBACK ERROR] Tentativo {} fallito per {}: {}", attempt, side_label,
                            e.what()));
        }
        svc_.clock->sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

void CardEngine::start_confirmed_order(bool buy) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    const bool auto_on = rec_bool(rec, "auto_ratio", true);
    bool boost_on = false;
    {
        std::lock_guard lock(m_);
        boost_on = st_.boost_on;
    }
    auto self = shared_from_this();
    spawn([self, buy, auto_on, boost_on] { self->run_confirmed_order(buy, auto_on, boost_on); });
}

bool CardEngine::begin_order(const Json& rec, std::string& prop_path, std::string& hedge_path) {
    if (!take_order_guard()) {
        set_msg("⛔ Ordine già in corso!", palette::RED);
        return false;
    }
    prop_path = rec_text(rec, "broker_prop_path", "");
    hedge_path = rec_text(rec, "broker_hedge_path", "");
    if (prop_path.empty() || hedge_path.empty()) {
        release_order_guard();
        set_msg("⛔ Path broker non impostato!", palette::RED);
        return false;
    }
    // -1 (the terminal could not be asked) does not refuse: the prop leg will find out.
    if (svc_.gateway->conta_posizioni_live(prop_path) > 0) {
        release_order_guard();
        set_msg("⛔ Posizione già aperta su PROP!", palette::RED);
        return false;
    }
    return true;
}

void CardEngine::run_confirmed_order(bool buy, bool auto_on, bool boost_on) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    std::string prop_path, hedge_path;
    if (!begin_order(rec, prop_path, hedge_path)) return;
    // A record that lacks a key the order needs is reported and frees the guard at once,
    // instead of leaving it to lapse.
    try {
        const RatioQuad q = ratio_for_order(auto_on);
        double lp = 0, lh = 0;
        {
            std::lock_guard lock(m_);
            lp = st_.lotto_prop;
            lh = st_.lotto_hedge;
        }
        if (!(lp > 0)) lp = 0.01;
        if (!(lh > 0)) lh = 0.01;
        if (boost_on) {
            lp = num::round_to(lp * 2, 2);
            lh = num::round_to(lh * 2, 2);
        }
        const double stop = rec_number_nonzero(rec, "stop_prop", 1000);
        const double target = rec_number_nonzero(rec, "target_hedge", 100);
        const double m = boost_on ? 2.0 : 1.0;
        const double prop_stop = num::round_to(stop * m, 0);
        const double prop_target =
            q.sl_prop != 0 ? num::round_to(stop * m * q.tp_prop / q.sl_prop, 0) : stop * m;
        const double hedge_target = num::round_to(target * m, 0);
        const double hedge_stop =
            q.tp_hedge != 0 ? num::round_to(target * m * q.sl_hedge / q.tp_hedge, 0) : target * m;

        OrderConfirmation conf;
        conf.buy = buy;
        conf.heading = buy ? "▲ CONFERMA BUY" : "▼ CONFERMA SELL";
        conf.heading_colour = std::string(buy ? palette::GREEN : palette::RED);
        conf.firm = rec_text(rec, "prop_firm", "Scheda");
        conf.ratio_text = ratio_text(q.sl_prop, q.tp_prop);
        const std::string green(palette::GREEN), red(palette::RED);
        conf.rows = {
            {"PROP — Lotti", num::fixed(lp, 2), buy ? green : red},
            {"PROP — SL", "$" + num::fixed(prop_stop, 0), "#FF6B6B"},
            {"PROP — TP", "$" + num::fixed(prop_target, 0), green},
            {"HEDGE — Lotti", num::fixed(lh, 2), "#4fc3f7"},
            {"HEDGE — TP", "$" + num::fixed(hedge_target, 0), green},
            {"HEDGE — SL", "$" + num::fixed(hedge_stop, 0), "#FF6B6B"},
        };

        auto answer = std::make_shared<Answer>();
        post([conf, answer](CardView& v) {
            v.ask_order_confirmation(conf, [answer](bool confirmed) {
                {
                    std::lock_guard lock(answer->m);
                    answer->done = true;
                    answer->confirmed = confirmed;
                }
                answer->cv.notify_all();
            });
        });
        bool confirmed = false;
        {
            std::unique_lock lock(answer->m);
            answer->cv.wait_for(lock, timing_.confirmation_wait, [&] { return answer->done; });
            confirmed = answer->done && answer->confirmed;
        }
        if (!confirmed) {
            release_order_guard();
            set_msg("Ordine annullato", palette::GRAY);
            return;
        }
        set_msg(buy ? "Esecuzione BUY..." : "Esecuzione SELL...", palette::GOLD);
        const std::string simbolo_prop = required_text(rec, "simbolo_prop");
        const std::string simbolo_hedge = required_text(rec, "simbolo_hedge");
        const double distanza = checked_distanza(required_number(rec, "distanza"));
        if (!place_legs(buy, prop_path, hedge_path, simbolo_prop, simbolo_hedge, distanza, lp, lh,
                        q))
            return;
        const std::string firm = rec_text(rec, "prop_firm", "?");
        log(std::string(buy ? "ORDINE BUY" : "ORDINE SELL") + " | scheda=" + firm +
            " | lp=" + num::shortest(lp) + " | lh=" + num::shortest(lh));
        set_msg(buy ? "🔥 FUOCO! BUY PROP / SELL HEDGE" : "🔥 FUOCO! SELL PROP / BUY HEDGE",
                palette::GREEN);
    } catch (const std::exception& e) {
        release_order_guard();
        set_msg(std::string("⛔ Errore: ") + e.what(), palette::RED);
    }
}

void CardEngine::run_direct_order(bool buy) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    std::string prop_path, hedge_path;
    if (!begin_order(rec, prop_path, hedge_path)) return;
    try {
        const bool auto_on = rec_bool(rec, "auto_ratio", true);
        bool boost_on = false;
        double lp = 0, lh = 0;
        {
            std::lock_guard lock(m_);
            boost_on = st_.boost_on;
            lp = st_.lotto_prop;
            lh = st_.lotto_hedge;
        }
        set_msg(buy ? "📡 BUY REMOTO..." : "📡 SELL REMOTO...", palette::GOLD);
        const RatioQuad q = ratio_for_order(auto_on);
        lp = std::max(lp > 0 ? lp : 0.01, 0.01);
        lh = std::max(lh > 0 ? lh : 0.01, 0.01);
        if (boost_on) {
            lp = num::round_to(lp * 2, 2);
            lh = num::round_to(lh * 2, 2);
        }
        const double distanza = std::trunc(checked_distanza(rec_number_nonzero(rec, "distanza", 1000)));
        const std::string simbolo_prop = rec_text_nonempty(rec, "simbolo_prop", "XAUUSD");
        const std::string simbolo_hedge = rec_text_nonempty(rec, "simbolo_hedge", "XAUUSD");
        if (!place_legs(buy, prop_path, hedge_path, simbolo_prop, simbolo_hedge, distanza, lp, lh,
                        q))
            return;
        log(std::string(buy ? "BUY" : "SELL") +
            " REMOTO eseguito | scheda=" + rec_text(rec, "prop_firm", "?"));
        set_msg(buy ? "✅ BUY REMOTO eseguito!" : "✅ SELL REMOTO eseguito!", palette::GREEN);
    } catch (const std::exception& e) {
        release_order_guard();
        set_msg(std::string("⛔ Errore: ") + e.what(), palette::RED);
    }
}

}  // namespace korvel::card
