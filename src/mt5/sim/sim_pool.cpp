#include "mt5/sim/sim_pool.h"

namespace korvel::mt5::sim {

// One process's view: attached to its own path only, switched in for each call.
class SimPool::Session final : public Terminal {
  public:
    Session(SimBroker& broker, std::mutex& lock, std::string path)
        : broker_(broker), lock_(lock), path_(std::move(path)) {}

    bool initialize(const std::string& path) override {
        std::lock_guard hold(lock_);
        attached_ = path == path_ && broker_.initialize(path);
        error_ = broker_.last_error();
        if (path != path_)
            error_ = LastError{-10003, "IPC initialize failed: this connection serves " + path_};
        return attached_;
    }
    void shutdown() override {
        std::lock_guard hold(lock_);
        attached_ = false;
        error_ = LastError{};
    }
    std::optional<TerminalInfo> terminal_info() override {
        return run([&] { return broker_.terminal_info(); });
    }
    std::optional<AccountInfo> account_info() override {
        return run([&] { return broker_.account_info(); });
    }
    std::optional<std::vector<Position>> positions_get() override {
        return run([&] { return broker_.positions_get(); });
    }
    bool symbol_select(const std::string& name, bool enable) override {
        return run([&] { return std::optional<bool>(broker_.symbol_select(name, enable)); })
            .value_or(false);
    }
    std::optional<std::vector<SymbolInfo>> symbols_get(bool selected_only) override {
        return run([&] { return broker_.symbols_get(selected_only); });
    }
    std::optional<SymbolInfo> symbol_info(const std::string& name) override {
        return run([&] { return broker_.symbol_info(name); });
    }
    std::optional<Tick> symbol_info_tick(const std::string& name) override {
        return run([&] { return broker_.symbol_info_tick(name); });
    }
    std::optional<double> order_calc_profit(int order_type, const std::string& symbol,
                                            double volume, double price_open,
                                            double price_close) override {
        return run([&] {
            return broker_.order_calc_profit(order_type, symbol, volume, price_open, price_close);
        });
    }
    std::optional<TradeResult> order_send(const TradeRequest& request) override {
        return run([&] { return broker_.order_send(request); });
    }
    std::optional<std::vector<Deal>> history_deals_get(std::int64_t from,
                                                       std::int64_t to) override {
        return run([&] { return broker_.history_deals_get(from, to); });
    }
    std::optional<std::vector<Order>> orders_get() override {
        return run([&] { return broker_.orders_get(); });
    }
    std::optional<std::vector<Order>> history_orders_get(std::int64_t from,
                                                         std::int64_t to) override {
        return run([&] { return broker_.history_orders_get(from, to); });
    }
    LastError last_error() override {
        std::lock_guard hold(lock_);
        return error_;
    }

  private:
    // The call on this session's terminal; nothing when it is not attached or was closed.
    template <typename F>
    auto run(F&& f) -> decltype(f()) {
        std::lock_guard hold(lock_);
        if (attached_ && broker_.faults(path_).closed) attached_ = false;  // needs a new initialize
        if (!attached_ || (broker_.attached_path() != path_ && !broker_.initialize(path_))) {
            attached_ = false;
            error_ = LastError{-10004, "No IPC connection"};
            return {};
        }
        auto value = f();
        error_ = broker_.last_error();
        return value;
    }

    SimBroker& broker_;
    std::mutex& lock_;
    const std::string path_;
    bool attached_ = false;
    LastError error_{-10004, "No IPC connection"};
};

SimPool::SimPool(SimBroker& broker, Clock& clock, LatencyModel latency)
    : broker_(broker), clock_(clock), latency_(latency) {}

SimPool::~SimPool() = default;

Terminal& SimPool::terminal_for(const std::string& path) {
    std::lock_guard hold(m_);
    auto& latent = latent_[path];
    if (!latent) {
        auto& session = sessions_[path];
        session = std::make_unique<Session>(broker_, broker_lock_, path);
        latent = std::make_unique<LatentTerminal>(*session, clock_, latency_, next_seed_++);
    }
    return *latent;
}

void SimPool::set_latency(const LatencyModel& latency) {
    std::lock_guard hold(m_);
    latency_ = latency;
    for (auto& [path, latent] : latent_) latent->set_model(latency);
}

}  // namespace korvel::mt5::sim
