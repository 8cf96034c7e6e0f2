// What terminals cost the cards: one full round of card cycles for 1, 5, 10 and 20 traders,
// (a) behind the one gate that switches the attached terminal and (b) with a lock per terminal
// (each terminal on a connection of its own), at zero latency and at the latency model's; and
// one query and an alternating prop/hedge pair over the bridge (a python3 worker per terminal
// with the stand-in MetaTrader5 package) against the simulator called directly.
// Figures and how they were taken: docs/benchmarks.md.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "mt5/bridge_terminal.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/package_server.h"
#include "mt5/sim/sim_pool.h"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;

// Real time from the benchmark's start date: the market moves as time passes and the latency
// model's waits are real waits, as the cards would see them.
class RealTimeClock final : public Clock {
  public:
    SysTime now() const override {
        return std::chrono::system_clock::from_time_t(kStartUnix) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::steady_clock::now() - t0_);
    }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  private:
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Passes every call on, counting the account queries answered and the calls still running
// (query threads a cycle gave up on keep running after the round).
class TrackingApi final : public mt5::TradingApi {
  public:
    explicit TrackingApi(std::shared_ptr<mt5::TradingApi> inner) : t_(std::move(inner)) {}
    std::atomic<int> in_flight{0};
    std::atomic<long> accounts_asked{0};
    std::atomic<long> accounts_answered{0};

    // Waits (bounded) until no call runs any more, so one round's stragglers do not load the next.
    void quiesce() {
        for (int i = 0; i < 6000 && in_flight.load() > 0; ++i) std::this_thread::sleep_for(5ms);
    }

    mt5::LotResult calcola_lotto(const std::string& p, const std::string& s, double soldi,
                                 double dp, double spread, bool is_prop) override {
        Busy b(*this);
        return t_->calcola_lotto(p, s, soldi, dp, spread, is_prop);
    }
    bool lotto_spec_cached(const std::string& p, const std::string& s) const override {
        return t_->lotto_spec_cached(p, s);
    }
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& p) override {
        Busy b(*this);
        auto r = t_->get_account_info(p);
        ++accounts_asked;
        if (r) ++accounts_answered;
        return r;
    }
    int conta_posizioni_live(const std::string& p) override {
        Busy b(*this);
        return t_->conta_posizioni_live(p);
    }
    std::optional<int> get_spread(const std::string& p, const std::string& s) override {
        Busy b(*this);
        return t_->get_spread(p, s);
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string& p, double from) override {
        Busy b(*this);
        return t_->get_closed_trades(p, from);
    }
    std::optional<double> get_daily_pnl(const std::string& p) override {
        Busy b(*this);
        return t_->get_daily_pnl(p);
    }
    std::optional<double> get_daily_closed_pnl(const std::string& p) override {
        Busy b(*this);
        return t_->get_daily_closed_pnl(p);
    }
    mt5::OrderResult invia_ordine(const std::string& p, const std::string& s, int tipo,
                                  double volume, double punti, bool is_prop, double sl,
                                  double tp) override {
        Busy b(*this);
        return t_->invia_ordine(p, s, tipo, volume, punti, is_prop, sl, tp);
    }
    int chiudi_posizioni(const std::string& p) override {
        Busy b(*this);
        return t_->chiudi_posizioni(p);
    }

  private:
    struct Busy {
        explicit Busy(TrackingApi& a) : api(a) { ++api.in_flight; }
        ~Busy() { --api.in_flight; }
        TrackingApi& api;
    };
    std::shared_ptr<mt5::TradingApi> t_;
};

// N card engines on the demo market, behind (a) one gate or (b) a lock per terminal.
struct RoundRig {
    RoundRig(int traders, bool lock_per_terminal)
        : paths(make_paths(dir.path(), dir.path())), sim(mt5::sim::demo_config(traders), clock) {
        ensure_dirs(paths);
        if (lock_per_terminal) {
            pool = std::make_unique<mt5::sim::SimPool>(sim, clock);
            gateway = std::make_shared<mt5::Gateway>(*pool, clock, paths.diag_file());
        } else {
            latent = std::make_unique<mt5::sim::LatentTerminal>(sim, clock,
                                                                mt5::sim::LatencyModel::zero());
            gateway = std::make_shared<mt5::Gateway>(*latent, clock, paths.diag_file());
        }
        api = std::make_shared<TrackingApi>(gateway);
        state = std::make_shared<store::StateFiles>(paths, clock);
        config = std::make_shared<store::ConfigStore>(paths.config_file(), clock);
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
            svc.gateway = api;
            svc.state = state;
            svc.config = config;
            svc.workers = std::make_shared<DiscardWorkers>();
            svc.clock = &clock;
            svc.server_url = [] { return std::string(); };
            svc.client_id = [] { return std::string("BENCHBENCH01"); };
            svc.archive_file = paths.archive_file();
            auto engine = card::CardEngine::create(svc, record, std::make_shared<DropPort>());
            engine->prepare();
            engines.push_back(std::move(engine));
        }
    }

    void set_latency(const mt5::sim::LatencyModel& m) {
        if (pool) pool->set_latency(m);
        if (latent) latent->set_model(m);
    }

    // Every engine runs one cycle on its own thread, all started together; answers the CPU the
    // process used meanwhile.
    double round() {
        const std::size_t n = engines.size();
        std::barrier<> start(static_cast<std::ptrdiff_t>(n));
        std::vector<std::thread> crew;
        const double cpu0 = process_cpu_seconds();
        for (std::size_t i = 0; i < n; ++i)
            crew.emplace_back([&, i] {
                start.arrive_and_wait();
                engines[i]->run_cycle();
            });
        for (auto& t : crew) t.join();
        return process_cpu_seconds() - cpu0;
    }

    TempFolder dir;
    Paths paths;
    RealTimeClock clock;
    mt5::sim::SimBroker sim;
    std::unique_ptr<mt5::sim::SimPool> pool;
    std::unique_ptr<mt5::sim::LatentTerminal> latent;
    std::shared_ptr<mt5::Gateway> gateway;
    std::shared_ptr<TrackingApi> api;
    std::shared_ptr<store::StateFiles> state;
    std::shared_ptr<store::ConfigStore> config;
    std::vector<std::shared_ptr<card::CardEngine>> engines;
};

// Args: traders, lock per terminal (0/1), model latency (0/1).
void BM_CardRound(benchmark::State& state) {
    const int traders = static_cast<int>(state.range(0));
    const bool per_terminal = state.range(1) != 0;
    const bool latency = state.range(2) != 0;
    RoundRig rig(traders, per_terminal);
    // Warm-up without latency: the first cycles take the starting positions and fill the lot
    // cache, which the steady state no longer asks the terminals for.
    for (int i = 0; i < 3; ++i) rig.round();
    rig.api->quiesce();
    if (latency) rig.set_latency(mt5::sim::LatencyModel{});
    rig.api->accounts_asked = 0;
    rig.api->accounts_answered = 0;

    double cpu = 0.0;
    double worst = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        cpu += rig.round();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, wall);
        state.PauseTiming();
        rig.api->quiesce();
        state.ResumeTiming();
    }
    rig.set_latency(mt5::sim::LatencyModel::zero());
    rig.api->quiesce();
    const double cycles = static_cast<double>(state.iterations()) * traders;
    state.counters["cpu_per_cycle_us"] = cpu / cycles * 1e6;
    state.counters["worst_round_s"] = worst;
    const long asked = rig.api->accounts_asked.load();
    state.counters["accounts_answered_pct"] =
        asked > 0 ? 100.0 * static_cast<double>(rig.api->accounts_answered.load()) /
                        static_cast<double>(asked)
                  : 0.0;
}

void round_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"traders", "lock_per_terminal", "latency"});
    for (int latency : {0, 1})
        for (int per_terminal : {0, 1})
            for (int traders : {1, 5, 10, 20}) b->Args({traders, per_terminal, latency});
}
BENCHMARK(BM_CardRound)
    ->Apply(round_args)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- The bridge with the stand-in package against the simulator called directly ------------

struct BridgeRig {
    explicit BridgeRig(bool bridge) : sim(mt5::sim::demo_config(1), clock) {
        if (bridge) {
            server = std::make_unique<mt5::sim::PackageServer>(sim, clock);
            mt5::BridgeOptions o;
            o.python = KORVEL_BENCH_PYTHON;
            o.worker_script = KORVEL_BUILD_WORKER_SCRIPT;
            o.env = {{"PYTHONPATH", KORVEL_FAKE_PACKAGE_DIR},
                     {"KORVEL_FAKE_MT5", server->address()}};
            o.attach_wait = 20s;
            pool = std::make_unique<mt5::BridgePool>(o);
            gateway = std::make_shared<mt5::Gateway>(*pool, clock, dir.path() / "diag.txt");
        } else {
            latent = std::make_unique<mt5::sim::LatentTerminal>(sim, clock,
                                                                mt5::sim::LatencyModel::zero());
            gateway = std::make_shared<mt5::Gateway>(*latent, clock, dir.path() / "diag.txt");
        }
    }
    TempFolder dir;
    RealTimeClock clock;
    mt5::sim::SimBroker sim;
    std::unique_ptr<mt5::sim::PackageServer> server;
    std::unique_ptr<mt5::BridgePool> pool;
    std::unique_ptr<mt5::sim::LatentTerminal> latent;
    std::shared_ptr<mt5::Gateway> gateway;
    const std::string prop = mt5::sim::demo_prop_path(1);
    const std::string hedge = mt5::sim::demo_hedge_path(1);
};

// Arg: 0 simulator direct (one gate), 1 bridge + stand-in package (lock per terminal).
void BM_OneQuery(benchmark::State& state) {
    BridgeRig rig(state.range(0) != 0);
    if (!rig.gateway->get_account_info(rig.prop)) state.SkipWithError("no account answer");
    for (auto _ : state) benchmark::DoNotOptimize(rig.gateway->get_account_info(rig.prop));
}
BENCHMARK(BM_OneQuery)
    ->ArgName("bridge")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AlternatingPair(benchmark::State& state) {
    BridgeRig rig(state.range(0) != 0);
    if (!rig.gateway->get_account_info(rig.prop) || !rig.gateway->get_account_info(rig.hedge))
        state.SkipWithError("no account answer");
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.gateway->get_account_info(rig.prop));
        benchmark::DoNotOptimize(rig.gateway->get_account_info(rig.hedge));
    }
}
BENCHMARK(BM_AlternatingPair)
    ->ArgName("bridge")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel::bench

BENCHMARK_MAIN();
