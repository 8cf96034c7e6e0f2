// What an order's confirmation says of its risk: each leg's stop against its account's room,
// at the edges and on both sides, and where the firm would close the account.
#include "card/order_risk.h"

#include <gtest/gtest.h>

namespace korvel::card {
namespace {

OrderRiskInputs inputs(double prop_stop, std::optional<double> day, std::optional<double> total,
                       double hedge_stop, std::optional<double> hedge_balance) {
    OrderRiskInputs in;
    in.prop_stop = prop_stop;
    in.hedge_target = 480;
    in.hedge_stop = hedge_stop;
    in.day_room = day;
    in.total_room = total;
    in.hedge_balance = hedge_balance;
    return in;
}

TEST(OrderRisk, EachStopAgainstItsRoomAtTheEdge) {
    struct Case {
        const char* name;
        OrderRiskInputs in;
        Tone day, total, hedge;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"well within", inputs(300, 4200, 9000, 400, 1200), Tone::green, Tone::green, Tone::green,
         0},
        {"a stop equal to the room is borne", inputs(4200, 4200, 9000, 1200, 1200), Tone::green,
         Tone::green, Tone::green, 0},
        {"a cent past the day's room", inputs(4200.01, 4200, 9000, 400, 1200), Tone::red,
         Tone::green, Tone::green, 1},
        {"past the total room only", inputs(4000, 5000, 3999.99, 400, 1200), Tone::green, Tone::red,
         Tone::green, 1},
        {"a cent past the hedge balance", inputs(300, 4200, 9000, 1200.01, 1200), Tone::green,
         Tone::green, Tone::red, 1},
        {"both legs beyond", inputs(4000, 5000, 9000, 1920, 1200), Tone::green, Tone::green,
         Tone::red, 1},
        {"unknown rooms say nothing", inputs(4000, std::nullopt, std::nullopt, 1920, std::nullopt),
         Tone::grey, Tone::grey, Tone::grey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderRisk r = order_risk(c.in);
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.rows[0].tone, c.day);
        EXPECT_EQ(r.rows[1].tone, c.total);
        EXPECT_EQ(r.rows[2].tone, c.hedge);
        EXPECT_EQ(r.warnings.size(), c.warnings);
    }
}

TEST(OrderRisk, TheTextsNameTheFigures) {
    const OrderRisk r = order_risk(inputs(4000, 4200, 9000, 1920, 1200));
    EXPECT_EQ(r.rows[0].label, "Rischio PROP / DD oggi");
    EXPECT_EQ(r.rows[0].value, "$4,000 su $4,200");
    EXPECT_EQ(r.rows[1].value, "$4,000 su $9,000");
    EXPECT_EQ(r.rows[2].label, "Rischio HEDGE / saldo");
    EXPECT_EQ(r.rows[2].value, "€1,920 su €1,200");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "⚠ SL HEDGE €1,920 oltre il saldo del conto HEDGE (€1,200)");
    // Unknown until a cycle read the account.
    EXPECT_EQ(order_risk(inputs(4000, std::nullopt, 9000, 1920, 1200)).rows[0].value,
              "$4,000 su —");
}

// Beyond the firm's room the firm closes the account where the room ends: the hedge leg has gone
// the same share of its way to the take profit (scaled by where each leg's levels lie).
TEST(OrderRisk, BeyondTheRoomItSaysWhereTheFirmClosesAndWhatTheHedgeEarns) {
    OrderRiskInputs in = inputs(4000, 1000, 9000, 400, 1200);
    const OrderRisk r = order_risk(in);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(
        r.warnings[0],
        "⚠ SL PROP $4,000 oltre il DD rimasto oggi ($1,000): la prop chiude il conto a −$1,000 — "
        "HEDGE incassa circa €120 invece di €480");
    // The smaller of the two rooms is where the firm closes first.
    in.total_room = 500;
    EXPECT_NE(order_risk(in).warnings[0].find("oltre il DD totale rimasto ($500)"),
              std::string::npos);
    EXPECT_NE(order_risk(in).warnings[0].find("circa €60 invece"), std::string::npos);
    // A hedge target twice as far as the prop stop: half the share.
    in.total_room = 9000;
    in.ratio = RatioQuad{1, 4, 4, 2};
    EXPECT_NE(order_risk(in).warnings[0].find("circa €60 invece"), std::string::npos);
    // A room already spent: the firm closes at once, the hedge earns nothing.
    in.day_room = -50;
    EXPECT_NE(order_risk(in).warnings[0].find("chiude il conto a −$0 — HEDGE incassa circa €0 "),
              std::string::npos);
}

}  // namespace
}  // namespace korvel::card
