#include <gtest/gtest.h>

#include <cmath>

#include "card/card_fakes.h"
#include "card/engine.h"
#include "support/env.h"
#include "support/trading_world.h"

using namespace korvel;
using namespace korvel::test;

namespace {

// The same tests run on the simulated broker behind the one gate, and on the bridge to real
// terminals (support/trading_world.h).
using SimWorld = TradingWorld;

class HedgeArithmetic : public ::testing::TestWithParam<Backend> {};
class EngineOnSimulator : public ::testing::TestWithParam<Backend> {};
class MarkedLegs : public ::testing::TestWithParam<Backend> {};

}  // namespace

TEST_P(HedgeArithmetic, PropStopLosesTheStopAmountAndHedgeTargetGainsTheTarget) {
    SimWorld w(GetParam());
    const int spread_prop = w.gateway->get_spread(w.prop, "XAUUSD").value_or(0);
    const int spread_hedge = w.gateway->get_spread(w.hedge, "XAUUSD").value_or(0);
    const auto lp = w.gateway->calcola_lotto(w.prop, "XAUUSD", 4000, 2000, spread_prop, true);
    const auto lh = w.gateway->calcola_lotto(w.hedge, "XAUUSD", 480, 2000, spread_hedge, false);
    ASSERT_NE(lp.debug.find("1pt="), std::string::npos) << lp.debug;
    ASSERT_NE(lh.debug.find("1pt="), std::string::npos) << lh.debug;

    const double prop_start = w.broker.account(w.prop).balance;
    const double hedge_start = w.broker.account(w.hedge).balance;
    ASSERT_TRUE(
        w.gateway->invia_ordine(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, lp.lot, 2000, true, 1, 4)
            .ok);
    const auto hedge_order =
        w.gateway->invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, lh.lot, 2000, false, 4, 1);
    ASSERT_TRUE(hedge_order.ok) << hedge_order.message;

    // The market falls through the prop stop (and the hedge target, a little above it).
    const auto prop_pos = w.broker.positions(w.prop).at(0);
    const double point = 0.01;
    w.broker.set_bid(w.prop, "XAUUSD", prop_pos.sl - 50 * point);
    w.broker.poll();
    EXPECT_TRUE(w.broker.positions(w.prop).empty());
    EXPECT_TRUE(w.broker.positions(w.hedge).empty());

    const double prop_loss = prop_start - w.broker.account(w.prop).balance;
    const double hedge_gain = w.broker.account(w.hedge).balance - hedge_start;
    // The lot was sized over the distance plus the spread, and rounded to the volume step.
    EXPECT_NEAR(prop_loss, 4000.0, 4000.0 * 0.03) << "lot " << lp.lot << " " << lp.debug;
    EXPECT_NEAR(hedge_gain, 480.0, 480.0 * 0.06) << "lot " << lh.lot << " " << lh.debug;

    // The day's closed result of each account reads the same figures back from the history.
    const auto prop_day = w.gateway->get_daily_closed_pnl(w.prop);
    ASSERT_TRUE(prop_day.has_value());
    EXPECT_NEAR(*prop_day, -prop_loss, 0.011);
}

TEST_P(EngineOnSimulator, GoesLivePlacesAPairAndPanicClosesIt) {
    SimWorld w(GetParam());
    test::set_env("TZ", "UTC");
    test::apply_tz();
    auto paths = make_paths(w.dir.path(), w.dir.path());
    ensure_dirs(paths);
    auto state = std::make_shared<store::StateFiles>(paths, w.clock);
    auto config = std::make_shared<store::ConfigStore>(paths.config_file(), w.clock);
    Json rec = store::make_default_trader();
    rec["broker_prop_path"] = w.prop;
    rec["broker_hedge_path"] = w.hedge;
    rec["auto_ratio"] = false;
    config->save_traders({config->make_record(rec)});
    auto record = config->get_traders()[0];

    RecordingView view;
    auto port = std::make_shared<QueuedPort>(view);
    auto workers = std::make_shared<QueuedWorkers>();
    card::EngineServices svc{w.gateway,           state, config, nullptr, workers, &w.clock, {}, {},
                             paths.archive_file()};
    auto engine = card::CardEngine::create(svc, record, port);
    engine->prepare();
    auto cycle = [&] {
        engine->run_cycle();
        port->run_all();
        w.clock.advance(std::chrono::seconds(3));
    };
    cycle();
    cycle();
    ASSERT_FALSE(view.props.empty());
    EXPECT_EQ(view.props.back().status.text, "LIVE");
    EXPECT_EQ(view.props.back().balance, "$100,000.00");
    ASSERT_FALSE(view.hedges.empty());
    EXPECT_EQ(view.hedges.back().balance, "€1,200.00");
    const auto s = engine->state();
    EXPECT_GT(s.lotto_prop, 1.0);
    EXPECT_LT(s.lotto_prop, 2.1);

    engine->execute_buy_direct();
    port->run_all();
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text, "✅ BUY REMOTO eseguito!");
    EXPECT_EQ(w.broker.positions(w.prop).size(), 1u);
    EXPECT_EQ(w.broker.positions(w.hedge).size(), 1u);
    EXPECT_EQ(w.broker.positions(w.hedge)[0].type, mt5::POSITION_TYPE_SELL);
    cycle();
    EXPECT_GT(engine->state().hedge_lots_cum, 0.0);

    engine->panic_trader();
    workers->run_all();
    port->run_all();
    EXPECT_EQ(view.messages.back().text, "PANIC: 2 chiuse");
    EXPECT_TRUE(w.broker.positions(w.prop).empty());
    EXPECT_TRUE(w.broker.positions(w.hedge).empty());
    cycle();
    EXPECT_FALSE(engine->state().panic_just_pressed);  // cleared at the flat moment
    // Queued work holds the engine; run it so nothing is left holding it at the end.
    while (workers->run_all() > 0) port->run_all();
    test::unset_env("TZ");
    test::apply_tz();
}

// A leg whose answer left its outcome open is found by its mark, in the positions or on the book,
// and what waits on the book is cancelled and seen ended before anything is sent again.
TEST_P(MarkedLegs, TracedByTheirMarkAndCancelledOffTheBook) {
    struct Case {
        const char* name;
        mt5::sim::OutcomeOdds odds;
        double open_after_send;
        int pending_after_send;
    };
    mt5::sim::OutcomeOdds placed_never, lost_answer;
    placed_never.placed_never = 1.0;
    lost_answer.lost_answer = 1.0;
    for (const Case& c : {Case{"placed, never filled", placed_never, 0.0, 1},
                          Case{"executed, answer lost", lost_answer, 0.5, 0}}) {
        SCOPED_TRACE(c.name);
        SimWorld w(GetParam());
        mt5::sim::OutcomeFaults faults;
        faults.open = c.odds;
        w.broker.set_outcome_faults(w.prop, faults);
        const mt5::OrderTag tag{mt5::KORVEL_MAGIC, "KVtest-1P"};
        const mt5::OrderTag other{mt5::KORVEL_MAGIC, "KVtest-2P"};
        const auto r = w.gateway->invia_ordine_marcato(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, 0.5,
                                                       2000, true, 1, 4, tag);
        EXPECT_TRUE(r.unknown) << r.message;
        const auto trace = w.gateway->traccia_ordine_marcato(w.prop, tag);
        ASSERT_TRUE(trace.has_value());
        EXPECT_DOUBLE_EQ(trace->open_volume, c.open_after_send);
        EXPECT_EQ(trace->pending, c.pending_after_send);
        // Another order's mark finds nothing.
        const auto none = w.gateway->traccia_ordine_marcato(w.prop, other);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->pending + none->finished, 0);
        EXPECT_EQ(none->open_volume, 0.0);

        EXPECT_EQ(w.gateway->annulla_ordini_marcati(w.prop, tag), c.pending_after_send);
        const auto after = w.gateway->traccia_ordine_marcato(w.prop, tag);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->pending, 0);
        EXPECT_GE(after->finished, 1);  // filled, or cancelled
        EXPECT_DOUBLE_EQ(after->open_volume, c.open_after_send);
        // The snapshot names the program's own positions.
        const auto snap = w.gateway->get_account_info(w.prop);
        ASSERT_TRUE(snap.has_value());
        EXPECT_EQ(snap->marked.size(), c.open_after_send > 0 ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HedgeArithmetic, all_backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, EngineOnSimulator, all_backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, MarkedLegs, all_backends(), backend_name);
