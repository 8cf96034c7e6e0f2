// What the card shows when it measures from the firm's rules: the rooms to the firm's floors, the
// floors on hover, the phase's target, the firm's day count, what is still missing to pass, the
// stop above the firm's limit; and a firm of the older kind shown exactly as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "card/display.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "support/decimal_comma_locale.h"

using namespace korvel;
using card::Stamp;
using rules::DayCount;
using rules::Deal;
using rules::MaxLossKind;
using rules::PhaseRules;
using rules::UnixSeconds;

namespace {

UnixSeconds utc(int y, int mo, int d, int h = 0, int mi = 0) {
    return rules::days_from_civil(y, mo, d) * rules::SECONDS_PER_DAY + h * 3600 + mi * 60;
}

const rules::DayReset PRAGUE_MIDNIGHT{0, rules::Zone{rules::ZoneKind::prague, 0}};
const rules::DayReset BROKER_MIDNIGHT{0, rules::Zone{rules::ZoneKind::broker, 0}};

// Monday 2025-03-10 12:00 UTC.
const UnixSeconds NOW = utc(2025, 3, 10, 12);

card::RecordFields record(const char* fase = "Fase 1") {
    card::RecordFields r;
    r.prop_firm = "Firm";
    r.size = 100000.0;
    r.dd_giornaliero_pct = 5.0;
    r.dd_totale_pct = 10.0;
    r.target_pct = 10.0;
    r.fase = fase;
    return r;
}

card::PropInputs account(double balance, double pnl, std::optional<std::vector<Deal>> deals) {
    card::PropInputs in;
    in.balance = balance;
    in.pnl = pnl;
    in.now = NOW;
    in.deals = std::move(deals);
    in.broker_offset_minutes = 120;
    in.stop_pct = 2.0;
    return in;
}

// One step: 3 % daily from the day's starting balance at midnight in Prague, 10 % trailing the
// highest end-of-day balance, 10 % target, best day at most 50 % of the total.
PhaseRules one_step() {
    PhaseRules r;
    r.daily = {3.0, rules::DailyBase::day_start_balance, rules::DailyAmountOf::initial,
               PRAGUE_MIDNIGHT};
    r.max_loss = {10.0, MaxLossKind::trailing_end_of_day_balance, false};
    r.target_pct = 10.0;
    r.best_day_pct = 50.0;
    return r;
}

// Two steps: 5 % daily at midnight in Prague, 10 % static, 4 days with a trade opened.
PhaseRules two_step(std::optional<double> target = 10.0) {
    PhaseRules r;
    r.daily = {5.0, rules::DailyBase::day_start_balance, rules::DailyAmountOf::initial,
               PRAGUE_MIDNIGHT};
    r.max_loss = {10.0, MaxLossKind::static_initial, false};
    r.target_pct = target;
    r.days = {4, DayCount::trade_opened, 0.0};
    return r;
}

Deal closes(UnixSeconds t, double profit) {
    return Deal{t, profit, false};
}
Deal opens(UnixSeconds t) {
    return Deal{t, 0.0, true};
}

}  // namespace

// The issue's own account: a high of 106,000 at a day's end, 97,000 now. The static reading
// left 7,000; the firm's floor is 96,000 and 1,000 is left. At the floor and a cent either side.
TEST(FirmFigures, TrailingHighRoomAndFloorAtTheEdges) {
    test::DecimalCommaLocale locale;
    struct Case {
        const char* name;
        double balance;
        double total_left;
        const char* dd_tot_pct;
        Stamp stamp;
    };
    const Case cases[] = {
        {"a thousand above the floor", 97000.0, 1000.0, "10.0%  rimane: $1,000", Stamp::none},
        {"a cent above the floor", 96000.01, 0.01, "10.0%  rimane: $0", Stamp::none},
        {"at the floor", 96000.0, 0.0, "10.0%  rimane: $0", Stamp::burnt},
        {"a cent below the floor", 95999.99, 0.0, "10.0%  rimane: $0", Stamp::burnt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Deal> deals = {opens(utc(2025, 3, 5, 9)),
                                         closes(utc(2025, 3, 5, 10), 6000.0),
                                         closes(utc(2025, 3, 10, 9), c.balance - 106000.0)};
        card::PropInputs in = account(c.balance, 0.0, deals);
        in.rules = one_step();
        const auto e = card::evaluate_prop(record(), in);
        const auto f = card::prop_figures(record(), in, e);
        EXPECT_NEAR(f.total_left, c.total_left, 1e-6);
        EXPECT_EQ(f.total_floor, 96000.0);
        EXPECT_EQ(f.high_water_mark, 106000.0);
        EXPECT_EQ(card::rules_stamp(e), c.stamp);
        const auto v = card::prop_view(f, card::BoostSwitch::off);
        EXPECT_EQ(v.dd_tot_pct.text, c.dd_tot_pct);
        EXPECT_EQ(v.dd_tot_tip,
                  "Soglia totale della firm: equity $96,000.00 (segue il massimo $106,000.00)");
    }
}

TEST(FirmFigures, TrailingFloorLockedAtTheInitialBalance) {
    PhaseRules r = one_step();
    r.max_loss = {10.0, MaxLossKind::trailing_high, true};
    r.best_day_pct.reset();
    struct Case {
        const char* name;
        double high;
        double floor;
        bool locked;
    };
    const Case cases[] = {
        {"below the lock", 109999.99, 99999.99, false},
        {"reaches the lock", 110000.0, 100000.0, true},
        {"beyond the lock", 115000.0, 100000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::PropInputs in = account(101000.0, 0.0, std::vector<Deal>{});
        in.rules = r;
        in.high_water_mark = c.high;
        const auto f = card::prop_figures(record(), in);
        EXPECT_NEAR(f.total_floor, c.floor, 1e-6);
        EXPECT_EQ(f.total_locked, c.locked);
        const auto v = card::prop_view(f, card::BoostSwitch::off);
        if (c.locked)
            EXPECT_EQ(v.dd_tot_tip,
                      "Soglia totale della firm: equity $100,000.00 (bloccata al saldo iniziale)");
    }
}

// The daily room from the firm's own day (midnight in Prague, 23:00 UTC in winter): a loss
// closed before 23:00 UTC yesterday belongs to yesterday, one after it to today.
TEST(FirmFigures, DailyRoomFromTheFirmsDay) {
    test::DecimalCommaLocale locale;
    struct Case {
        const char* name;
        UnixSeconds loss_time;
        double daily_left;
        const char* rem;
    };
    const Case cases[] = {
        {"loss a second before the reset", utc(2025, 3, 9, 22, 59) + 59, 5000.0, "guadagno: $0"},
        {"loss at the reset", utc(2025, 3, 9, 23), 3000.0, "perdita: $2,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::PropInputs in = account(98000.0, 0.0, std::vector<Deal>{closes(c.loss_time, -2000)});
        in.rules = two_step();
        // The card's own 22:00 UTC day result does not measure this firm's day.
        in.pnl_day = -2000.0;
        const auto f = card::prop_figures(record(), in);
        ASSERT_TRUE(f.daily_known);
        EXPECT_EQ(f.daily_left, c.daily_left);
        const auto v = card::prop_view(f, card::BoostSwitch::off);
        EXPECT_EQ(v.dd_day_rem.text, c.rem);
    }
}

TEST(FirmFigures, WithoutTheDealsWhatOnlyTheyTellIsUnknown) {
    test::DecimalCommaLocale locale;
    card::PropInputs in = account(111000.0, 0.0, std::nullopt);
    in.rules = two_step();
    const auto e = card::evaluate_prop(record(), in);
    EXPECT_FALSE(e.daily.has_value());
    EXPECT_FALSE(e.days.has_value());
    EXPECT_FALSE(e.passed);
    const auto f = card::prop_figures(record(), in, e);
    EXPECT_FALSE(f.daily_known);
    EXPECT_TRUE(std::isnan(f.daily_left));
    const auto v = card::prop_view(f, card::BoostSwitch::off);
    EXPECT_EQ(v.dd_day_pct.text, "5.0%  rimane: ?");
    EXPECT_EQ(v.dd_day_bar.fill_colour, std::string(palette::GRAY));
    EXPECT_EQ(v.trading_days, "📅 ?/4 gg");
    EXPECT_EQ(v.tgt_pct.text, "TARGET ✓ — giorni non noti");
    // A broker-time day without the server's clock is unknown too, deals or not.
    in.rules->daily.reset = BROKER_MIDNIGHT;
    in.deals = std::vector<Deal>{};
    in.broker_offset_minutes.reset();
    EXPECT_FALSE(card::prop_figures(record(), in).daily_known);
}

// The PASSATA stamp and the phase text need the target and the firm's other conditions; until
// then the target row says what is missing.
TEST(FirmFigures, PassedOnlyWithTheTargetAndTheMinimumDays) {
    test::DecimalCommaLocale locale;
    struct Case {
        const char* name;
        double balance;
        int days_traded;
        Stamp stamp;
        const char* days;
        const char* tgt_pct;
    };
    const Case cases[] = {
        {"target, two days short", 110000.01, 2, Stamp::none, "📅 2/4 gg",
         "TARGET ✓ — mancano 2 giorni"},
        {"target, one day short", 110000.01, 3, Stamp::none, "📅 3/4 gg",
         "TARGET ✓ — manca 1 giorno"},
        {"target and the days", 110000.01, 4, Stamp::passed, "📅 4/4 gg", "✅ FASE 1 PASSATA!"},
        {"the days, a cent short of the target", 109999.99, 4, Stamp::none, "📅 4/4 gg",
         "10.0%  fatto: $10,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Deal> deals;
        for (int d = 0; d < c.days_traded; ++d) deals.push_back(opens(utc(2025, 3, 3 + d, 10)));
        deals.push_back(closes(utc(2025, 3, 7, 10), c.balance - 100000.0));
        card::PropInputs in = account(c.balance, 0.0, deals);
        in.rules = two_step();
        const auto e = card::evaluate_prop(record(), in);
        EXPECT_EQ(card::rules_stamp(e), c.stamp);
        in.stamp = card::rules_stamp(e);
        const auto v = card::prop_view(card::prop_figures(record(), in, e), card::BoostSwitch::off);
        EXPECT_EQ(v.trading_days, c.days);
        EXPECT_EQ(v.tgt_pct.text, c.tgt_pct);
        // Nothing is closed while days are missing: the status never says "CHIUSO" then.
        if (c.stamp == Stamp::none && c.balance >= 110000.0)
            EXPECT_EQ(v.status.text, "🎯 TARGET RAGGIUNTO");
        EXPECT_EQ(v.status.text.find("CHIUSO"), std::string::npos);
    }
}

TEST(FirmFigures, BestDayKeepsThePhaseOpen) {
    test::DecimalCommaLocale locale;
    // 6,000 on one day and 5,000 on another: 11,000 in all, the best day 54.5 % of it; 12,000
    // in all would meet 50 %.
    const std::vector<Deal> deals = {closes(utc(2025, 3, 4, 10), 6000.0),
                                     closes(utc(2025, 3, 6, 10), 5000.0)};
    card::PropInputs in = account(111000.0, 0.0, deals);
    in.rules = one_step();
    const auto e = card::evaluate_prop(record(), in);
    EXPECT_EQ(card::rules_stamp(e), Stamp::none);
    const auto v = card::prop_view(card::prop_figures(record(), in, e), card::BoostSwitch::off);
    EXPECT_EQ(v.tgt_pct.text, "TARGET ✓ — miglior giorno oltre 50.0%: servono +$1,000");
}

TEST(FirmFigures, ThePhasesTargetAndNoneWhenFunded) {
    test::DecimalCommaLocale locale;
    struct Case {
        const char* fase;
        std::optional<double> target;
        double balance;
        const char* tgt_pct;
        Stamp stamp;
    };
    const Case cases[] = {
        {"Fase 2", 5.0, 104999.99, "5.0%  fatto: $5,000", Stamp::none},
        {"Fase 2", 5.0, 105000.0, "✅ FASE 2 PASSATA!", Stamp::passed},
        {"Funded", std::nullopt, 130000.0, "nessun target", Stamp::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fase);
        PhaseRules r = two_step(c.target);
        r.days.minimum = 0;
        std::vector<Deal> deals = {closes(utc(2025, 3, 7, 10), c.balance - 100000.0)};
        card::PropInputs in = account(c.balance, 0.0, deals);
        in.rules = r;
        const auto e = card::evaluate_prop(record(c.fase), in);
        EXPECT_EQ(card::rules_stamp(e), c.stamp);
        in.stamp = card::rules_stamp(e);
        const auto f = card::prop_figures(record(c.fase), in, e);
        EXPECT_EQ(f.has_target, c.target.has_value());
        const auto v = card::prop_view(f, card::BoostSwitch::off);
        EXPECT_EQ(v.tgt_pct.text, c.tgt_pct);
        if (!c.target) {
            EXPECT_EQ(v.tgt_rem.text, "");
            EXPECT_EQ(v.tgt_bar.value, 0.0);
            EXPECT_EQ(v.tgt_bar.fill_colour, std::string(palette::GRAY));
            EXPECT_EQ(v.status.text, "LIVE");
        }
    }
}

// A stop at or above the firm's daily limit shows on the DD DAILY line, in gold, with its reason
// on hover; below it, nothing changes.
TEST(FirmFigures, StopAtOrAboveTheFirmsDailyLimitIsAWarning) {
    test::DecimalCommaLocale locale;
    struct Case {
        double stop_pct;
        bool warns;
    };
    const Case cases[] = {{2.9, false}, {3.0, true}, {3.1, true}, {4.6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop_pct);
        card::PropInputs in = account(100000.0, 0.0, std::vector<Deal>{});
        in.rules = one_step();
        in.stop_pct = c.stop_pct;
        const auto f = card::prop_figures(record(), in);
        EXPECT_EQ(f.stop_above_limit, c.warns);
        const auto v = card::prop_view(f, card::BoostSwitch::off);
        EXPECT_EQ(v.dd_day_pct.text, std::string(c.warns ? "⚠ " : "") + "3.0%  rimane: $3,000");
        EXPECT_EQ(v.dd_day_pct.tone, c.warns ? card::Tone::gold : card::Tone::white);
        EXPECT_EQ(v.dd_day_tip.find("≥ limite giornaliero della firm 3.0%") != std::string::npos,
                  c.warns);
    }
    // The record's own percentages, as a firm the table does not know: the default 4.6 % stop
    // under a 5 % limit says nothing.
    card::PropInputs in = account(100000.0, 0.0, std::nullopt);
    in.stop_pct = 4.6;
    EXPECT_FALSE(card::prop_figures(record(), in).stop_above_limit);
    in.stop_pct = 5.0;
    EXPECT_TRUE(card::prop_figures(record(), in).stop_above_limit);
}

// A firm whose rule is the older kind (the day's starting balance at 22:00 UTC, a static total,
// one target) shows every text as the card has always shown it, from the record's percentages.
TEST(FirmFigures, TheOlderKindShowsAsBefore) {
    test::DecimalCommaLocale locale;
    struct Path {
        double balance, pnl;
        std::optional<double> pnl_day;
    };
    const Path paths[] = {
        {100000.0, 0.0, 0.0},         {100000.0, 0.0, std::nullopt}, {98000.0, -500.0, -2500.0},
        {94000.0, -1000.0, -6000.0},  {104000.0, 0.0, 120.0},        {110000.0, 0.0, 0.0},
        {110000.5, 0.0, 0.0},         {90000.0, 0.0, 0.0},           {89000.0, 500.0, -1000.0},
        {100000.0, 10000.0, 10000.0},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(testing::Message() << p.balance << " " << p.pnl);
        card::PropInputs legacy = account(p.balance, p.pnl, std::nullopt);
        legacy.pnl_day = p.pnl_day;
        legacy.trading_days = 3;
        legacy.stop_pct = 4.6;
        card::PropInputs firm = legacy;
        firm.rules = rules::legacy_phase_rules(5.0, 10.0, 10.0);
        firm.deals = std::vector<Deal>{closes(utc(2025, 3, 3, 10), -12345.0)};
        const auto a =
            card::prop_view(card::prop_figures(record(), legacy), card::BoostSwitch::off);
        const auto b = card::prop_view(card::prop_figures(record(), firm), card::BoostSwitch::off);
        for (const auto* v : {&a, &b}) {
            SCOPED_TRACE(v == &a ? "no firm" : "older kind");
            // The texts the card showed before it knew any firm's rules.
            const double equity = p.balance + p.pnl;
            const double day = p.pnl_day.value_or(0.0);
            EXPECT_EQ(v->dd_day_pct.text,
                      "5.0%  rimane: $" + num::grouped(5000.0 - std::max(-day, 0.0), 0));
            EXPECT_EQ(
                v->dd_tot_pct.text,
                "10.0%  rimane: $" +
                    num::grouped(std::max(10000.0 - std::max(100000.0 - equity, 0.0), 0.0), 0));
            EXPECT_EQ(v->trading_days, "📅 3 gg");
        }
        EXPECT_EQ(a.dd_day_rem.text, b.dd_day_rem.text);
        EXPECT_EQ(a.dd_tot_rem.text, b.dd_tot_rem.text);
        EXPECT_EQ(a.tgt_pct.text, b.tgt_pct.text);
        EXPECT_EQ(a.tgt_rem.text, b.tgt_rem.text);
        EXPECT_EQ(a.status.text, b.status.text);
        EXPECT_EQ(a.dd_day_bar, b.dd_day_bar);
        EXPECT_EQ(a.dd_tot_bar, b.dd_tot_bar);
        EXPECT_EQ(a.tgt_bar, b.tgt_bar);
    }
}
