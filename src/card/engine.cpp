// The refresh loop and the daily results of a trader card.
#include "card/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/palette.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

std::string f2(double x) {
    return num::fixed(x, 2);
}

// A query run on its own short-lived thread. The thread writes only into this slot, which it
// shares; a cycle that stopped waiting simply never reads it again.
template <class T>
struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    T value{};
};

template <class T, class F>
std::shared_ptr<Slot<T>> start_query(F&& query) {
    auto slot = std::make_shared<Slot<T>>();
    std::thread([slot, q = std::forward<F>(query)]() mutable {
        T value{};
        try {
            value = q();
        } catch (...) {
        }
        {
            std::lock_guard lock(slot->m);
            slot->value = std::move(value);
            slot->done = true;
        }
        slot->cv.notify_all();
    }).detach();
    return slot;
}

template <class T>
T wait_query(const std::shared_ptr<Slot<T>>& slot, std::chrono::milliseconds limit) {
    std::unique_lock lock(slot->m);
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->done; })) return T{};
    return slot->value;
}

}  // namespace

std::string trading_day_key(std::time_t now_utc) {
    return format_utc(now_utc - 22 * 3600, "%Y-%m-%d");
}

void DetachedWorkers::spawn(std::function<void()> task) {
    std::thread([t = std::move(task)] {
        try {
            t();
        } catch (...) {
        }
    }).detach();
}

std::shared_ptr<CardEngine> CardEngine::create(EngineServices services, store::RecordPtr record,
                                               std::shared_ptr<ViewPort> view,
                                               EngineTiming timing) {
    return std::shared_ptr<CardEngine>(
        new CardEngine(std::move(services), std::move(record), std::move(view), timing));
}

CardEngine::CardEngine(EngineServices services, store::RecordPtr record,
                       std::shared_ptr<ViewPort> view, EngineTiming timing)
    : svc_(std::move(services)),
      record_(std::move(record)),
      view_(std::move(view)),
      timing_(timing) {
    if (!svc_.clock) svc_.clock = &system_clock();
    if (!svc_.workers) svc_.workers = std::make_shared<DetachedWorkers>();
    const Json rec = record_ ? record_->snapshot() : Json::object();
    trader_id_ = rec_text(rec, K::id, store::record_fallback::ID_FOR_STATE);
    st_.trader_id = trader_id_;
    st_.auto_ratio_on = rec_bool(rec, K::auto_ratio);
}

CardEngine::~CardEngine() = default;

double CardEngine::now_ts() const {
    return svc_.clock->unix_seconds();
}

void CardEngine::post(std::function<void(CardView&)> task, int delay_ms) {
    if (view_) view_->post(std::move(task), delay_ms);
}

void CardEngine::spawn(std::function<void()> task) {
    svc_.workers->spawn(std::move(task));
}

void CardEngine::set_msg(const std::string& text, std::string_view colour) {
    std::string name = "gold";
    if (colour == palette::GREEN)
        name = "green";
    else if (colour == palette::RED)
        name = "red";
    else if (colour == palette::GRAY)
        name = "gray";
    else if (colour == palette::WHITE)
        name = "white";
    {
        std::lock_guard lock(m_);
        st_.last_status_msg = text;
        st_.last_status_color = name;
        st_.last_status_ts = format_local(svc_.clock->unix_time(), "%H:%M:%S");
    }
    CardMessage msg{text, std::string(colour)};
    post([msg](CardView& v) { v.show_message(msg); });
}

bool CardEngine::prepared() const {
    std::lock_guard lock(m_);
    return st_.prepared;
}

void CardEngine::prepare(const std::optional<CarriedState>& carried) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    auto& state = *svc_.state;
    const double hedge_cum = state.load_hedge_cum(trader_id_);
    const double hedge_lots = state.load_hedge_lots(trader_id_);
    auto history = state.load_trades_history(trader_id_);
    auto days = state.load_trading_days(trader_id_);
    {
        std::lock_guard lock(m_);
        const bool order = st_.order_in_progress;
        const double order_ts = st_.order_started_ts;
        const auto owner = st_.order_owner;
        const auto epoch = st_.abort_epoch;
        const bool boost = st_.boost_on;
        const bool auto_ratio = st_.auto_ratio_on;
        st_ = MonitorState{};
        st_.order_in_progress = order;
        st_.order_started_ts = order_ts;
        st_.order_owner = owner;
        st_.abort_epoch = epoch;
        st_.boost_on = boost;
        st_.auto_ratio_on = auto_ratio;
        st_.trader_id = trader_id_;
        st_.session_start_ts = now_ts();
        st_.hedge_pnl_cum = hedge_cum;
        st_.hedge_lots_cum = hedge_lots;
        st_.trades_history = std::move(history);
        st_.trading_days = std::move(days);
        if (carried) apply_carried_locked(*carried);
        st_.prepared = true;
    }
    // First lots, only from cached symbol data so no terminal is touched on the UI thread.
    try {
        const std::string pp = rec_text(rec, K::broker_prop_path);
        const std::string hp = rec_text(rec, K::broker_hedge_path);
        const std::string sp =
            rec_text(rec, K::simbolo_prop, store::record_fallback::PREVIEW_SYMBOL_PROP);
        const std::string sh = rec_text(rec, K::simbolo_hedge);
        auto& gw = *svc_.gateway;
        if (gw.lotto_spec_cached(pp, sp) && gw.lotto_spec_cached(hp, sh)) {
            const double dist = rec_distanza(rec, store::number_fallback(K::distanza));
            const auto lp = gw.calcola_lotto(
                pp, sp, rec_number(rec, K::stop_prop, store::record_fallback::PREVIEW_STOP_PROP),
                dist, 0, true);
            const auto lh = gw.calcola_lotto(
                hp, sh,
                rec_number(rec, K::target_hedge, store::record_fallback::PREVIEW_TARGET_HEDGE),
                dist, 0, false);
            bool boost = false;
            {
                std::lock_guard lock(m_);
                st_.lotto_prop = lp.lot;
                st_.lotto_hedge = lh.lot;
                if (lp.point_value) st_.val_punto_prop = *lp.point_value;
                boost = st_.boost_on;
            }
            const LotsView lots =
                lots_view(lp.lot, lh.lot, boost ? BoostSwitch::on : BoostSwitch::off);
            post([lots](CardView& v) { v.show_lots(lots); });
        }
    } catch (...) {
    }
}

void CardEngine::start() {
    auto self = shared_from_this();
    std::thread([self] { self->loop(); }).detach();
}

void CardEngine::loop() {
    while (running_) {
        // An exception leaving a thread ends the whole process; a failed cycle is logged and the
        // next one starts afresh.
        try {
            run_cycle();
        } catch (const std::exception& e) {
            log(std::string("ciclo scheda fallito: ") + e.what(), LogLevel::error);
        } catch (...) {
            log("ciclo scheda fallito", LogLevel::error);
        }
        svc_.clock->sleep_for(timing_.cycle_pause);
    }
}

MonitorState CardEngine::state() const {
    std::lock_guard lock(m_);
    return st_;
}

std::string CardEngine::current_stamp() const {
    std::lock_guard lock(m_);
    return st_.current_stamp;
}

void CardEngine::reset_lotto_ts() {
    std::lock_guard lock(m_);
    st_.lotto_ts = 0.0;
}

void CardEngine::set_auto_ratio(bool on) {
    std::lock_guard lock(m_);
    st_.auto_ratio_on = on;
}

// The remote resets come from the UI thread: the file write goes to a worker, and writes the
// total as it stands then (see persist_hedge_pnl_cum).
void CardEngine::reset_hedge_lots_cum() {
    {
        std::lock_guard lock(m_);
        st_.hedge_lots_cum = 0.0;
    }
    auto self = shared_from_this();
    spawn([self] { self->persist_hedge_lots_cum(); });
}

void CardEngine::reset_hedge_pnl_cum_now() {
    {
        std::lock_guard lock(m_);
        st_.hedge_pnl_cum = 0.0;
    }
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

void CardEngine::on_boost_change(bool on) {
    double lp = 0, lh = 0;
    {
        std::lock_guard lock(m_);
        st_.boost_on = on;
        lp = st_.lotto_prop;
        lh = st_.lotto_hedge;
    }
    const BoostView view = boost_view(on ? BoostSwitch::on : BoostSwitch::off, lp, lh);
    post([view](CardView& v) { v.show_boost(view); });
}

CarriedState CardEngine::carried() const {
    std::lock_guard lock(m_);
    CarriedState c;
    if (!st_.prepared) return c;
    c.prop_pnl_day_accum = st_.prop_pnl_day_accum;
    c.prop_pnl_day_date = st_.prop_pnl_day_date;
    c.hedge_pnl_day_accum = st_.hedge_pnl_day_accum;
    c.hedge_pnl_day_date = st_.hedge_pnl_day_date;
    c.hedge_pnl_day_cache = st_.hedge_pnl_day_cache;
    c.pnl_day_cache = st_.pnl_day_cache;
    c.hedge_pnl_cum = st_.hedge_pnl_cum;
    c.hedge_lots_cum = st_.hedge_lots_cum;
    c.prev_prop_bal = st_.prev_prop_bal;
    c.prev_prop_pos_c = st_.prev_prop_pos_c;
    c.prev_hedge_bal = st_.prev_hedge_bal;
    c.prev_hedge_pos_c = st_.prev_hedge_pos_c;
    c.prev_hedge_volume = st_.prev_hedge_volume;
    c.session_start_ts = st_.session_start_ts;
    c.trades_log = st_.trades_log;
    c.trades_history = st_.trades_history;
    c.trading_days = st_.trading_days;
    c.dd_warning_shown = st_.dd_warning_shown;
    c.dd_warning_date = st_.dd_warning_date;
    c.target_closing = st_.target_closing;
    c.balance_start_day = st_.balance_start_day;
    c.balance_start_date = st_.balance_start_date;
    c.balance_start_is_fallback = st_.balance_start_is_fallback;
    return c;
}

void CardEngine::apply_carried(const CarriedState& c) {
    std::lock_guard lock(m_);
    apply_carried_locked(c);
}

void CardEngine::apply_carried_locked(const CarriedState& c) {
    auto put = [](auto& field, const auto& value) {
        if (value) field = *value;
    };
    put(st_.prop_pnl_day_accum, c.prop_pnl_day_accum);
    if (c.prop_pnl_day_date) st_.prop_pnl_day_date = c.prop_pnl_day_date;
    put(st_.hedge_pnl_day_accum, c.hedge_pnl_day_accum);
    if (c.hedge_pnl_day_date) st_.hedge_pnl_day_date = c.hedge_pnl_day_date;
    put(st_.hedge_pnl_day_cache, c.hedge_pnl_day_cache);
    if (c.pnl_day_cache) st_.pnl_day_cache = c.pnl_day_cache;
    put(st_.hedge_pnl_cum, c.hedge_pnl_cum);
    put(st_.hedge_lots_cum, c.hedge_lots_cum);
    if (c.prev_prop_bal) st_.prev_prop_bal = c.prev_prop_bal;
    put(st_.prev_prop_pos_c, c.prev_prop_pos_c);
    if (c.prev_hedge_bal) st_.prev_hedge_bal = c.prev_hedge_bal;
    put(st_.prev_hedge_pos_c, c.prev_hedge_pos_c);
    put(st_.prev_hedge_volume, c.prev_hedge_volume);
    put(st_.session_start_ts, c.session_start_ts);
    put(st_.trades_log, c.trades_log);
    put(st_.trades_history, c.trades_history);
    put(st_.trading_days, c.trading_days);
    put(st_.dd_warning_shown, c.dd_warning_shown);
    put(st_.dd_warning_date, c.dd_warning_date);
    put(st_.target_closing, c.target_closing);
    if (c.balance_start_day) st_.balance_start_day = c.balance_start_day;
    if (c.balance_start_date) st_.balance_start_date = c.balance_start_date;
    put(st_.balance_start_is_fallback, c.balance_start_is_fallback);
}

// ---------------------------------------------------------------------------------------------
// One cycle

void CardEngine::run_cycle() {
    Cycle c;
    c.rec = record_ ? record_->snapshot() : Json::object();
    c.prop_path = rec_text(c.rec, K::broker_prop_path);
    c.hedge_path = rec_text(c.rec, K::broker_hedge_path);
    c.firm = rec_text(c.rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS);
    auto gw = svc_.gateway;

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
    c.n_prop = c.prop ? c.prop->positions : 0;
    c.n_hedge = c.hedge ? c.hedge->positions : 0;
    c.both = c.prop && c.hedge;
    c.now = svc_.clock->unix_time();
    c.now_ts = now_ts();
    c.key = trading_day_key(c.now);

    step_lots(c);
    step_day_change(c);
    step_prop_day(c);
    step_hedge_day(c);
    step_hedge_lots(c);
    step_flat(c);
    step_hourly(c);
    step_trading_days(c);
    step_balance_start(c);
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
    {
        std::lock_guard lock(m_);
        // Cleared only on a cycle in which both accounts answered flat: a side that did not
        // answer counts as no position, which proves nothing.
        if (st_.dd_just_triggered && c.both && c.n_prop == 0 && c.n_hedge == 0)
            st_.dd_just_triggered = false;
        if (c.prop) st_.prev_prop_pos = c.n_prop;
        if (c.hedge) st_.prev_hedge_pos = c.n_hedge;
        st_.last_prop = c.prop;
        st_.last_hedge = c.hedge;
    }
    try {
        step_stamp_and_display(c);
    } catch (const std::exception& e) {
        const CardMessage m = figures_error_message(e.what());
        set_msg(m.text, m.colour);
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
        const auto lp = svc_.gateway->calcola_lotto(
            c.prop_path,
            rec_text(c.rec, K::simbolo_prop, store::record_fallback::PREVIEW_SYMBOL_PROP),
            rec_number(c.rec, K::stop_prop, store::record_fallback::PREVIEW_STOP_PROP), dist,
            spread_prop.value_or(0), true);
        const auto lh = svc_.gateway->calcola_lotto(
            c.hedge_path, rec_text(c.rec, K::simbolo_hedge),
            rec_number(c.rec, K::target_hedge, store::record_fallback::PREVIEW_TARGET_HEDGE), dist,
            spread_hedge.value_or(0), false);
        bool boost = false;
        {
            std::lock_guard lock(m_);
            st_.lotto_prop = lp.lot;
            st_.lotto_hedge = lh.lot;
            st_.lotto_ts = c.now_ts;
            boost = st_.boost_on;
            if (lp.point_value) st_.val_punto_prop = *lp.point_value;
        }
        const LotsView lots = lots_view(lp.lot, lh.lot, boost ? BoostSwitch::on : BoostSwitch::off);
        post([lots](CardView& v) { v.show_lots(lots); });
    } catch (...) {
    }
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

void CardEngine::step_stamp_and_display(Cycle& c) {
    // A value of the wrong kind throws here, before the stamp or the close at target could act on
    // a default put in its place; the cycle shows it as "Err: …".
    const RecordFields fields = record_fields_checked(c.rec);
    if (c.prop) {
        const double size = fields.size.value_or(100000);
        const double target_pct = fields.target_pct.value_or(10);
        const double total_pct = fields.dd_totale_pct.value_or(10);
        const double bal = c.prop->balance;
        const double equity = bal + c.prop->pnl;
        const double target_balance = size * (1 + target_pct / 100);
        const double burn_balance = size * (1 - total_pct / 100);

        std::string stamp;
        bool close_on_target = false, stamp_close = false;
        PropInputs in;
        {
            std::lock_guard lock(m_);
            if (size > 0 && bal >= target_balance)
                stamp = "PASSATA";
            else if (size > 0 && bal > 0 && bal <= burn_balance)
                stamp = "BRUCIATA";
            else if (st_.dd_just_triggered)
                stamp = "BRUCIATA";

            if (size > 0 && stamp.empty() && equity >= target_balance && c.n_prop > 0 &&
                !st_.target_closing) {
                st_.target_closing = true;
                close_on_target = true;
            }
            if (!stamp.empty() && stamp != st_.current_stamp && !st_.auto_archiving) {
                st_.auto_archiving = true;
                st_.target_closing = false;
                stamp_close = true;
            }
            st_.current_stamp = stamp;
            in.balance = bal;
            in.pnl = c.prop->pnl;
            in.pnl_day = st_.pnl_day_cache;
            in.trading_days = st_.trading_days.size();
            in.lotto_prop = st_.lotto_prop;
            in.lotto_hedge = st_.lotto_hedge;
            in.stamp = stamp_from_text(stamp);
            in.spread_prop = st_.spread_prop;
            in.spread_hedge = st_.spread_hedge;
        }
        const std::vector<CloseSide> sides = {{"PROP", c.prop_path}, {"HEDGE", c.hedge_path}};
        if (close_on_target) {
            set_msg("🎯 TARGET RAGGIUNTO — chiudo posizioni!", palette::GOLD);
            auto self = shared_from_this();
            spawn([self, sides] {
                self->finish_close("TARGET", sides, self->close_and_verify(sides), "",
                                   palette::GOLD);
            });
        }
        if (stamp_close) {
            auto self = shared_from_this();
            spawn([self, sides, stamp] {
                self->close_accounts({sides[0].path, sides[1].path});
                self->svc_.clock->sleep_for(std::chrono::seconds(5));
                // "chiuse" only when both accounts read back flat.
                self->finish_close(stamp, sides, self->still_open_sides(sides),
                                   fmt::format("🎯 {} — Posizioni chiuse", stamp),
                                   stamp == "PASSATA" ? palette::GOLD : palette::RED);
            });
        }
        const PropFigures figures = prop_figures(fields, in);
        if (figures.target_ratio < 1.0) {
            std::lock_guard lock(m_);
            st_.target_closing = false;
        }
        bool boost = false;
        {
            std::lock_guard lock(m_);
            boost = st_.boost_on;
        }
        const PropView view = prop_view(figures, boost ? BoostSwitch::on : BoostSwitch::off);
        post([view](CardView& v) { v.show_prop(view); });
    } else {
        const OfflineView view = offline_view(Side::prop);
        post([view](CardView& v) { v.show_offline(Side::prop, view); });
    }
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
        const OfflineView view = offline_view(Side::hedge);
        post([view](CardView& v) { v.show_offline(Side::hedge, view); });
    }
}

void CardEngine::close_accounts(std::vector<std::string> paths) {
    for (const auto& p : paths) {
        try {
            svc_.gateway->chiudi_posizioni(p);
        } catch (...) {
        }
    }
}

}  // namespace korvel::card
