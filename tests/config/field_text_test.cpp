// Field texts and numbers read from fields: the point is the decimal separator everywhere.
#include <gtest/gtest.h>

#include "config/field_text.h"

namespace korvel::config {
namespace {

TEST(FieldText, RecordValuesAsFieldsShowThem) {
    struct Case {
        Json value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {2000, "2000"},
        {4.6, "4.6"},
        {100000.0, "100000.0"},
        {-12.5, "-12.5"},
        {0, "0"},
        {"1:4", "1:4"},
        {nullptr, std::nullopt},
        {Json::array(), std::nullopt},
        {true, std::nullopt},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(field_text(c.value), c.text);
    }
}

TEST(FieldText, DecimalsUseThePointAndRefuseEverythingElse) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"4.6", 4.6},
        {" 1200 ", 1200.0},
        {"+5", 5.0},
        {"-0.5", -0.5},
        {"1e3", 1000.0},
        {"4,6", std::nullopt},
        {"1,200", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_decimal(c.text), c.value);
    }
}

TEST(FieldText, ADecimalCommaReadsAsThePointUnlessItMaySeparateThousands) {
    struct Case {
        const char* typed;
        const char* read;
        bool ambiguous;
    };
    const Case cases[] = {
        {"4,5", "4.5", false},       {"480,25", "480.25", false}, {"0,0001", "0.0001", false},
        {"1,000", "1,000", true},    {"25,000", "25,000", true},  {"1,00", "1.00", false},
        {"1,0000", "1.0000", false}, {"4.5", "4.5", false},       {"1.000,5", "1.000,5", false},
        {"4,5,0", "4,5,0", false},   {"abc", "abc", false},       {",5", ".5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(decimal_comma_as_point(c.typed), c.read);
        EXPECT_EQ(ambiguous_comma(c.typed), c.ambiguous);
    }
}

TEST(FieldText, WholeNumbersAndIntegerParts) {
    struct Case {
        const char* text;
        std::optional<long long> whole;
        std::optional<long long> integer;
    };
    const Case cases[] = {
        {"2000", 2000, 2000},
        {" 2000.0 ", 2000, 2000},
        {"2000.5", std::nullopt, 2000},
        {"-2.7", std::nullopt, -2},
        {"4.5", std::nullopt, 4},
        {"0", 0, 0},
        {"abc", std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_whole(c.text), c.whole);
        EXPECT_EQ(integer_part(std::string_view(c.text)), c.integer);
    }
}

TEST(FieldText, RatioMirror) {
    struct Case {
        const char* ratio;
        std::optional<std::string> mirror;
    };
    const Case cases[] = {
        {"1:4", "4:1"},        {"1:1.5", "1.5:1"},      {"3:1", "1:3"},
        {"14", std::nullopt},  {"", std::nullopt},      {":4", std::nullopt},
        {"1:", std::nullopt},  {"1:2:3", std::nullopt}, {"a:b", std::nullopt},
        {"0:4", std::nullopt}, {"1:-4", std::nullopt},  {"1,5:1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(mirror_ratio(c.ratio), c.mirror);
    }
}

TEST(FieldText, FirstCharactersCountCharactersNotBytes) {
    EXPECT_EQ(first_chars("€€€abc", 4), "€€€a");
    EXPECT_EQ(first_chars("abc", 40), "abc");
    EXPECT_EQ(trim(" \t x y \n"), "x y");
}

}  // namespace
}  // namespace korvel::config
