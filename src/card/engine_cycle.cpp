// One monitoring cycle: the accounts and spreads read within their deadlines, then each step in
// turn, and the lots worked out again when they are due.
#include <optional>
#include <string>
#include <vector>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/order_checks.h"
#include "card/query_slot.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::card {

using K = store::RecordKey;

std::string trading_day_key(std::time_t now_utc) {
    return format_utc(now_utc - 22 * 3600, "%Y-%m-%d");
}

void CardEngine::run_cycle() {
    Cycle c;
    c.rec = record_ ? record_->snapshot() : Json::object();
    c.prop_path = rec_text(c.rec, K::broker_prop_path);
    c.hedge_path = rec_text(c.rec, K::broker_hedge_path);
    c.firm = rec_text(c.rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS);
    auto gw = svc_.gateway;
    c.orders_started = orders_seen_now();

    // Accounts, each on its own thread; a late answer is dropped.
    {
        auto prop_q = start_query<std::optional<mt5::AccountSnapshot>>(
            [gw, p = c.prop_path] { return gw->get_account_info(p); });
        auto hedge_q = start_query<std::optional<mt5::AccountSnapshot>>(
            [gw, p = c.hedge_path] { return gw->get_account_info(p); });
        c.prop = wait_query(prop_q, timing_.account_wait);
        c.hedge = wait_query(hedge_q, timing_.account_wait);
    }
    // Spreads likewise.
    {
        const std::string sp = rec_text(c.rec, K::simbolo_prop);
        const std::string sh = rec_text(c.rec, K::simbolo_hedge);
        auto prop_q = start_query<std::optional<int>>(
            [gw, p = c.prop_path, sp] { return gw->get_spread(p, sp); });
        auto hedge_q = start_query<std::optional<int>>(
            [gw, p = c.hedge_path, sh] { return gw->get_spread(p, sh); });
        const auto spread_prop = wait_query(prop_q, timing_.spread_wait);
        const auto spread_hedge = wait_query(hedge_q, timing_.spread_wait);
        std::lock_guard lock(m_);
        st_.spread_prop = spread_prop;
        st_.spread_hedge = spread_hedge;
    }
    // A card stopped while it waited (the window is rebuilding the cards) leaves the rest of the
    // cycle to its successor, which carries its fields: both would otherwise count, save and
    // notify the same closes.
    if (!running_) return;
    step_accounts(c);
    step_shared(c);
    step_trade_block(c);
    c.n_prop = c.prop ? c.prop->positions : 0;
    c.n_hedge = c.hedge ? c.hedge->positions : 0;
    c.both = c.prop && c.hedge;
    c.now = svc_.clock->unix_time();
    c.now_ts = now_ts();
    c.key = trading_day_key(c.now);
    if (svc_.alerts) {
        CardCycleReport report;
        report.trader_id = trader_id_;
        report.name = c.firm;
        report.prop_answered = c.prop.has_value();
        report.hedge_answered = c.hedge.has_value();
        {
            std::lock_guard lock(m_);
            const int prop_seen = c.prop ? c.n_prop : st_.prev_prop_pos;
            const int hedge_seen = c.hedge ? c.n_hedge : st_.prev_hedge_pos;
            report.positions_open = prop_seen > 0 || hedge_seen > 0;
            report.stamp = st_.current_stamp;
        }
        svc_.alerts->card_cycle(report);
    }

    step_lots(c);
    step_day_change(c);
    step_prop_day(c);
    step_hedge_day(c);
    step_hedge_lots(c);
    step_flat(c);
    step_hourly(c);
    step_trading_days(c);
    step_balance_start(c);
    step_journal_day(c);
    step_daily_stop(c);
    step_daily_limit_question(c);

    {
        std::unique_lock lock(m_);
        if (!st_.first_cycle_done && c.both) {
            st_.first_cycle_done = true;
            lock.unlock();
            orphan_check(c);
            lock.lock();
            st_.prev_prop_pos = c.n_prop;
            st_.prev_hedge_pos = c.n_hedge;
            st_.last_prop = c.prop;
            st_.last_hedge = c.hedge;
            return;  // the display is first drawn one cycle later
        }
    }

    step_partner_close(c);
    step_warning_day(c);
    step_near_limit(c);
    step_watchdog(c);
    step_leg_watch(c);
    step_close_retry(c);
    // Reads begun before an order or a PANIC ended did not move the partner-leg close's counts;
    // they must not end the silence after a close of both accounts either, or the next read would
    // compare flat accounts with the pair from before the close. Asked before the card's lock:
    // the desk's lock is never taken inside it.
    const bool reads_current = !order_since(c.orders_started);
    std::optional<CardMessage> panic_all_report;
    {
        std::lock_guard lock(m_);
        // Cleared only on a cycle in which both accounts answered flat: a side that did not
        // answer counts as no position, which proves nothing.
        if (c.both && c.n_prop == 0 && c.n_hedge == 0 && reads_current) {
            st_.dd_just_triggered = false;
            if (!st_.panic_closing) st_.panic_just_done = false;
        }
        if (st_.panic_all_report_due && !st_.panic_closing && c.both && reads_current) {
            st_.panic_all_report_due = false;
            panic_all_report = panic_all_card_message(c.n_prop, c.n_hedge);
        }
        st_.last_prop = c.prop;
        st_.last_hedge = c.hedge;
    }
    if (panic_all_report) set_msg(panic_all_report->text, panic_all_report->tone);
    try {
        step_stamp_and_display(c);
    } catch (const std::exception& e) {
        const CardMessage m = figures_error_message(e.what());
        set_msg(m.text, m.tone);
    }
}

void CardEngine::step_trade_block(Cycle& c) {
    const auto text = [](const std::optional<mt5::AccountSnapshot>& snap, const char* leg,
                         const std::string& before) {
        // An account that did not answer says nothing new about its permissions.
        if (!snap) return before;
        return snap->cannot_trade ? trade_block_text(*snap->cannot_trade, leg) : std::string();
    };
    std::vector<std::string> news;
    {
        std::lock_guard lock(m_);
        const std::string prop = text(c.prop, "PROP", st_.trade_block_prop);
        const std::string hedge = text(c.hedge, "HEDGE", st_.trade_block_hedge);
        if (prop != st_.trade_block_prop && !prop.empty()) news.push_back(prop);
        if (hedge != st_.trade_block_hedge && !hedge.empty()) news.push_back(hedge);
        st_.trade_block_prop = prop;
        st_.trade_block_hedge = hedge;
    }
    for (const auto& n : news) {
        log(n, LogLevel::warning);
        set_msg(n, Tone::red);
    }
}

void CardEngine::step_lots(Cycle& c) {
    double lotto_ts = 0;
    std::optional<int> spread_prop, spread_hedge;
    {
        std::lock_guard lock(m_);
        lotto_ts = st_.lotto_ts;
        spread_prop = st_.spread_prop;
        spread_hedge = st_.spread_hedge;
    }
    if (!(lotto_ts == 0.0 || c.now_ts - lotto_ts > 30.0)) return;
    try {
        const double dist = rec_distanza(c.rec, store::number_fallback(K::distanza));
        const std::string symbol_prop =
            rec_text(c.rec, K::simbolo_prop, store::record_fallback::PREVIEW_SYMBOL_PROP);
        const auto lp = svc_.gateway->calcola_lotto(
            c.prop_path, symbol_prop,
            rec_number(c.rec, K::stop_prop, store::record_fallback::PREVIEW_STOP_PROP), dist,
            spread_prop.value_or(0), true);
        // The same price distance on the hedge symbol, in its own points.
        const std::string simbolo_hedge = rec_text(c.rec, K::simbolo_hedge);
        const auto hedge_point = svc_.gateway->punto_simbolo(c.hedge_path, simbolo_hedge);
        const double dist_hedge = hedge_points(dist, lp.point, hedge_point);
        const auto lh = svc_.gateway->calcola_lotto(
            c.hedge_path, simbolo_hedge,
            rec_number(c.rec, K::target_hedge, store::record_fallback::PREVIEW_TARGET_HEDGE),
            dist_hedge, spread_hedge.value_or(0), false);
        bool boost = false;
        double shown_prop = 0, shown_hedge = 0;
        std::string used_prop, used_hedge;
        std::string new_cause;
        bool cause_changed = false;
        {
            std::lock_guard lock(m_);
            if (lp.point && hedge_point && *lp.point > 0 && *hedge_point > 0)
                st_.hedge_points_per_prop_point = hedge_points(1.0, lp.point, hedge_point);
            // The minimum answered in place of a lot the terminal could not work out is never
            // kept: the last computed lot stays, and until there is one no order is sent.
            if (lp.point_value) {
                st_.lotto_prop = lp.lot;
                st_.val_punto_prop = *lp.point_value;
            }
            if (lh.point_value) st_.lotto_hedge = lh.lot;
            // The name in use is shown where it is not the one the record gives.
            const auto used = [](const mt5::LotResult& r, const std::string& asked) {
                return r.symbol == asked ? std::string() : r.symbol;
            };
            if (lp.point_value) st_.symbol_prop_used = used(lp, symbol_prop);
            if (lh.point_value) st_.symbol_hedge_used = used(lh, simbolo_hedge);
            // A side whose lot could not be worked out says why, on the card and to an order.
            const auto cause = [](const mt5::LotResult& r, const char* side,
                                  const std::string& symbol, const std::string& path) {
                switch (r.failure) {
                    case mt5::LotResult::Failure::symbol:
                        return std::string("Simbolo ") + side + " sconosciuto: " + symbol;
                    case mt5::LotResult::Failure::terminal:
                        return std::string("Terminale ") + side + " non risponde: " + path;
                    default:
                        return std::string();
                }
            };
            std::string why =
                lp.point_value ? std::string() : cause(lp, "PROP", symbol_prop, c.prop_path);
            if (why.empty() && !lh.point_value)
                why = cause(lh, "HEDGE", simbolo_hedge, c.hedge_path);
            cause_changed = why != st_.lots_cause;
            new_cause = why;
            st_.lots_cause = why;
            if (lp.point_value && lh.point_value) {
                st_.lots_known = true;
                st_.lotto_ts = c.now_ts;
                st_.lots_refusal =
                    lp.beyond_max   ? beyond_max_text("PROP", *lp.beyond_max, lp.volume_max)
                    : lh.beyond_max ? beyond_max_text("HEDGE", *lh.beyond_max, lh.volume_max)
                                    : std::string();
            }
            boost = st_.boost_on;
            shown_prop = st_.lotto_prop;
            shown_hedge = st_.lotto_hedge;
            used_prop = st_.symbol_prop_used;
            used_hedge = st_.symbol_hedge_used;
        }
        const LotsView lots =
            lots_view(shown_prop, shown_hedge, boost ? BoostSwitch::on : BoostSwitch::off,
                      used_prop, used_hedge);
        post([lots](CardView& v) { v.show_lots(lots); });
        // Said once when it appears: an unknown symbol or an unreachable terminal.
        if (cause_changed && !new_cause.empty()) set_msg("⚠ " + new_cause, Tone::red);
    } catch (...) {
    }
}

}  // namespace korvel::card
