// Outcome faults of the simulated broker: answers that leave the caller unsure what happened.
#include <gtest/gtest.h>

#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_pool.h"
#include "mt5/sim/sim_test_util.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace korvel::mt5::sim;
using namespace korvel::mt5::sim::simtest;
using namespace std::chrono_literals;

namespace {

// Every test here starts its FakeClock at this time, so each SimBroker begins at the same moment.
constexpr std::time_t kOutcomesStart = 1'700'000'000;

// Gives the chosen fault odds of 1 for one order kind and leaves the other kind's odds as
// OutcomeOdds sets them. late_by of 5s matches the clock.advance(5s) the tests make before poll.
// silence of 8s is what the stop-answering test steps through as 7s, then 1s.
OutcomeFaults only(OutcomeFault f, OrderKind kind) {
    OutcomeOdds odds;
    switch (f) {
        case OutcomeFault::lost_answer:
            odds.lost_answer = 1;
            break;
        case OutcomeFault::late_answer:
            odds.late_answer = 1;
            break;
        case OutcomeFault::partial_fill:
            odds.partial_fill = 1;
            break;
        case OutcomeFault::placed_later:
            odds.placed_later = 1;
            break;
        case OutcomeFault::placed_never:
            odds.placed_never = 1;
            break;
        case OutcomeFault::refused:
            odds.refused = 1;
            break;
        case OutcomeFault::stop_answering:
            odds.stop_answering = 1;
            break;
        // none leaves the odds untouched, so only late_by and silence are set.
        case OutcomeFault::none:
            break;
    }
    OutcomeFaults faults;
    (kind == OrderKind::open ? faults.open : faults.close) = odds;
    faults.late_by = 5s;
    faults.silence = 8s;
    return faults;
}

// magic 7 and comment "leg" are marks the tests later look for on positions and orders, to show
// that a delayed fill still carries them.
TradeRequest gold_buy(double volume) {
    TradeRequest r = market_order("XAUUSD", ORDER_TYPE_BUY, volume, 0.0);
    r.magic = 7;
    r.comment = "leg";
    return r;
}

// Sums every position volume on kPathA. The result is 0 when nothing is open.
double open_volume(SimBroker& sim) {
    double v = 0;
    for (const auto& p : sim.positions(kPathA)) v += p.volume;
    return v;
}

}  // namespace

TEST(SimOutcomes, EachFaultOfAnOpeningOrder) {
    struct Case {
        OutcomeFault fault;
        bool answered;
        int retcode;
        double volume_now;    // open right after the answer
        double volume_later;  // open once the late delay has passed
    };
    // lost_answer sends no reply but opens the position at once. late_answer sends no reply and
    // opens only after the delay. partial_fill fills 0.2 of 0.4 and stays there. placed_later
    // answers PLACED and fills after the delay. placed_never answers PLACED and never fills.
    // refused opens nothing.
    const Case cases[] = {
        {OutcomeFault::lost_answer, false, 0, 0.4, 0.4},
        {OutcomeFault::late_answer, false, 0, 0.0, 0.4},
        {OutcomeFault::partial_fill, true, TRADE_RETCODE_DONE_PARTIAL, 0.2, 0.2},
        {OutcomeFault::placed_later, true, TRADE_RETCODE_PLACED, 0.0, 0.4},
        {OutcomeFault::placed_never, true, TRADE_RETCODE_PLACED, 0.0, 0.0},
        {OutcomeFault::refused, true, TRADE_RETCODE_REJECT, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(outcome_fault_name(c.fault));
        test::FakeClock clock(kOutcomesStart);
        SimBroker sim(quiet_config(), clock);
        sim.set_outcome_faults(kPathA, only(c.fault, OrderKind::open));
        ASSERT_TRUE(sim.initialize(kPathA));
        const auto r = sim.order_send(gold_buy(0.4));
        ASSERT_EQ(r.has_value(), c.answered);
        if (r) {
            EXPECT_EQ(r->retcode, c.retcode);
            if (c.fault == OutcomeFault::partial_fill) {
                EXPECT_DOUBLE_EQ(r->volume, 0.2);
            }
        } else {
            // A send with no answer reports the receive failure through last_error.
            EXPECT_EQ(sim.last_error().code, RES_E_INTERNAL_FAIL_RECEIVE);
        }
        EXPECT_DOUBLE_EQ(open_volume(sim), c.volume_now);
        // The tests pair each advance with poll so the broker acts on whatever fell due within the
        // 5s.
        clock.advance(5s);
        sim.poll();
        EXPECT_DOUBLE_EQ(open_volume(sim), c.volume_later);
        for (const auto& p : sim.positions(kPathA)) {
            EXPECT_EQ(p.magic, 7);  // a late fill keeps the request's marks
            EXPECT_EQ(p.comment, "leg");
        }
        // The counters are indexed by the fault's enum value. One send must count exactly one
        // injection.
        EXPECT_EQ(sim.outcome_faults_injected()[static_cast<std::size_t>(c.fault)], 1u);
    }
}

TEST(SimOutcomes, ACloseRefusedLeavesThePositionAndClosesAreDrawnApartFromOpens) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::refused, OrderKind::close));
    ASSERT_TRUE(sim.initialize(kPathA));
    // only() set odds for closes alone, so this opening order fills normally.
    const auto opened = sim.order_send(gold_buy(0.1));  // opening orders are untouched
    ASSERT_TRUE(opened && opened->retcode == TRADE_RETCODE_DONE);
    TradeRequest close = market_order("XAUUSD", ORDER_TYPE_SELL, 0.1, 0.0);
    // The sell names the open position's ticket, which makes it a close.
    close.position = sim.positions(kPathA).at(0).ticket;
    const auto r = sim.order_send(close);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->retcode, TRADE_RETCODE_REJECT);
    // The refused close leaves the position open.
    EXPECT_EQ(sim.positions(kPathA).size(), 1u);
}

TEST(SimOutcomes, ATerminalThatStopsAnsweringComesBackAfterItsSilence) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::stop_answering, OrderKind::open));
    ASSERT_TRUE(sim.initialize(kPathA));
    EXPECT_FALSE(sim.order_send(gold_buy(0.1)).has_value());
    // The silence covers every call, not just order_send: terminal_info also has no answer.
    EXPECT_FALSE(sim.terminal_info().has_value());
    EXPECT_FALSE(sim.initialize(kPathA));
    // 7s is still inside the 8s silence. The next second reaches it, and initialize works again.
    clock.advance(7s);
    EXPECT_FALSE(sim.initialize(kPathA));
    clock.advance(1s);
    EXPECT_TRUE(sim.initialize(kPathA));
    EXPECT_TRUE(sim.account_info().has_value());
}

TEST(SimOutcomes, TheSameSeedDrawsTheSameOutcomes) {
    // Runs 40 sends with 0.3 lost and 0.3 refused odds, recording -1 for each send with no answer.
    // initialize must succeed before every send, so a lost answer does not leave the terminal
    // unreachable.
    auto run = [](std::uint64_t seed) {
        test::FakeClock clock(kOutcomesStart);
        SimConfig config = quiet_config();
        config.seed = seed;
        SimBroker sim(config, clock);
        OutcomeFaults faults;
        faults.open.lost_answer = 0.3;
        faults.open.refused = 0.3;
        sim.set_outcome_faults(kPathA, faults);
        std::vector<int> answers;
        for (int i = 0; i < 40; ++i) {
            EXPECT_TRUE(sim.initialize(kPathA));
            const auto r = sim.order_send(gold_buy(0.01));
            answers.push_back(r ? r->retcode : -1);
        }
        return answers;
    };
    EXPECT_EQ(run(11), run(11));
    // The sequences drawn for seeds 11 and 12 are expected to differ across the 40 sends.
    EXPECT_NE(run(11), run(12));
}

TEST(SimOutcomes, ConfigurationReadsTheOddsAndRefusesBadOnes) {
    const std::string base =
        R"({"terminals": [{"path": "p", "account": {"login": 1, "balance": 100}, "faults": )";
    const SimConfig c = parse_sim_config(Json::parse(
        base +
        R"({"outcomes": {"open": {"lost_answer": 0.1, "partial_fill": 0.05}, "close": {"refused": 0.2},
                                "late_by_ms": 3000, "silence_ms": 6000}}}]})"));
    // Odds are read per order kind, and late_by_ms and silence_ms are read as milliseconds.
    const OutcomeFaults& f = c.terminals[0].faults.outcomes;
    EXPECT_DOUBLE_EQ(f.open.lost_answer, 0.1);
    EXPECT_DOUBLE_EQ(f.open.partial_fill, 0.05);
    EXPECT_DOUBLE_EQ(f.close.refused, 0.2);
    EXPECT_EQ(f.late_by, 3000ms);
    EXPECT_EQ(f.silence, 6000ms);

    struct Bad {
        std::string outcomes;
        std::string message;
    };
    // The odds of one kind are also checked as a total: 0.6 + 0.6 = 1.2 is refused even though
    // each value lies within 0..1.
    const Bad cases[] = {
        {R"({"open": {"lost_answers": 0.1}})",
         "terminals[0].faults.outcomes.open.lost_answers: unknown key"},
        {R"({"open": {"refused": 1.5}})",
         "terminals[0].faults.outcomes.open.refused: must be between 0 and 1"},
        {R"({"close": {"refused": 0.6, "lost_answer": 0.6}})",
         "terminals[0].faults.outcomes.close: the odds add up to more than 1"},
        {R"({"open": {"refused": "often"}})",
         "terminals[0].faults.outcomes.open.refused: expected a number"},
        {R"({"late_by_ms": -1})",
         "terminals[0].faults.outcomes.late_by_ms: expected a whole number"},
        {R"({"sometimes": {}})", "terminals[0].faults.outcomes.sometimes: unknown key"},
    };
    for (const auto& b : cases) {
        SCOPED_TRACE(b.outcomes);
        std::string message = "(no error)";
        try {
            (void)parse_sim_config(Json::parse(base + R"({"outcomes": )" + b.outcomes + "}}]}"));
        } catch (const SimConfigError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(b.message), std::string::npos) << message;
    }
}

namespace {

// Only action and order are set.
TradeRequest remove_order(std::uint64_t ticket) {
    TradeRequest r;
    r.action = TRADE_ACTION_REMOVE;
    r.order = ticket;
    return r;
}

// Returns a pointer into orders, or nullptr when no order has that ticket. The pointer is valid
// only while that vector lives.
const Order* find_order(const std::vector<Order>& orders, std::uint64_t ticket) {
    for (const auto& o : orders)
        if (o.ticket == ticket) return &o;
    return nullptr;
}

}  // namespace

TEST(SimOutcomes, AnOrderNotYetExecutedIsPendingWithItsMarksAndEndsInTheHistory) {
    struct Case {
        OutcomeFault fault;
        bool pending_now;     // listed by orders_get right after the answer
        int state_now;        // its state while pending
        double unfilled_now;  // its volume_current while pending
        bool pending_later;   // still listed once the late delay has passed
        bool filled_later;    // in the history as filled by then
    };
    // lost_answer fills at once, so nothing is pending but the history already holds it.
    // late_answer waits in STARTED with 0.4 unfilled. partial_fill stays PARTIAL with 0.2 left.
    // placed_later is PLACED until it fills. placed_never stays PLACED. refused leaves no trace.
    const Case cases[] = {
        {OutcomeFault::lost_answer, false, 0, 0.0, false, true},
        {OutcomeFault::late_answer, true, ORDER_STATE_STARTED, 0.4, false, true},
        {OutcomeFault::partial_fill, true, ORDER_STATE_PARTIAL, 0.2, true, false},
        {OutcomeFault::placed_later, true, ORDER_STATE_PLACED, 0.4, false, true},
        {OutcomeFault::placed_never, true, ORDER_STATE_PLACED, 0.4, true, false},
        {OutcomeFault::refused, false, 0, 0.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(outcome_fault_name(c.fault));
        test::FakeClock clock(kOutcomesStart);
        SimBroker sim(quiet_config(), clock);
        sim.set_outcome_faults(kPathA, only(c.fault, OrderKind::open));
        ASSERT_TRUE(sim.initialize(kPathA));
        const auto r = sim.order_send(gold_buy(0.4));

        const auto pending = sim.orders_get();
        ASSERT_TRUE(pending.has_value());  // an account without pending orders lists none
        ASSERT_EQ(pending->size(), c.pending_now ? 1u : 0u);
        std::uint64_t ticket = 0;
        if (c.pending_now) {
            const Order& o = pending->front();
            ticket = o.ticket;
            EXPECT_EQ(o.state, c.state_now);
            EXPECT_EQ(o.magic, 7);
            EXPECT_EQ(o.comment, "leg");
            EXPECT_EQ(o.symbol, "XAUUSD");
            EXPECT_EQ(o.type, ORDER_TYPE_BUY);
            EXPECT_DOUBLE_EQ(o.volume_initial, 0.4);
            EXPECT_DOUBLE_EQ(o.volume_current, c.unfilled_now);
            EXPECT_EQ(o.time_setup, sim.server_time(kPathA));
            EXPECT_EQ(o.time_done, 0);
            // Only sends that got an answer can be compared with the listed order.
            if (r) {
                EXPECT_EQ(r->order, o.ticket);  // a placed or partial answer names its order
            }
        }
        clock.advance(5s);
        sim.poll();
        EXPECT_EQ(sim.orders(kPathA).size(), c.pending_later ? 1u : 0u);
        const auto history = sim.history_orders_get(0, sim.server_time(kPathA));
        if (!c.filled_later) {
            // When no order has finished, the history comes back with no value, unlike orders_get,
            // which gives an empty list.
            EXPECT_FALSE(history.has_value());
            continue;
        }
        ASSERT_TRUE(history.has_value());
        ASSERT_EQ(history->size(), 1u);
        const Order& done = history->front();
        // The ticket is known only when the order was listed as pending. lost_answer never shows
        // it, so there is nothing to compare.
        if (ticket != 0) EXPECT_EQ(done.ticket, ticket);
        EXPECT_EQ(done.state, ORDER_STATE_FILLED);
        EXPECT_DOUBLE_EQ(done.volume_current, 0.0);
        EXPECT_EQ(done.magic, 7);
        EXPECT_EQ(done.comment, "leg");
        EXPECT_GT(done.time_done, 0);
        // The position it opened carries the order's ticket, as the terminal's do.
        ASSERT_EQ(sim.positions(kPathA).size(), 1u);
        EXPECT_EQ(done.position_id, sim.positions(kPathA)[0].ticket);
        // The position id equals both the position's ticket and the order's own ticket.
        EXPECT_EQ(done.position_id, done.ticket);
    }
}

TEST(SimOutcomes, ARemoveRequestCancelsAPendingOrderAndNothingElse) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::placed_later, OrderKind::open));
    ASSERT_TRUE(sim.initialize(kPathA));
    const auto placed = sim.order_send(gold_buy(0.4));
    ASSERT_TRUE(placed && placed->retcode == TRADE_RETCODE_PLACED);
    const std::uint64_t ticket = placed->order;
    ASSERT_NE(find_order(sim.orders(kPathA), ticket), nullptr);

    const auto removed = sim.order_send(remove_order(ticket));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(removed->order, ticket);
    EXPECT_TRUE(sim.orders_get()->empty());
    // Cancelling also drops the queued delayed fill, so nothing waits to fire.
    EXPECT_EQ(sim.late_orders_pending(), 0u);
    const auto history = sim.history_orders_get(0, sim.server_time(kPathA));
    ASSERT_TRUE(history && history->size() == 1u);
    EXPECT_EQ(history->front().state, ORDER_STATE_CANCELED);
    // A cancelled order keeps its whole 0.4 as unfilled volume.
    EXPECT_DOUBLE_EQ(history->front().volume_current, 0.4);

    clock.advance(5s);  // the time it would have filled
    sim.poll();
    EXPECT_TRUE(sim.positions(kPathA).empty());

    // Refusals: the same ticket again, an unknown one, no ticket, an order that already filled.
    sim.set_outcome_faults(kPathA, OutcomeFaults{});
    const auto filled = sim.order_send(gold_buy(0.1));
    ASSERT_TRUE(filled && filled->retcode == TRADE_RETCODE_DONE);
    TradeRequest without_ticket = remove_order(0);
    // order is optional. Resetting it sends a request with no ticket at all, which differs from
    // ticket 0.
    without_ticket.order.reset();
    for (const TradeRequest& bad : {remove_order(ticket), remove_order(424242), without_ticket,
                                    remove_order(filled->order)}) {
        const auto r = sim.order_send(bad);
        ASSERT_TRUE(r.has_value());
        // Each bad removal gets an answer with an INVALID retcode, not a missing answer.
        EXPECT_EQ(r->retcode, TRADE_RETCODE_INVALID);
    }
    // The removals touched nothing, so only the position from the immediate buy remains.
    EXPECT_EQ(sim.positions(kPathA).size(), 1u);
}

TEST(SimOutcomes, TheUnfilledRestOfAPartialFillIsCancelledAndTheFilledPartStays) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::partial_fill, OrderKind::open));
    ASSERT_TRUE(sim.initialize(kPathA));
    const auto partial = sim.order_send(gold_buy(0.4));
    ASSERT_TRUE(partial && partial->retcode == TRADE_RETCODE_DONE_PARTIAL);
    const auto rest = sim.orders(kPathA);
    ASSERT_EQ(rest.size(), 1u);
    // The rest order is already tied to the position that its filled part opened.
    EXPECT_EQ(rest[0].position_id, sim.positions(kPathA).at(0).ticket);

    const auto removed = sim.order_send(remove_order(rest[0].ticket));
    ASSERT_TRUE(removed && removed->retcode == TRADE_RETCODE_DONE);
    EXPECT_TRUE(sim.orders(kPathA).empty());
    // Cancelling the rest leaves the 0.2 that already filled.
    EXPECT_DOUBLE_EQ(open_volume(sim), 0.2);
    const auto history = sim.history_orders(kPathA);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].state, ORDER_STATE_CANCELED);
    // The history shows the cancelled rest with its 0.2 still unfilled.
    EXPECT_DOUBLE_EQ(history[0].volume_current, 0.2);
}

TEST(SimOutcomes, ALateOrderThatCanNoLongerExecuteEndsRejected) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::placed_later, OrderKind::open));
    ASSERT_TRUE(sim.initialize(kPathA));
    ASSERT_TRUE(sim.order_send(gold_buy(0.4)));
    // The market closes before the delay runs out, so the delayed fill cannot happen.
    sim.set_market_closed(kPathA, true);
    clock.advance(5s);
    sim.poll();
    EXPECT_TRUE(sim.orders(kPathA).empty());
    const auto history = sim.history_orders(kPathA);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].state, ORDER_STATE_REJECTED);
    // A rejected late order opens no position, so its position_id stays 0.
    EXPECT_EQ(history[0].position_id, 0u);
    EXPECT_TRUE(sim.positions(kPathA).empty());
}

TEST(SimOutcomes, EachConnectionOfThePoolListsItsOwnTerminalsOrders) {
    test::FakeClock clock(kOutcomesStart);
    SimBroker sim(quiet_config(), clock);
    sim.set_outcome_faults(kPathA, only(OutcomeFault::placed_never, OrderKind::open));
    // The pool hands out one Terminal connection per path. Both connections use the same broker
    // and clock.
    SimPool pool(sim, clock);
    Terminal& a = pool.terminal_for(kPathA);
    Terminal& b = pool.terminal_for(kPathB);
    ASSERT_TRUE(a.initialize(kPathA));
    ASSERT_TRUE(b.initialize(kPathB));
    const auto placed = a.order_send(gold_buy(0.4));
    ASSERT_TRUE(placed && placed->retcode == TRADE_RETCODE_PLACED);
    ASSERT_TRUE(b.orders_get());
    // B's pending list is empty but has a value, while A's lists the one PLACED order.
    EXPECT_TRUE(b.orders_get()->empty());
    const auto pending = a.orders_get();
    ASSERT_TRUE(pending && pending->size() == 1u);
    EXPECT_EQ(pending->front().ticket, placed->order);
    TradeRequest remove;
    remove.action = TRADE_ACTION_REMOVE;
    remove.order = placed->order;
    ASSERT_EQ(a.order_send(remove)->retcode, TRADE_RETCODE_DONE);
    const auto history = a.history_orders_get(0, sim.server_time(kPathA));
    ASSERT_TRUE(history && history->size() == 1u);
    EXPECT_EQ(history->front().state, ORDER_STATE_CANCELED);
    // B has no finished orders, so its history comes back with no value.
    EXPECT_FALSE(b.history_orders_get(0, sim.server_time(kPathB)));
}
