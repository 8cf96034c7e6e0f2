#pragma once

// What the benchmarks share: a clock that never really sleeps, a throw-away data folder, a view
// port and workers that drop what they are given, and the simulated broker's demo market wired
// through the gateway to one or more card engines.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "card/engine.h"
#include "core/clock.h"
#include "core/paths.h"
#include "mt5/gateway.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "store/config_store.h"
#include "store/state_files.h"

namespace korvel::bench {

// 2025-03-05 (a Wednesday) 10:00:00 UTC: mid-session, far from the 22:00 UTC day boundary.
inline constexpr std::time_t kStartUnix = 1741168800;

// Time moves only when told to; sleep_for advances it instead of waiting.
class BenchClock final : public Clock {
  public:
    explicit BenchClock(std::time_t start_unix = kStartUnix)
        : now_(std::chrono::system_clock::from_time_t(start_unix)) {}
    SysTime now() const override {
        std::lock_guard lock(m_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds d) override { advance(d); }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(m_);
        now_ += d;
    }

  private:
    mutable std::mutex m_;
    SysTime now_;
};

// A fresh folder, removed on destruction.
class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("korvel-bench-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A widget that is already gone: every UI task is dropped unrun.
class DropPort final : public card::ViewPort {
  public:
    void post(std::function<void(card::CardView&)>, int) override {}
};

// Background work (closing, notifications, drawdown checks) is discarded.
class DiscardWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()>) override {}
};

// Passes every call to the simulator and counts the calls, so a benchmark can report how many
// terminal calls (each an IPC round trip with the real package) an operation makes.
class CountingTerminal final : public mt5::Terminal {
  public:
    explicit CountingTerminal(mt5::Terminal& inner) : t_(inner) {}
    std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

    bool initialize(const std::string& path) override { return (++calls_, t_.initialize(path)); }
    void shutdown() override { ++calls_, t_.shutdown(); }
    std::optional<mt5::TerminalInfo> terminal_info() override {
        return (++calls_, t_.terminal_info());
    }
    std::optional<mt5::AccountInfo> account_info() override {
        return (++calls_, t_.account_info());
    }
    std::optional<std::vector<mt5::Position>> positions_get() override {
        return (++calls_, t_.positions_get());
    }
    bool symbol_select(const std::string& name, bool enable) override {
        return (++calls_, t_.symbol_select(name, enable));
    }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get(bool selected_only) override {
        return (++calls_, t_.symbols_get(selected_only));
    }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& name) override {
        return (++calls_, t_.symbol_info(name));
    }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& name) override {
        return (++calls_, t_.symbol_info_tick(name));
    }
    std::optional<double> order_calc_profit(int type, const std::string& symbol, double volume,
                                            double open, double close) override {
        return (++calls_, t_.order_calc_profit(type, symbol, volume, open, close));
    }
    std::optional<mt5::TradeResult> order_send(const mt5::TradeRequest& request) override {
        return (++calls_, t_.order_send(request));
    }
    std::optional<std::vector<mt5::Deal>> history_deals_get(std::int64_t from,
                                                            std::int64_t to) override {
        return (++calls_, t_.history_deals_get(from, to));
    }
    std::optional<std::vector<mt5::Order>> orders_get() override {
        return (++calls_, t_.orders_get());
    }
    std::optional<std::vector<mt5::Order>> history_orders_get(std::int64_t from,
                                                              std::int64_t to) override {
        return (++calls_, t_.history_orders_get(from, to));
    }
    mt5::LastError last_error() override { return (++calls_, t_.last_error()); }

  private:
    mt5::Terminal& t_;
    std::atomic<std::uint64_t> calls_{0};
};

// The demo market for `traders` traders on a zero-latency simulated broker, behind one gateway.
struct SimWorld {
    explicit SimWorld(int traders)
        : paths(make_paths(dir.path(), dir.path())),
          sim(mt5::sim::demo_config(traders), clock),
          terminal(sim),
          gateway(std::make_shared<mt5::Gateway>(terminal, clock, paths.diag_file())) {
        ensure_dirs(paths);
    }

    TempFolder dir;
    Paths paths;
    BenchClock clock;
    mt5::sim::SimBroker sim;
    CountingTerminal terminal;  // what the gateway talks to
    std::shared_ptr<mt5::Gateway> gateway;
};

// Card engines over a SimWorld: trader i watches demo_prop_path(i) / demo_hedge_path(i), with
// gold as "XAUUSD" on the prop terminal and "XAUUSD.r" on the hedge terminal.
struct EngineRig {
    explicit EngineRig(int traders) : world(traders) {
        state = std::make_shared<store::StateFiles>(world.paths, world.clock);
        config = std::make_shared<store::ConfigStore>(world.paths.config_file(), world.clock);
        std::vector<store::RecordPtr> records;
        for (int i = 1; i <= traders; ++i) {
            Json rec = store::make_default_trader();
            rec["prop_firm"] = "Bench " + std::to_string(i);
            rec["simbolo_prop"] = "XAUUSD";
            rec["simbolo_hedge"] = "XAUUSD.r";
            rec["broker_prop_path"] = mt5::sim::demo_prop_path(i);
            rec["broker_hedge_path"] = mt5::sim::demo_hedge_path(i);
            records.push_back(config->make_record(rec));
        }
        config->save_traders(records);
        for (const auto& record : config->get_traders()) {
            card::EngineServices svc;
            svc.gateway = world.gateway;
            svc.state = state;
            svc.config = config;
            svc.workers = std::make_shared<DiscardWorkers>();
            svc.clock = &world.clock;
            svc.server_url = [] { return std::string(); };  // notifications off
            svc.client_id = [] { return std::string("BENCHBENCH01"); };
            svc.archive_file = world.paths.archive_file();
            auto engine = card::CardEngine::create(svc, record, std::make_shared<DropPort>());
            engine->prepare();
            engines.push_back(std::move(engine));
        }
    }

    // The cycles before the steady state: the first cycle of an engine only takes the initial
    // positions and draws nothing; the first ones also fill the lot cache and the day's seeds.
    void warm_up(int rounds = 3) {
        for (int r = 0; r < rounds; ++r) {
            for (auto& e : engines) e->run_cycle();
            world.clock.advance(std::chrono::seconds(3));
        }
    }

    SimWorld world;
    std::shared_ptr<store::StateFiles> state;
    std::shared_ptr<store::ConfigStore> config;
    std::vector<std::shared_ptr<card::CardEngine>> engines;
};

}  // namespace korvel::bench
