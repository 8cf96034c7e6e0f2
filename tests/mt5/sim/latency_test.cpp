/*
 * Checks the delay model the simulator puts on terminal calls. A LatencySampler draws a delay for
 * each call kind from a LatencyModel and a seed. Its wait() sleeps that delay on a clock. A
 * LatentTerminal wraps a SimBroker, so each call it forwards sleeps the cost of its kind before it
 * answers. Every test measures cost as the time the FakeClock reports slept, so the expected
 * figures are exact sums of configured delays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mt5/sim/latency.h"
#include "mt5/sim/sim_broker.h"
#include "sim_test_util.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace korvel::mt5::sim;
using namespace std::chrono_literals;

namespace {

// One call kind with the median and the 99th-percentile tail that the default model is expected to
// draw for it.
struct SpreadCase {
    const char* name;
    CallKind kind;
    std::chrono::microseconds median;
    std::chrono::microseconds tail;
};

TEST(Latency, DrawsMatchTheDefaultMediansAndTails) {
    const std::vector<SpreadCase> cases = {
        {"query", CallKind::query, 1ms, 20ms},
        {"attach", CallKind::attach, 200ms, 2000ms},
        {"order", CallKind::order, 110ms, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed seed 99 and a fresh sampler for each kind make every case's 20000 draws repeat
        // from run to run.
        LatencySampler sampler(LatencyModel{}, 99);
        std::vector<std::int64_t> draws;
        for (int i = 0; i < 20000; ++i) draws.push_back(sampler.sample(c.kind).count());
        std::sort(draws.begin(), draws.end());
        // With 20000 sorted draws the median is draws[10000] and the tail is draws[19800]. For
        // query the median must fall within 950 to 1050 microseconds, 5% of 1 ms.
        const double median = static_cast<double>(draws[draws.size() / 2]);
        const double p99 = static_cast<double>(draws[draws.size() * 99 / 100]);
        EXPECT_NEAR(median, static_cast<double>(c.median.count()), c.median.count() * 0.05);
        EXPECT_NEAR(p99, static_cast<double>(c.tail.count()), c.tail.count() * 0.12);
        // The largest draw may not pass five tail lengths, for example 7500 ms for order, whose
        // tail is 1500 ms.
        EXPECT_LE(static_cast<double>(draws.back()), c.tail.count() * 5.0);  // clipped
    }
}

TEST(Latency, FixedCostsAndTheZeroModel) {
    LatencySampler model(LatencyModel{}, 1);
    // Even in the default model these two kinds have fixed costs that no seed changes.
    EXPECT_EQ(model.sample(CallKind::failed_attach), 60s);
    EXPECT_EQ(model.sample(CallKind::local), 0us);
    LatencyModel flat = LatencyModel::zero();
    flat.query = {5ms, 5ms};  // a tail at the median: no spread
    flat.history_per_deal = 100us;
    LatencySampler sampler(flat, 1);
    EXPECT_EQ(sampler.sample(CallKind::query), 5ms);
    // A history call costs one query draw plus a charge per deal: 5 ms + 30 × 100 µs = 8 ms.
    EXPECT_EQ(sampler.sample(CallKind::history, 30), 8ms);
    EXPECT_TRUE(LatencyModel::zero().is_zero());
    EXPECT_FALSE(LatencyModel{}.is_zero());
}

TEST(Latency, WaitsThroughTheClockAndCarriesFractions) {
    test::FakeClock clock;
    LatencyModel m = LatencyModel::zero();
    m.query = {400us, 400us};
    LatencySampler sampler(m, 1);
    // The total must be exactly 4 ms, so any part of a 0.4 ms wait that a single sleep cannot take
    // is carried into the next wait, not dropped.
    for (int i = 0; i < 10; ++i) sampler.wait(clock, CallKind::query);
    EXPECT_EQ(clock.slept(), 4ms);  // ten 0.4 ms calls, never rounded away
}

TEST(Latency, LatentTerminalChargesEachCallByItsKind) {
    test::FakeClock clock;
    SimBroker broker(simtest::quiet_config(), clock);
    LatencyModel m = LatencyModel::zero();
    m.query = {1ms, 1ms};
    m.attach = {200ms, 200ms};
    m.order = {110ms, 110ms};
    m.failed_attach = 60s;
    m.history_per_deal = 1ms;
    // Each spread is set with its tail equal to its median, so every call costs a known amount and
    // the costs can be compared with EXPECT_EQ.
    LatentTerminal t(broker, clock, m);

    // Cost is the slept time added by the call alone, because the clock's total grows over the
    // whole test.
    auto cost = [&](auto&& call) {
        const auto before = clock.slept();
        call();
        return clock.slept() - before;
    };
    EXPECT_EQ(cost([&] { EXPECT_TRUE(t.initialize(simtest::kPathA)); }), 200ms);
    EXPECT_EQ(cost([&] { EXPECT_TRUE(t.account_info()); }), 1ms);
    // last_error is charged nothing: it costs the same as a local call.
    EXPECT_EQ(cost([&] { EXPECT_EQ(t.last_error().code, RES_S_OK); }), 0ms);
    const Tick q = broker.quote(simtest::kPathA, "XAUUSD");
    EXPECT_EQ(cost([&] {
                  const auto r =
                      t.order_send(simtest::market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, q.ask));
                  ASSERT_TRUE(r);
                  EXPECT_EQ(r->retcode, TRADE_RETCODE_DONE);
              }),
              110ms);
    // Two deals (the deposit and the order): a query plus one millisecond each.
    EXPECT_EQ(cost([&] {
                  // The upper bound of five seconds past server time takes in both deals, which
                  // are stamped now. The 3 ms is 1 ms for the query plus 1 ms for each deal.
                  EXPECT_EQ(t.history_deals_get(0, broker.server_time(simtest::kPathA) + 5)->size(),
                            2u);
              }),
              3ms);
    broker.close_terminal(simtest::kPathB);
    // A failed attach to a closed terminal costs the whole failed_attach amount, not the attach
    // draw.
    EXPECT_EQ(cost([&] { EXPECT_FALSE(t.initialize(simtest::kPathB)); }), 60s);
}

}  // namespace
