/*
 * Tests for the card display layer, which turns a prop record and live account inputs into styled
 * texts, colours and bar fills. Standalone formatters are checked directly: gradient colour, size
 * shortening, titles, lots, spread lights, stamps, hedge and offline views, and truncated error
 * messages. The main path runs record and inputs through prop_figures, then through prop_view with
 * a boost switch, and checks each row of the resulting view. Most tests are tables of cases looped
 * under SCOPED_TRACE, so a failure names its case. Shared helpers build a 100K phase-1 record and
 * a flat account that each test adjusts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "card/display.h"
#include "card/record_read.h"
#include "core/palette.h"
#include "support/decimal_comma_locale.h"

using namespace korvel;
using card::BoostSwitch;
using card::Styled;

namespace {

// Short tone aliases keep the case tables on one line; GRAY stands for Tone::grey, whose heartbeat
// name is "gray".
constexpr card::Tone GREEN = card::Tone::green;
constexpr card::Tone RED = card::Tone::red;
constexpr card::Tone GOLD = card::Tone::gold;
constexpr card::Tone WHITE = card::Tone::white;
constexpr card::Tone GRAY = card::Tone::grey;

// A 100K phase-1 account with the usual 5 % daily, 10 % total and 10 % target.
card::RecordFields phase1_hundred_k() {
    card::RecordFields r;
    // These percentages give a 5,000 daily limit, a 10,000 total limit and a 10,000 target, so the
    // target balance is 110,000.
    r.size = 100000.0;
    r.dd_giornaliero_pct = 5.0;
    r.dd_totale_pct = 10.0;
    r.target_pct = 10.0;
    r.fase = "Fase 1";
    return r;
}

card::PropInputs flat_account() {
    // With pnl and pnl_day at zero, equity equals the 100K size. Boost doubles the lots from
    // 0.5/1.0 to 1.0/2.0. Spread 25 lights green and 40 lights gold.
    card::PropInputs in;
    in.balance = 100000.0;
    in.pnl = 0.0;
    in.pnl_day = 0.0;
    in.trading_days = 3;
    in.lotto_prop = 0.5;
    in.lotto_hedge = 1.0;
    in.spread_prop = 25;
    in.spread_hedge = 40;
    return in;
}

card::PropView view_of(const card::RecordFields& record, const card::PropInputs& in,
                       BoostSwitch boost = BoostSwitch::off) {
    // Follows the same order as the card itself, figures first and then view. Boost defaults to
    // off, so most tests see no boost line.
    return card::prop_view(card::prop_figures(record, in), boost);
}

}  // namespace

TEST(CardDisplay, GradientColourAtTheBandEdges) {
    struct Case {
        double ratio;
        const char* colour;
    };
    // Red fades to yellow at 0.5, then to green at 1.0, with channels truncated: 0.25 gives
    // 0.5·255 = 127.5, shown as 7F, and 0.49999 gives FE, not FF. Out-of-range ratios clamp, and
    // NaN reads as red.
    const std::vector<Case> cases = {
        {0.0, "#FF0000"}, {0.25, "#FF7F00"},
        {0.4, "#FFCC00"}, {0.49999, "#FFFE00"},
        {0.5, "#FFFF00"}, {0.75, "#7FFF00"},
        {1.0, "#00FF00"}, {-0.5, "#FF0000"},
        {1.5, "#00FF00"}, {std::numeric_limits<double>::quiet_NaN(), "#FF0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio);
        EXPECT_EQ(card::gradient_color(c.ratio), c.colour);
    }
}

TEST(CardDisplay, FmtSizeShortensThousands) {
    struct Case {
        double size;
        const char* text;
    };
    // Below 1,000 the whole units are truncated (999.99 gives 999), and negatives show 0. Above
    // that the value is divided by 1,000 and truncated, so 1999.9999999999998 gives "1K", not
    // "2K".
    const std::vector<Case> cases = {
        {25500.0, "25K"},   {500.0, "500"},       {100000.0, "100K"}, {1000.0, "1K"},
        {999.99, "999"},    {0.0, "0"},           {-0.5, "0"},        {1999.9999999999998, "1K"},
        {200000.0, "200K"}, {1234567.0, "1234K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(card::fmt_size(c.size), c.text);
    }
}

TEST(CardDisplay, TitleUsesFirmAndShortSize) {
    card::RecordFields record;
    // A default record has no firm, shown as "---", and a size of 100,000. Firm and size are
    // separated by two spaces.
    EXPECT_EQ(card::title_text(record), "---  $100K");
    record.prop_firm = "FTMO";
    record.size = 25500.0;
    EXPECT_EQ(card::title_text(record), "FTMO  $25K");
}

TEST(CardDisplay, LotsLineAndBoostLine) {
    struct Case {
        const char* name;
        double lp;
        double lh;
        BoostSwitch boost;
        card::LotsView expected;
    };
    // The lots line keeps each lot's own digits (0.0125 stays 0.0125, 1.0 keeps one decimal). The
    // boost line doubles each lot and rounds it to cents, so 0.0125 doubled to 0.025 shows as
    // 0.03.
    const std::vector<Case> cases = {
        {"boost off leaves the boost line alone",
         0.5,
         1.0,
         BoostSwitch::off,
         {"Lotto PROP: 0.5  |  HEDGE: 1.0", std::nullopt}},
        {"boost on",
         0.5,
         1.0,
         BoostSwitch::on,
         {"Lotto PROP: 0.5  |  HEDGE: 1.0", "→ PROP: 1.0  HEDGE: 2.0"}},
        {"shortest lot texts",
         1.25,
         0.01,
         BoostSwitch::on,
         {"Lotto PROP: 1.25  |  HEDGE: 0.01", "→ PROP: 2.5  HEDGE: 0.02"}},
        {"boost rounds to cents",
         0.13,
         0.0125,
         BoostSwitch::on,
         {"Lotto PROP: 0.13  |  HEDGE: 0.0125", "→ PROP: 0.26  HEDGE: 0.03"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card::lots_view(c.lp, c.lh, c.boost), c.expected);
    }
}

// The terminal's name for a leg's symbol shows after its lot where it is not the record's.
TEST(CardDisplay, LotsLineNamesTheSymbolInUse) {
    // An empty symbol adds nothing. A non-empty one appears in parentheses after its own leg's
    // lot.
    EXPECT_EQ(card::lots_view(1.98, 0.26, BoostSwitch::off, "", "XAUUSD.r").lots_line,
              "Lotto PROP: 1.98  |  HEDGE: 0.26 (XAUUSD.r)");
    EXPECT_EQ(card::lots_view(1.98, 0.26, BoostSwitch::off, "GOLD#", "XAUUSDm").lots_line,
              "Lotto PROP: 1.98 (GOLD#)  |  HEDGE: 0.26 (XAUUSDm)");
    EXPECT_EQ(card::lots_view(1.98, 0.26, BoostSwitch::off, "", "").lots_line,
              "Lotto PROP: 1.98  |  HEDGE: 0.26");
}

TEST(CardDisplay, BalanceAndProfitTexts) {
    struct Case {
        const char* name;
        double balance;
        double pnl;
        const char* balance_text;
        Styled pnl_text;
    };
    // Amounts get thousands commas and two decimals, with a minus after the currency sign. Zero
    // counts as a gain, so it shows "+" and green. A pnl of −0.004 rounds to "$-0.00" but stays
    // red, so the sign comes from the unrounded value.
    const std::vector<Case> cases = {
        {"loss", 100000.0, -12.5, "$100,000.00", {"$-12.50", RED}},
        {"flat counts as a gain", 99999.995, 0.0, "$99,999.99", {"+$0.00", GREEN}},  // 99999.99499…
        {"gain", 1234.5, 1234567.891, "$1,234.50", {"+$1,234,567.89", GREEN}},
        {"negative balance", -1500.0, -0.004, "$-1,500.00", {"$-0.00", RED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::PropInputs in = flat_account();
        in.balance = c.balance;
        in.pnl = c.pnl;
        const auto view = view_of(phase1_hundred_k(), in);
        EXPECT_EQ(view.balance, c.balance_text);
        EXPECT_EQ(view.pnl, c.pnl_text);
    }
}

TEST(CardDisplay, FlatAccountShowsFullDrawdownBarsAndEmptyTarget) {
    // Nothing used yet: both drawdown bars are full and green, and the target bar is empty and
    // red. Row amounts show whole dollars.
    const auto view = view_of(phase1_hundred_k(), flat_account());
    EXPECT_EQ(view.status, (Styled{"LIVE", GREEN}));
    EXPECT_EQ(view.trading_days, "📅 3 gg");
    EXPECT_EQ(view.dd_day_pct, (Styled{"5.0%  rimane: $5,000", WHITE}));
    EXPECT_EQ(view.dd_day_rem, (Styled{"guadagno: $0", WHITE}));
    EXPECT_EQ(view.dd_day_bar, (card::BarView{1.0, "#00FF00"}));
    EXPECT_EQ(view.dd_tot_pct, (Styled{"10.0%  rimane: $10,000", WHITE}));
    EXPECT_EQ(view.dd_tot_rem, (Styled{"usato: $0", WHITE}));
    EXPECT_EQ(view.dd_tot_bar, (card::BarView{1.0, "#00FF00"}));
    EXPECT_EQ(view.tgt_pct, (Styled{"10.0%  fatto: $0", WHITE}));
    EXPECT_EQ(view.tgt_rem, (Styled{"manca: $10,000", WHITE}));
    EXPECT_EQ(view.tgt_bar, (card::BarView{0.0, "#FF0000"}));
    EXPECT_EQ(view.lots.lots_line, "Lotto PROP: 0.5  |  HEDGE: 1.0");
}

TEST(CardDisplay, DailyDrawdownRow) {
    struct Case {
        const char* name;
        std::optional<double> pnl_day;
        const char* pct_text;
        const char* rem_text;
        double ratio;
        const char* colour;
    };
    // Remaining daily equals limit plus day result, so −6,000 gives −1,000 and the ratio clamps at
    // 0. A profit does not raise the remaining amount above 5,000. A missing or negative-zero day
    // reads as a gain of 0. The last case leaves 3,999.5, shown as 4,000, with a ratio of 0.7999:
    // red is 0.4002·255 ≈ 102, giving 0x66.
    const std::vector<Case> cases = {
        {"day in profit", 120.0, "5.0%  rimane: $5,000", "guadagno: $120", 1.0, "#00FF00"},
        {"loss beyond the limit", -6000.0, "5.0%  rimane: $-1,000", "perdita: $6,000", 0.0,
         "#FF0000"},
        {"half the limit used", -2500.0, "5.0%  rimane: $2,500", "perdita: $2,500", 0.5, "#FFFF00"},
        {"unknown day result", std::nullopt, "5.0%  rimane: $5,000", "guadagno: $0", 1.0,
         "#00FF00"},
        {"negative zero day result", -0.0, "5.0%  rimane: $5,000", "guadagno: $0", 1.0, "#00FF00"},
        {"amounts round halves to even", -1000.5, "5.0%  rimane: $4,000", "perdita: $1,000", 0.7999,
         "#66FF00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::PropInputs in = flat_account();
        in.pnl_day = c.pnl_day;
        const auto view = view_of(phase1_hundred_k(), in);
        EXPECT_EQ(view.dd_day_pct.text, c.pct_text);
        EXPECT_EQ(view.dd_day_rem.text, c.rem_text);
        EXPECT_NEAR(view.dd_day_bar.value, c.ratio, 1e-9);
        EXPECT_EQ(view.dd_day_bar.fill_colour, c.colour);
    }
}

TEST(CardDisplay, TotalDrawdownIsMeasuredOnEquity) {
    struct Case {
        const char* name;
        double balance;
        double pnl;
        const char* pct_text;
        const char* rem_text;
        double ratio;
    };
    // Used equals size minus balance plus pnl. Unlike the daily row, remaining here clamps at 0
    // (an equity of 89,000 uses 11,000), and equity above the size uses nothing, giving a ratio of
    // 1.
    const std::vector<Case> cases = {
        // Equity 95 000.5: 4 999.5 used and 5 000.5 left both read 5,000 (halves to even).
        {"floating loss counts", 96000.0, -999.5, "10.0%  rimane: $5,000", "usato: $5,000",
         0.50005},
        {"beyond the limit", 91000.0, -2000.0, "10.0%  rimane: $0", "usato: $11,000", 0.0},
        {"above the size uses nothing", 101000.0, 500.0, "10.0%  rimane: $10,000", "usato: $0",
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::PropInputs in = flat_account();
        in.balance = c.balance;
        in.pnl = c.pnl;
        const auto view = view_of(phase1_hundred_k(), in);
        EXPECT_EQ(view.dd_tot_pct.text, c.pct_text);
        EXPECT_EQ(view.dd_tot_rem.text, c.rem_text);
        EXPECT_NEAR(view.dd_tot_bar.value, c.ratio, 1e-9);
        EXPECT_EQ(view.dd_tot_bar.fill_colour, card::gradient_color(c.ratio));
    }
}

TEST(CardDisplay, TargetRowBeforeTheTarget) {
    card::PropInputs in = flat_account();
    in.balance = 103000.0;
    in.pnl = 1000.0;  // equity 104 000
    // Done is 104,000 − 100,000 = 4,000, missing is 6,000, and the ratio 0.4 maps to #FFCC00.
    const auto view = view_of(phase1_hundred_k(), in);
    EXPECT_EQ(view.tgt_pct, (Styled{"10.0%  fatto: $4,000", WHITE}));
    EXPECT_EQ(view.tgt_rem, (Styled{"manca: $6,000", WHITE}));
    EXPECT_EQ(view.tgt_bar, (card::BarView{0.4, "#FFCC00"}));
    EXPECT_EQ(view.status, (Styled{"LIVE", GREEN}));
    // Below the size the loss is still to win back: 110,000 is 15,000 away from 95,000, and a
    // floating loss is part of what is missing (the history's "Distanza dal target" agrees).
    in.balance = 95000.0;
    // Missing is measured from the 110,000 target balance down to equity. An equity of 99,822.24
    // leaves 10,177.76, shown as 10,178.
    in.pnl = 0.0;
    EXPECT_EQ(view_of(phase1_hundred_k(), in).tgt_rem.text, "manca: $15,000");
    in.balance = 100000.0;
    in.pnl = -177.76;
    EXPECT_EQ(view_of(phase1_hundred_k(), in).tgt_rem.text, "manca: $10,178");
}

TEST(CardDisplay, TargetReachedShowsThePhaseText) {
    struct Case {
        const char* name;
        std::optional<std::string> fase;
        double equity;
        const char* phase_text;
    };
    // At or above 110,000 equity the target counts as reached. "Fase 1" or no phase gives FASE 1,
    // "Fase 2" gives FASE 2, and any other text, including "Funded", gives FUNDED.
    const std::vector<Case> cases = {
        {"phase 1 exactly at target", "Fase 1", 110000.0, "✅ FASE 1 PASSATA!"},
        {"phase 2 beyond target", "Fase 2", 112345.0, "✅ FASE 2 PASSATA!"},
        {"funded", "Funded", 110000.0, "✅ FUNDED RAGGIUNTO!"},
        {"missing phase reads Fase 1", std::nullopt, 110000.0, "✅ FASE 1 PASSATA!"},
        {"unknown phase reads as funded", "Fase 3", 110000.0, "✅ FUNDED RAGGIUNTO!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::RecordFields record = phase1_hundred_k();
        record.fase = c.fase;
        card::PropInputs in = flat_account();
        in.balance = c.equity;
        in.pnl = 0.0;
        const auto view = view_of(record, in);
        EXPECT_EQ(view.status, (Styled{"🎯 TARGET — CHIUSO!", GOLD}));
        EXPECT_EQ(view.tgt_pct, (Styled{c.phase_text, GREEN}));
        EXPECT_EQ(view.tgt_rem.text, "");
        // A reached target replaces the row with the phase text, empties the remaining text and
        // fills the bar with palette::GREEN.
        EXPECT_EQ(view.tgt_bar, (card::BarView{1.0, std::string(palette::GREEN)}));
    }
}

TEST(CardDisplay, ZeroTargetPercentageKeepsTheTargetBarEmpty) {
    card::RecordFields record = phase1_hundred_k();
    record.target_pct = 0.0;
    card::PropInputs in = flat_account();
    in.balance = 104000.0;
    // A zero target percentage keeps the ratio at 0 and the status LIVE, even though 104,000
    // equity is 4,000 above the zero-percent target.
    const auto figures = card::prop_figures(record, in);
    EXPECT_EQ(figures.target_ratio, 0.0);
    const auto view = card::prop_view(figures, BoostSwitch::off);
    EXPECT_EQ(view.tgt_pct.text, "0.0%  fatto: $4,000");
    EXPECT_EQ(view.tgt_rem.text, "manca: $0");
    EXPECT_EQ(view.tgt_bar, (card::BarView{0.0, "#FF0000"}));
    EXPECT_EQ(view.status.text, "LIVE");
}

TEST(CardDisplay, RecordFallbacksForTheFigures) {
    // size 100000, daily 5, total 10, target 10 when the record lacks them.
    const auto figures = card::prop_figures(card::RecordFields{}, flat_account());
    EXPECT_EQ(figures.size, 100000.0);
    EXPECT_EQ(figures.daily_limit, 5000.0);
    EXPECT_EQ(figures.total_limit, 10000.0);
    EXPECT_EQ(figures.target, 10000.0);
    EXPECT_EQ(figures.phase_text, "✅ FASE 1 PASSATA!");

    card::RecordFields no_limits = phase1_hundred_k();
    no_limits.dd_giornaliero_pct = 0.0;
    no_limits.dd_totale_pct = 0.0;
    // Zero limits mean nothing can be used, so both drawdown ratios read a full 1.0.
    const auto unlimited = card::prop_figures(no_limits, flat_account());
    EXPECT_EQ(unlimited.daily_ratio, 1.0);
    EXPECT_EQ(unlimited.total_ratio, 1.0);
}

TEST(CardDisplay, SpreadLights) {
    struct Case {
        std::optional<int> spread;
        Styled expected;
    };
    // Up to 29 points is green, 30 through 60 is gold, above 60 is red, and no reading is a grey
    // dash.
    const std::vector<Case> cases = {
        {0, {"● 0", GREEN}},  {29, {"● 29", GREEN}}, {30, {"● 30", GOLD}},
        {60, {"● 60", GOLD}}, {61, {"● 61", RED}},   {std::nullopt, {"● —", GRAY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.text);
        EXPECT_EQ(card::spread_light(c.spread), c.expected);
    }
    // A hedge symbol with ten points to the prop's (gold at 3 digits against 2) shows its own
    // points, coloured as the same price on the prop symbol.
    const std::vector<Case> three_digits = {
        {299, {"● 299", GREEN}}, {300, {"● 300", GOLD}},  {600, {"● 600", GOLD}},
        {601, {"● 601", RED}},   {250, {"● 250", GREEN}},
    };
    // With a scale of 10 the thresholds become 300 and 600 of the hedge's own points, while the
    // text shows the unscaled points.
    for (const auto& c : three_digits) {
        SCOPED_TRACE(c.expected.text);
        EXPECT_EQ(card::spread_light(c.spread, 10.0), c.expected);
    }
    card::PropInputs in = flat_account();
    in.spread_prop = std::nullopt;
    in.spread_hedge = 61;
    auto view = view_of(phase1_hundred_k(), in);
    EXPECT_EQ(view.spread_prop, (Styled{"● —", GRAY}));
    EXPECT_EQ(view.spread_hedge, (Styled{"● 61", RED}));
    in.spread_hedge = 250;
    // The view passes hedge_points_per_prop_point to the hedge light, so 250 turns green where 61
    // was red unscaled.
    in.hedge_points_per_prop_point = 10.0;
    view = view_of(phase1_hundred_k(), in);
    EXPECT_EQ(view.spread_hedge, (Styled{"● 250", GREEN}));
}

TEST(CardDisplay, StampAndArchiveButton) {
    struct Case {
        card::Stamp stamp;
        card::StampView expected;
    };
    // Each stamp's text converts back to the same stamp. Stamp::none has empty text and no tone or
    // archive look.
    const std::vector<Case> cases = {
        {card::Stamp::passed, {"● PASSATA", GREEN, card::ArchiveLook::passed}},
        {card::Stamp::burnt, {"● BRUCIATA", RED, card::ArchiveLook::burnt}},
        {card::Stamp::none, {"", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(card::stamp_text(c.stamp)));
        EXPECT_EQ(card::stamp_view(c.stamp), c.expected);
        EXPECT_EQ(card::stamp_from_text(card::stamp_text(c.stamp)), c.stamp);
    }
    // Unrecognised text falls back to Stamp::none.
    EXPECT_EQ(card::stamp_from_text("something else"), card::Stamp::none);

    card::PropInputs in = flat_account();
    in.stamp = card::Stamp::burnt;
    EXPECT_EQ(view_of(phase1_hundred_k(), in).stamp.text, "● BRUCIATA");
}

TEST(CardDisplay, PropViewCarriesTheBoostLineOnlyWhileBoostIsOn) {
    EXPECT_FALSE(view_of(phase1_hundred_k(), flat_account(), BoostSwitch::off)
                     .lots.boost_lots_line.has_value());
    EXPECT_EQ(view_of(phase1_hundred_k(), flat_account(), BoostSwitch::on).lots.boost_lots_line,
              "→ PROP: 1.0  HEDGE: 2.0");
}

TEST(CardDisplay, HedgeTexts) {
    struct Case {
        const char* name;
        card::HedgeInputs in;
        card::HedgeView expected;
    };
    // The P&L line sums floating and running results: −12.5 + 100 = +87.50 (green), and 20 − 50 =
    // −30.00 (red). Hedge amounts use the euro sign.
    const std::vector<Case> cases = {
        {"floating loss, running gain",
         {1234.5, -12.5, 100.0, 3},
         {"€1,234.50", {"€-12.50", RED}, {"HEDGE P&L: +€87.50  |  OPS: 3", GREEN}}},
        {"floating gain, running loss",
         {1200.0, 20.0, -50.0, 0},
         {"€1,200.00", {"+€20.00", GREEN}, {"HEDGE P&L: €-30.00  |  OPS: 0", RED}}},
        {"all flat",
         {0.0, 0.0, 0.0, 12},
         {"€0.00", {"+€0.00", GREEN}, {"HEDGE P&L: +€0.00  |  OPS: 12", GREEN}}},
        {"thousands in the running result",
         {-2500.0, 0.0, -12345.678, 7},
         {"€-2,500.00", {"+€0.00", GREEN}, {"HEDGE P&L: €-12,345.68  |  OPS: 7", RED}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card::hedge_view(c.in), c.expected);
    }
}

TEST(CardDisplay, OfflineTexts) {
    // Only the prop side gets a warning line; the hedge side's third field is empty.
    EXPECT_EQ(card::offline_view(card::Side::prop),
              (card::OfflineView{"---", {"MT5 OFFLINE", RED}, Styled{"⚠ MT5 OFFLINE", RED}}));
    EXPECT_EQ(card::offline_view(card::Side::hedge),
              (card::OfflineView{"---", {"MT5 OFFLINE", RED}, std::nullopt}));
}

TEST(CardDisplay, FiguresErrorMessageKeepsFiftyCharacters) {
    // Messages keep at most 50 characters after the "Err: " prefix.
    const std::string ascii(60, 'x');
    EXPECT_EQ(card::figures_error_message(ascii),
              (card::CardMessage{"Err: " + std::string(50, 'x'), RED}));
    EXPECT_EQ(card::figures_error_message("short").text, "Err: short");

    // Characters, not bytes: 49 letters then an accented one, cut after it.
    const std::string accented = std::string(49, 'a') + "è" + "zzz";
    // Counting is by UTF-8 characters, so the two-byte "è" is kept whole as the 50th character.
    EXPECT_EQ(card::figures_error_message(accented).text, "Err: " + std::string(49, 'a') + "è");
}

TEST(CardDisplay, RecordTextsReadFromTheRecordTellEmptyFromMissing) {
    struct Case {
        const char* name;
        Json record;
        const char* title;
        const char* phase_text;
    };
    // record_fields tells a missing key from an empty one. A missing firm shows "---", and a
    // missing phase reads as phase 1.
    const std::vector<Case> cases = {
        {"both missing", Json::object(), "---  $100K", "✅ FASE 1 PASSATA!"},
        {"both set", Json{{"prop_firm", "FTMO"}, {"fase", "Fase 2"}}, "FTMO  $100K",
         "✅ FASE 2 PASSATA!"},
        // An empty phase is no known phase; an empty firm is shown as it is.
        {"both empty", Json{{"prop_firm", ""}, {"fase", ""}}, "  $100K", "✅ FUNDED RAGGIUNTO!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const card::RecordFields fields = card::record_fields(c.record);
        EXPECT_EQ(card::title_text(fields), c.title);
        EXPECT_EQ(card::prop_figures(fields, flat_account()).phase_text, c.phase_text);
    }
}

TEST(CardDisplay, ArchiveErrorMessageKeepsFortyCharacters) {
    struct Case {
        const char* name;
        std::string error;
        std::string text;
    };
    // With 39 one-byte letters first, the 40-character cut falls right after the first two-byte
    // "è".
    std::string accented;  // 39 letters, then two-byte characters
    for (int i = 0; i < 39; ++i) accented += 'a';
    accented += "èèè";
    // Archive errors keep at most 40 characters after the "Errore: " prefix and are always red.
    const std::vector<Case> cases = {
        {"short", "archive.json non è una lista", "Errore: archive.json non è una lista"},
        {"ascii cut at 40", std::string(45, 'x'), "Errore: " + std::string(40, 'x')},
        {"a two-byte character is kept whole", accented, "Errore: " + std::string(39, 'a') + "è"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card::archive_error_message(c.error), (card::CardMessage{c.text, RED}));
    }
}

// Under the operator's decimal-comma locale the card still reads "$100,000.00" and lots "0.26",
// never "$100,000,,00" or a lot cut to 0 by a comma.
TEST(CardDisplay, FiguresUnderTheDecimalCommaLocale) {
    // The ASSERT stops the test if the decimal-comma locale cannot be switched on, since later
    // checks would prove nothing.
    test::DecimalCommaLocale italian;
    ASSERT_TRUE(italian.active());
    card::PropInputs in = flat_account();
    in.balance = 100000.0;
    in.pnl = -12.5;
    in.pnl_day = -1234.5;
    in.lotto_prop = 0.26;
    in.lotto_hedge = 1.5;
    const card::PropView v = view_of(phase1_hundred_k(), in, BoostSwitch::on);
    EXPECT_EQ(v.balance, "$100,000.00");
    EXPECT_EQ(v.pnl.text, "$-12.50");
    // A day result of −1,234.5 leaves 3,765.5, which rounds half to even to 3,766; the loss of
    // 1,234.5 shows 1,234.
    EXPECT_EQ(v.dd_day_pct.text, "5.0%  rimane: $3,766");
    EXPECT_EQ(v.dd_day_rem.text, "perdita: $1,234");
    EXPECT_EQ(v.tgt_pct.text, "10.0%  fatto: $0");
    EXPECT_EQ(v.lots.lots_line, "Lotto PROP: 0.26  |  HEDGE: 1.5");
    // Boost doubles 0.26 and 1.5 to 0.52 and 3.0, still written with a point.
    EXPECT_EQ(v.lots.boost_lots_line, std::optional<std::string>("→ PROP: 0.52  HEDGE: 3.0"));
    const card::HedgeView h = card::hedge_view({2500.5, 0.0, 1234.567, 3});
    EXPECT_EQ(h.balance, "€2,500.50");
    EXPECT_EQ(h.pnl.text, "+€0.00");
    EXPECT_EQ(h.netto.text, "HEDGE P&L: +€1,234.57  |  OPS: 3");
}

// The heartbeat reports a message's tone by these five names; the pale tones of the order
// confirmation never reach the message line.
TEST(CardDisplay, HeartbeatNamesOfTheTones) {
    // The tone names here are exactly the ones the heartbeat reports; grey is written "gray".
    const std::vector<std::pair<card::Tone, std::string_view>> cases = {
        {card::Tone::green, "green"}, {card::Tone::red, "red"},     {card::Tone::gold, "gold"},
        {card::Tone::grey, "gray"},   {card::Tone::white, "white"},
    };
    for (const auto& [tone, name] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(card::tone_name(tone), name);
    }
}

// Positions in Italian, singular and plural, never "posizione/i aperta/e".
TEST(OperatorTexts, PositionsAndTheDeleteQuestion) {
    // Zero positions gets its own wording, one is singular, and more than one is plural.
    EXPECT_EQ(card::open_positions_text(0), "nessuna posizione aperta");
    EXPECT_EQ(card::open_positions_text(1), "1 posizione aperta");
    EXPECT_EQ(card::open_positions_text(4), "4 posizioni aperte");

    // A non-empty title is named in the question. With open positions, a paragraph warning that
    // nothing watches them any longer comes before the PANIC ALL line.
    EXPECT_EQ(card::delete_card_question("FTMO  $100K", 0),
              "Eliminare la scheda FTMO  $100K?\n\nPANIC ALL non chiuderà più i conti di questa "
              "scheda.");
    EXPECT_EQ(card::delete_card_question("", 1),
              "Eliminare questa scheda?\n\nLa scheda ha 1 posizione aperta sui suoi conti. "
              "Eliminata la scheda, nessuno le sorveglia più: nessuna chiusura del compagno, "
              "nessun watchdog, nessun DD STOP. Chiudile prima, oppure elimina sapendolo.\n\n"
              "PANIC ALL non chiuderà più i conti di questa scheda.");
}

// A firm the rules table does not hold is measured on generic rules, and the card says so; the
// days counter and the target row say what they count.
TEST(CardDisplay, TipsSayWhatIsCountedAndAnUnknownFirm) {
    card::PropInputs in = flat_account();
    auto view = view_of(phase1_hundred_k(), in);
    // The target tip gives the target balance and the missing amount in cents, measured from
    // equity.
    EXPECT_EQ(view.tgt_tip,
              "Target: saldo prop $110,000.00 (10.0% della size); manca $10,000.00 dall'equity");
    // A known firm adds no ℹ notice to the days tip.
    EXPECT_EQ(view.days_tip.find("ℹ"), std::string::npos);
    in.unknown_firm = "Prop Sconosciuta";
    view = view_of(phase1_hundred_k(), in);
    // Once unknown_firm is set, each of these four tips names the firm as missing from the rules
    // table.
    for (const std::string* tip :
         {&view.days_tip, &view.tgt_tip, &view.dd_day_tip, &view.dd_tot_tip})
        EXPECT_NE(tip->find("«Prop Sconosciuta» non è nella tabella delle prop"), std::string::npos)
            << *tip;
}
