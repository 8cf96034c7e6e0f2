#pragma once

// What a terminal call costs in time. The real package talks to its terminal over IPC: a query
// costs about a millisecond with a long tail, attaching to a running terminal a few hundred, a
// synchronous order about a tenth of a second, and a failed attach waits out its 60 s time-out.
// The model draws each call's delay from a log-normal spread given by its median and its 99th
// percentile, and waits it through the injected clock (a fake clock records it, never sleeps).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include "core/clock.h"
#include "mt5/terminal.h"

namespace korvel::mt5::sim {

enum class CallKind { query, history, attach, failed_attach, order, local };

struct LatencySpread {
    std::chrono::microseconds median{0};
    std::chrono::microseconds tail{0};  // 99th percentile; at most the median: always the median
};

struct LatencyModel {
    LatencySpread query{std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
    // history_deals_get: a query plus this per deal returned.
    std::chrono::microseconds history_per_deal{20};
    LatencySpread attach{std::chrono::milliseconds(200), std::chrono::milliseconds(2000)};
    LatencySpread order{std::chrono::milliseconds(110), std::chrono::milliseconds(1500)};
    std::chrono::milliseconds failed_attach{60000};

    // Every call free: what the simulator did before it had a model.
    static LatencyModel zero();
    bool is_zero() const;
};

// Draws delays from a model; reproducible from its seed. Thread-safe.
class LatencySampler {
  public:
    explicit LatencySampler(LatencyModel model, std::uint64_t seed = 1);
    LatencyModel model() const;
    // Takes effect from the next call on.
    void set_model(const LatencyModel& model);
    // The delay of one call; `deals` counts for history only.
    std::chrono::microseconds sample(CallKind kind, std::size_t deals = 0);
    // Waits the delay of one call on `clock`. Sub-millisecond parts are carried over to the next
    // wait, since the clock sleeps whole milliseconds.
    void wait(Clock& clock, CallKind kind, std::size_t deals = 0);

  private:
    std::chrono::microseconds draw_locked(const LatencySpread& spread);

    LatencyModel model_;
    mutable std::mutex m_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    std::int64_t carry_us_ = 0;
};

// A terminal whose every call costs what the model says, after the call itself (so a history
// query is charged for what it returned, and an attach for whether it worked). The wait happens
// outside the inner terminal's lock.
class LatentTerminal final : public Terminal {
  public:
    LatentTerminal(Terminal& inner, Clock& clock, LatencyModel model, std::uint64_t seed = 1);
    void set_model(const LatencyModel& model) { sampler_.set_model(model); }

    bool initialize(const std::string& path) override;
    void shutdown() override;
    std::optional<TerminalInfo> terminal_info() override;
    std::optional<AccountInfo> account_info() override;
    std::optional<std::vector<Position>> positions_get() override;
    bool symbol_select(const std::string& name, bool enable) override;
    std::optional<std::vector<SymbolInfo>> symbols_get(bool selected_only) override;
    std::optional<SymbolInfo> symbol_info(const std::string& name) override;
    std::optional<Tick> symbol_info_tick(const std::string& name) override;
    std::optional<double> order_calc_profit(int order_type, const std::string& symbol,
                                            double volume, double price_open,
                                            double price_close) override;
    std::optional<TradeResult> order_send(const TradeRequest& request) override;
    std::optional<std::vector<Deal>> history_deals_get(std::int64_t from, std::int64_t to) override;
    std::optional<std::vector<Order>> orders_get() override;
    std::optional<std::vector<Order>> history_orders_get(std::int64_t from,
                                                         std::int64_t to) override;
    LastError last_error() override;

  private:
    template <typename T>
    T charged(T value, CallKind kind = CallKind::query) {
        sampler_.wait(clock_, kind);
        return value;
    }

    Terminal& inner_;
    Clock& clock_;
    LatencySampler sampler_;
};

}  // namespace korvel::mt5::sim
