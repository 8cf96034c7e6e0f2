// Rule kinds against account paths worked out by hand: several days of deals, a deal across the
// reset hour, the daylight-saving changes of Prague and New York, trailing highs that lock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/firm_rules.h"
#include "support/utc_time.h"

using namespace korvel::rules;

namespace {

using korvel::test::utc;

const DayReset PRAGUE_MIDNIGHT{0, Zone{ZoneKind::prague, 0}};
const DayReset NEW_YORK_FIVE_PM{17 * 60, Zone{ZoneKind::new_york, 0}};
const DayReset BROKER_MIDNIGHT{0, Zone{ZoneKind::broker, 0}};

PhaseRules ftmo_two_step() {
    PhaseRules r;
    r.daily = {5.0, DailyBase::day_start_balance, DailyAmountOf::initial, PRAGUE_MIDNIGHT};
    r.max_loss = {10.0, MaxLossKind::static_initial, false};
    r.target_pct = 10.0;
    r.days = {4, DayCount::trade_opened, 0.0};
    return r;
}

PhaseRules five_pm_high_of_base() {
    PhaseRules r;
    r.daily = {5.0, DailyBase::day_start_high, DailyAmountOf::base, NEW_YORK_FIVE_PM};
    r.max_loss = {10.0, MaxLossKind::static_initial, false};
    r.target_pct = 8.0;
    r.days = {3, DayCount::profit_day, 0.5};
    return r;
}

PhaseRules trailing_end_of_day(bool lock) {
    PhaseRules r;
    r.daily = {3.0, DailyBase::day_start_balance, DailyAmountOf::initial, PRAGUE_MIDNIGHT};
    r.max_loss = {10.0, MaxLossKind::trailing_end_of_day_balance, lock};
    r.target_pct = 10.0;
    return r;
}

PhaseRules trailing_balance_or_equity(bool lock) {
    PhaseRules r = trailing_end_of_day(lock);
    r.max_loss = {6.0, MaxLossKind::trailing_high, lock};
    return r;
}

PhaseRules best_day_forty() {
    PhaseRules r;  // 22:00 UTC, start-of-day balance, static
    r.daily.pct = 4.0;
    r.max_loss.pct = 8.0;
    r.target_pct = 10.0;
    r.best_day_pct = 40.0;
    return r;
}

Deal opens(UnixSeconds t, double commission = -5.0) {
    return {t, commission, true};
}
Deal closes(UnixSeconds t, double profit) {
    return {t, profit, false};
}

AccountHistory account(UnixSeconds now, double balance, double equity, std::vector<Deal> deals) {
    AccountHistory a;
    a.initial = 100000.0;
    a.now = now;
    a.balance = balance;
    a.equity = equity;
    a.deals = std::move(deals);
    return a;
}

struct Expected {
    std::optional<double> daily_floor;  // nullopt: the daily figures are unknown
    double daily_room = 0.0;
    double daily_left = 0.0;
    double total_floor = 0.0;
    double total_room = 0.0;
    double total_left = 0.0;
    double high_water_mark = 0.0;
    bool locked = false;
    std::optional<int> days_counted;  // nullopt: unknown
    int days_missing = 0;
    std::optional<bool> consistency_met;  // nullopt: no best-day rule
    double profit_needed = 0.0;
    bool target_reached = false;
    bool passed = false;
};

struct PathCase {
    const char* name;
    PhaseRules rules;
    AccountHistory account;
    Expected expected;
};

constexpr double CENT = 1e-6;

std::vector<PathCase> cases() {
    std::vector<PathCase> out;

    // Prague midnight in January is 23:00 UTC: the deal closed at 23:10 UTC on the 14th belongs
    // to the 15th, the one opened at 22:30 UTC to the 14th. Balance 100000 - 5 + 1000 - 5 + 2000 -
    // 5 = 102985; the day began at 102985 - 2000 + 5 = 100990 (floor 95990).
    out.push_back({"Prague, a deal across the reset hour",
                   ftmo_two_step(),
                   account(utc(2025, 1, 15, 12), 102985.0, 101485.0,
                           {opens(utc(2025, 1, 13, 10)), closes(utc(2025, 1, 13, 15), 1000.0),
                            opens(utc(2025, 1, 14, 22, 30)),
                            closes(utc(2025, 1, 14, 23, 10), 2000.0), opens(utc(2025, 1, 15, 9))}),
                   {95990.0, 5495.0, 5000.0, 90000.0, 11485.0, 10000.0, 100000.0, false, 3, 1,
                    std::nullopt, 0.0, false, false}});

    // 30 March 2025 is a 23-hour day in Prague: 31 March begins at 22:00 UTC. The close at 21:30
    // UTC is the 30th's, the open at 22:15 UTC the 31st's. Start balance 100500, floor 95500.
    out.push_back(
        {"Prague, the spring change",
         ftmo_two_step(),
         account(utc(2025, 3, 30, 22, 30), 100495.0, 100295.0,
                 {closes(utc(2025, 3, 30, 21, 30), 500.0), opens(utc(2025, 3, 30, 22, 15))}),
         {95500.0, 4795.0, 4795.0, 90000.0, 10295.0, 10000.0, 100000.0, false, 1, 3, std::nullopt,
          0.0, false, false}});

    // 26 October 2025 is a 25-hour day: 27 October begins at 23:00 UTC, so a close at 22:30 UTC
    // is still the 26th's. Start balance 100000 + 300 = 100300 minus nothing: the only deal of the
    // 26th from 22:00 UTC on is today's. Balance 100300, equity 100300.
    out.push_back(
        {"Prague, the autumn change",
         ftmo_two_step(),
         account(utc(2025, 10, 26, 22, 45), 100300.0, 100300.0,
                 {opens(utc(2025, 10, 25, 21, 0), 0.0), closes(utc(2025, 10, 26, 22, 30), 300.0)}),
         {95000.0, 5300.0, 5000.0, 90000.0, 10300.0, 10000.0, 100000.0, false, 1, 3, std::nullopt,
          0.0, false, false}});

    // 17:00 New York: 22:00 UTC before 9 March 2025, 21:00 UTC from then on. Profitable days of
    // 0.5 % (500): the 6th (600 + 400), the 9th (exactly 500 at 21:00 UTC, its first second);
    // 499.99 at 20:30 UTC on the 9th falls on the 8th and is short. Balance 101999.99, the day
    // began at 101499.99 with 101800 equity: base 101800, amount 5090, floor 96710.
    {
        AccountHistory a =
            account(utc(2025, 3, 10, 12), 101999.99, 100999.99,
                    {closes(utc(2025, 3, 7, 15), 600.0), closes(utc(2025, 3, 7, 21, 30), 400.0),
                     closes(utc(2025, 3, 9, 20, 30), 499.99), closes(utc(2025, 3, 9, 21), 500.0)});
        a.day_start_equity = 101800.0;
        out.push_back({"New York, the spring change, higher of balance and equity",
                       five_pm_high_of_base(),
                       a,
                       {96710.0, 4289.99, 4289.99, 90000.0, 10999.99, 10000.0, 100000.0, false, 2,
                        1, std::nullopt, 0.0, false, false}});
        // The same from the card's samples: the last one before the reset within 15 minutes.
        a.day_start_equity = std::nullopt;
        a.samples = {{utc(2025, 3, 9, 20, 30), 101499.99, 101000.0},
                     {utc(2025, 3, 9, 20, 59), 101499.99, 101800.0},
                     {utc(2025, 3, 9, 21, 1), 101999.99, 102500.0}};
        out.push_back({"New York, start equity from the samples",
                       five_pm_high_of_base(),
                       a,
                       {96710.0, 4289.99, 4289.99, 90000.0, 10999.99, 10000.0, 100000.0, false, 2,
                        1, std::nullopt, 0.0, false, false}});
        // No equity known at the start: the balance stands in (base 101499.99, amount 5074.9995).
        a.samples.clear();
        out.push_back({"New York, start equity unknown",
                       five_pm_high_of_base(),
                       a,
                       {96424.9905, 4574.9995, 4574.9995, 90000.0, 10999.99, 10000.0, 100000.0,
                        false, 2, 1, std::nullopt, 0.0, false, false}});
    }

    // A trailing floor on the end-of-day balance: 106000 at the end of the 13th, today's loss of
    // 8000 and 1000 floating leave 1000 to the 96000 floor (a static floor would leave 7000). The
    // day began at 106000, so its 3 % floor (103000) is 6000 behind.
    out.push_back(
        {"Trailing end-of-day balance",
         trailing_end_of_day(false),
         account(utc(2025, 1, 14, 12), 98000.0, 97000.0,
                 {closes(utc(2025, 1, 13, 10), 6000.0), closes(utc(2025, 1, 14, 10), -8000.0)}),
         {103000.0, -6000.0, -6000.0, 96000.0, 1000.0, 1000.0, 106000.0, false, 0, 0, std::nullopt,
          0.0, false, false}});

    // Ends of day 106000 and 111000; today -3000. Unlocked the floor is 101000; locked it stops at
    // the initial 100000.
    const std::vector<Deal> three_days = {closes(utc(2025, 1, 13, 10), 6000.0),
                                          closes(utc(2025, 1, 14, 10), 5000.0),
                                          closes(utc(2025, 1, 15, 10), -3000.0)};
    out.push_back({"Trailing end-of-day balance, not locked",
                   trailing_end_of_day(false),
                   account(utc(2025, 1, 15, 12), 108000.0, 107500.0, three_days),
                   {108000.0, -500.0, -500.0, 101000.0, 6500.0, 6500.0, 111000.0, false, 0, 0,
                    std::nullopt, 0.0, false, false}});
    out.push_back({"Trailing end-of-day balance, locked at the initial",
                   trailing_end_of_day(true),
                   account(utc(2025, 1, 15, 12), 108000.0, 107500.0, three_days),
                   {108000.0, -500.0, -500.0, 100000.0, 7500.0, 7500.0, 111000.0, true, 0, 0,
                    std::nullopt, 0.0, false, false}});

    // Trailing the balance or equity high, 6 % (6000): the samples' 103500 equity beats the stored
    // 103000 and the balances; the floor 97500 is below the initial, so it is not locked. The day
    // began at 102000: daily floor 99000.
    {
        AccountHistory a = account(utc(2025, 1, 15, 12), 102000.0, 101000.0,
                                   {closes(utc(2025, 1, 14, 10), 2000.0)});
        a.high_water_mark = 103000.0;
        a.samples = {{utc(2025, 1, 14, 9), 100000.0, 103500.0}};
        out.push_back({"Trailing balance or equity",
                       trailing_balance_or_equity(true),
                       a,
                       {99000.0, 2000.0, 2000.0, 97500.0, 3500.0, 3500.0, 103500.0, false, 0, 0,
                        std::nullopt, 0.0, false, false}});
        a.samples.push_back({utc(2025, 1, 15, 11), 102000.0, 107000.0});
        out.push_back({"Trailing balance or equity, locked",
                       trailing_balance_or_equity(true),
                       a,
                       {99000.0, 2000.0, 2000.0, 100000.0, 1000.0, 1000.0, 107000.0, true, 0, 0,
                        std::nullopt, 0.0, false, false}});
    }

    // Best day at most 40 % of the total profit: 4400 of 11000 is exactly 40 %; 4401 is over, and
    // 2.5 more total profit would meet it (4401 / 0.4 = 11002.5).
    out.push_back(
        {"Best day at its limit",
         best_day_forty(),
         account(utc(2025, 1, 16, 12), 111000.0, 111000.0,
                 {closes(utc(2025, 1, 13, 10), 4400.0), closes(utc(2025, 1, 14, 10), 4000.0),
                  closes(utc(2025, 1, 15, 10), 2600.0)}),
         {107000.0, 4000.0, 4000.0, 92000.0, 19000.0, 8000.0, 100000.0, false, 0, 0, true, 0.0,
          true, true}});
    out.push_back(
        {"Best day just over its limit",
         best_day_forty(),
         account(utc(2025, 1, 16, 12), 111000.0, 111000.0,
                 {closes(utc(2025, 1, 13, 10), 4401.0), closes(utc(2025, 1, 14, 10), 4000.0),
                  closes(utc(2025, 1, 15, 10), 2599.0)}),
         {107000.0, 4000.0, 4000.0, 92000.0, 19000.0, 8000.0, 100000.0, false, 0, 0, false, 2.5,
          true, false}});

    // Broker time without the server's offset: the day cannot be placed, so the daily figures, the
    // days and the pass stay unknown even with the target reached.
    {
        PhaseRules r = ftmo_two_step();
        r.daily.reset = BROKER_MIDNIGHT;
        out.push_back(
            {"Broker time, offset unknown",
             r,
             account(utc(2025, 1, 15, 12), 111000.0, 111000.0, {opens(utc(2025, 1, 14, 10), 0.0)}),
             {std::nullopt, 0.0, 0.0, 90000.0, 21000.0, 10000.0, 100000.0, false, std::nullopt, 0,
              std::nullopt, 0.0, true, false}});
    }
    return out;
}

}  // namespace

TEST(AccountPaths, FloorsRoomsDaysAndPass) {
    for (const PathCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Evaluation e = evaluate(c.rules, c.account);
        const Expected& x = c.expected;
        ASSERT_EQ(e.daily.has_value(), x.daily_floor.has_value());
        if (e.daily) {
            EXPECT_NEAR(e.daily->floor, *x.daily_floor, CENT);
            EXPECT_NEAR(e.daily->room, x.daily_room, CENT);
            EXPECT_NEAR(e.daily->left, x.daily_left, CENT);
        }
        EXPECT_NEAR(e.total.floor, x.total_floor, CENT);
        EXPECT_NEAR(e.total.room, x.total_room, CENT);
        EXPECT_NEAR(e.total.left, x.total_left, CENT);
        EXPECT_NEAR(e.total.high_water_mark, x.high_water_mark, CENT);
        EXPECT_EQ(e.total.locked, x.locked);
        ASSERT_EQ(e.days.has_value(), x.days_counted.has_value());
        if (e.days) {
            EXPECT_EQ(e.days->counted, *x.days_counted);
            EXPECT_EQ(e.days->missing, x.days_missing);
        }
        ASSERT_EQ(e.consistency.has_value(), x.consistency_met.has_value());
        if (e.consistency) {
            EXPECT_EQ(e.consistency->met, *x.consistency_met);
            EXPECT_NEAR(e.consistency->profit_needed, x.profit_needed, CENT);
        }
        EXPECT_EQ(e.target.reached, x.target_reached);
        EXPECT_EQ(e.passed, x.passed);
    }
}

// The base falls back to the balance when no equity at the day's start is known, and says so.
TEST(AccountPaths, StartEquityUnknownIsSaid) {
    for (const PathCase& c : cases()) {
        if (std::string(c.name) != "New York, start equity unknown") continue;
        const Evaluation e = evaluate(c.rules, c.account);
        ASSERT_TRUE(e.daily);
        EXPECT_TRUE(e.daily->start_equity_unknown);
        EXPECT_NEAR(e.daily->base, 101499.99, CENT);
        EXPECT_NEAR(e.daily->amount, 5074.9995, CENT);
        EXPECT_NEAR(e.daily->floor, 96424.9905, CENT);
        EXPECT_NEAR(e.daily->room, 4574.9995, CENT);
        EXPECT_NEAR(e.daily->loss, 500.0, CENT);
        return;
    }
    FAIL() << "case missing";
}

// The day's loss reaches the firm's amount at its exact edge, and the day's result from the
// terminal measures it when the caller has it.
TEST(AccountPaths, DailyLimitEdges) {
    struct Case {
        const char* name;
        double day_result;
        bool reached;
    };
    for (const Case& c : {Case{"one cent short", -4999.99, false},
                          Case{"at the limit", -5000.0, true}, Case{"past it", -5000.01, true}}) {
        SCOPED_TRACE(c.name);
        AccountHistory a = account(utc(2025, 1, 15, 12), 100000.0, 100000.0 + c.day_result, {});
        a.day_result = c.day_result;
        const Evaluation e = evaluate(ftmo_two_step(), a);
        ASSERT_TRUE(e.daily);
        EXPECT_EQ(e.daily->reached, c.reached);
        EXPECT_NEAR(e.daily->room, 5000.0 + c.day_result, CENT);
    }
}
