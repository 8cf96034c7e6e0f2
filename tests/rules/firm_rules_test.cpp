/*
 * Tests evaluate under the legacy phase rules, the phase read from record text, and the parsers
 * and writers for rule names, zones and reset times. The legacy checks rebuild the card's
 * arithmetic in card_figures. They then compare every figure with exact floating-point equality
 * over a grid of sizes, percentages and balance moves, and at the pass and burn thresholds. An
 * AccountHistory is filled field by field and passed with a PhaseRules to evaluate. The resulting
 * Evaluation has daily, total, target, days and consistency parts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/numfmt.h"
#include "rules/firm_rules.h"
#include "support/utc_time.h"

using namespace korvel::rules;

namespace {

using korvel::test::utc;

// The card's figures as it has always computed them (display and stamp), written out here so the
// legacy kind can be held to them bit for bit.
struct CardFigures {
    // Money amounts are in the account's currency; the three flags are the card's limit, pass and
    // burn states.
    double daily_left, total_used, total_left, target, gain, missing;
    bool daily_limit_reached, passed, burnt;
};

// pnl is the floating profit, equity minus balance, and pnl_day is the day's result.
CardFigures card_figures(double size, double daily_pct, double total_pct, double target_pct,
                         double balance, double pnl, double pnl_day) {
    CardFigures f{};
    const double equity = balance + pnl;
    const double daily_limit = size * daily_pct / 100.0;
    const double day_use = -pnl_day;
    // Only a loss uses up the daily limit. daily_left is not clamped, so with size 100000 at 5 %
    // (limit 5000) and pnl_day -6000 it is -1000, and the limit counts as reached.
    f.daily_left = daily_limit - std::max(day_use, 0.0);
    f.daily_limit_reached = std::max(day_use, 0.0) >= daily_limit;
    const double total_limit = size * total_pct / 100.0;
    // Measured from the size down to equity and clamped at zero, so an account in profit has used
    // none of its total limit.
    f.total_used = std::max(size - equity, 0.0);
    f.total_left = std::max(total_limit - f.total_used, 0.0);
    f.target = size * target_pct / 100.0;
    f.gain = std::max(equity - size, 0.0);
    // From the equity to the target balance: below the size the loss is still to win back.
    f.missing = std::max(korvel::num::round_to(size * (1 + target_pct / 100) - equity, 2), 0.0);
    // Both stamps use balance, not equity. size > 0 stops a size-0 account from passing, since any
    // non-negative balance would otherwise meet its target. A balance of 0 or below is never
    // burnt. At size 100000 with 10 % total, burnt means 0 < balance ≤ 90000.
    f.passed = size > 0 && balance >= size * (1 + target_pct / 100);
    f.burnt = size > 0 && 0 < balance && balance <= size * (1 - total_pct / 100);
    return f;
}

}  // namespace

TEST(FirmRules, LegacyKindIsTheCardsFormulas) {
    const std::vector<double> sizes = {100000.0, 25000.0, 6000.0, 0.0, 123456.78};
    const std::vector<double> pcts = {0.0, 3.0, 4.5, 5.0, 10.0, 9.0, 0.1};
    const std::vector<double> moves = {-12000.5, -5000.0, -4600.0, -0.01,   0.0,
                                       0.005,    120.0,   9999.99, 10000.0, 10000.5};
    // Size 0 and percentage 0 test the zero guards and zero limits. Moves that straddle ±10000
    // fall on both sides of the thresholds at 10 % for size 100000.
    for (const double size : sizes)
        for (const double pct : pcts)
            for (const double closed : moves)
                for (const double floating : {-3000.0, 0.0, 250.25}) {
                    // The total limit is twice the daily one and the target one point above it, so
                    // the three percentages always differ.
                    const double daily_pct = pct, total_pct = pct * 2, target_pct = pct + 1;
                    const double balance = size + closed;
                    const double pnl_day = closed / 3 + floating;
                    AccountHistory a;
                    a.initial = size;
                    a.now = utc(2025, 6, 10, 12);
                    a.balance = balance;
                    a.equity = balance + floating;
                    a.day_result = pnl_day;
                    // A third of the closed move falls in the current day, so the day's result is
                    // that third plus the floating profit, as pnl_day is built.
                    a.day_start_balance = balance - closed / 3;
                    a.days_seen_open = 3;
                    const Evaluation e =
                        evaluate(legacy_phase_rules(daily_pct, total_pct, target_pct), a);
                    const CardFigures c = card_figures(size, daily_pct, total_pct, target_pct,
                                                       balance, floating, pnl_day);
                    SCOPED_TRACE(std::to_string(size) + " " + std::to_string(pct) + " " +
                                 std::to_string(closed) + " " + std::to_string(floating));
                    // ASSERT_EQ on doubles is bit-for-bit equality, so evaluate must reach the
                    // same values as the card's expressions, not merely close ones.
                    ASSERT_TRUE(e.daily);
                    ASSERT_EQ(e.daily->left, c.daily_left);
                    ASSERT_EQ(e.daily->reached, c.daily_limit_reached);
                    ASSERT_EQ(e.total.used, c.total_used);
                    ASSERT_EQ(e.total.left, c.total_left);
                    ASSERT_EQ(e.total.burnt, c.burnt);
                    ASSERT_EQ(e.target.amount, c.target);
                    ASSERT_EQ(e.target.gain, c.gain);
                    ASSERT_EQ(e.target.missing, c.missing);
                    ASSERT_EQ(e.target.reached, c.passed);
                    ASSERT_EQ(e.passed, c.passed);
                    ASSERT_TRUE(e.days);
                    // Three days seen open leave none missing under the legacy rules, and those
                    // rules produce no consistency figures.
                    ASSERT_EQ(e.days->counted, 3);
                    ASSERT_EQ(e.days->missing, 0);
                    ASSERT_FALSE(e.consistency);
                }
}

// The stamp's thresholds at their exact edges, with figures whose threshold is not the size plus or
// minus the amount to the last bit (123456.78 at 8 %, 15000 at 7 %).
TEST(FirmRules, LegacyStampEdges) {
    struct Case {
        double size, pct;
    };
    for (const Case c :
         {Case{100000, 10}, Case{123456.78, 8}, Case{15000, 7}, Case{123456.78, 6}}) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.pct));
        // The daily limit is 5 %, and both the total limit and the target use the case's
        // percentage.
        const PhaseRules rules = legacy_phase_rules(5, c.pct, c.pct);
        const double target_balance = c.size * (1 + c.pct / 100);
        const double burn_balance = c.size * (1 - c.pct / 100);
        struct Edge {
            double balance;
            bool passed, burnt;
        };
        // nextafter toward 0 is the largest double below the target balance, which must not pass.
        // nextafter toward 1e9 is the smallest double above the burn balance, which must not burn.
        // So each comparison is exactly ≥ or ≤ against the same expression the card uses.
        for (const Edge edge : {Edge{target_balance, true, false},
                                Edge{std::nextafter(target_balance, 0.0), false, false},
                                Edge{burn_balance, false, true},
                                Edge{std::nextafter(burn_balance, 1e9), false, false}}) {
            // Only the fields the stamps read are set; the rest keep their defaults.
            AccountHistory a;
            a.initial = c.size;
            a.balance = edge.balance;
            a.equity = edge.balance;
            a.day_result = 0.0;
            const Evaluation e = evaluate(rules, a);
            EXPECT_EQ(e.target.reached, edge.passed);
            EXPECT_EQ(e.passed, edge.passed);
            EXPECT_EQ(e.total.burnt, edge.burnt);
        }
    }
}

TEST(FirmRules, PhaseOfTheRecord) {
    // A record with no phase text is phase 1, and the lower-case "fase 2" falls to funded like
    // "Funded".
    EXPECT_EQ(phase_of(std::nullopt), Phase::fase1);
    EXPECT_EQ(phase_of("Fase 1"), Phase::fase1);
    EXPECT_EQ(phase_of("Fase 2"), Phase::fase2);
    EXPECT_EQ(phase_of("Funded"), Phase::funded);
    EXPECT_EQ(phase_of("fase 2"), Phase::funded);  // as the card's phase text reads it
    // A FirmRules holds one PhaseRules per phase in the order fase1, fase2, funded. of() picks by
    // phase, so fase2 gives the daily 4 % of the second entry and funded gives the target 9 of the
    // third.
    const FirmRules r{legacy_phase_rules(1, 2, 3), legacy_phase_rules(4, 5, 6),
                      legacy_phase_rules(7, 8, 9)};
    EXPECT_EQ(r.of(Phase::fase2).daily.pct, 4);
    EXPECT_EQ(r.of(Phase::funded).target_pct, 9);
}

TEST(FirmRules, NamesReadBack) {
    // Each name written by name_of must read back to the same value. Parsing is case-sensitive
    // ("Initial" is rejected) and empty text is rejected.
    for (const auto v :
         {DailyBase::initial, DailyBase::day_start_balance, DailyBase::day_start_high})
        EXPECT_EQ(daily_base_named(name_of(v)), v);
    for (const auto v : {DailyAmountOf::initial, DailyAmountOf::base})
        EXPECT_EQ(daily_amount_of_named(name_of(v)), v);
    for (const auto v : {MaxLossKind::static_initial, MaxLossKind::trailing_end_of_day_balance,
                         MaxLossKind::trailing_high})
        EXPECT_EQ(max_loss_kind_named(name_of(v)), v);
    for (const auto v : {DayCount::position_seen, DayCount::trade_opened, DayCount::profit_day})
        EXPECT_EQ(day_count_named(name_of(v)), v);
    EXPECT_FALSE(daily_base_named("Initial"));
    EXPECT_FALSE(max_loss_kind_named(""));
}

TEST(FirmRules, ZoneAndTimeTexts) {
    struct Case {
        const char* text;
        std::optional<Zone> zone;
        const char* written;
    };
    // Accepted forms are "UTC", "UTC±H", "UTC±HH:MM" and "UTC±HHMM" up to +14:00, plus the region
    // names and "broker". zone_text writes fixed offsets as UTC±HH:MM, and a zero offset as plain
    // "UTC". The written text is only checked for accepted zones.
    const std::vector<Case> cases = {
        {"UTC", Zone{ZoneKind::fixed, 0}, "UTC"},
        {"UTC+3", Zone{ZoneKind::fixed, 180}, "UTC+03:00"},
        {"UTC+03:00", Zone{ZoneKind::fixed, 180}, "UTC+03:00"},
        {"UTC-0530", Zone{ZoneKind::fixed, -330}, "UTC-05:30"},
        {"UTC+14:00", Zone{ZoneKind::fixed, 840}, "UTC+14:00"},
        {"Europe/Prague", Zone{ZoneKind::prague, 0}, "Europe/Prague"},
        {"America/New_York", Zone{ZoneKind::new_york, 0}, "America/New_York"},
        {"broker", Zone{ZoneKind::broker, 0}, "broker"},
        {"UTC+14:01", std::nullopt, ""},
        {"UTC+3:0", std::nullopt, ""},
        {"UTC3", std::nullopt, ""},
        {"CET", std::nullopt, ""},
        {"utc", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zone_named(c.text), c.zone);
        if (c.zone) {
            EXPECT_EQ(zone_text(*c.zone), c.written);
        }
    }
    // Reset times must be exactly two-digit HH:MM from 00:00 to 23:59. reset_time_text zero-pads,
    // so 5 minutes becomes "00:05".
    EXPECT_EQ(reset_time_named("22:00"), 22 * 60);
    EXPECT_EQ(reset_time_named("00:00"), 0);
    EXPECT_EQ(reset_time_named("23:59"), 23 * 60 + 59);
    EXPECT_FALSE(reset_time_named("24:00"));
    EXPECT_FALSE(reset_time_named("7:00"));
    EXPECT_FALSE(reset_time_named("07:60"));
    EXPECT_EQ(reset_time_text(17 * 60), "17:00");
    EXPECT_EQ(reset_time_text(5), "00:05");
}
