/*
 * Tests the num helpers. shortest prints the round-trip text of a double, keeping ".0" on whole
 * values and using exponent form below 1e-4 or from 1e16 up. round_to rounds halves to even on the
 * stored binary value. fixed, grouped, money and signed_money format with a point and comma
 * grouping. parse_double accepts only a whole number with surrounding spaces. A final group shows
 * all of these ignore a decimal-comma locale.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/numfmt.h"
#include "support/decimal_comma_locale.h"

using namespace korvel;

// 1e15 still prints written out with ".0", while 1e16 uses "1e+16". 0.1 + 0.2 needs 17 digits to
// read back exactly. Negative zero keeps its minus sign.
TEST(NumFmt, ShortestMatchesRoundTripRules) {
    struct Case {
        double x;
        const char* text;
    };
    const std::vector<Case> cases = {
        {123.4, "123.4"},
        {100.0, "100.0"},
        {0.01, "0.01"},
        {1.98, "1.98"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-12.5, "-12.5"},
        {1.5e-07, "1.5e-07"},
        {2020.0, "2020.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(num::shortest(c.x), c.text);
    }
}

// Rounding works on the stored value, not the written one. 2.675 and 1.005 are stored just below
// the half, so they go down to 2.67 and 1.0. 0.125 and 0.375 are exact halves, so they go to the
// even digit: 0.12 and 0.38.
TEST(NumFmt, RoundsHalvesToEvenOnTheExactValue) {
    struct Case {
        double x;
        int nd;
        double expected;
    };
    const std::vector<Case> cases = {
        {0.125, 2, 0.12}, {0.375, 2, 0.38},   {2.675, 2, 2.67},
        {1.005, 2, 1.0},  {0.5, 0, 0.0},      {1.5, 0, 2.0},
        {2.5, 0, 2.0},    {-0.125, 2, -0.12}, {1234.5678, 2, 1234.57},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x));
        EXPECT_EQ(num::round_to(c.x, c.nd), c.expected);
    }
}

// 999.999 rounds up into a new group, giving "1,000.00". money puts the currency sign before any
// minus, as in "$-12.50".
TEST(NumFmt, GroupedAndMoneyTexts) {
    EXPECT_EQ(num::grouped(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(num::grouped(-1234.5, 2), "-1,234.50");
    EXPECT_EQ(num::grouped(999.999, 2), "1,000.00");
    EXPECT_EQ(num::grouped(0.0, 2), "0.00");
    EXPECT_EQ(num::money(-12.5, "$"), "$-12.50");
    EXPECT_EQ(num::money(100000.0, "€"), "€100,000.00");
    EXPECT_EQ(num::fixed(1.0, 4), "1.0000");
}

// Surrounding spaces are allowed, but trailing text or an empty string makes the parse fail.
TEST(NumFmt, ParseDouble) {
    double v = 0;
    EXPECT_TRUE(num::parse_double(" 1.5 ", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_TRUE(num::parse_double("100000", v));
    EXPECT_FALSE(num::parse_double("1.5x", v));
    EXPECT_FALSE(num::parse_double("", v));
}

// The plus appears when the amount does not compare below zero. So -0.004 prints "$-0.00" with no
// plus, while -0.0 equals zero, gets the plus and still prints its minus.
TEST(NumFmt, SignedMoneyPutsPlusOnlyOnNonNegativeAmounts) {
    struct Case {
        double amount;
        const char* sign;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0.0, "$", "+$0.00"},          {-12.5, "$", "$-12.50"},
        {1234.567, "€", "+€1,234.57"}, {-1234567.891, "€", "€-1,234,567.89"},
        {-0.004, "$", "$-0.00"},  // below zero, rounds to a signed zero
        {-0.0, "$", "+$-0.00"},   // compares equal to zero yet prints its minus
        {0.005, "$", "+$0.01"},   // 0.005 is really 0.005000000000000000104…
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(num::signed_money(c.amount, c.sign), c.text);
    }
}

// The operator's Italian locale writes "0,26" through printf and reads "0,26" through strtod;
// every helper must ignore it.
TEST(NumFmtUnderDecimalCommaLocale, TextsAndReadingsIgnoreTheLocale) {
    // Only the first three characters of fixed(-1e300, 1) are compared, since the full text has
    // over 300 digits.
    test::DecimalCommaLocale italian;
    ASSERT_TRUE(italian.active());
    struct Case {
        std::string got;
        const char* want;
    };
    const std::vector<Case> cases = {
        {num::fixed(0.26, 2), "0.26"},
        {num::fixed(1.5, 1), "1.5"},
        {num::fixed(2.675, 2), "2.67"},
        {num::fixed(0.125, 2), "0.12"},
        {num::fixed(2.5, 0), "2"},
        {num::fixed(-1e300, 1).substr(0, 3), "-10"},
        {num::grouped(100000.0, 2), "100,000.00"},
        {num::grouped(-1234567.891, 2), "-1,234,567.89"},
        {num::money(100000.0, "$"), "$100,000.00"},
        {num::signed_money(0.0, "€"), "+€0.00"},
        {num::signed_money(-12.5, "$"), "$-12.50"},
        {num::shortest(0.26), "0.26"},
        {num::shortest(1.0), "1.0"},
        {num::shortest(1e-05), "1e-05"},
        {num::shortest(1.5e+300), "1.5e+300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(num::round_to(0.26, 2), 0.26);
    EXPECT_EQ(num::round_to(1.005, 2), 1.0);
    double v = 0;
    EXPECT_TRUE(num::parse_double("0.26", v));
    EXPECT_EQ(v, 0.26);
    // A comma is rejected even under the decimal-comma locale, so readings do not depend on the
    // operator's settings.
    EXPECT_FALSE(num::parse_double("0,26", v));
}

// fixed writes every integer digit, never an exponent, so the largest double gives 309 digits. A
// negative digit count gives the same text as zero digits.
TEST(NumFmt, FixedKeepsEveryDigitOfLargeValues) {
    EXPECT_EQ(num::fixed(1e22, 2), "10000000000000000000000.00");
    EXPECT_EQ(num::fixed(-0.004, 2), "-0.00");
    EXPECT_EQ(num::fixed(0.5, 0), "0");
    EXPECT_EQ(num::fixed(1.0, 0), "1");
    EXPECT_EQ(num::fixed(1.0, -3), "1");
    EXPECT_EQ(num::fixed(1.7976931348623157e308, 0).size(), 309u);
}
