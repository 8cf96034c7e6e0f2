// The daily results and the running totals: the trading-day change, the day results of both
// accounts, the hedge closes and lots counted into the running totals and saved, the trade
// history, the trading days and the day's starting balance.
#include <fmt/format.h>

#include <algorithm>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::card {

namespace {

std::string f2(double x) {
    return num::fixed(x, 2);
}

}  // namespace

// The remote resets come from the UI thread: the file write goes to a worker, and writes the
// total as it stands then (see persist_hedge_pnl_cum).
void CardEngine::reset_hedge_lots_cum() {
    double was = 0.0;
    {
        std::lock_guard lock(m_);
        was = st_.hedge_lots_cum;
        st_.hedge_lots_cum = 0.0;
    }
    log("RESET remoto lotti HEDGE | scheda=" + card_name() + " | era=" + num::fixed(was, 2));
    auto self = shared_from_this();
    spawn([self] { self->persist_hedge_lots_cum(); });
}

void CardEngine::reset_hedge_pnl_cum_now() {
    double was = 0.0;
    {
        std::lock_guard lock(m_);
        was = st_.hedge_pnl_cum;
        st_.hedge_pnl_cum = 0.0;
    }
    log("RESET remoto cumulativo HEDGE | scheda=" + card_name() + " | era=" + num::fixed(was, 2));
    auto self = shared_from_this();
    spawn([self] { self->persist_hedge_pnl_cum(); });
}

// The running totals are changed by the loop and by resets on other threads, and each change is
// followed by a save outside the card lock. Saves are serialised and each writes the value in
// memory at that moment, so the last save always leaves the file equal to memory: a reset that
// is saved late can no longer write 0.0 over a close counted after it.
void CardEngine::persist_hedge_pnl_cum() {
    std::lock_guard saving(totals_save_m_);
    double value = 0.0;
    {
        std::lock_guard lock(m_);
        value = st_.hedge_pnl_cum;
    }
    svc_.state->save_hedge_cum(trader_id_, value);
}

void CardEngine::persist_hedge_lots_cum() {
    std::lock_guard saving(totals_save_m_);
    double value = 0.0;
    {
        std::lock_guard lock(m_);
        value = st_.hedge_lots_cum;
    }
    svc_.state->save_hedge_lots(trader_id_, value);
}

void CardEngine::step_day_change(Cycle& c) {
    bool recap_for_old = false;
    std::string old_hedge_key;
    std::vector<std::string> lines;  // logged once the card lock is released
    {
        std::lock_guard lock(m_);
        if (st_.prop_pnl_day_date != c.key) {
            if (st_.prop_pnl_day_date)
                lines.push_back(fmt::format("RESET DD daily PROP (22:00 UTC) | era {} accum={}",
                                            *st_.prop_pnl_day_date, f2(st_.prop_pnl_day_accum)));
            st_.prop_pnl_day_accum = 0.0;
            st_.prop_pnl_day_date = c.key;
            st_.pnl_day_cache = 0.0;
        }
        if (st_.hedge_pnl_day_date != c.key && st_.hedge_pnl_day_date) {
            lines.push_back(fmt::format("RESET DD daily HEDGE (22:00 UTC) | era {} accum={}",
                                        *st_.hedge_pnl_day_date, f2(st_.hedge_pnl_day_accum)));
            recap_for_old = true;
            old_hedge_key = *st_.hedge_pnl_day_date;
        }
    }
    for (const auto& line : lines) log(line);
    // The recap reads the finished day's counters, so it goes before they are zeroed.
    if (recap_for_old) send_recap(old_hedge_key, c);
    std::lock_guard lock(m_);
    if (st_.hedge_pnl_day_date != c.key) {
        st_.day_ops_positive = 0;
        st_.day_ops_negative = 0;
        st_.day_profit_pos = 0.0;
        st_.day_loss_neg = 0.0;
        st_.hedge_pnl_day_accum = 0.0;
        st_.hedge_pnl_day_date = c.key;
        st_.hedge_pnl_day_cache = 0.0;
    }
}

void CardEngine::step_prop_day(Cycle& c) {
    if (!c.prop) return;
    auto& gw = *svc_.gateway;
    bool seed = false;
    {
        std::lock_guard lock(m_);
        seed = !st_.prev_prop_bal.has_value();
    }
    if (seed) {
        if (const auto closed = gw.get_daily_closed_pnl(c.prop_path)) {
            {
                std::lock_guard lock(m_);
                st_.prop_pnl_day_accum = *closed;
                st_.pnl_day_cache = *closed;
            }
            log(fmt::format("SEED daily PROP | loaded closed_pnl={}", f2(*closed)));
        }
    }
    const auto day = gw.get_daily_pnl(c.prop_path);
    const auto closed = gw.get_daily_closed_pnl(c.prop_path);
    std::string close_line;
    {
        std::lock_guard lock(m_);
        if (day) st_.pnl_day_cache = *day;
        if (closed) st_.prop_pnl_day_accum = *closed;
        if (st_.prev_prop_pos_c > 0 && c.n_prop < st_.prev_prop_pos_c && st_.prev_prop_bal)
            close_line =
                fmt::format("PROP close | delta={} | MT5 accum={}",
                            f2(c.prop->balance - *st_.prev_prop_bal), f2(st_.prop_pnl_day_accum));
        st_.prev_prop_bal = c.prop->balance;
        st_.prev_prop_pos_c = c.n_prop;
    }
    if (!close_line.empty()) log(close_line);
}

void CardEngine::step_hedge_day(Cycle& c) {
    if (!c.hedge) return;
    auto& gw = *svc_.gateway;
    const int n_h = c.hedge->positions;
    const double bal = c.hedge->balance;
    bool seed = false;
    {
        std::lock_guard lock(m_);
        seed = !st_.prev_hedge_bal.has_value();
    }
    if (seed) {
        if (const auto closed = gw.get_daily_closed_pnl(c.hedge_path)) {
            {
                std::lock_guard lock(m_);
                st_.hedge_pnl_day_accum = *closed;
                st_.hedge_pnl_day_cache = *closed;
            }
            log(fmt::format("SEED daily HEDGE | loaded closed_pnl={}", f2(*closed)));
        }
    }
    const auto closed = gw.get_daily_closed_pnl(c.hedge_path);

    bool closes = false;
    int k = 0;
    double delta = 0.0, lots_closed = 0.0, pnl_day = 0.0;
    bool notify = false;
    std::string change_line;
    {
        std::lock_guard lock(m_);
        if (closed) {
            st_.hedge_pnl_day_accum = *closed;
            st_.hedge_pnl_day_cache = *closed;
        }
        if (n_h != st_.prev_hedge_pos_c)
            change_line =
                fmt::format("HEDGE pos change | from {} to {} | bal {} -> {}", st_.prev_hedge_pos_c,
                            n_h, f2(st_.prev_hedge_bal.value_or(0.0)), f2(bal));
        // A card replaced meanwhile leaves the close to its successor, which carries these
        // fields: checked here, under the lock the window's backup also takes, so one close is
        // counted and notified once.
        if (!running_) return;
        if (st_.prev_hedge_pos_c > 0 && n_h < st_.prev_hedge_pos_c && st_.prev_hedge_bal) {
            closes = true;
            delta = bal - *st_.prev_hedge_bal;
            st_.hedge_pnl_cum += delta;
            k = st_.prev_hedge_pos_c - n_h;
            // The balance change is shared equally among the positions that closed.
            const double each = delta / k;
            for (int i = 0; i < k; ++i) {
                if (each >= 0) {
                    st_.day_ops_positive += 1;
                    st_.day_profit_pos += each;
                } else {
                    st_.day_ops_negative += 1;
                    st_.day_loss_neg += each;
                }
            }
            const double prev_volume =
                st_.prev_hedge_volume < 0 ? c.hedge->total_volume : st_.prev_hedge_volume;
            lots_closed = std::max(prev_volume - c.hedge->total_volume, 0.0);
            notify = !st_.panic_just_pressed;
            pnl_day = st_.hedge_pnl_day_cache;
        }
        st_.prev_hedge_bal = bal;
        st_.prev_hedge_pos_c = n_h;
    }
    if (!change_line.empty()) log(change_line);
    if (closes) {
        persist_hedge_pnl_cum();
        if (notify) notify_hedge_closes(k, delta, lots_closed, pnl_day);
    }
}

void CardEngine::step_hedge_lots(Cycle& c) {
    if (!c.hedge) return;
    const double vol = c.hedge->total_volume;
    double added = 0.0, total = 0.0;
    {
        std::lock_guard lock(m_);
        if (!running_) return;  // replaced: the successor counts it (see step_hedge_day)
        if (st_.prev_hedge_volume < 0) {
            st_.prev_hedge_volume = vol;
            return;
        }
        if (vol > st_.prev_hedge_volume + 0.001) {
            added = vol - st_.prev_hedge_volume;
            st_.hedge_lots_cum += added;
            total = st_.hedge_lots_cum;
        }
        st_.prev_hedge_volume = vol;
    }
    if (added > 0) {
        persist_hedge_lots_cum();
        log(fmt::format("Lotti HEDGE +{} (cumulativo: {})", f2(added), f2(total)));
    }
}

std::vector<store::TradeRow> CardEngine::rebuild_rows(const std::string& prop_path,
                                                      const std::string& hedge_path,
                                                      std::vector<mt5::ClosedTrade>* hedge_out,
                                                      double session_start) {
    auto hedge_trades = svc_.gateway->get_closed_trades(hedge_path, session_start);
    auto prop_trades = svc_.gateway->get_closed_trades(prop_path, session_start);
    std::vector<store::TradeRow> rows;
    auto add = [&rows](const std::vector<mt5::ClosedTrade>& trades, const char* conto) {
        for (const auto& t : trades) {
            store::TradeRow r;
            r.conto = conto;
            r.open_time = t.open_time.empty() ? "—" : t.open_time;
            r.close_time = t.time.empty() ? "—" : t.time;
            r.date = t.date.empty() ? "—" : t.date;
            r.type = t.type.empty() ? "—" : t.type;
            r.profit = t.profit;
            r.volume = t.volume;
            rows.push_back(std::move(r));
        }
    };
    add(prop_trades, "PROP");
    add(hedge_trades, "HEDGE");
    // Compared as the texts stand, day first.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const store::TradeRow& a, const store::TradeRow& b) {
                         return a.close_time < b.close_time;
                     });
    if (hedge_out) *hedge_out = std::move(hedge_trades);
    return rows;
}

void CardEngine::step_flat(Cycle& c) {
    bool had = false;
    double session = 0;
    {
        std::lock_guard lock(m_);
        had = st_.had_positions;
        session = st_.session_start_ts;
    }
    const bool flat = c.n_prop == 0 && c.n_hedge == 0;
    if (had && flat) {
        std::vector<mt5::ClosedTrade> hedge_trades;
        auto rows = rebuild_rows(c.prop_path, c.hedge_path, &hedge_trades, session);
        {
            std::lock_guard lock(m_);
            st_.trade_count = static_cast<int>(hedge_trades.size());
            st_.trades_log = std::move(hedge_trades);
            if (!rows.empty()) st_.trades_history = rows;
            st_.panic_just_pressed = false;
        }
        if (!rows.empty()) svc_.state->save_trades_history(trader_id_, rows);
    }
    std::lock_guard lock(m_);
    st_.had_positions = c.n_prop > 0 || c.n_hedge > 0;
}

void CardEngine::step_hourly(Cycle& c) {
    const std::tm lt = local_tm(c.now);
    const std::string slot = format_tm(lt, "%Y-%m-%d") + "-" + std::to_string(lt.tm_hour);
    double session = 0;
    {
        std::lock_guard lock(m_);
        if (st_.last_scheduled_update == slot) return;
        st_.last_scheduled_update = slot;
        session = st_.session_start_ts;
    }
    auto rows = rebuild_rows(c.prop_path, c.hedge_path, nullptr, session);
    if (rows.empty()) return;
    {
        std::lock_guard lock(m_);
        st_.trades_history = rows;
    }
    svc_.state->save_trades_history(trader_id_, rows);
}

void CardEngine::step_trading_days(Cycle& c) {
    if (!c.prop || c.prop->positions < 1) return;
    const std::string today = format_local(c.now, "%d/%m/%Y");
    std::set<std::string> days;
    {
        std::lock_guard lock(m_);
        if (st_.trading_days.count(today)) return;
        st_.trading_days.insert(today);
        days = st_.trading_days;
    }
    svc_.state->save_trading_days(trader_id_, days);
}

void CardEngine::step_balance_start(Cycle& c) {
    if (!c.prop) return;
    {
        std::lock_guard lock(m_);
        const bool work = st_.balance_start_date != c.key || st_.balance_start_is_fallback;
        if (!work) return;
    }
    const double bal = c.prop->balance;
    std::optional<double> closed;
    try {
        closed = svc_.gateway->get_daily_closed_pnl(c.prop_path);
    } catch (const std::exception& e) {
        log(fmt::format("balance_start: errore lettura history MT5: {}", e.what()),
            LogLevel::warning);
    }
    std::string line;
    LogLevel level = LogLevel::info;
    {
        std::lock_guard lock(m_);
        if (closed) {
            st_.balance_start_day = bal - *closed;
            line = fmt::format("balance_start ricostruito | bal_now={} closed_today={} start={}",
                               f2(bal), f2(*closed), f2(*st_.balance_start_day));
            st_.balance_start_date = c.key;
            st_.balance_start_is_fallback = false;
        } else {
            if (!st_.balance_start_day || st_.balance_start_date != c.key) {
                st_.balance_start_day = bal;
                line = fmt::format("balance_start fallback | bal_now={} (history non disponibile)",
                                   f2(bal));
                level = LogLevel::warning;
            }
            st_.balance_start_date = c.key;
            st_.balance_start_is_fallback = true;
        }
    }
    if (!line.empty()) log(line, level);
}

}  // namespace korvel::card
