// What the terminal path and the card engine cost on the simulated broker with zero latency:
// the lot cache, the gate's warm connection and terminal switches, one card's queries per cycle,
// and whole engine cycles for one and for ten traders sharing the gate.
//
// Everything runs on an injected clock that never sleeps; the engine's own per-query threads are
// real, so every benchmark that runs a cycle is timed on the wall clock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/detached_thread.h"

namespace korvel::bench {
namespace {

using mt5::sim::demo_hedge_path;
using mt5::sim::demo_prop_path;

const std::string kPropGold = "XAUUSD";

// Terminal calls per iteration, from the count before the loop.
void report_calls(benchmark::State& state, const SimWorld& w, std::uint64_t before) {
    if (state.iterations() == 0) return;
    state.counters["terminal_calls"] =
        static_cast<double>(w.terminal.calls() - before) / static_cast<double>(state.iterations());
}
const std::string kHedgeGold = "XAUUSD.r";

// ---------------------------------------------------------------------------------------------
// Gateway

// calcola_lotto for a (path, symbol) pair already in the spec cache: no terminal call.
void BM_CalcolaLotto_Cached(benchmark::State& state) {
    SimWorld w(1);
    const std::string prop = demo_prop_path(1);
    w.gateway->calcola_lotto(prop, kPropGold, 4000, 2000, 20, true);
    if (!w.gateway->lotto_spec_cached(prop, kPropGold)) {
        state.SkipWithError("spec not cached");
        return;
    }
    const auto before = w.terminal.calls();
    for (auto _ : state) {
        auto r = w.gateway->calcola_lotto(prop, kPropGold, 4000, 2000, 20, true);
        benchmark::DoNotOptimize(r);
    }
    report_calls(state, w, before);
}
BENCHMARK(BM_CalcolaLotto_Cached);

// safe_init + safe_shutdown on the path that is already attached (the warm connection: one
// terminal_info per pair).
void BM_Gate_WarmInitShutdown(benchmark::State& state) {
    SimWorld w(1);
    auto& gate = w.gateway->gate();
    const std::string prop = demo_prop_path(1);
    if (!gate.safe_init(prop)) {
        state.SkipWithError("safe_init failed");
        return;
    }
    gate.safe_shutdown();
    const auto before = w.terminal.calls();
    for (auto _ : state) {
        const bool ok = gate.safe_init(prop);
        benchmark::DoNotOptimize(ok);
        gate.safe_shutdown();
    }
    report_calls(state, w, before);
}
BENCHMARK(BM_Gate_WarmInitShutdown);

// safe_init + safe_shutdown alternating between the prop and the hedge terminal: every pair
// detaches one terminal and attaches the other. Timed per pair.
void BM_Gate_SwitchInitShutdown(benchmark::State& state) {
    SimWorld w(1);
    auto& gate = w.gateway->gate();
    const std::string paths[2] = {demo_prop_path(1), demo_hedge_path(1)};
    std::size_t i = 0;
    const auto before = w.terminal.calls();
    for (auto _ : state) {
        const bool ok = gate.safe_init(paths[i]);
        benchmark::DoNotOptimize(ok);
        gate.safe_shutdown();
        i ^= 1;
    }
    report_calls(state, w, before);
}
BENCHMARK(BM_Gate_SwitchInitShutdown);

// One card's terminal queries of one cycle: 2 get_account_info, 2 get_spread and the three daily
// queries (get_daily_pnl and get_daily_closed_pnl on the prop terminal, get_daily_closed_pnl on
// the hedge terminal), in three orders:
//   grouped      prop, prop, prop, prop, hedge, hedge, hedge      2 terminal switches per cycle
//   interleaved  prop, hedge, prop, hedge, prop, prop, hedge      6 switches (the engine's order)
//   one_path     the same seven queries all on the prop terminal  0 switches
enum class Order { grouped, interleaved, one_path };

void card_queries(benchmark::State& state, Order order) {
    SimWorld w(1);
    auto& gw = *w.gateway;
    const std::string prop = demo_prop_path(1);
    const std::string hedge = order == Order::one_path ? prop : demo_hedge_path(1);
    const std::string& hedge_gold = order == Order::one_path ? kPropGold : kHedgeGold;

    if (!gw.get_account_info(prop) || !gw.get_account_info(hedge) ||
        !gw.get_spread(hedge, hedge_gold) || !gw.get_daily_closed_pnl(hedge)) {
        state.SkipWithError("the simulator did not answer");
        return;
    }
    const auto before = w.terminal.calls();
    for (auto _ : state) {
        switch (order) {
            case Order::grouped:
            case Order::one_path:
                benchmark::DoNotOptimize(gw.get_account_info(prop));
                benchmark::DoNotOptimize(gw.get_spread(prop, kPropGold));
                benchmark::DoNotOptimize(gw.get_daily_pnl(prop));
                benchmark::DoNotOptimize(gw.get_daily_closed_pnl(prop));
                benchmark::DoNotOptimize(gw.get_account_info(hedge));
                benchmark::DoNotOptimize(gw.get_spread(hedge, hedge_gold));
                benchmark::DoNotOptimize(gw.get_daily_closed_pnl(hedge));
                break;
            case Order::interleaved:
                benchmark::DoNotOptimize(gw.get_account_info(prop));
                benchmark::DoNotOptimize(gw.get_account_info(hedge));
                benchmark::DoNotOptimize(gw.get_spread(prop, kPropGold));
                benchmark::DoNotOptimize(gw.get_spread(hedge, hedge_gold));
                benchmark::DoNotOptimize(gw.get_daily_pnl(prop));
                benchmark::DoNotOptimize(gw.get_daily_closed_pnl(prop));
                benchmark::DoNotOptimize(gw.get_daily_closed_pnl(hedge));
                break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 7);  // queries
    report_calls(state, w, before);
}
BENCHMARK_CAPTURE(card_queries, grouped, Order::grouped);
BENCHMARK_CAPTURE(card_queries, interleaved, Order::interleaved);
BENCHMARK_CAPTURE(card_queries, one_path, Order::one_path);

// Each daily query alone, to show where the card's terminal time goes.
void BM_DailyClosedPnl(benchmark::State& state) {
    SimWorld w(1);
    const std::string path = state.range(0) == 0 ? demo_prop_path(1) : demo_hedge_path(1);
    if (!w.gateway->get_daily_closed_pnl(path)) {
        state.SkipWithError("the simulator did not answer");
        return;
    }
    const auto before = w.terminal.calls();
    for (auto _ : state) benchmark::DoNotOptimize(w.gateway->get_daily_closed_pnl(path));
    report_calls(state, w, before);
    state.SetLabel(state.range(0) == 0 ? "prop (XAUUSD)" : "hedge (XAUUSD.r)");
}
BENCHMARK(BM_DailyClosedPnl)->Arg(0)->Arg(1);

void BM_AccountInfo(benchmark::State& state) {
    SimWorld w(1);
    const std::string prop = demo_prop_path(1);
    w.gateway->get_account_info(prop);
    const auto before = w.terminal.calls();
    for (auto _ : state) benchmark::DoNotOptimize(w.gateway->get_account_info(prop));
    report_calls(state, w, before);
}
BENCHMARK(BM_AccountInfo);

// ---------------------------------------------------------------------------------------------
// The engine's query threads

// One query answered on a fresh detached thread and waited for through a shared slot, as the
// engine runs each account and spread query (four per cycle). The query itself is empty.
void BM_QueryOnOwnThread(benchmark::State& state) {
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int value = 0;
    };
    for (auto _ : state) {
        auto slot = std::make_shared<Slot>();
        start_detached([slot] {
            {
                std::lock_guard lock(slot->m);
                slot->value = 1;
                slot->done = true;
            }
            slot->cv.notify_all();
        });
        std::unique_lock lock(slot->m);
        slot->cv.wait_for(lock, std::chrono::seconds(8), [&] { return slot->done; });
        benchmark::DoNotOptimize(slot->value);
    }
}
BENCHMARK(BM_QueryOnOwnThread)->MeasureProcessCPUTime()->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Card engines

// One full run_cycle of one engine, then the clock moves on by the loop's pause (3 s) as the loop
// would. UI tasks and background work are dropped.
void BM_EngineCycle(benchmark::State& state) {
    EngineRig rig(1);
    rig.warm_up();
    auto& engine = *rig.engines[0];
    if (!engine.state().last_prop || !engine.state().last_hedge) {
        state.SkipWithError("the engine did not see both accounts");
        return;
    }
    const auto before = rig.world.terminal.calls();
    for (auto _ : state) {
        engine.run_cycle();
        rig.world.clock.advance(std::chrono::seconds(3));
    }
    report_calls(state, rig.world, before);
}
BENCHMARK(BM_EngineCycle)->MeasureProcessCPUTime()->UseRealTime();

// Ten engines sharing one gateway (one gate), each cycle run one after another on one thread.
// Time per round of ten cycles; per_cycle is the time of one engine's cycle.
void BM_TenEngines_Sequential(benchmark::State& state) {
    EngineRig rig(10);
    rig.warm_up();
    for (auto _ : state) {
        for (auto& e : rig.engines) e->run_cycle();
        rig.world.clock.advance(std::chrono::seconds(3));
    }
    state.counters["per_cycle"] = benchmark::Counter(
        10, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenEngines_Sequential)->MeasureProcessCPUTime()->UseRealTime();

// Ten engines sharing one gate, each on its own thread: one round starts all ten cycles at once
// and ends when the last one is done, as ten cards whose loops wake together.
void BM_TenEngines_Threads(benchmark::State& state) {
    constexpr int N = 10;
    EngineRig rig(N);
    rig.warm_up();

    std::barrier<> start(N + 1), done(N + 1);
    std::atomic<bool> quit{false};
    std::vector<std::thread> crew;
    for (int i = 0; i < N; ++i) {
        crew.emplace_back([&, i] {
            for (;;) {
                start.arrive_and_wait();
                if (quit) return;
                rig.engines[static_cast<std::size_t>(i)]->run_cycle();
                done.arrive_and_wait();
            }
        });
    }
    for (auto _ : state) {
        start.arrive_and_wait();
        done.arrive_and_wait();
        rig.world.clock.advance(std::chrono::seconds(3));
    }
    quit = true;
    start.arrive_and_wait();
    for (auto& t : crew) t.join();
    state.counters["per_cycle"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenEngines_Threads)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace korvel::bench

BENCHMARK_MAIN();
