// The gateway's marked orders under unknown outcomes, one table run on both paths: the simulated
// broker behind the one gate, and the bridge (worker processes and the stand-in package over the
// same simulated market). What the marks hold, what a read-back before a new attempt finds, and
// what the marked rollback closes must not depend on the path.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mt5/sim/fault_plan.h"
#include "support/trading_world.h"

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;
using mt5::sim::OutcomeFault;

namespace {

class OrderPaths : public ::testing::TestWithParam<Backend> {};

mt5::sim::OutcomeFaults only(OutcomeFault f) {
    mt5::sim::OutcomeFaults faults;
    auto& o = faults.open;
    switch (f) {
        case OutcomeFault::lost_answer:
            o.lost_answer = 1;
            break;
        case OutcomeFault::late_answer:
            o.late_answer = 1;
            break;
        case OutcomeFault::partial_fill:
            o.partial_fill = 1;
            break;
        case OutcomeFault::placed_later:
            o.placed_later = 1;
            break;
        case OutcomeFault::placed_never:
            o.placed_never = 1;
            break;
        case OutcomeFault::refused:
            o.refused = 1;
            break;
        default:
            break;
    }
    faults.late_by = 5s;
    return faults;
}

// The volume of the leg marked `tag`, as a read-back before a new attempt sees it.
std::optional<double> marked_volume(mt5::TradingApi& api, const std::string& path,
                                    const mt5::OrderTag& tag) {
    const auto positions = api.posizioni_aperte(path);
    if (!positions) return std::nullopt;
    double v = 0.0;
    for (const auto& p : *positions)
        if (p.magic == tag.magic && p.comment == tag.comment) v += p.volume;
    return v;
}

double pending_volume(mt5::sim::SimBroker& broker, const std::string& path,
                      const mt5::OrderTag& tag) {
    double v = 0.0;
    for (const auto& o : broker.orders(path))
        if (o.magic == tag.magic && o.comment == tag.comment) v += o.volume_current;
    return v;
}

}  // namespace

TEST_P(OrderPaths, MarksReadBackAndTheMarkedRollbackAgreeOnBothPaths) {
    struct Case {
        OutcomeFault fault;
        bool ok;
        bool unknown;
        double marked_now;    // what the read-back finds right after the answer
        double pending_now;   // left on the book as an order, with the marks
        double marked_later;  // once the late delay has passed
    };
    const Case cases[] = {
        {OutcomeFault::none, true, false, 0.4, 0.0, 0.4},
        {OutcomeFault::lost_answer, false, true, 0.4, 0.0, 0.4},
        {OutcomeFault::late_answer, false, true, 0.0, 0.4, 0.4},
        {OutcomeFault::partial_fill, false, true, 0.2, 0.2, 0.2},
        {OutcomeFault::placed_later, false, true, 0.0, 0.4, 0.4},
        {OutcomeFault::placed_never, false, true, 0.0, 0.4, 0.0},
        {OutcomeFault::refused, false, false, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mt5::sim::outcome_fault_name(c.fault));
        TradingWorld w(GetParam());
        mt5::TradingApi& api = w.api();
        // A position of the operator's own, without the program's marks, on the same account.
        ASSERT_TRUE(
            api.invia_ordine(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, 0.1, 2000, true, 1, 4).ok);
        w.broker.set_outcome_faults(w.prop, only(c.fault));

        const mt5::OrderTag tag{mt5::KORVEL_MAGIC, "KVtest1202P"};
        const mt5::OrderResult r = api.invia_ordine_marcato(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY,
                                                            0.4, 2000, true, 1, 4, tag);
        EXPECT_EQ(r.ok, c.ok) << r.message;
        EXPECT_EQ(r.unknown, c.unknown) << r.message;
        EXPECT_EQ(marked_volume(api, w.prop, tag), c.marked_now);
        EXPECT_DOUBLE_EQ(pending_volume(w.broker, w.prop, tag), c.pending_now);

        w.clock.advance(5s);
        w.broker.poll();
        EXPECT_EQ(marked_volume(api, w.prop, tag), c.marked_later);

        // The marked rollback closes this order's leg and nothing else.
        const int expected_closes = c.marked_later > 0.0 ? 1 : 0;
        EXPECT_EQ(api.chiudi_posizioni_marcate(w.prop, tag), expected_closes);
        EXPECT_EQ(marked_volume(api, w.prop, tag), 0.0);
        const auto left = api.posizioni_aperte(w.prop);
        ASSERT_TRUE(left.has_value());
        ASSERT_EQ(left->size(), 1u);
        EXPECT_EQ(left->front().magic, 0);
        EXPECT_DOUBLE_EQ(left->front().volume, 0.1);
    }
}

// The marks of every leg are read back whole, as the cards match them; the filling mode comes
// from the symbol.
TEST_P(OrderPaths, BothLegsCarryTheirMarksAndTheFirstModeIsAccepted) {
    TradingWorld w(GetParam());
    mt5::TradingApi& api = w.api();
    const mt5::OrderTag prop_tag{mt5::KORVEL_MAGIC, "KVabcd1P"};
    const mt5::OrderTag hedge_tag{mt5::KORVEL_MAGIC, "KVabcd1H"};
    w.broker.set_filling_modes(w.hedge, {mt5::ORDER_FILLING_IOC, mt5::ORDER_FILLING_RETURN});
    ASSERT_TRUE(api.invia_ordine_marcato(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, 0.5, 2000, true, 1,
                                         4, prop_tag)
                    .ok);
    ASSERT_TRUE(api.invia_ordine_marcato(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.06, 2000, false,
                                         4, 1, hedge_tag)
                    .ok);
    EXPECT_EQ(marked_volume(api, w.prop, prop_tag), 0.5);
    EXPECT_EQ(marked_volume(api, w.hedge, hedge_tag), 0.06);
    EXPECT_EQ(marked_volume(api, w.hedge, prop_tag), 0.0);
    // Filled in the mode the symbol names (IOC by its flag), not in RETURN, which this broker
    // also takes but lists last.
    ASSERT_FALSE(w.broker.history_orders(w.hedge).empty());
    EXPECT_EQ(w.broker.history_orders(w.hedge).back().type_filling, mt5::ORDER_FILLING_IOC);
    EXPECT_EQ(w.broker.deals(w.hedge).back().comment, "KVabcd1H");
    EXPECT_EQ(api.chiudi_posizioni(w.hedge), 1);
    EXPECT_EQ(marked_volume(api, w.hedge, hedge_tag), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Backends, OrderPaths, all_backends(), backend_name);
