// A card engine's lifetime and the state a rebuild carries over: creation, preparation from the
// state files, the monitoring thread, the switches and the carried fields.
#include "card/engine.h"
#include "card/order_checks.h"

#include "card/record_read.h"
#include "core/detached_thread.h"
#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::card {

using K = store::RecordKey;

void DetachedWorkers::spawn(std::function<void()> task) {
    start_detached([t = std::move(task)] {
        try {
            t();
        } catch (...) {
        }
    });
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
    if (svc_.accounts) account_token_ = svc_.accounts->join();
}

CardEngine::~CardEngine() {
    if (svc_.accounts) svc_.accounts->leave(account_token_);
}

void CardEngine::stop() {
    running_ = false;
    if (svc_.accounts) svc_.accounts->leave(account_token_);
}

double CardEngine::now_ts() const {
    return svc_.clock->unix_seconds();
}

void CardEngine::post(std::function<void(CardView&)> task, int delay_ms) {
    if (view_) view_->post(std::move(task), delay_ms);
}

void CardEngine::spawn(std::function<void()> task) {
    svc_.workers->spawn(std::move(task));
}

bool CardEngine::prepared() const {
    std::lock_guard lock(m_);
    return st_.prepared;
}

void CardEngine::prepare(const std::optional<CarriedState>& carried) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    // Before anything reads a terminal: a terminal that now shows another account than the one
    // saved with the trader must never pass for it.
    expect_saved_logins(rec);
    // The terminals are known before any read: a card already running on one of them stops its
    // guards there before this card's first cycle, and this card's first cycle sees it.
    report_sides(rec, std::nullopt, std::nullopt);
    auto& state = *svc_.state;
    const double hedge_cum = state.load_hedge_cum(trader_id_);
    const double hedge_lots = state.load_hedge_lots(trader_id_);
    auto history = state.load_trades_history(trader_id_);
    auto days = state.load_trading_days(trader_id_);
    {
        std::lock_guard lock(m_);
        const bool boost = st_.boost_on;
        const bool auto_ratio = st_.auto_ratio_on;
        st_ = MonitorState{};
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
                hedge_points(dist, lp.point, gw.punto_simbolo(hp, sh)), 0, false);
            bool boost = false;
            {
                std::lock_guard lock(m_);
                st_.lotto_prop = lp.lot;
                st_.lotto_hedge = lh.lot;
                st_.lots_known = lp.point_value.has_value() && lh.point_value.has_value();
                st_.lots_refusal =
                    lp.beyond_max   ? beyond_max_text("PROP", *lp.beyond_max, lp.volume_max)
                    : lh.beyond_max ? beyond_max_text("HEDGE", *lh.beyond_max, lh.volume_max)
                                    : std::string();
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
    start_detached([self] { self->loop(); });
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
        pause_between_cycles();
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

std::optional<CarriedState> CardEngine::carried() const {
    std::lock_guard lock(m_);
    if (!st_.prepared) return std::nullopt;
    CarriedState c = static_cast<const CarriedState&>(st_);
    c.desk = desk_;
    return c;
}

std::shared_ptr<OrderDesk> CardEngine::desk() const {
    std::lock_guard lock(m_);
    return desk_;
}

bool CardEngine::order_in_progress() const {
    const auto d = desk();
    std::lock_guard lock(d->m);
    return d->in_progress;
}

// The mark holds the count of orders and, in its lowest bit, whether one ran when it was taken:
// reads begun while an order ran are as old as its legs even after it ended.
bool CardEngine::order_since(std::uint64_t orders_seen) const {
    const auto d = desk();
    std::lock_guard lock(d->m);
    return d->in_progress || (orders_seen & 1U) != 0 || d->orders_started != orders_seen >> 1;
}

std::uint64_t CardEngine::orders_seen_now() const {
    const auto d = desk();
    std::lock_guard lock(d->m);
    return (d->orders_started << 1) | (d->in_progress ? 1U : 0U);
}

void CardEngine::spawn_close(std::function<void()> task) {
    const auto d = desk();
    {
        std::lock_guard lock(d->m);
        d->closes_running += 1;
    }
    spawn([d, task = std::move(task)] {
        struct Done {
            std::shared_ptr<OrderDesk> d;
            ~Done() {
                std::lock_guard lock(d->m);
                d->closes_running -= 1;
            }
        } done{d};
        task();
    });
}

std::vector<LegWatch> CardEngine::leg_watches() const {
    const auto d = desk();
    std::lock_guard lock(d->m);
    return d->watches;
}

void CardEngine::apply_carried(const CarriedState& c) {
    std::lock_guard lock(m_);
    apply_carried_locked(c);
}

void CardEngine::apply_carried_locked(const CarriedState& c) {
    static_cast<CarriedState&>(st_) = c;
    // The desk lives beside the state: the card's own until a predecessor hands it its own.
    if (c.desk) desk_ = c.desk;
    st_.desk.reset();
}

}  // namespace korvel::card
