/*
 * Builds the latency model, draws a delay for each call from it and charges the delays on a clock.
 * LatencySampler keeps the model, a seeded generator and a leftover microsecond count behind one
 * mutex. sample picks the spread for a call kind and draws from it, and wait turns the delay into
 * whole-millisecond sleeps. LatentTerminal forwards each call to the inner terminal first and
 * waits afterwards, so the cost can depend on the result, such as how many records a history query
 * returned or whether an attach worked.
 */
#include "mt5/sim/latency.h"

#include <algorithm>
#include <cmath>

namespace korvel::mt5::sim {

namespace {
// The 99th percentile of a standard normal distribution.
constexpr double Z99 = 2.3263478740408408;
}  // namespace

// Clears every spread and fixed cost, so is_zero holds and every sample returns 0.
LatencyModel LatencyModel::zero() {
    LatencyModel m;
    m.query = {};
    m.history_per_deal = std::chrono::microseconds(0);
    m.attach = {};
    m.order = {};
    m.failed_attach = std::chrono::milliseconds(0);
    return m;
}

bool LatencyModel::is_zero() const {
    return query.median.count() == 0 && query.tail.count() == 0 && history_per_deal.count() == 0 &&
           attach.median.count() == 0 && attach.tail.count() == 0 && order.median.count() == 0 &&
           order.tail.count() == 0 && failed_attach.count() == 0;
}

LatencySampler::LatencySampler(LatencyModel model, std::uint64_t seed)
    : model_(model), rng_(seed) {}

LatencyModel LatencySampler::model() const {
    std::lock_guard lock(m_);
    return model_;
}

void LatencySampler::set_model(const LatencyModel& model) {
    std::lock_guard lock(m_);
    model_ = model;
}

// Callers must hold m_. The median and 99th percentile are read as a log-normal with sigma =
// ln(tail / median) / Z99. For a 1 ms median and a 20 ms tail, sigma is ln 20 / 2.326 ≈ 1.29, a
// normal draw of 0 gives exactly 1 ms, and the clip is 100 ms. A zero median, or a tail no larger
// than the median, returns a fixed value without using the generator.
std::chrono::microseconds LatencySampler::draw_locked(const LatencySpread& spread) {
    const double median = static_cast<double>(spread.median.count());
    if (median <= 0.0) return std::chrono::microseconds(0);
    const double tail = static_cast<double>(spread.tail.count());
    if (tail <= median) return spread.median;
    const double sigma = std::log(tail / median) / Z99;
    // Clipped well beyond the tail, so one draw cannot stall a run for minutes.
    const double value = std::min(median * std::exp(sigma * normal_(rng_)), tail * 5.0);
    return std::chrono::microseconds(static_cast<std::int64_t>(value));
}

std::chrono::microseconds LatencySampler::sample(CallKind kind, std::size_t deals) {
    std::lock_guard lock(m_);
    switch (kind) {
        case CallKind::query:
            return draw_locked(model_.query);
        // History costs one query draw plus a fixed cost per record, so 100 deals at the default
        // 20 µs add 2 ms.
        case CallKind::history:
            return draw_locked(model_.query) +
                   model_.history_per_deal * static_cast<std::int64_t>(deals);
        case CallKind::attach:
            return draw_locked(model_.attach);
        // A failed attach costs its fixed time-out, with no randomness.
        case CallKind::failed_attach:
            return model_.failed_attach;
        case CallKind::order:
            return draw_locked(model_.order);
        case CallKind::local:
            return std::chrono::microseconds(0);
    }
    return std::chrono::microseconds(0);
}

// sample takes and releases the lock itself, so the carry is updated under a second lock. The
// leftover keeps sub-millisecond parts: three 400 µs delays sleep 0, 0 and then 1 ms, leaving 200
// µs carried. The sleep is outside the lock, so other threads can sample meanwhile.
void LatencySampler::wait(Clock& clock, CallKind kind, std::size_t deals) {
    const auto delay = sample(kind, deals);
    std::int64_t ms = 0;
    {
        std::lock_guard lock(m_);
        carry_us_ += delay.count();
        ms = carry_us_ / 1000;
        carry_us_ -= ms * 1000;
    }
    if (ms > 0) clock.sleep_for(std::chrono::milliseconds(ms));
}

LatentTerminal::LatentTerminal(Terminal& inner, Clock& clock, LatencyModel model,
                               std::uint64_t seed)
    : inner_(inner), clock_(clock), sampler_(model, seed) {}

// The attach is charged after it returns, so a failure costs the failed_attach time-out rather
// than an attach draw.
bool LatentTerminal::initialize(const std::string& path) {
    const bool ok = inner_.initialize(path);
    sampler_.wait(clock_, ok ? CallKind::attach : CallKind::failed_attach);
    return ok;
}

// Shutdown is charged as one query.
void LatentTerminal::shutdown() {
    inner_.shutdown();
    sampler_.wait(clock_, CallKind::query);
}

std::optional<TerminalInfo> LatentTerminal::terminal_info() {
    return charged(inner_.terminal_info());
}
std::optional<AccountInfo> LatentTerminal::account_info() {
    return charged(inner_.account_info());
}
std::optional<std::vector<Position>> LatentTerminal::positions_get() {
    return charged(inner_.positions_get());
}
bool LatentTerminal::symbol_select(const std::string& name, bool enable) {
    return charged(inner_.symbol_select(name, enable));
}
std::optional<std::vector<SymbolInfo>> LatentTerminal::symbols_get(bool selected_only) {
    return charged(inner_.symbols_get(selected_only));
}
std::optional<SymbolInfo> LatentTerminal::symbol_info(const std::string& name) {
    return charged(inner_.symbol_info(name));
}
std::optional<Tick> LatentTerminal::symbol_info_tick(const std::string& name) {
    return charged(inner_.symbol_info_tick(name));
}
std::optional<double> LatentTerminal::order_calc_profit(int order_type, const std::string& symbol,
                                                        double volume, double price_open,
                                                        double price_close) {
    return charged(inner_.order_calc_profit(order_type, symbol, volume, price_open, price_close));
}
// Orders use the order spread, while the other single-call methods take charged's query default.
std::optional<TradeResult> LatentTerminal::order_send(const TradeRequest& request) {
    return charged(inner_.order_send(request), CallKind::order);
}
// A failed query (nullopt) is charged as a query with zero records.
std::optional<std::vector<Deal>> LatentTerminal::history_deals_get(std::int64_t from,
                                                                   std::int64_t to) {
    auto deals = inner_.history_deals_get(from, to);
    sampler_.wait(clock_, CallKind::history, deals ? deals->size() : 0);
    return deals;
}
std::optional<std::vector<Order>> LatentTerminal::orders_get() {
    return charged(inner_.orders_get());
}
std::optional<std::vector<Order>> LatentTerminal::history_orders_get(std::int64_t from,
                                                                     std::int64_t to) {
    auto orders = inner_.history_orders_get(from, to);
    sampler_.wait(clock_, CallKind::history, orders ? orders->size() : 0);
    return orders;
}
// Kept by the package itself: no round trip to the terminal.
LastError LatentTerminal::last_error() {
    return inner_.last_error();
}

}  // namespace korvel::mt5::sim
