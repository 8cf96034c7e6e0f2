// What the history window shows, without widgets: the series with gaps for unknown figures, the
// economics and execution texts under the operator's locale, and the chart's value ticks.
#include "card/history_view.h"

#include <gtest/gtest.h>

#include "support/decimal_comma_locale.h"

using namespace korvel;
using card::Tone;

namespace {

card::HistoryDay day(const std::string& key, std::optional<double> prop,
                     std::optional<double> hedge) {
    card::HistoryDay d;
    d.day = key;
    d.prop_balance = prop;
    d.hedge_result = hedge;
    return d;
}

}  // namespace

TEST(HistorySeries, AnUnknownFigureIsAGapNeverAZero) {
    const std::vector<card::HistoryDay> days = {
        day("2026-03-02", 100000.0, -50.0),
        day("2026-03-03", std::nullopt, -80.0),  // prop not read that day
        day("2026-03-04", 99500.0, std::nullopt),
        day("2026-03-05", std::nullopt, std::nullopt),  // a day known only from trade rows
        day("2026-03-06", 99000.0, 40.0),
    };
    const card::HistorySeries s = card::history_series(days);
    using P = card::DayPoint;
    EXPECT_EQ(s.prop_balance,
              (std::vector<P>{
                  {"2026-03-02", 100000.0}, {"2026-03-04", 99500.0}, {"2026-03-06", 99000.0}}));
    EXPECT_EQ(s.hedge_result,
              (std::vector<P>{{"2026-03-02", -50.0}, {"2026-03-03", -80.0}, {"2026-03-06", 40.0}}));
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(card::history_series({}).empty());
    EXPECT_TRUE(card::history_series({day("2026-03-05", std::nullopt, std::nullopt)}).empty());

    // Plotted on the date the trading day ends on: Thursday's trades on Thursday.
    card::HistoryDay wednesday_key = day("2026-03-04", 99500.0, std::nullopt);
    wednesday_key.ends_on = "2026-03-05";
    EXPECT_EQ(card::history_series({wednesday_key}).prop_balance,
              (std::vector<P>{{"2026-03-05", 99500.0}}));
}

TEST(HistoryTexts, EconomicsUnderADecimalCommaLocale) {
    test::DecimalCommaLocale italian;
    card::ChallengeEconomics m;
    m.cost = 800.0;
    m.hedge_result = 1234.5;
    m.net_now = 434.5;
    m.prop_balance = 99000.0;
    m.to_target = 11000.0;
    m.to_fail = 9000.0;
    m.hedge_per_prop = 0.1;
    m.net_if_passed = -665.5;
    m.net_if_failed = 1334.5;
    const std::vector<card::FigureRow> want = {
        {"Costo della challenge", {"€800.00", Tone::white}},
        {"Risultato hedge", {"+€1,234.50", Tone::green}},
        {"Netto ora", {"+€434.50", Tone::green}},
        {"Saldo prop", {"$99,000.00", Tone::white}},
        {"Distanza dal target", {"$11,000.00", Tone::white}},
        {"Distanza dal limite totale", {"$9,000.00", Tone::white}},
        {"Netto se passa ora", {"€-665.50", Tone::red}},
        {"Netto se fallisce ora", {"+€1,334.50", Tone::green}},
    };
    EXPECT_EQ(card::economics_rows(m), want);
}

TEST(HistoryTexts, EconomicsWithoutABalanceOrRulesSayNothingForThem) {
    card::ChallengeEconomics m;
    m.cost = 500.0;
    m.net_now = -500.0;
    const auto rows = card::economics_rows(m);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[1].value, (card::Styled{"+€0.00", Tone::green}));
    EXPECT_EQ(rows[2].value, (card::Styled{"€-500.00", Tone::red}));
    for (std::size_t i = 3; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(rows[i].value, (card::Styled{"—", Tone::grey}));
    }
}

TEST(HistoryTexts, ExecutionFigures) {
    test::DecimalCommaLocale italian;
    card::ExecutionFigures f;
    f.prop = {3, 0.5, 2.0, 1.25, 4.0};
    f.hedge = {1, 1.0, 1.0, std::nullopt, std::nullopt};  // a fill without a point value
    f.pairs = 2;
    f.median_delay_ms = 180.5;
    f.worst_delay_ms = 1250;
    f.legs = 6;
    f.rejections = 2;
    f.unknown = 1;
    f.closes = 3;
    const card::ExecutionTexts t = card::execution_texts(f);
    EXPECT_FALSE(t.nothing_sent);
    using R = card::ExecutionRow;
    EXPECT_EQ(t.table, (std::vector<R>{
                           {"Slippage PROP", "0.5 pt · $1.25", "2.0 pt · $4.00", "3 eseguiti"},
                           {"Slippage HEDGE", "1.0 pt", "1.0 pt", "1 eseguito"},
                           {"Ritardo tra le gambe", "180 ms", "1.25 s", "2 coppie"},
                       }));
    EXPECT_EQ(t.counts, (std::vector<card::FigureRow>{
                            {"Gambe inviate", {"6", Tone::white}},
                            {"Rifiuti del server", {"2", Tone::red}},
                            {"Esiti sconosciuti", {"1", Tone::gold}},
                            {"Chiusure", {"3", Tone::white}},
                        }));

    const card::ExecutionTexts none = card::execution_texts({});
    EXPECT_TRUE(none.nothing_sent);
    EXPECT_EQ(none.table[0], (R{"Slippage PROP", "—", "—", "0 eseguiti"}));
    EXPECT_EQ(none.table[2], (R{"Ritardo tra le gambe", "—", "—", "0 coppie"}));
    EXPECT_EQ(none.counts[1].value, (card::Styled{"0", Tone::white}));
    EXPECT_EQ(none.counts[2].value, (card::Styled{"0", Tone::white}));
    // A close alone is something recorded.
    card::ExecutionFigures closes_only;
    closes_only.closes = 1;
    EXPECT_FALSE(card::execution_texts(closes_only).nothing_sent);
}

TEST(HistoryTexts, DelayAtTheSecond) {
    const std::vector<std::pair<double, std::string>> cases = {{0.0, "0 ms"},
                                                               {999.4, "999 ms"},
                                                               {999.99, "1.00 s"},
                                                               {1000.0, "1.00 s"},
                                                               {61500.0, "61.50 s"}};
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(card::delay_text(ms), text);
    }
}

TEST(AxisTicks, RoundStepsCoveringTheValues) {
    struct Case {
        const char* name;
        double low, high;
        std::vector<double> values;
        int decimals;
    };
    const std::vector<Case> cases = {
        {"balances", 98750.0, 100200.0, {98500, 99000, 99500, 100000, 100500}, 0},
        {"reversed", 100200.0, 98750.0, {98500, 99000, 99500, 100000, 100500}, 0},
        {"around zero", -130.0, 420.0, {-200, 0, 200, 400, 600}, 0},
        {"a step of 2.5", 0.0, 12.0, {0, 2.5, 5, 7.5, 10, 12.5}, 1},
        {"small", 0.01, 0.05, {0.01, 0.02, 0.03, 0.04, 0.05}, 2},
        {"one value", 100000.0, 100000.0, {99000, 99500, 100000, 100500, 101000}, 0},
        {"zero alone", 0.0, 0.0, {-1, -0.5, 0, 0.5, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const card::AxisTicks t = card::axis_ticks(c.low, c.high);
        ASSERT_EQ(t.values.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(t.values[i], c.values[i], 1e-9);
        EXPECT_EQ(t.decimals, c.decimals);
        EXPECT_LE(t.values.front(), std::min(c.low, c.high));
        EXPECT_GE(t.values.back(), std::max(c.low, c.high));
    }
}

TEST(AxisTicks, LabelsUnderADecimalCommaLocale) {
    test::DecimalCommaLocale italian;
    EXPECT_EQ(card::tick_label(100500.0, 0), "100,500");
    EXPECT_EQ(card::tick_label(7.5, 1), "7.5");
    EXPECT_EQ(card::tick_label(-1e-13, 1), "0.0");
    EXPECT_EQ(card::tick_label(-200.0, 0), "-200");
}
