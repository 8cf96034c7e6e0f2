/*
 * Tests the calendar rules: conversion between civil dates and day numbers, the EU and US
 * daylight-saving change instants, zone offsets around those changes, and the day boundaries a
 * Calendar derives. A Calendar is built from a DayReset and an optional broker offset in minutes.
 * A DayReset is a reset time in minutes after local midnight plus a Zone. day_start,
 * next_day_start and day_number return optionals, and they are empty when a broker zone has no
 * offset. Expected instants are written as UTC text through utc_text, and inputs are built with
 * the utc helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/calendar.h"
#include "support/utc_time.h"

using namespace korvel::rules;

namespace {

using korvel::test::utc;

// Renders an instant as "YYYY-MM-DD HH:MM:SS" in UTC. The instant is split into whole days since
// the epoch, which go through day_text, and seconds into that day. For example 86400 + 3661 gives
// day 1 and rest 3661, which prints as "1970-01-02 01:01:01".
std::string utc_text(UnixSeconds t) {
    const std::int64_t days = floor_div(t, SECONDS_PER_DAY);
    const std::int64_t rest = t - days * SECONDS_PER_DAY;
    // Pads to two digits, so 5 becomes "05" and 12 stays "12". Hours, minutes and seconds taken
    // from rest are non-negative whenever rest is.
    const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return day_text(days) + " " + two(rest / 3600) + ":" + two(rest / 60 % 60) + ":" +
           two(rest % 60);
}

// Fixed zones carry their offset in minutes east of UTC; 180 is UTC+3, as zone_named reads
// "UTC+3". The Prague, New York and broker zones are given 0 in that field here.
const Zone UTC0{ZoneKind::fixed, 0};
const Zone UTC3{ZoneKind::fixed, 180};
const Zone PRAGUE{ZoneKind::prague, 0};
const Zone NEW_YORK{ZoneKind::new_york, 0};
const Zone BROKER{ZoneKind::broker, 0};

}  // namespace

// Day numbers count from 1970-01-01 as day 0, so earlier dates are negative and 2000-03-01 is day
// 11017.
TEST(Calendar, CivilDates) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_days(days_from_civil(2024, 2, 29)), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(day_text(days_from_civil(2025, 3, 9)), "2025-03-09");
    // Round-trips every 13th day from 800 days before the epoch to about 219 years after it. The
    // odd step moves through every day of the month and every weekday. ASSERT stops at the first
    // mismatch, so one failure does not flood the log.
    for (std::int64_t d = -800; d < 80000; d += 13) {
        const CivilDate c = civil_from_days(d);
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
    }
}

// Every expected instant is UTC. The EU changes fall at 01:00 UTC on the last Sundays of March and
// October. The US changes fall at 02:00 local time, which is 07:00 UTC in March (UTC-5) and 06:00
// UTC in November (UTC-4).
TEST(Calendar, DaylightSavingPeriods) {
    struct Case {
        int year;
        const char* eu_start;
        const char* eu_end;
        const char* us_start;
        const char* us_end;
    };
    const std::vector<Case> cases = {
        {2024, "2024-03-31 01:00:00", "2024-10-27 01:00:00", "2024-03-10 07:00:00",
         "2024-11-03 06:00:00"},
        {2025, "2025-03-30 01:00:00", "2025-10-26 01:00:00", "2025-03-09 07:00:00",
         "2025-11-02 06:00:00"},
        {2026, "2026-03-29 01:00:00", "2026-10-25 01:00:00", "2026-03-08 07:00:00",
         "2026-11-01 06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        // Each call builds a period with start and end instants; the same year is queried twice so
        // that each field can be compared on its own line.
        EXPECT_EQ(utc_text(eu_summer_time(c.year).start), c.eu_start);
        EXPECT_EQ(utc_text(eu_summer_time(c.year).end), c.eu_end);
        EXPECT_EQ(utc_text(us_daylight_time(c.year).start), c.us_start);
        EXPECT_EQ(utc_text(us_daylight_time(c.year).end), c.us_end);
    }
}

// Each change is checked one second before it and at its exact instant. The offset switches at the
// change instant itself, so a summer period includes its start and excludes its end. Offsets are
// in minutes east of UTC: Prague has 60 or 120, New York -300 or -240.
TEST(Calendar, OffsetsAtTheChanges) {
    struct Case {
        const char* name;
        ZoneKind kind;
        UnixSeconds t;
        int offset;
    };
    const std::vector<Case> cases = {
        {"Prague winter", ZoneKind::prague, utc(2025, 1, 15, 12), 60},
        {"Prague one second before summer time", ZoneKind::prague, utc(2025, 3, 30, 0, 59, 59), 60},
        {"Prague at summer time", ZoneKind::prague, utc(2025, 3, 30, 1), 120},
        {"Prague last second of summer time", ZoneKind::prague, utc(2025, 10, 26, 0, 59, 59), 120},
        {"Prague back to winter", ZoneKind::prague, utc(2025, 10, 26, 1), 60},
        {"New York winter", ZoneKind::new_york, utc(2025, 1, 15, 12), -300},
        {"New York before daylight time", ZoneKind::new_york, utc(2025, 3, 9, 6, 59, 59), -300},
        {"New York at daylight time", ZoneKind::new_york, utc(2025, 3, 9, 7), -240},
        {"New York last second of daylight time", ZoneKind::new_york, utc(2025, 11, 2, 5, 59, 59),
         -240},
        {"New York back to winter", ZoneKind::new_york, utc(2025, 11, 2, 6), -300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zone_offset_minutes(c.kind, 0, c.t), c.offset);
    }
    EXPECT_EQ(zone_offset_minutes(ZoneKind::fixed, 180, utc(2025, 7, 1)), 180);
}

// Each case gives an instant, the UTC start of the day that contains it, the next day's start, and
// the day key. The key is the local date on which the day's reset falls. For midnight at UTC+3,
// the start 2025-06-09 21:00 UTC is 00:00 local on 10 June, so the key is 2025-06-10. For 17:00 in
// New York, 22:00 UTC on 14 January is 17:00 local that day, so the key is 2025-01-14.
TEST(Calendar, DayStarts) {
    struct Case {
        const char* name;
        DayReset reset;
        UnixSeconds t;
        const char* start;
        const char* next;
        const char* key;
    };
    const std::vector<Case> cases = {
        // 22:00 UTC all year.
        {"22:00 UTC, one second before the reset",
         {22 * 60, UTC0},
         utc(2025, 6, 10, 21, 59, 59),
         "2025-06-09 22:00:00",
         "2025-06-10 22:00:00",
         "2025-06-09"},
        {"22:00 UTC, at the reset",
         {22 * 60, UTC0},
         utc(2025, 6, 10, 22),
         "2025-06-10 22:00:00",
         "2025-06-11 22:00:00",
         "2025-06-10"},
        // Midnight at UTC+3.
        {"00:00 UTC+3, before",
         {0, UTC3},
         utc(2025, 6, 10, 20, 59, 59),
         "2025-06-09 21:00:00",
         "2025-06-10 21:00:00",
         "2025-06-10"},
        {"00:00 UTC+3, at",
         {0, UTC3},
         utc(2025, 6, 10, 21),
         "2025-06-10 21:00:00",
         "2025-06-11 21:00:00",
         "2025-06-11"},
        // Midnight in Prague: 23:00 UTC in winter, 22:00 UTC in summer.
        {"Prague winter, at midnight",
         {0, PRAGUE},
         utc(2025, 1, 14, 23),
         "2025-01-14 23:00:00",
         "2025-01-15 23:00:00",
         "2025-01-15"},
        {"Prague winter, one second before midnight",
         {0, PRAGUE},
         utc(2025, 1, 14, 22, 59, 59),
         "2025-01-13 23:00:00",
         "2025-01-14 23:00:00",
         "2025-01-14"},
        {"Prague summer",
         {0, PRAGUE},
         utc(2025, 7, 1, 12),
         "2025-06-30 22:00:00",
         "2025-07-01 22:00:00",
         "2025-07-01"},
        // The spring change makes 30 March a 23-hour day.
        {"Prague spring day, its last second",
         {0, PRAGUE},
         utc(2025, 3, 30, 21, 59, 59),
         "2025-03-29 23:00:00",
         "2025-03-30 22:00:00",
         "2025-03-30"},
        {"Prague day after the spring change",
         {0, PRAGUE},
         utc(2025, 3, 30, 22),
         "2025-03-30 22:00:00",
         "2025-03-31 22:00:00",
         "2025-03-31"},
        // The autumn change makes 26 October a 25-hour day.
        {"Prague autumn day, after the change",
         {0, PRAGUE},
         utc(2025, 10, 26, 22, 30),
         "2025-10-25 22:00:00",
         "2025-10-26 23:00:00",
         "2025-10-26"},
        {"Prague day after the autumn change",
         {0, PRAGUE},
         utc(2025, 10, 26, 23),
         "2025-10-26 23:00:00",
         "2025-10-27 23:00:00",
         "2025-10-27"},
        // 17:00 New York: 22:00 UTC in winter, 21:00 UTC in summer.
        {"New York 17:00, winter",
         {17 * 60, NEW_YORK},
         utc(2025, 1, 15, 12),
         "2025-01-14 22:00:00",
         "2025-01-15 22:00:00",
         "2025-01-14"},
        {"New York 17:00, the spring Sunday before its reset",
         {17 * 60, NEW_YORK},
         utc(2025, 3, 9, 20, 59, 59),
         "2025-03-08 22:00:00",
         "2025-03-09 21:00:00",
         "2025-03-08"},
        {"New York 17:00, the spring Sunday at its reset",
         {17 * 60, NEW_YORK},
         utc(2025, 3, 9, 21),
         "2025-03-09 21:00:00",
         "2025-03-10 21:00:00",
         "2025-03-09"},
        {"New York 17:00, the autumn Sunday before its reset",
         {17 * 60, NEW_YORK},
         utc(2025, 11, 2, 21, 30),
         "2025-11-01 21:00:00",
         "2025-11-02 22:00:00",
         "2025-11-01"},
        // A reset inside the hour the clock skips starts the day when the clock jumps.
        {"New York 02:30 on the spring Sunday",
         {2 * 60 + 30, NEW_YORK},
         utc(2025, 3, 9, 7, 10),
         "2025-03-09 07:00:00",
         "2025-03-10 06:30:00",
         "2025-03-09"},
        {"New York 02:30 just before the jump",
         {2 * 60 + 30, NEW_YORK},
         utc(2025, 3, 9, 6, 59, 59),
         "2025-03-08 07:30:00",
         "2025-03-09 07:00:00",
         "2025-03-08"},
        // A reset inside the repeated hour is its first passing.
        {"New York 01:30 on the autumn Sunday, second passing",
         {90, NEW_YORK},
         utc(2025, 11, 2, 6, 10),
         "2025-11-02 05:30:00",
         "2025-11-03 06:30:00",
         "2025-11-02"},
        {"New York 01:30 on the autumn Sunday, before the first",
         {90, NEW_YORK},
         utc(2025, 11, 2, 5, 29, 59),
         "2025-11-01 05:30:00",
         "2025-11-02 05:30:00",
         "2025-11-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No broker offset is given; none of these zones is the broker zone.
        const Calendar cal(c.reset, std::nullopt);
        // Guards the dereferences below: without this check an empty optional would be
        // dereferenced instead of failing cleanly.
        ASSERT_TRUE(cal.day_start(c.t));
        EXPECT_EQ(utc_text(*cal.day_start(c.t)), c.start);
        EXPECT_EQ(utc_text(*cal.next_day_start(c.t)), c.next);
        EXPECT_EQ(day_text(*cal.day_number(c.t)), c.key);
    }
}

// The broker zone cannot place a day without the broker's offset, so both calls give empty
// optionals. With 180 minutes, midnight falls at 21:00 UTC, the same as the UTC+3 cases above.
TEST(Calendar, BrokerTimeNeedsTheOffset) {
    const DayReset midnight{0, BROKER};
    EXPECT_FALSE(Calendar(midnight, std::nullopt).day_start(utc(2025, 6, 10, 12)));
    EXPECT_FALSE(Calendar(midnight, std::nullopt).day_number(utc(2025, 6, 10, 12)));
    const Calendar at_plus3(midnight, 180);
    EXPECT_EQ(utc_text(*at_plus3.day_start(utc(2025, 6, 10, 21))), "2025-06-10 21:00:00");
    EXPECT_EQ(utc_text(*at_plus3.day_start(utc(2025, 6, 10, 20, 59, 59))), "2025-06-09 21:00:00");
}

// The trading day the card has always used: the UTC date of the instant less 22 hours.
TEST(Calendar, TwentyTwoUtcMatchesTheCardsDayKey) {
    // Steps of 1799 s, just under half an hour, land on varied minutes and seconds across five
    // days that span the 2024–2025 year change. The day number should be the UTC date of t minus
    // 22 hours, and the day start should be that day times 86400 plus 22 h.
    const Calendar cal({22 * 60, UTC0}, std::nullopt);
    for (UnixSeconds t = utc(2024, 12, 30); t < utc(2025, 1, 4); t += 1799) {
        const std::int64_t expected = floor_div(t - 22 * 3600, SECONDS_PER_DAY);
        ASSERT_EQ(*cal.day_number(t), expected) << utc_text(t);
        ASSERT_EQ(*cal.day_start(t), expected * SECONDS_PER_DAY + 22 * 3600) << utc_text(t);
    }
}

// Every instant lies in [day start, next day start), and consecutive days chain.
TEST(Calendar, DaysChainAcrossAYear) {
    // 02:30 in New York and 150 minutes (02:30) in Prague both fall inside the hour each zone
    // skips in spring. The Prague reset also falls inside the hour Prague repeats in autumn, when
    // 03:00 CEST goes back to 02:00 CET. The calendar must still chain days through both changes.
    for (const DayReset& reset : {DayReset{0, PRAGUE}, DayReset{17 * 60, NEW_YORK},
                                  DayReset{2 * 60 + 30, NEW_YORK}, DayReset{150, PRAGUE}}) {
        const Calendar cal(reset, std::nullopt);
        // A step of 3 h 17 s lets the sampled instants drift through every hour and second of the
        // day over the year, including the change days.
        for (UnixSeconds t = utc(2025, 1, 1); t < utc(2026, 1, 1); t += 3 * 3600 + 17) {
            const UnixSeconds start = *cal.day_start(t);
            const UnixSeconds next = *cal.next_day_start(t);
            ASSERT_LE(start, t) << utc_text(t);
            ASSERT_GT(next, t) << utc_text(t);
            // next_day_start must itself be a day start, and its day number must be exactly one
            // more. This leaves no gap and no overlap between days, even on 23-hour and 25-hour
            // days.
            ASSERT_EQ(*cal.day_start(next), next) << utc_text(t);
            ASSERT_EQ(*cal.day_number(next), *cal.day_number(t) + 1) << utc_text(t);
        }
    }
}
