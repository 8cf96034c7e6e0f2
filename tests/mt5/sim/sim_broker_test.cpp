/*
 * Exercises SimBroker, a simulated host for MT5 terminals driven by an injected FakeClock. Prices
 * follow a seeded walk over elapsed time, and market orders are checked against symbol and account
 * terms. Stop and target levels close positions, and deals, orders and swap are stamped on a
 * server clock offset from UTC. Faults can be injected per terminal. Control calls such as quote,
 * set_bid, positions, deals and account name a terminal by path. Package-style calls such as
 * symbol_info, order_send and positions_get answer for whichever terminal initialize last attached
 * and set last_error. Each case builds a fresh broker from quiet_config or demo_config, so no
 * state carries between cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_test_util.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace korvel::mt5::sim;
using namespace korvel::mt5::sim::simtest;
using namespace std::chrono_literals;

namespace {

// The UTC second at which every fake clock starts. Expected stamps below are this value plus the
// seconds the clock has advanced plus the terminal's server offset.
constexpr std::time_t kStart = 1'700'000'000;

// Sends an order to the terminal at `path`; the attachment is the caller's concern, as in the
// program, but every test here attaches right before.
std::optional<TradeResult> send(SimBroker& sim, const std::string& path, const TradeRequest& r) {
    // EXPECT rather than ASSERT, so a failed attach is reported and the order is still sent.
    EXPECT_TRUE(sim.initialize(path));
    return sim.order_send(r);
}

// Returns a default Deal when there are none, so a caller's field checks fail on values instead of
// reading past the end.
Deal last_deal(SimBroker& sim, const std::string& path) {
    const auto deals = sim.deals(path);
    EXPECT_FALSE(deals.empty());
    return deals.empty() ? Deal{} : deals.back();
}

// The balance a run of deals adds up to: profit, swap and commission of each deal. Balance deals
// count too, since a deposit is carried in profit.
double sum_deals(const std::vector<Deal>& deals) {
    double sum = 0.0;
    for (const auto& d : deals) sum += d.profit + d.swap + d.commission;
    return sum;
}

}  // namespace

// --- prices -------------------------------------------------------------------------------

TEST(SimPrices, SameSeedSameClockGivesSamePrices) {
    // Identical config and seed, with clocks moved in lockstep. The quotes are compared with exact
    // equality, so the walk must repeat bit for bit.
    test::FakeClock c1(kStart), c2(kStart);
    SimBroker a(demo_config(1, 99), c1);
    SimBroker b(demo_config(1, 99), c2);
    for (int i = 0; i < 50; ++i) {
        c1.advance(7s);
        c2.advance(7s);
        for (const char* sym : {"XAUUSD", "EURUSD", "GBPUSD", "USDJPY"}) {
            SCOPED_TRACE(sym);
            const Tick ta = a.quote(demo_prop_path(1), sym);
            const Tick tb = b.quote(demo_prop_path(1), sym);
            EXPECT_EQ(ta.bid, tb.bid);
            EXPECT_EQ(ta.ask, tb.ask);
            EXPECT_EQ(ta.time, tb.time);
        }
    }
}

// Quoting 600 times a second apart and quoting once after 600 s must give the same bid. The walk
// therefore depends on seed and elapsed time only, not on how many reads were made.
TEST(SimPrices, PriceDependsOnElapsedTimeNotOnHowOftenItIsAsked) {
    test::FakeClock c1(kStart), c2(kStart);
    SimBroker often(demo_config(1, 5), c1);
    SimBroker once(demo_config(1, 5), c2);
    for (int i = 0; i < 600; ++i) {
        c1.advance(1s);
        (void)often.quote(demo_prop_path(1), "XAUUSD");
    }
    c2.advance(600s);
    EXPECT_EQ(often.quote(demo_prop_path(1), "XAUUSD").bid,
              once.quote(demo_prop_path(1), "XAUUSD").bid);
}

TEST(SimPrices, OtherSeedOtherPath) {
    test::FakeClock c1(kStart), c2(kStart);
    SimBroker a(demo_config(1, 1), c1);
    SimBroker b(demo_config(1, 2), c2);
    c1.advance(300s);
    c2.advance(300s);
    // Seeds 1 and 2 must part within 300 s of walk.
    EXPECT_NE(a.quote(demo_prop_path(1), "XAUUSD").bid, b.quote(demo_prop_path(1), "XAUUSD").bid);
}

TEST(SimPrices, MoveOnTheDigitGridWithTheConfiguredSpread) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(1), clock);
    const Tick start = sim.quote(demo_prop_path(1), "XAUUSD");
    // At kStart, before any time passes, the demo XAUUSD bid is its configured start.
    EXPECT_DOUBLE_EQ(start.bid, 2350.00);
    bool moved = false;
    for (int i = 0; i < 120; ++i) {
        clock.advance(1s);
        // Each demo symbol with its point size and its spread in points.
        for (const auto& [sym, point, spread] :
             std::vector<std::tuple<std::string, double, int>>{{"XAUUSD", 0.01, 20},
                                                               {"EURUSD", 0.00001, 12},
                                                               {"GBPUSD", 0.00001, 15},
                                                               {"USDJPY", 0.001, 14}}) {
            const Tick t = sim.quote(demo_prop_path(1), sym);
            const double bid_points = t.bid / point;
            // The bid must be a whole number of points. For example 2350.37 / 0.01 = 235037 within
            // 1e-6.
            EXPECT_NEAR(bid_points, std::round(bid_points), 1e-6) << sym;
            EXPECT_NEAR((t.ask - t.bid) / point, spread, 1e-6) << sym;
            // Tick times are server times: the demo prop terminal runs 10800 s ahead of UTC, plus
            // the i + 1 seconds advanced so far.
            EXPECT_EQ(t.time, kStart + i + 1 + 10800) << sym;
        }
        // The walk must change the gold bid at least once in 120 seconds, or the grid checks above
        // would pass on a frozen price.
        moved = moved || sim.quote(demo_prop_path(1), "XAUUSD").bid != start.bid;
    }
    EXPECT_TRUE(moved);
}

TEST(SimPrices, WalkNeverGoesNonPositive) {
    SimConfig c = quiet_config();
    c.instruments[1].volatility_points = 20000;  // EURUSD: +-0.2 a second, to reach the floor fast
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    for (int i = 0; i < 200; ++i) {
        // 200 steps of 60 s walk 12000 s at the raised volatility. The bid must stay above zero
        // after every step.
        clock.advance(60s);
        ASSERT_GT(sim.quote(kPathA, "EURUSD").bid, 0.0);
    }
}

TEST(SimPrices, BrokersQuotingOneInstrumentMoveTogether) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(1), clock);
    clock.advance(3600s);
    const Tick prop = sim.quote(demo_prop_path(1), "XAUUSD");
    const Tick hedge = sim.quote(demo_hedge_path(1), "XAUUSD.r");
    // Both brokers quote one walk, so setting the prop bid moves the hedge quote to 2400.00 +
    // 0.03.
    EXPECT_NEAR(hedge.bid - prop.bid, 0.03, 1e-9);  // the hedge broker's quote offset
    sim.set_bid(demo_prop_path(1), "XAUUSD", 2400.00);
    EXPECT_DOUBLE_EQ(sim.quote(demo_hedge_path(1), "XAUUSD.r").bid, 2400.03);
}

TEST(SimPrices, AdvanceMarketRunsExtraStepsWithoutTheClock) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(1, 3), clock);
    const double before = sim.quote(demo_prop_path(1), "XAUUSD").bid;
    // advance_market steps the walk 500 times without touching the clock. The price moves, but
    // server time stays at kStart plus the 10800 s offset.
    sim.advance_market(500);
    EXPECT_NE(sim.quote(demo_prop_path(1), "XAUUSD").bid, before);
    EXPECT_EQ(sim.server_time(demo_prop_path(1)), kStart + 10800);
}

// --- stops --------------------------------------------------------------------------------

TEST(SimStops, LevelsCloseWithTheRightSignAndAmount) {
    // One direction and which of its two levels the price is sent to.
    struct Case {
        const char* name;
        int type;
        bool stop;  // stop loss hit, else take profit
        double expected_profit;
    };
    // 0.5 lot, 300 points at 1.0 USD per point per lot.
    const std::vector<Case> cases = {
        {"buy stop loss", ORDER_TYPE_BUY, true, -150.0},
        {"buy take profit", ORDER_TYPE_BUY, false, 150.0},
        {"sell stop loss", ORDER_TYPE_SELL, true, -150.0},
        {"sell take profit", ORDER_TYPE_SELL, false, 150.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(kStart);
        SimBroker sim(quiet_config(), clock);
        const Tick q = sim.quote(kPathA, "XAUUSD");
        const bool buy = c.type == ORDER_TYPE_BUY;
        const double price = buy ? q.ask : q.bid;
        // 300 points of 0.01 is 3.00 in price. With 0.5 lot and 1.0 per point per lot that gives
        // ±150.
        const double d = 300 * 0.01;
        const double sl = buy ? price - d : price + d;
        const double tp = buy ? price + d : price - d;
        const auto r = send(sim, kPathA, market_order("XAUUSD", c.type, 0.5, price, sl, tp));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
        ASSERT_EQ(sim.positions(kPathA).size(), 1u);

        const double level = c.stop ? sl : tp;
        // Buys trigger on the bid, sells on the ask (bid + 20 points of spread).
        const double bid = buy ? level : level - 0.20;
        clock.advance(5s);
        sim.set_bid(kPathA, "XAUUSD", bid);

        EXPECT_TRUE(sim.positions(kPathA).empty());
        const Deal out = last_deal(sim, kPathA);
        EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
        EXPECT_EQ(out.type, buy ? DEAL_TYPE_SELL : DEAL_TYPE_BUY);
        // The closing deal names the position by the ticket of the order that opened it.
        EXPECT_EQ(out.position_id, r->order);
        // The exit is at the level itself, not at whatever price crossed it.
        EXPECT_DOUBLE_EQ(out.price, level);
        EXPECT_DOUBLE_EQ(out.profit, c.expected_profit);
        // Quiet terminal A's server clock runs 7200 s ahead of UTC, and the level was hit after
        // the 5 s advance.
        EXPECT_EQ(out.time, kStart + 5 + 7200);
        // Terminal A starts with 10000, and the closing deal's profit is the only change: no
        // commission shows up on it.
        EXPECT_DOUBLE_EQ(sim.account(kPathA).balance, 10000.0 + c.expected_profit);
    }
}

TEST(SimStops, ANearMissLeavesThePositionOpen) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    const Tick q = sim.quote(kPathA, "XAUUSD");
    ASSERT_EQ(send(sim, kPathA,
                   market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, q.ask, q.ask - 1.0, q.ask + 1.0))
                  ->retcode,
              TRADE_RETCODE_DONE);
    // The bid goes to 0.01 above the stop (ask - 1.0) and then 0.01 below the target (ask + 1.0),
    // so neither level is reached.
    sim.set_bid(kPathA, "XAUUSD", q.ask - 0.99);
    sim.set_bid(kPathA, "XAUUSD", q.ask + 0.99);
    EXPECT_EQ(sim.positions(kPathA).size(), 1u);
}

TEST(SimStops, TheWalkItselfHitsStopsAsTimePasses) {
    SimConfig c = quiet_config();
    // At 50 points of volatility, six hours of walk reach ±2.00, that is 200 points, from the
    // open.
    c.instruments[0].volatility_points = 50;
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    const Tick q = sim.quote(kPathA, "XAUUSD");
    const auto r = send(
        sim, kPathA, market_order("XAUUSD", ORDER_TYPE_BUY, 1.0, q.ask, q.ask - 2.0, q.ask + 2.0));
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
    clock.advance(6h);
    // poll lets the broker catch up on the elapsed six hours before the positions are read.
    sim.poll();
    ASSERT_TRUE(sim.positions(kPathA).empty());
    const Deal out = last_deal(sim, kPathA);
    EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
    EXPECT_DOUBLE_EQ(std::abs(out.profit), 200.0);  // 200 points either way, 1 lot
    // Stamped when the walk crossed the level, not when someone looked.
    EXPECT_GT(out.time, kStart + 7200);
    // The stamp lies strictly inside the six hours of server time that passed, not at the moment
    // of the read.
    EXPECT_LT(out.time, kStart + 6 * 3600 + 7200);
}

TEST(SimStops, HedgeArithmeticHoldsForAStoppedPropLeg) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(1), clock);
    const std::string prop = demo_prop_path(1);
    ASSERT_TRUE(sim.initialize(prop));
    const auto info = sim.symbol_info("XAUUSD");
    const auto tick = sim.symbol_info_tick("XAUUSD");
    ASSERT_TRUE(info && tick);
    // One point on one lot is worth exactly 1.0, so the expected loss below is volume × points.
    const auto one_point =
        sim.order_calc_profit(ORDER_TYPE_BUY, "XAUUSD", 1.0, tick->ask, tick->ask + info->point);
    ASSERT_TRUE(one_point);
    EXPECT_DOUBLE_EQ(*one_point, 1.0);

    // The program's own arithmetic: stop distance in points times point, unrounded.
    const double volume = 1.98;
    // The stop sits 2020 points × 0.01 = 20.20 below the ask, and the target four times as far
    // above.
    const double points = 2020;
    const double sl = tick->ask - points * info->point;
    const double tp = tick->ask + 4 * points * info->point;
    const auto r =
        sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, volume, tick->ask, sl, tp));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);

    clock.advance(30s);
    sim.set_bid(prop, "XAUUSD", tick->ask - (points + 150) * info->point);  // gaps through the stop
    const Deal out = last_deal(sim, prop);
    ASSERT_EQ(out.entry, DEAL_ENTRY_OUT);
    // The bid gapped 150 points past the stop, yet the loss is valued at the stop: -1.98 × 2020 ×
    // 1.0 = -3999.60.
    EXPECT_NEAR(out.profit, -volume * points * *one_point, 0.01);
    // The balance falls by the loss alone, so this prop account charges no commission on the deal.
    EXPECT_NEAR(sim.account(prop).balance, 100000.0 - 3999.60, 0.005);
}

TEST(SimStops, HedgeLegOnAnEuroAccountGainsItsTarget) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(1), clock);
    const std::string hedge = demo_hedge_path(1);
    ASSERT_TRUE(sim.initialize(hedge));
    const auto tick = sim.symbol_info_tick("XAUUSD.r");
    const auto one_point =
        sim.order_calc_profit(ORDER_TYPE_BUY, "XAUUSD.r", 1.0, tick->bid, tick->bid + 0.01);
    ASSERT_TRUE(one_point);
    EXPECT_NEAR(*one_point, 1.0 / 1.08, 1e-12);  // USD profit in EUR

    // A sell of 0.24 lot with its target 2000 points, 20.00, below the bid and its stop four times
    // as far above.
    const double volume = 0.24;
    const double points = 2000;
    const double tp = tick->bid - points * 0.01;
    const auto r = sim.order_send(market_order("XAUUSD.r", ORDER_TYPE_SELL, volume, tick->bid,
                                               tick->bid + 4 * points * 0.01, tp));
    ASSERT_EQ(r->retcode, TRADE_RETCODE_DONE);
    // The bid is pushed 1.0 below the target so that the ask, which is what closes a sell, also
    // crosses it.
    sim.set_bid(hedge, "XAUUSD.r", tp - 1.0);
    const Deal out = last_deal(sim, hedge);
    ASSERT_EQ(out.entry, DEAL_ENTRY_OUT);
    // 0.24 × 2000 × (1 / 1.08) ≈ 444.44 EUR.
    EXPECT_NEAR(out.profit, volume * points * *one_point, 0.01);
    // 0.24 lot × 3.00 = 0.72, charged once on the closing deal.
    EXPECT_DOUBLE_EQ(out.commission, -0.72);  // 3.00 EUR per lot per side
}

// --- orders -------------------------------------------------------------------------------

TEST(SimOrders, FillingModesAcceptedPerTerminal) {
    // The modes a terminal accepts, the mode requested and the expected answer.
    struct Case {
        const char* name;
        std::vector<int> accepted;
        int mode;
        int retcode;
    };
    const std::vector<Case> cases = {
        {"all accepted, RETURN",
         {ORDER_FILLING_FOK, ORDER_FILLING_IOC, ORDER_FILLING_RETURN},
         ORDER_FILLING_RETURN,
         TRADE_RETCODE_DONE},
        {"RETURN refused",
         {ORDER_FILLING_FOK, ORDER_FILLING_IOC},
         ORDER_FILLING_RETURN,
         TRADE_RETCODE_INVALID_FILL},
        {"FOK accepted",
         {ORDER_FILLING_FOK, ORDER_FILLING_IOC},
         ORDER_FILLING_FOK,
         TRADE_RETCODE_DONE},
        {"IOC only, FOK refused",
         {ORDER_FILLING_IOC},
         ORDER_FILLING_FOK,
         TRADE_RETCODE_INVALID_FILL},
        {"IOC only, IOC accepted", {ORDER_FILLING_IOC}, ORDER_FILLING_IOC, TRADE_RETCODE_DONE},
        {"nothing accepted", {}, ORDER_FILLING_IOC, TRADE_RETCODE_INVALID_FILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(kStart);
        SimBroker sim(quiet_config(), clock);
        // Replaces the terminal's accepted list. An empty list refuses every mode.
        sim.set_filling_modes(kPathA, c.accepted);
        const Tick q = sim.quote(kPathA, "EURUSD");
        const auto r = send(
            sim, kPathA,
            market_order("EURUSD", ORDER_TYPE_BUY, 0.1, q.ask, std::nullopt, std::nullopt, c.mode));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->retcode, c.retcode);
        // A refused fill opens no position.
        EXPECT_EQ(sim.positions(kPathA).size(), c.retcode == TRADE_RETCODE_DONE ? 1u : 0u);
    }
}

TEST(SimOrders, RequestsTheBrokerRefuses) {
    struct Case {
        const char* name;
        TradeRequest request;
        int retcode;
    };
    // The quiet XAUUSD quote at kStart, 20 points wide, from which every request below is built.
    const double ask = 2350.20, bid = 2350.00;
    TradeRequest not_a_deal = market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, ask);
    // An action value other than a market deal.
    not_a_deal.action = 6;
    const std::vector<Case> cases = {
        {"below minimum volume", market_order("XAUUSD", ORDER_TYPE_BUY, 0.001, ask),
         TRADE_RETCODE_INVALID_VOLUME},
        {"above maximum volume", market_order("XAUUSD", ORDER_TYPE_BUY, 100.01, ask),
         TRADE_RETCODE_INVALID_VOLUME},
        {"off the volume step", market_order("XAUUSD", ORDER_TYPE_BUY, 0.015, ask),
         TRADE_RETCODE_INVALID_VOLUME},
        {"unknown symbol", market_order("GOLD", ORDER_TYPE_BUY, 0.1, ask), TRADE_RETCODE_INVALID},
        {"not a market deal", not_a_deal, TRADE_RETCODE_INVALID},
        {"buy stop above the bid", market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, ask, bid + 0.10),
         TRADE_RETCODE_INVALID_STOPS},
        {"buy target below the bid",
         market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, ask, std::nullopt, bid - 1.0),
         TRADE_RETCODE_INVALID_STOPS},
        {"sell stop below the ask", market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, bid, ask - 0.10),
         TRADE_RETCODE_INVALID_STOPS},
        {"sell target above the ask",
         market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, bid, std::nullopt, ask + 1.0),
         TRADE_RETCODE_INVALID_STOPS},
        {"close of an unknown position",
         [&] {
             auto r = market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, bid);
             // No position holds ticket 42.
             r.position = 42;
             return r;
         }(),
         TRADE_RETCODE_POSITION_CLOSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(kStart);
        SimBroker sim(quiet_config(), clock);
        const auto r = send(sim, kPathA, c.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->retcode, c.retcode);
        // Every refusal must leave the account untouched: no position and the starting 10000.
        EXPECT_TRUE(sim.positions(kPathA).empty());
        EXPECT_DOUBLE_EQ(sim.account(kPathA).balance, 10000.0);
    }
}

// What a real broker's symbol and account add to the refusals: the price grid, the stops level,
// the volume grid counted from the minimum, and trading switched off.
TEST(SimOrders, TermsOfTheSymbolAndTheAccount) {
    struct Case {
        const char* name;
        // Changes made to the config before the broker is built. Index 0 is terminal A and its
        // first symbol, XAUUSD.
        std::function<void(TerminalConfig&, SimSymbol&)> terms;
        TradeRequest request;
        int retcode;
    };
    const double ask = 2350.20, bid = 2350.00;
    const auto buy = [&](double volume, std::optional<double> sl) {
        return market_order("XAUUSD", ORDER_TYPE_BUY, volume, ask, sl);
    };
    // With a 0.05 tick, 2349.05 is on the grid and 2349.03 is not.
    const auto tick_005 = [](TerminalConfig&, SimSymbol& s) { s.tick_size = 0.05; };
    // 100 points is 1.00 from the bid. bid - 1.00 is exactly at that distance and allowed, while
    // bid - 0.99 is only 99 points away.
    const auto stops_100 = [](TerminalConfig&, SimSymbol& s) { s.stops_level = 100; };
    // The volume grid counts from the minimum: 0.75 is 0.25 + 2 steps, and 0.8 fits no step.
    const auto step_025 = [](TerminalConfig&, SimSymbol& s) {
        s.volume_min = s.volume_step = 0.25;
    };
    const std::vector<Case> cases = {
        {"stop on the 0.05 grid", tick_005, buy(0.1, 2349.05), TRADE_RETCODE_DONE},
        {"stop off the 0.05 grid", tick_005, buy(0.1, 2349.03), TRADE_RETCODE_INVALID_STOPS},
        {"stop at the stops level", stops_100, buy(0.1, bid - 1.00), TRADE_RETCODE_DONE},
        {"stop one point inside it", stops_100, buy(0.1, bid - 0.99), TRADE_RETCODE_INVALID_STOPS},
        {"0.75 on a 0.25 step", step_025, buy(0.75, std::nullopt), TRADE_RETCODE_DONE},
        {"0.8 off a 0.25 step", step_025, buy(0.8, std::nullopt), TRADE_RETCODE_INVALID_VOLUME},
        {"algorithmic trading off in the terminal",
         [](TerminalConfig& t, SimSymbol&) { t.algo_trading = false; }, buy(0.1, std::nullopt),
         TRADE_RETCODE_CLIENT_DISABLES_AT},
        {"programs not allowed on the account",
         [](TerminalConfig& t, SimSymbol&) { t.account.trade_expert = false; },
         buy(0.1, std::nullopt), TRADE_RETCODE_SERVER_DISABLES_AT},
        {"an investor login",
         [](TerminalConfig& t, SimSymbol&) { t.account.trade_allowed = false; },
         buy(0.1, std::nullopt), TRADE_RETCODE_TRADE_DISABLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(kStart);
        SimConfig config = quiet_config();
        c.terms(config.terminals[0], config.terminals[0].symbols[0]);
        SimBroker sim(config, clock);
        const auto r = send(sim, kPathA, c.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->retcode, c.retcode);
        EXPECT_EQ(sim.positions(kPathA).size(), c.retcode == TRADE_RETCODE_DONE ? 1u : 0u);
    }
}

// Within the freeze level of its stop a position is the server's: a request to close it is
// refused; one point beyond, it closes.
TEST(SimOrders, FreezeLevelHoldsAPositionNearItsStop) {
    // The freeze level is 50 points, 0.50, above the stop at 2349.00. A bid of 2349.50 is exactly
    // on the boundary and counts as frozen, while 2349.51 is one point beyond it.
    for (const double bid_at_close : {2349.50, 2349.51}) {
        SCOPED_TRACE(bid_at_close);
        test::FakeClock clock(kStart);
        SimConfig config = quiet_config();
        config.terminals[0].symbols[0].freeze_level = 50;
        SimBroker sim(config, clock);
        const auto opened =
            send(sim, kPathA, market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, 2350.20, 2349.00));
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->retcode, TRADE_RETCODE_DONE);
        sim.set_bid(kPathA, "XAUUSD", bid_at_close);
        TradeRequest close = market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, bid_at_close);
        // Closing by ticket, with volume equal to the whole position.
        close.position = sim.positions(kPathA).at(0).ticket;
        const auto r = send(sim, kPathA, close);
        ASSERT_TRUE(r);
        const bool frozen = bid_at_close == 2349.50;
        EXPECT_EQ(r->retcode, frozen ? TRADE_RETCODE_FROZEN : TRADE_RETCODE_DONE);
        EXPECT_EQ(sim.positions(kPathA).size(), frozen ? 1u : 0u);
    }
}

TEST(SimOrders, ClosingRequestsCloseWholeOrPart) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    const Tick q = sim.quote(kPathA, "EURUSD");
    const auto opened = send(sim, kPathA, market_order("EURUSD", ORDER_TYPE_BUY, 1.0, q.ask));
    ASSERT_EQ(opened->retcode, TRADE_RETCODE_DONE);
    // EURUSD has a 12-point spread and is worth 1.0 per point per lot, as the profits below show.
    sim.set_bid(kPathA, "EURUSD", q.bid + 0.00100);  // +100 points on the bid

    auto close = market_order("EURUSD", ORDER_TYPE_BUY, 0.4, q.bid);
    close.position = opened->order;
    // A close must trade the opposite way to the position.
    EXPECT_EQ(sim.order_send(close)->retcode, TRADE_RETCODE_INVALID)
        << "same direction cannot close";
    close.type = ORDER_TYPE_SELL;
    // 1.5 lots exceeds the 1.0-lot position, so the close is refused before anything changes.
    close.volume = 1.5;
    EXPECT_EQ(sim.order_send(close)->retcode, TRADE_RETCODE_INVALID_VOLUME)
        << "more than the position";

    close.volume = 0.4;
    ASSERT_EQ(sim.order_send(close)->retcode, TRADE_RETCODE_DONE);
    ASSERT_EQ(sim.positions(kPathA).size(), 1u);
    // A partial close keeps the same position with the remaining 0.6 lot.
    EXPECT_DOUBLE_EQ(sim.positions(kPathA)[0].volume, 0.6);
    // Bought at the ask, sold at a bid 100 points higher: 100 - 12 spread = 88 points, 0.4 lot.
    EXPECT_DOUBLE_EQ(last_deal(sim, kPathA).profit, 35.2);

    close.volume = 0.6;
    ASSERT_EQ(sim.order_send(close)->retcode, TRADE_RETCODE_DONE);
    EXPECT_TRUE(sim.positions(kPathA).empty());
    const Deal out = last_deal(sim, kPathA);
    EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
    EXPECT_EQ(out.type, DEAL_TYPE_SELL);
    // The remaining 0.6 lot earns 88 points: 0.6 × 88 = 52.8. The balance becomes 10000 + 35.2 +
    // 52.8 = 10088.
    EXPECT_DOUBLE_EQ(out.profit, 52.8);
    EXPECT_DOUBLE_EQ(sim.account(kPathA).balance, 10088.0);
}

TEST(SimOrders, ProfitIsValuedLikeOrderCalcProfit) {
    struct Case {
        const char* symbol;
        int type;
        double move;  // of the bid
    };
    const std::vector<Case> cases = {
        {"XAUUSD", ORDER_TYPE_BUY, 12.34},   {"XAUUSD", ORDER_TYPE_SELL, 12.34},
        {"EURUSD", ORDER_TYPE_BUY, -0.0042}, {"GBPUSD", ORDER_TYPE_SELL, 0.0031},
        {"USDJPY", ORDER_TYPE_BUY, 0.871},   {"USDJPY", ORDER_TYPE_SELL, -1.5},
    };
    // Every case runs on both quiet terminals, each with a fresh broker and clock.
    for (const std::string& path : {kPathA, kPathB}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path + " " + c.symbol + (c.type == ORDER_TYPE_BUY ? " buy" : " sell"));
            test::FakeClock clock(kStart);
            SimBroker sim(quiet_config(), clock);
            const Tick q = sim.quote(path, c.symbol);
            const double open = c.type == ORDER_TYPE_BUY ? q.ask : q.bid;
            ASSERT_EQ(send(sim, path, market_order(c.symbol, c.type, 0.3, open))->retcode,
                      TRADE_RETCODE_DONE);
            // The bid moves by c.move. The floating profit is then valued at the side that would
            // close it: the bid for a buy, the ask for a sell.
            sim.set_bid(path, c.symbol, q.bid + c.move);
            const Tick now = sim.quote(path, c.symbol);
            const double close = c.type == ORDER_TYPE_BUY ? now.bid : now.ask;
            const auto expected = sim.order_calc_profit(c.type, c.symbol, 0.3, open, close);
            ASSERT_TRUE(expected);
            const auto positions = sim.positions_get();
            ASSERT_EQ(positions->size(), 1u);
            // The floating profit on the position must match order_calc_profit to within half a
            // cent.
            EXPECT_NEAR(positions->at(0).profit, *expected, 0.005);
            // Guards against both sides being zero, in which case the match would prove nothing.
            EXPECT_GT(std::abs(*expected), 0.0);
        }
    }
}

// --- clock and history ----------------------------------------------------------------------

TEST(SimHistory, DealsAndTicksRunOnTheServerClock) {
    // Server offsets in seconds, including a zero and a negative one.
    for (const std::int64_t offset : {0, 7200, 10800, -18000}) {
        SCOPED_TRACE(offset);
        test::FakeClock clock(kStart);
        SimBroker sim(quiet_config(offset), clock);
        clock.advance(90s);
        ASSERT_TRUE(sim.initialize(kPathA));
        EXPECT_EQ(sim.symbol_info_tick("XAUUSD")->time, kStart + 90 + offset);
        const Tick q = sim.quote(kPathA, "XAUUSD");
        ASSERT_EQ(sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, q.ask))->retcode,
                  TRADE_RETCODE_DONE);
        const std::int64_t stamp = kStart + 90 + offset;
        // from equal to to still finds the deal, so both bounds include the deal's second.
        const auto around = sim.history_deals_get(stamp, stamp);
        ASSERT_TRUE(around);
        ASSERT_EQ(around->size(), 1u);
        EXPECT_EQ(around->at(0).entry, DEAL_ENTRY_IN);
        EXPECT_EQ(around->at(0).type, DEAL_TYPE_BUY);
        if (offset != 0) {
            // Asking with UTC bounds misses the deal by the offset.
            EXPECT_FALSE(sim.history_deals_get(kStart + 80, kStart + 100));
            EXPECT_EQ(sim.last_error().code, RES_S_OK);
        }
    }
}

TEST(SimHistory, MarketOrdersEndFilledInTheOrderHistoryOnTheServerClock) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(7200), clock);
    ASSERT_TRUE(sim.initialize(kPathA));
    EXPECT_FALSE(sim.history_orders_get(0, kStart * 2));  // none yet: null with code 1
    EXPECT_EQ(sim.last_error().code, RES_S_OK);
    const Tick q = sim.quote(kPathA, "XAUUSD");
    TradeRequest open = market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, q.ask);
    // magic and comment must appear unchanged on the history order.
    open.magic = 31;
    open.comment = "KVopen";
    const auto opened = sim.order_send(open);
    ASSERT_TRUE(opened && opened->retcode == TRADE_RETCODE_DONE);
    clock.advance(10s);
    TradeRequest close = market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, q.bid);
    close.position = opened->order;
    const auto closed = sim.order_send(close);
    ASSERT_TRUE(closed && closed->retcode == TRADE_RETCODE_DONE);
    // Market orders never stay pending: both go straight to the history.
    EXPECT_TRUE(sim.orders_get()->empty());

    // Server time of the open. The close is 10 s later, at stamp + 10.
    const std::int64_t stamp = kStart + 7200;
    const auto history = sim.history_orders_get(stamp, stamp + 10);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].ticket, opened->order);
    EXPECT_EQ((*history)[0].state, ORDER_STATE_FILLED);
    EXPECT_EQ((*history)[0].position_id, opened->order);
    EXPECT_EQ((*history)[0].magic, 31);
    EXPECT_EQ((*history)[0].comment, "KVopen");
    EXPECT_EQ((*history)[0].time_setup, stamp);
    // The fake clock moves in whole seconds, so the millisecond stamp is the seconds × 1000.
    EXPECT_EQ((*history)[0].time_setup_msc, stamp * 1000);
    EXPECT_EQ((*history)[1].ticket, closed->order);
    EXPECT_EQ((*history)[1].position_id, opened->order);
    EXPECT_EQ((*history)[1].type, ORDER_TYPE_SELL);
    // The period is on the server clock and bounds time_setup at both ends.
    ASSERT_TRUE(sim.history_orders_get(stamp + 10, stamp + 10));
    EXPECT_EQ(sim.history_orders_get(stamp + 10, stamp + 10)->size(), 1u);
    // A period after the last time_setup finds nothing. A reversed period is refused with
    // RES_E_INVALID_PARAMS, not just answered empty.
    EXPECT_FALSE(sim.history_orders_get(stamp + 11, stamp + 20));
    EXPECT_FALSE(sim.history_orders_get(stamp + 1, stamp));  // a reversed period
    EXPECT_EQ(sim.last_error().code, RES_E_INVALID_PARAMS);
}

TEST(SimHistory, FirstDepositIsABalanceDeal) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(10800), clock);
    // The starting balance was itself written as a balance deal. The deposit adds a second one,
    // and both are stamped at server time kStart + 10800.
    sim.deposit(kPathA, 250.0);
    const auto deals = sim.deals(kPathA);
    ASSERT_EQ(deals.size(), 2u);
    for (const auto& d : deals) {
        EXPECT_EQ(d.type, DEAL_TYPE_BALANCE);
        EXPECT_EQ(d.time, kStart + 10800);
    }
    EXPECT_DOUBLE_EQ(deals[0].profit, 10000.0);
    EXPECT_DOUBLE_EQ(sim.account(kPathA).balance, 10250.0);
}

TEST(SimHistory, SwapIsChargedAtServerMidnight) {
    SimConfig c = quiet_config(7200);
    // Swap per lot per rollover: a charge for long positions and a credit for short ones.
    c.terminals[0].symbols[0].swap_long = -6.5;
    c.terminals[0].symbols[0].swap_short = 1.25;
    // 1'700'000'000 is 22:13:20 UTC, 00:13:20 on a +2 h server: the next rollover is 23:46:40 away.
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    const Tick q = sim.quote(kPathA, "XAUUSD");
    ASSERT_EQ(send(sim, kPathA, market_order("XAUUSD", ORDER_TYPE_BUY, 2.0, q.ask))->retcode,
              TRADE_RETCODE_DONE);
    // Terminal A hedges, so this sell without a position field opens a second position instead of
    // reducing the buy.
    ASSERT_EQ(sim.order_send(market_order("XAUUSD", ORDER_TYPE_SELL, 1.0, q.bid))->retcode,
              TRADE_RETCODE_DONE);
    clock.advance(23h + 46min);
    // 40 s before the rollover no swap has accrued.
    EXPECT_DOUBLE_EQ(sim.positions(kPathA)[0].swap, 0.0);
    clock.advance(41s);
    const auto positions = sim.positions(kPathA);
    // One rollover: 2 lots × -6.5 = -13.0 on the buy, and 1 lot × 1.25 on the sell.
    EXPECT_DOUBLE_EQ(positions[0].swap, -13.0);
    EXPECT_DOUBLE_EQ(positions[1].swap, 1.25);
    clock.advance(48h);
    // Two more rollovers in 48 h bring the buy to 3 × -13.0 = -39.0.
    EXPECT_DOUBLE_EQ(sim.positions(kPathA)[0].swap, -39.0);
}

TEST(SimHistory, BalanceIsTheSumOfDealsAndEquityAddsTheOpenPositions) {
    SimConfig c = demo_config(1, 11);
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    const std::string hedge = demo_hedge_path(1);
    ASSERT_TRUE(sim.initialize(hedge));
    // A day of trading: orders every few minutes, some closed by hand, some by their levels.
    for (int i = 0; i < 40; ++i) {
        // Advances of 7 to 11 minutes, so the 40 steps cover about six hours of walk.
        clock.advance(std::chrono::minutes(7 + i % 5));
        const auto tick = sim.symbol_info_tick("XAUUSD.r");
        const int type = i % 2 ? ORDER_TYPE_SELL : ORDER_TYPE_BUY;
        const double price = type == ORDER_TYPE_BUY ? tick->ask : tick->bid;
        const double sign = type == ORDER_TYPE_BUY ? 1.0 : -1.0;
        (void)sim.order_send(market_order("XAUUSD.r", type, 0.05 * (1 + i % 3), price,
                                          price - sign * 3.0, price + sign * 4.0));
        // Every seventh step closes every open position by hand at its closing side.
        if (i % 7 == 6) {
            const auto open_positions = sim.positions_get().value();
            for (const auto& p : open_positions) {
                const auto t = sim.symbol_info_tick(p.symbol);
                auto close = market_order(
                    p.symbol, p.type == POSITION_TYPE_BUY ? ORDER_TYPE_SELL : ORDER_TYPE_BUY,
                    p.volume, p.type == POSITION_TYPE_BUY ? t->bid : t->ask);
                close.position = p.ticket;
                EXPECT_EQ(sim.order_send(close)->retcode, TRADE_RETCODE_DONE);
            }
        }
        const auto account = sim.account_info();
        const auto deals = sim.deals(hedge);
        // After each step the balance must equal the sum of all deals, including the commission on
        // this account.
        EXPECT_NEAR(account->balance, sum_deals(deals), 1e-6);
        double floating = 0.0;
        const auto now_open = sim.positions_get().value();
        for (const auto& p : now_open) floating += p.profit + p.swap;
        // Equity is the balance plus the profit and swap of the positions still open, within about
        // half a cent.
        EXPECT_NEAR(account->equity, account->balance + floating, 0.0051);
    }
    const auto deals = sim.deals(hedge);
    int outs = 0;
    for (const auto& d : deals) outs += d.entry == DEAL_ENTRY_OUT;
    // Over the run there are more than ten closing deals, from hand closes and hit levels
    // together.
    EXPECT_GT(outs, 10);
}

// --- faults -------------------------------------------------------------------------------

TEST(SimFaults, ClosedTerminalCannotBeAttachedAndDropsTheAttachment) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    ASSERT_TRUE(sim.initialize(kPathA));
    ASSERT_TRUE(sim.terminal_info());
    EXPECT_EQ(sim.terminal_info()->path, "C:\\Sim\\A");

    // Closing the attached terminal also drops the attachment. Every package call then fails with
    // RES_E_INTERNAL_FAIL_CONNECT until another initialize succeeds.
    sim.close_terminal(kPathA);
    EXPECT_FALSE(sim.terminal_info());
    EXPECT_FALSE(sim.account_info());
    EXPECT_FALSE(sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, 0.0)));
    EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_CONNECT);
    EXPECT_FALSE(sim.initialize(kPathA));
    EXPECT_NE(sim.last_error().code, RES_S_OK);
    EXPECT_TRUE(sim.initialize(kPathB)) << "the other terminal still runs";

    // Reopening keeps the terminal's account, so the same login answers again.
    sim.open_terminal(kPathA);
    EXPECT_TRUE(sim.initialize(kPathA));
    EXPECT_EQ(sim.account_info()->login, 1001);
}

TEST(SimFaults, ConfiguredClosedTerminalAndUnknownPath) {
    SimConfig c = quiet_config();
    c.terminals[1].faults.closed = true;
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    EXPECT_FALSE(sim.initialize(kPathB));
    // Only the exact configured string is matched: a different case or a different path finds no
    // terminal.
    EXPECT_FALSE(sim.initialize("C:\\Sim\\a\\terminal64.exe")) << "paths are exact strings";
    EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_INIT);
    // No initialize has succeeded, so nothing is attached.
    EXPECT_EQ(sim.attached_path(), "");
}

TEST(SimFaults, RejectedOrdersCountDown) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    // A count of 2 refuses the next two orders with the given retcode and comment, then lets
    // orders through again.
    sim.reject_orders(kPathA, OrderRejection{TRADE_RETCODE_REJECT, "Request rejected", 2});
    const Tick q = sim.quote(kPathA, "XAUUSD");
    const auto order = market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, q.ask);
    ASSERT_TRUE(sim.initialize(kPathA));
    for (int i = 0; i < 2; ++i) {
        const auto r = sim.order_send(order);
        EXPECT_EQ(r->retcode, TRADE_RETCODE_REJECT);
        EXPECT_EQ(r->comment, "Request rejected");
    }
    EXPECT_EQ(sim.order_send(order)->retcode, TRADE_RETCODE_DONE);

    // A count of -1 keeps refusing until accept_orders clears the rejection.
    sim.reject_orders(kPathA, OrderRejection{TRADE_RETCODE_INVALID_VOLUME, "No", -1});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sim.order_send(order)->retcode, TRADE_RETCODE_INVALID_VOLUME);
    sim.accept_orders(kPathA);
    EXPECT_EQ(sim.order_send(order)->retcode, TRADE_RETCODE_DONE);
}

TEST(SimFaults, LostAnswersAreNull) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    Faults f = sim.faults(kPathA);
    f.no_answer = true;
    sim.set_faults(kPathA, f);
    ASSERT_TRUE(sim.initialize(kPathA));
    // With no_answer the order answer is lost: null, with RES_E_INTERNAL_FAIL_RECEIVE.
    EXPECT_FALSE(sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, 2350.2)));
    EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_RECEIVE);
    // No position was opened, unlike the unanswered reads below, where the order executes.
    EXPECT_TRUE(sim.positions_get()->empty());
}

// A lost read on one terminal: the other terminal, and every other call, still answer.
TEST(SimFaults, UnansweredReadsAreNullWhileOrdersExecute) {
    struct Case {
        const char* name;
        bool positions_only;
    };
    for (const Case& c : {Case{"positions_unanswered", true}, Case{"reads_unanswered", false}}) {
        SCOPED_TRACE(c.name);
        SimConfig config = demo_config(1, 4);
        test::FakeClock clock(kStart);
        SimBroker sim(config, clock);
        const std::string prop = demo_prop_path(1);
        const std::string hedge = demo_hedge_path(1);
        Faults f = sim.faults(prop);
        (c.positions_only ? f.positions_unanswered : f.reads_unanswered) = true;
        sim.set_faults(prop, f);
        ASSERT_TRUE(sim.initialize(prop));
        const Tick tick = *sim.symbol_info_tick("XAUUSD");
        const auto sent = sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, tick.ask));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->retcode, TRADE_RETCODE_DONE);
        // The positions read fails under either flag.
        EXPECT_FALSE(sim.positions_get());
        EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_RECEIVE);
        // The account and history reads fail only under reads_unanswered. symbol_info answers
        // under both flags.
        EXPECT_EQ(sim.account_info().has_value(), c.positions_only);
        EXPECT_EQ(sim.history_deals_get(0, sim.server_time(prop) + 10).has_value(),
                  c.positions_only);
        EXPECT_TRUE(sim.symbol_info("XAUUSD"));
        EXPECT_EQ(sim.positions(prop).size(), 1u);  // the order executed all the same
        // The hedge terminal has no faults and answers every read.
        ASSERT_TRUE(sim.initialize(hedge));
        EXPECT_TRUE(sim.positions_get());
        EXPECT_TRUE(sim.account_info());
        // Cleared, the terminal answers again.
        sim.set_faults(prop, Faults{});
        ASSERT_TRUE(sim.initialize(prop));
        ASSERT_TRUE(sim.positions_get());
        EXPECT_EQ(sim.positions_get()->size(), 1u);
    }
}

TEST(SimFaults, ClosedMarketFreezesTicksAndRefusesOrders) {
    SimConfig c = demo_config(1, 4);
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    const std::string prop = demo_prop_path(1);
    ASSERT_TRUE(sim.initialize(prop));
    clock.advance(10s);
    const Tick before = *sim.symbol_info_tick("XAUUSD");
    // Closing the market on the prop terminal freezes that terminal's tick at its last time and
    // bid.
    sim.set_market_closed(prop, true);
    clock.advance(15min);
    const Tick stale = *sim.symbol_info_tick("XAUUSD");
    EXPECT_EQ(stale.time, before.time);
    EXPECT_EQ(stale.bid, before.bid);
    EXPECT_EQ(sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 0.1, stale.ask))->retcode,
              TRADE_RETCODE_MARKET_CLOSED);
    // The other broker's market kept going.
    EXPECT_EQ(sim.quote(demo_hedge_path(1), "XAUUSD.r").time, kStart + 10 + 900 + 7200);

    sim.set_market_closed(prop, false);
    // After reopening, the tick time jumps to the current server time on the prop terminal's 10800
    // s offset, not to where the freeze left it.
    EXPECT_EQ(sim.symbol_info_tick("XAUUSD")->time, kStart + 910 + 10800);
}

TEST(SimFaults, LatencyGoesThroughTheClock) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    // Each package call to terminal A sleeps 250 ms on the clock.
    sim.set_latency(kPathA, 250ms);
    ASSERT_TRUE(sim.initialize(kPathA));
    (void)sim.account_info();
    (void)sim.symbol_info_tick("XAUUSD");
    // initialize, account_info and symbol_info_tick are three calls: 3 × 250 ms = 750 ms.
    EXPECT_EQ(clock.slept(), 750ms);
    ASSERT_TRUE(sim.initialize(kPathB));
    (void)sim.account_info();
    EXPECT_EQ(clock.slept(), 750ms) << "the other terminal answers at once";
}

// --- package semantics --------------------------------------------------------------------

TEST(SimPackage, LastErrorFollowsEachCall) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    struct Step {
        const char* name;
        std::function<bool()> call;  // true when the call answered
        bool answered;
        // The last_error code expected right after the call.
        int code;
    };
    const std::vector<Step> steps = {
        {"query before initialize", [&] { return sim.account_info().has_value(); }, false,
         RES_E_INTERNAL_FAIL_CONNECT},
        {"initialize", [&] { return sim.initialize(kPathA); }, true, RES_S_OK},
        {"unknown symbol", [&] { return sim.symbol_info("XAGUSD").has_value(); }, false,
         RES_E_NOT_FOUND},
        {"known symbol", [&] { return sim.symbol_info("XAUUSD").has_value(); }, true, RES_S_OK},
        {"empty history", [&] { return sim.history_deals_get(0, 10).has_value(); }, false,
         RES_S_OK},
        {"reversed period", [&] { return sim.history_deals_get(10, 0).has_value(); }, false,
         RES_E_INVALID_PARAMS},
        {"bad order type", [&] { return sim.order_calc_profit(5, "XAUUSD", 1, 1, 2).has_value(); },
         false, RES_E_INVALID_PARAMS},
        {"shutdown",
         [&] {
             // After shutdown nothing is attached, so the next query fails as it did before the
             // first initialize.
             sim.shutdown();
             return true;
         },
         true, RES_S_OK},
        {"query after shutdown", [&] { return sim.terminal_info().has_value(); }, false,
         RES_E_INTERNAL_FAIL_CONNECT},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // The steps run in order on one broker, so each code shows the error state left by its own
        // step.
        EXPECT_EQ(s.call(), s.answered);
        EXPECT_EQ(sim.last_error().code, s.code);
    }
}

TEST(SimPackage, EachInitializeAnswersForItsOwnTerminal) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    // Three rounds show the attachment switches both ways, not just once.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(sim.initialize(kPathA));
        EXPECT_EQ(sim.account_info()->login, 1001);
        EXPECT_EQ(sim.account_info()->currency, "USD");
        ASSERT_TRUE(sim.initialize(kPathB));
        EXPECT_EQ(sim.account_info()->login, 2002);
        // Terminal B's account: login 2002 with a balance of 1200.
        EXPECT_DOUBLE_EQ(sim.account_info()->balance, 1200.0);
        EXPECT_EQ(sim.attached_path(), kPathB);
    }
}

TEST(SimPackage, SymbolSelectionAndListing) {
    SimConfig c = quiet_config();
    auto& symbols = c.terminals[0].symbols;
    // Renaming symbol 0 shows that lookups go by the configured name.
    symbols[0].name = "GOLD#";
    symbols[2].selected = false;  // GBPUSD hidden from Market Watch
    test::FakeClock clock(kStart);
    SimBroker sim(c, clock);
    ASSERT_TRUE(sim.initialize(kPathA));

    auto names = [&](bool selected_only) {
        std::vector<std::string> out;
        const auto listed = sim.symbols_get(selected_only).value();
        for (const auto& s : listed) out.push_back(s.name);
        return out;
    };
    // Listing keeps the configured order. With selected_only it leaves out symbols hidden from
    // Market Watch.
    EXPECT_EQ(names(false), (std::vector<std::string>{"GOLD#", "EURUSD", "GBPUSD", "USDJPY"}));
    EXPECT_EQ(names(true), (std::vector<std::string>{"GOLD#", "EURUSD", "USDJPY"}));
    EXPECT_TRUE(sim.symbol_select("GBPUSD", true));
    EXPECT_EQ(names(true).size(), 4u);
    // Selection fails for names the terminal does not carry, such as the old name XAUUSD.
    EXPECT_FALSE(sim.symbol_select("XAUUSD", true));
    EXPECT_FALSE(sim.symbol_select("gold#", true)) << "names are case-sensitive";
    EXPECT_TRUE(sim.symbol_select("GOLD#", true));

    const auto gold = sim.symbol_info("GOLD#");
    ASSERT_TRUE(gold);
    // The terms of the quiet gold symbol as the info reports them.
    EXPECT_DOUBLE_EQ(gold->point, 0.01);
    EXPECT_EQ(gold->digits, 2);
    EXPECT_EQ(gold->spread, 20);
    EXPECT_DOUBLE_EQ(gold->trade_tick_value, 1.0);
    EXPECT_DOUBLE_EQ(gold->trade_tick_size, 0.01);
    EXPECT_DOUBLE_EQ(gold->volume_min, 0.01);
    EXPECT_DOUBLE_EQ(gold->volume_max, 100.0);
    EXPECT_DOUBLE_EQ(gold->volume_step, 0.01);

    const Tick q = sim.quote(kPathA, "EURUSD");
    ASSERT_EQ(sim.order_send(market_order("EURUSD", ORDER_TYPE_BUY, 0.1, q.ask))->retcode,
              TRADE_RETCODE_DONE);
    // Deselecting fails while the symbol has an open position. USDJPY has none and deselects.
    EXPECT_FALSE(sim.symbol_select("EURUSD", false)) << "a symbol with a position stays selected";
    EXPECT_TRUE(sim.symbol_select("USDJPY", false));
}

TEST(SimPackage, SpreadChangesShowInInfoAndTick) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    // 55 points on a 0.01 point gives a gap of 0.55 between ask and bid.
    sim.set_spread(kPathA, "XAUUSD", 55);
    ASSERT_TRUE(sim.initialize(kPathA));
    EXPECT_EQ(sim.symbol_info("XAUUSD")->spread, 55);
    const Tick t = *sim.symbol_info_tick("XAUUSD");
    EXPECT_NEAR(t.ask - t.bid, 0.55, 1e-9);
}

TEST(SimPackage, ControlCallsRejectUnknownNames) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    // Control calls throw std::invalid_argument on an unknown terminal, an unknown symbol or a
    // negative latency, where package calls would report through last_error.
    EXPECT_THROW(sim.close_terminal("nope"), std::invalid_argument);
    EXPECT_THROW(sim.set_bid(kPathA, "GOLD", 1.0), std::invalid_argument);
    EXPECT_THROW(sim.set_latency(kPathA, -1ms), std::invalid_argument);
}

// Calls arrive under the program's gate, but tests and the price pump read state on their own
// threads; run under TSan to check the simulator's own locking.
TEST(SimThreads, ConcurrentCallsAndReadsAreSafe) {
    test::FakeClock clock(kStart);
    SimBroker sim(demo_config(2, 8), clock);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // Readers go to terminals the traders also trade on, through control reads and poll, with
        // no gate.
        readers.emplace_back([&, i] {
            while (!stop) {
                const std::string path = i % 2 ? demo_hedge_path(1) : demo_prop_path(2);
                (void)sim.account(path);
                (void)sim.positions(path);
                (void)sim.quote(demo_prop_path(1), "XAUUSD");
                sim.poll();
            }
        });
    }
    std::mutex gate;  // stands in for the program's terminal gate
    std::vector<std::thread> traders;
    for (int i = 0; i < 2; ++i) {
        // Each trader sends 200 orders of 0.01 lot, alternating buys and sells, each under the
        // gate with its own initialize.
        traders.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                std::lock_guard lock(gate);
                const std::string path = i ? demo_prop_path(1) : demo_prop_path(2);
                if (!sim.initialize(path)) continue;
                const auto t = sim.symbol_info_tick("XAUUSD");
                (void)sim.order_send(market_order("XAUUSD",
                                                  n % 2 ? ORDER_TYPE_SELL : ORDER_TYPE_BUY, 0.01,
                                                  n % 2 ? t->bid : t->ask));
                // The clock moves under the gate, so price steps happen while the readers are
                // reading.
                clock.advance(1s);
            }
        });
    }
    for (auto& t : traders) t.join();
    // The readers stop only after both traders finish, so every order overlaps with reads.
    stop = true;
    for (auto& t : readers) t.join();
    // 400 positions is reached only if every one of the 2 × 200 orders opened its own position on
    // these hedging accounts.
    EXPECT_EQ(sim.positions(demo_prop_path(1)).size() + sim.positions(demo_prop_path(2)).size(),
              400u);
}

// --- broker profiles ----------------------------------------------------------------------

// The trade server's clock moves to summer time with its calendar: the European Union's (last
// Sundays of March and October at 1:00 UTC) or New York's (second Sunday of March at 7:00 UTC,
// first Sunday of November at 6:00 UTC), a second before and at each change.
TEST(SimClock, TheServerClockFollowsItsSummerTimeCalendar) {
    struct Case {
        SummerTime calendar;
        std::time_t utc;
        // Expected offset in seconds: the base 7200 in winter, one hour more in summer.
        std::int64_t offset;
    };
    const std::vector<Case> cases = {
        {SummerTime::eu, 1743296399, 7200},   // 2025-03-30 00:59:59
        {SummerTime::eu, 1743296400, 10800},  // 2025-03-30 01:00:00
        {SummerTime::eu, 1761440399, 10800},  // 2025-10-26 00:59:59
        {SummerTime::eu, 1761440400, 7200},   // 2025-10-26 01:00:00
        {SummerTime::eu, 1711846800, 10800},  // 2024-03-31 01:00:00
        {SummerTime::eu, 1729990800, 7200},   // 2024-10-27 01:00:00
        {SummerTime::us, 1741503599, 7200},   // 2025-03-09 06:59:59
        {SummerTime::us, 1741503600, 10800},  // 2025-03-09 07:00:00
        {SummerTime::us, 1762063199, 10800},  // 2025-11-02 05:59:59
        {SummerTime::us, 1762063200, 7200},   // 2025-11-02 06:00:00
        {SummerTime::us, 1710054000, 10800},  // 2024-03-10 07:00:00
        {SummerTime::us, 1730613600, 7200},   // 2024-11-03 06:00:00
        // Between the two March changes only New York's calendar is in summer time.
        {SummerTime::us, 1742040000, 10800},  // 2025-03-15 12:00:00
        {SummerTime::eu, 1742040000, 7200},
        {SummerTime::none, 1751328000, 7200},  // 2025-07-01: no summer time at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.calendar) << " at " << c.utc);
        test::FakeClock clock(c.utc);
        SimConfig config = quiet_config(7200);
        config.terminals[0].summer_time = c.calendar;
        SimBroker sim(config, clock);
        // The server time minus UTC must give the offset the calendar calls for at that instant.
        EXPECT_EQ(sim.server_time(kPathA) - c.utc, c.offset);
        ASSERT_TRUE(sim.initialize(kPathA));
        // The tick time must agree with server_time at every change of the calendar.
        EXPECT_EQ(sim.symbol_info_tick("EURUSD")->time - c.utc, c.offset);
    }
}

// A thin book fills a larger IOC request in part and cancels the rest, answering 10010 (or
// 10009 with the smaller volume); a FOK request it cannot fill whole is refused; with RETURN
// the rest waits on the book.
TEST(SimOrders, AThinBookFillsPartOfALargerRequest) {
    struct Case {
        const char* name;
        int filling;
        // Which retcode a short IOC fill answers with.
        PartialAnswer answer;
        int retcode;
        double filled;
        bool rest_pending;
    };
    const std::vector<Case> cases = {
        {"IOC answered 10010", ORDER_FILLING_IOC, PartialAnswer::done_partial,
         TRADE_RETCODE_DONE_PARTIAL, 1.5, false},
        {"IOC answered 10009", ORDER_FILLING_IOC, PartialAnswer::done_short, TRADE_RETCODE_DONE,
         1.5, false},
        {"FOK refused", ORDER_FILLING_FOK, PartialAnswer::done_partial, TRADE_RETCODE_REJECT, 0.0,
         false},
        {"RETURN leaves the rest", ORDER_FILLING_RETURN, PartialAnswer::done_partial,
         TRADE_RETCODE_DONE_PARTIAL, 1.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(kStart);
        SimConfig config = quiet_config();
        // 1.57 lots of depth rounds down to 1.5 on a 0.5 volume grid.
        config.terminals[0].liquidity_lots = 1.57;  // 1.5 on the grid of 0.5
        config.terminals[0].symbols[0].volume_step = 0.5;
        config.terminals[0].symbols[0].volume_min = 0.5;
        config.terminals[0].partial_answer = c.answer;
        SimBroker sim(config, clock);
        const Tick q = sim.quote(kPathA, "XAUUSD");
        // At the depth itself the book fills it whole.
        auto at_depth = send(sim, kPathA,
                             market_order("XAUUSD", ORDER_TYPE_BUY, 1.5, q.ask, std::nullopt,
                                          std::nullopt, c.filling));
        ASSERT_EQ(at_depth->retcode, TRADE_RETCODE_DONE);
        EXPECT_EQ(at_depth->volume, 1.5);
        // The 1.5-lot fill before does not use up the depth: this 2.5-lot request again meets a
        // 1.5-lot book.
        const auto r = sim.order_send(market_order("XAUUSD", ORDER_TYPE_BUY, 2.5, q.ask,
                                                   std::nullopt, std::nullopt, c.filling));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->retcode, c.retcode);
        EXPECT_DOUBLE_EQ(r->volume, c.filled);
        const auto positions = sim.positions(kPathA);
        // The order at the depth already opened one position, so a fill makes two and a refusal
        // leaves one.
        ASSERT_EQ(positions.size(), c.filled > 0.0 ? 2u : 1u);
        if (c.filled > 0.0) {
            EXPECT_DOUBLE_EQ(positions[1].volume, c.filled);
            EXPECT_DOUBLE_EQ(last_deal(sim, kPathA).volume, c.filled);
        }
        const auto pending = sim.orders(kPathA);
        ASSERT_EQ(pending.size(), c.rest_pending ? 1u : 0u);
        if (c.rest_pending) {
            // RETURN keeps the unfilled 2.5 - 1.5 = 1.0 lot as a pending order.
            EXPECT_DOUBLE_EQ(pending[0].volume_current, 1.0);
        } else if (c.filled > 0.0) {
            const Order ended = sim.history_orders(kPathA).back();
            EXPECT_EQ(ended.ticket, r->order);
            // IOC ends the order cancelled in the history, still holding its unfilled 1.0 of the
            // initial 2.5.
            EXPECT_EQ(ended.state, ORDER_STATE_CANCELED);
            EXPECT_DOUBLE_EQ(ended.volume_initial, 2.5);
            EXPECT_DOUBLE_EQ(ended.volume_current, 1.0);
        }
    }
}

// A netting account holds one position per symbol: the same way adds to it at the average
// price, the other way closes it, and what exceeds it opens the other way.
TEST(SimOrders, ANettingAccountHoldsOnePositionPerSymbol) {
    test::FakeClock clock(kStart);
    SimConfig config = quiet_config();
    config.terminals[0].account.netting = true;
    SimBroker sim(config, clock);
    const Tick q = sim.quote(kPathA, "EURUSD");
    ASSERT_EQ(send(sim, kPathA, market_order("EURUSD", ORDER_TYPE_BUY, 1.0, q.ask))->retcode,
              TRADE_RETCODE_DONE);
    // +100 points on the bid raises the ask by the same amount. That second ask is the price of
    // the addition.
    sim.set_bid(kPathA, "EURUSD", q.bid + 0.00100);
    const Tick up = sim.quote(kPathA, "EURUSD");
    ASSERT_EQ(sim.order_send(market_order("EURUSD", ORDER_TYPE_BUY, 1.0, up.ask))->retcode,
              TRADE_RETCODE_DONE);
    auto positions = sim.positions(kPathA);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_DOUBLE_EQ(positions[0].volume, 2.0);
    // Adding the same way keeps one ticket, at the average of the two entry prices weighted by
    // volume: both are 1.0 lot here.
    EXPECT_NEAR(positions[0].price_open, (q.ask + up.ask) / 2, 1e-9);
    const std::uint64_t ticket = positions[0].ticket;

    // Selling 3.0 against 2.0 long closes the position and opens 1.0 short, and the answer reports
    // the whole 3.0.
    const auto reversed = sim.order_send(market_order("EURUSD", ORDER_TYPE_SELL, 3.0, up.bid));
    ASSERT_EQ(reversed->retcode, TRADE_RETCODE_DONE);
    EXPECT_DOUBLE_EQ(reversed->volume, 3.0);
    positions = sim.positions(kPathA);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].type, POSITION_TYPE_SELL);
    EXPECT_DOUBLE_EQ(positions[0].volume, 1.0);
    const auto deals = sim.deals(kPathA);
    // The reversal writes its closing deal, on the old ticket for 2.0, before the opening deal for
    // the rest.
    const Deal& out = deals[deals.size() - 2];
    EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
    EXPECT_EQ(out.position_id, ticket);
    EXPECT_DOUBLE_EQ(out.volume, 2.0);
    EXPECT_EQ(deals.back().entry, DEAL_ENTRY_IN);
    EXPECT_DOUBLE_EQ(deals.back().volume, 1.0);

    ASSERT_TRUE(sim.initialize(kPathA));
    EXPECT_EQ(sim.account_info()->margin_mode, ACCOUNT_MARGIN_MODE_RETAIL_NETTING);
}

// The package starts a terminal that is not running; one it cannot reach stays closed.
TEST(SimFaults, AStoppedTerminalIsStartedByInitialize) {
    test::FakeClock clock(kStart);
    SimBroker sim(quiet_config(), clock);
    ASSERT_TRUE(sim.initialize(kPathA));
    // A stopped terminal differs from a closed one: calls fail, but the next initialize starts it
    // again and clears the stopped flag.
    sim.stop_terminal(kPathA);
    EXPECT_FALSE(sim.account_info());
    EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_CONNECT);
    EXPECT_TRUE(sim.faults(kPathA).stopped);
    ASSERT_TRUE(sim.initialize(kPathA));
    EXPECT_FALSE(sim.faults(kPathA).stopped);
    // The restarted terminal keeps its account.
    EXPECT_EQ(sim.account_info()->login, 1001);
}

// An instant-execution broker with requote odds requotes now and then, moving the price; a
// market-execution one never does.
TEST(SimOrders, RequoteOddsOnInstantExecution) {
    for (const int execution : {SYMBOL_TRADE_EXECUTION_INSTANT, SYMBOL_TRADE_EXECUTION_MARKET}) {
        SCOPED_TRACE(execution);
        test::FakeClock clock(kStart);
        SimConfig config = quiet_config();
        config.terminals[0].execution = execution;
        // A 0.3 chance of a requote on each order, which only instant execution acts on.
        config.terminals[0].requote_odds = 0.3;
        SimBroker sim(config, clock);
        ASSERT_TRUE(sim.initialize(kPathA));
        int requotes = 0;
        for (int i = 0; i < 40; ++i) {
            const Tick q = sim.quote(kPathA, "EURUSD");
            auto order = market_order("EURUSD", ORDER_TYPE_BUY, 0.1, q.ask);
            order.deviation = 1000;
            const auto r = sim.order_send(order);
            ASSERT_TRUE(r.has_value());
            if (r->retcode == TRADE_RETCODE_REQUOTE) {
                ++requotes;
                // A requote answers with a price that differs from the ask the order was built on.
                EXPECT_NE(r->ask, q.ask);
            } else {
                EXPECT_EQ(r->retcode, TRADE_RETCODE_DONE);
            }
        }
        // 40 orders at 0.3 odds average 12 requotes, so more than 3 leaves a wide margin. Market
        // execution must give none.
        if (execution == SYMBOL_TRADE_EXECUTION_MARKET)
            EXPECT_EQ(requotes, 0);
        else
            EXPECT_GT(requotes, 3);
    }
}
