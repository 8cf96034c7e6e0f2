// The history chart's figures without a widget: day keys to day numbers and labels, the range and
// its date ticks, each line's points on its own scale, and gaps for unknown days.
#include "card/history_chart.h"

#include <gtest/gtest.h>

#include "support/decimal_comma_locale.h"

using namespace korvel;

namespace {

card::HistorySeries series_of(std::vector<card::DayPoint> prop, std::vector<card::DayPoint> hedge) {
    card::HistorySeries s;
    s.prop_balance = std::move(prop);
    s.hedge_result = std::move(hedge);
    return s;
}

// The key of the day `i` days after 2 March 2026, spelt by hand from the months' lengths.
std::string march_2_plus(int i) {
    int month = 3, day = 2 + i;
    for (const int length : {31, 30, 31}) {
        if (day <= length) break;
        day -= length;
        ++month;
    }
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    return "2026-" + two(month) + "-" + two(day);
}

}  // namespace

TEST(ChartDays, KeysAndLabels) {
    struct Case {
        const char* key;
        std::optional<std::int64_t> day;
        const char* label;
    };
    const Case cases[] = {
        {"1970-01-01", 0, "01/01"},       {"2026-03-02", 20514, "02/03"},
        {"2024-02-29", 19782, "29/02"},  // a leap day
        {"2023-02-29", std::nullopt, ""}, {"2026-13-01", std::nullopt, ""},
        {"2026-3-2", std::nullopt, ""},   {"2026/03/02", std::nullopt, ""},
        {"2026-03-0x", std::nullopt, ""}, {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(card::day_number(c.key), c.day);
        if (c.day) {
            EXPECT_EQ(card::day_label(*c.day), c.label);
        }
    }
}

TEST(ChartModel, LinesKeepOnlyKnownDaysOnTheirOwnScale) {
    test::DecimalCommaLocale italian;
    const auto model = card::chart_model(
        series_of({{"2026-03-04", 99000.0}, {"2026-03-02", 100000.0}, {"bad-day", 5.0}},
                  {{"2026-03-02", -50.0}, {"2026-03-03", 40.0}}));
    ASSERT_FALSE(model.empty());
    // Day order whatever the input's; a day the key does not name is no point at all.
    ASSERT_EQ(model.prop.points.size(), 2u);
    EXPECT_EQ(model.prop.points[0], (card::ChartPoint{20514, 100000.0}));
    EXPECT_EQ(model.prop.points[1], (card::ChartPoint{20516, 99000.0}));
    EXPECT_EQ(model.hedge.scale, card::ChartScale::right);
    EXPECT_EQ(model.prop.scale, card::ChartScale::left);
    // Dollars and euros apart, each scale named with its currency; never a sum of the two.
    EXPECT_EQ(model.left_title, "Saldo prop ($)");
    EXPECT_EQ(model.right_title, "Risultato hedge (€)");

    // A day of room on each side, and up to a dozen days a tick for every day.
    EXPECT_EQ(model.first_day, 20513);
    EXPECT_EQ(model.last_day, 20517);
    ASSERT_EQ(model.day_ticks.size(), 5u);
    EXPECT_EQ(model.day_ticks.front(), (card::DayTick{20513, "01/03"}));
    EXPECT_EQ(model.day_ticks.back(), (card::DayTick{20517, "05/03"}));

    // The left scale covers the balance, the right one the hedge result alone.
    ASSERT_GE(model.left.values.size(), 2u);
    EXPECT_LE(model.left.values.front(), 99000.0);
    EXPECT_GE(model.left.values.back(), 100000.0);
    EXPECT_GT(model.left.values.front(), 90000.0);
    ASSERT_GE(model.right.values.size(), 2u);
    EXPECT_LE(model.right.values.front(), -50.0);
    EXPECT_GE(model.right.values.back(), 40.0);
    EXPECT_LT(model.right.values.back(), 1000.0);
}

TEST(ChartModel, DateTicksThinOutOnALongHistory) {
    struct Case {
        int days;
        std::size_t ticks;
        std::int64_t step;
    };
    // With a day of room each side, 11 days span 12 (every day); 12 days span 13.
    const Case cases[] = {{1, 3, 1}, {11, 13, 1}, {12, 7, 2}, {60, 7, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        std::vector<card::DayPoint> prop;
        for (int i = 0; i < c.days; ++i) prop.push_back({march_2_plus(i), 100000.0 + i});
        const auto model = card::chart_model(series_of(prop, {}));
        ASSERT_EQ(model.prop.points.size(), static_cast<std::size_t>(c.days));
        EXPECT_EQ(model.day_ticks.size(), c.ticks);
        ASSERT_GE(model.day_ticks.size(), 2u);
        EXPECT_EQ(model.day_ticks[1].day - model.day_ticks[0].day, c.step);
        EXPECT_EQ(model.day_ticks.front().day, model.first_day);
        EXPECT_LE(model.day_ticks.back().day, model.last_day);
        // No right scale without a hedge point.
        EXPECT_TRUE(model.right.values.empty());
    }
}

TEST(ChartModel, NothingKnownIsAnEmptyChart) {
    const auto model = card::chart_model(series_of({{"not a day", 1.0}}, {}));
    EXPECT_TRUE(model.empty());
    EXPECT_TRUE(model.day_ticks.empty());
    EXPECT_TRUE(model.left.values.empty());
}
