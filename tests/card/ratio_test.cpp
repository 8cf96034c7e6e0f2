/*
 * These tests pin down how a card chooses the stop and take-profit quad for the prop and hedge
 * legs. In manual mode the quad is read from the record's two ratio texts through parse_ratio. In
 * automatic mode distance_left turns the balance into a share of the way still left to the target,
 * ratio_band maps that share to a band, and a cap may shorten the prop take profit so its profit
 * never passes the money still missing. The boost helpers double lots and build the switch label
 * and lots line shown beside the ratio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "card/ratio.h"
#include "card/record_read.h"
#include "core/palette.h"

using namespace korvel;
using card::RatioMode;
using card::RatioQuad;

namespace {

// A 100K account with a 10 % target and a 1000-point distance: target balance 110 000.
card::RecordFields hundred_k() {
    card::RecordFields r;
    r.size = 100000.0;
    r.target_pct = 10.0;
    r.distanza = 1000.0;
    return r;
}

// A snapshot with no one-point value leaves the take-profit cap off, so callers that pass only a
// balance test the band alone.
card::RatioState at_balance(std::optional<double> balance, double lot = 0.01,
                            std::optional<double> point_value = std::nullopt) {
    return card::RatioState{balance, lot, point_value};
}

}  // namespace

TEST(CardRatio, ManualModeReadsBothRecordRatios) {
    struct Case {
        const char* name;
        std::optional<std::string> prop;
        std::optional<std::string> hedge;
        RatioQuad expected;
    };
    // Defaults apply per side only when a key is missing. Any present text that cannot be read, on
    // either side, drops the whole quad to 1:4 and 4:1, which is why "3:1.5" also discards a valid
    // "1:3".
    const std::vector<Case> cases = {
        {"defaults 1:4 and 4:1", "1:4", "4:1", {1, 4, 4, 1}},
        {"1:3 and 3:1", "1:3", "3:1", {1, 3, 3, 1}},
        {"read as written, not mirrored", "2:5", "3:1", {2, 5, 3, 1}},
        {"missing keys take 1:4 and 4:1", std::nullopt, "3:1", {1, 4, 3, 1}},
        {"decimal prop part falls back", "1:1.5", "1.5:1", {1, 4, 4, 1}},
        {"decimal hedge part alone falls back", "1:3", "3:1.5", {1, 4, 4, 1}},
        {"empty text falls back", "", "3:1", {1, 4, 4, 1}},
        {"a single number falls back", "2", "2:1", {1, 4, 4, 1}},
        {"parts beyond the second are ignored", "1:2:7", "2:1:7", {1, 2, 2, 1}},
        {"blanks around the numbers are read", " 1 : 3 ", "3:1", {1, 3, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::RecordFields record = hundred_k();
        record.ratio_prop = c.prop;
        record.ratio_hedge = c.hedge;
        // A snapshot near the target must not matter in manual mode.
        const auto decision =
            card::calc_dynamic_ratio(record, at_balance(109500.0, 2.0, 1.0), RatioMode::manual);
        EXPECT_EQ(decision.quad, c.expected);
        EXPECT_FALSE(decision.message.has_value());
        EXPECT_FALSE(decision.band_text.has_value());
    }
}

TEST(CardRatio, ParseRatioAcceptsOnlyWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<card::RatioPair> expected;
    };
    // A sign is accepted once per part, so "+2:-3" reads as {2, -3}. Blanks between the digits and
    // trailing letters are rejected, and so is a value past the integer range.
    const std::vector<Case> cases = {
        {"1:4", card::RatioPair{1, 4}},
        {"+2:-3", card::RatioPair{2, -3}},
        {"10:1", card::RatioPair{10, 1}},
        {"1:", std::nullopt},
        {":4", std::nullopt},
        {"a:b", std::nullopt},
        {"1:4x", std::nullopt},
        {"+-1:4", std::nullopt},
        {"1 2:4", std::nullopt},
        {"99999999999:1", std::nullopt},  // beyond a whole number the order code can use
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(card::parse_ratio(c.text), c.expected);
    }
}

TEST(CardRatio, BandEdgesBelongToTheTighterRatio) {
    struct Case {
        double left;
        card::RatioPair expected;
    };
    // Each edge value goes to the tighter band and the next double above it to the wider one. So a
    // share just over 0.66 keeps 1:4, exactly 0.66 gives 1:3, and 0.1 or anything below gives 1:1.
    const std::vector<Case> cases = {
        {1.0, {1, 4}},  {std::nextafter(0.66, 1.0), {1, 4}},
        {0.66, {1, 3}}, {std::nextafter(0.33, 1.0), {1, 3}},
        {0.33, {1, 2}}, {std::nextafter(0.1, 1.0), {1, 2}},
        {0.1, {1, 1}},  {0.0, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left);
        EXPECT_EQ(card::ratio_band(c.left), c.expected);
    }
}

TEST(CardRatio, AutomaticModeFollowsTheDistanceToTarget) {
    struct Case {
        const char* name;
        std::optional<double> balance;
        RatioQuad expected;
        const char* message;
    };
    // One-point value 1.0 with the smallest lot: the cap never bites here except where noted.
    const std::vector<Case> cases = {
        {"below the starting size", 95000.0, {1, 4, 4, 1}, "Ratio auto: 1:4 (dist 100%)"},
        {"at the starting size", 100000.0, {1, 4, 4, 1}, "Ratio auto: 1:4 (dist 100%)"},
        {"half way", 105000.0, {1, 3, 3, 1}, "Ratio auto: 1:3 (dist 50%)"},
        {"80 % done", 108000.0, {1, 2, 2, 1}, "Ratio auto: 1:2 (dist 20%)"},
        {"95 % done", 109500.0, {1, 1, 1, 1}, "Ratio auto: 1:1 (dist 5%)"},
        {"past the target, nothing missing, no cap",
         112000.0,
         {1, 1, 1, 1},
         "Ratio auto: 1:1 (dist 0%)"},
        {"no prop snapshot", std::nullopt, {1, 4, 4, 1}, "Ratio auto: 1:4 (dist 100%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = card::calc_dynamic_ratio(
            hundred_k(), at_balance(c.balance, 0.01, 1.0), RatioMode::automatic);
        EXPECT_EQ(decision.quad, c.expected);
        ASSERT_TRUE(decision.message.has_value());
        EXPECT_EQ(decision.message->text, c.message);
        EXPECT_EQ(decision.message->tone, card::Tone::gold);
    }
}

TEST(CardRatio, TakeProfitCapKeepsTheProfitWithinTheTarget) {
    struct Case {
        const char* name;
        double balance;
        double lot;
        std::optional<double> point_value;
        std::optional<double> distanza;
        RatioQuad expected;
    };
    // The cap divides the money missing by lot times one-point value to get the points that fit,
    // then by the distance. At 108 000 with lot 2.0, 2 000 / 2 = 1 000 points, and one distance of
    // 1 000 gives tp_prop 1. The hedge pair keeps the band either way. With lot 4.0 the
    // whole-distance count would be zero, but the cap stays at 1.
    const std::vector<Case> cases = {
        // 2 000 missing at 108 000 (band 1:2, take profit 2 000 points).
        {"lot 0.5: 4000 points fit", 108000.0, 0.5, 1.0, 1000.0, {1, 2, 2, 1}},
        {"lot 2.0: 1000 points fit", 108000.0, 2.0, 1.0, 1000.0, {1, 1, 2, 1}},
        {"less than one distance keeps 1", 108000.0, 4.0, 1.0, 1000.0, {1, 1, 2, 1}},
        {"band 1:4 cut to 1:2", 100000.0, 5.0, 1.0, 1000.0, {1, 2, 4, 1}},
        {"points equal to the take profit: no cap", 108000.0, 2.0, 1.0, 500.0, {1, 2, 2, 1}},
        {"no one-point value yet: no cap", 108000.0, 2.0, std::nullopt, 1000.0, {1, 2, 2, 1}},
        {"one-point value 0: no cap", 108000.0, 2.0, 0.0, 1000.0, {1, 2, 2, 1}},
        {"missing distanza reads 1000", 108000.0, 2.0, 1.0, std::nullopt, {1, 1, 2, 1}},
        {"zero distanza reads 1000", 108000.0, 2.0, 1.0, 0.0, {1, 1, 2, 1}},
        {"zero lot reads 0.01", 108000.0, 0.0, 100.0, 1000.0, {1, 2, 2, 1}},
        {"zero lot reads 0.01 and still caps", 108000.0, 0.0, 200.0, 1000.0, {1, 1, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::RecordFields record = hundred_k();
        record.distanza = c.distanza;
        const auto decision = card::calc_dynamic_ratio(
            record, at_balance(c.balance, c.lot, c.point_value), RatioMode::automatic);
        EXPECT_EQ(decision.quad, c.expected);
    }
}

TEST(CardRatio, TakeProfitCapCutsToWholeDistances) {
    // Distance 2000, lot 1.0, one point worth 1.0: the points left to the target over the
    // distance, cut to a whole number, so the take profit never lies beyond the target.
    struct Case {
        double balance;  // target balance 110 000 (and a hair)
        int tp_prop;
    };
    // Each case also fixes the band. 104 950 leaves a share of 0.505, so the band is 1:3, and 5
    // 050 / 2 000 = 2.525 is cut to 2. At 106 001 the share of 0.3999 already gives band 1:2, and
    // 1.9995 is cut to 1.
    const std::vector<Case> cases = {
        {104950.0, 2},  // 5050 left: 2, never 3
        {104001.0, 2},  // 5999 left
        {104000.0, 3},  // 6000 left: the band's 1:3 fits exactly, no cap
        {106000.0, 2},  // 4000 left
        {106001.0, 1},  // 3999 left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        card::RecordFields record = hundred_k();
        record.distanza = 2000.0;
        const auto decision =
            card::calc_dynamic_ratio(record, at_balance(c.balance, 1.0, 1.0), RatioMode::automatic);
        EXPECT_EQ(decision.quad.tp_prop, c.tp_prop);
        EXPECT_EQ(decision.quad.sl_prop, 1);
    }
}

TEST(CardRatio, CappedTakeProfitStillReportsTheBandBeforeTheCap) {
    // The band text and the message show the uncapped band while the quad carries the capped
    // value, so they can differ.
    const auto decision =
        card::calc_dynamic_ratio(hundred_k(), at_balance(108000.0, 2.0, 1.0), RatioMode::automatic);
    EXPECT_EQ(decision.quad, (RatioQuad{1, 1, 2, 1}));
    EXPECT_EQ(decision.band_text, "1:2");
    ASSERT_TRUE(decision.message.has_value());
    EXPECT_EQ(decision.message->text, "Ratio auto: 1:2 (dist 20%)");
}

TEST(CardRatio, AutomaticModeRecordFallbacks) {
    struct Case {
        const char* name;
        std::optional<double> size;
        std::optional<double> target_pct;
        double balance;
        RatioQuad expected;
    };
    // A zero or missing percentage counts as 10. At 8 % the target is 108 000, and 104 000 sits
    // half way, so the band is 1:3. Both the missing size and the negative percentage leave the
    // widest band, 1:4.
    const std::vector<Case> cases = {
        {"zero target percentage reads 10", 100000.0, 0.0, 105000.0, {1, 3, 3, 1}},
        {"missing target percentage reads 10", 100000.0, std::nullopt, 108000.0, {1, 2, 2, 1}},
        {"other target percentage", 100000.0, 8.0, 104000.0, {1, 3, 3, 1}},
        // No size: no target balance, so distance 1 and no cap even with a huge lot.
        {"missing size", std::nullopt, 10.0, 108000.0, {1, 4, 4, 1}},
        {"negative target percentage: target below size", 100000.0, -5.0, 96000.0, {1, 4, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::RecordFields record = hundred_k();
        record.size = c.size;
        record.target_pct = c.target_pct;
        const auto decision = card::calc_dynamic_ratio(record, at_balance(c.balance, 0.01, 1.0),
                                                       RatioMode::automatic);
        EXPECT_EQ(decision.quad, c.expected);
    }
}

TEST(CardRatio, DistanceLeftIsKeptWithinZeroAndOne) {
    // The raw shares are 2.0 at 90 000 and −1.0 at 120 000, and each is clamped to its bound. The
    // share at 107 500 is 2 500 / 10 000.
    EXPECT_EQ(card::distance_left(hundred_k(), 90000.0), 1.0);
    EXPECT_EQ(card::distance_left(hundred_k(), 120000.0), 0.0);
    EXPECT_EQ(card::distance_left(hundred_k(), std::nullopt), 1.0);
    EXPECT_NEAR(card::distance_left(hundred_k(), 107500.0), 0.25, 1e-12);
}

TEST(CardBoost, BoostedLotsDoubleAndRoundToCents) {
    struct Case {
        double lot;
        double boosted;
    };
    // Rounding is to the nearest cent after doubling: 0.335 becomes 0.67 and 0.0125 becomes 0.03.
    // The lots text keeps at least one decimal, so 3 prints as "3.0".
    const std::vector<Case> cases = {
        {0.13, 0.26},  {0.02, 0.04},   {0.25, 0.5},  {1.5, 3.0},
        {0.335, 0.67}, {0.0125, 0.03}, {0.01, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lot);
        EXPECT_EQ(card::boosted_lot(c.lot), c.boosted);
    }
    EXPECT_EQ(card::boost_lots_text(0.13, 0.02), "→ PROP: 0.26  HEDGE: 0.04");
}

TEST(CardBoost, SwitchLabelsAndLotsLine) {
    struct Case {
        const char* name;
        card::BoostSwitch state;
        double lotto_prop;
        double lotto_hedge;
        card::BoostView expected;
    };
    const card::Tone gold = card::Tone::gold;
    const card::Tone gray = card::Tone::grey;
    // With the switch on, lots of zero still show 0.02, the doubled smallest lot. Off shows a grey
    // "OFF" and an empty lots line whatever the lots are.
    const std::vector<Case> cases = {
        {"on", card::BoostSwitch::on, 0.25, 1.5, {{"ON 🚀", gold}, "→ PROP: 0.5  HEDGE: 3.0"}},
        {"on with lots not yet computed",
         card::BoostSwitch::on,
         0.0,
         0.0,
         {{"ON 🚀", gold}, "→ PROP: 0.02  HEDGE: 0.02"}},
        {"off clears the lots line", card::BoostSwitch::off, 0.25, 1.5, {{"OFF", gray}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card::boost_view(c.state, c.lotto_prop, c.lotto_hedge), c.expected);
    }
}

TEST(CardRatio, ManualRatiosReadFromTheRecordTellEmptyFromMissing) {
    struct Case {
        const char* name;
        Json record;
        RatioQuad expected;
    };
    const std::vector<Case> cases = {
        {"both present", Json{{"ratio_prop", "1:3"}, {"ratio_hedge", "3:1"}}, {1, 3, 3, 1}},
        {"missing prop ratio reads 1:4", Json{{"ratio_hedge", "3:1"}}, {1, 4, 3, 1}},
        {"missing hedge ratio reads 4:1", Json{{"ratio_prop", "1:3"}}, {1, 3, 4, 1}},
        {"empty prop ratio cannot be read",
         Json{{"ratio_prop", ""}, {"ratio_hedge", "3:1"}},
         {1, 4, 4, 1}},
        {"empty hedge ratio cannot be read",
         Json{{"ratio_prop", "1:3"}, {"ratio_hedge", ""}},
         {1, 4, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // record_fields must keep an empty string apart from an absent key. A missing key takes
        // its side's default, while an empty string reaches the parser and drops both sides to 1:4
        // and 4:1.
        const auto decision = card::calc_dynamic_ratio(card::record_fields(c.record),
                                                       at_balance(100000.0), RatioMode::manual);
        EXPECT_EQ(decision.quad, c.expected);
    }
}
