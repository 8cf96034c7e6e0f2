#pragma once

// The few calendars prop firms reset their day by: a fixed UTC offset, Prague (CET/CEST), New
// York (EST/EDT) and the broker's server time (an offset the caller reads from the terminal).
// Written out here rather than taken from a time-zone library: the two rules of daylight saving
// are a page of arithmetic, while a library would need the zone database shipped beside the
// Windows program (see docs/firm-rules.md).
//
// Instants are whole seconds since the UNIX epoch, UTC. "Local" seconds are the same count on the
// zone's wall clock (UTC seconds + offset), so a local day is a plain division by 86400.
#include <cstdint>
#include <optional>
#include <string>

namespace korvel::rules {

using UnixSeconds = std::int64_t;

inline constexpr std::int64_t SECONDS_PER_DAY = 86400;

enum class ZoneKind {
    fixed,     // a constant offset from UTC (`offset_minutes`)
    prague,    // CET (UTC+1), CEST (UTC+2) from the last Sunday of March to that of October
    new_york,  // EST (UTC-5), EDT (UTC-4) from the second Sunday of March to the first of November
    broker,    // the broker's server clock: the offset the caller supplies
};

struct Zone {
    ZoneKind kind = ZoneKind::fixed;
    int offset_minutes = 0;  // only for `fixed`
    bool operator==(const Zone&) const = default;
};

// The moment a firm's trading day starts: a wall-clock time in a zone.
struct DayReset {
    int minutes = 0;  // after local midnight, 0 to 1439
    Zone zone;
    bool operator==(const DayReset&) const = default;
};

// A zone made concrete: a broker zone carries the offset the caller read. A broker zone without
// one cannot place a day (the calls below answer nullopt).
class Calendar {
  public:
    Calendar(DayReset reset, std::optional<int> broker_offset_minutes);

    // The zone's offset from UTC at `t`, in minutes.
    std::optional<int> offset_minutes(UnixSeconds t) const;

    // The start (UTC) of the trading day that contains `t`: the last reset at or before `t`.
    std::optional<UnixSeconds> day_start(UnixSeconds t) const;
    // The start of the next trading day after the one containing `t`.
    std::optional<UnixSeconds> next_day_start(UnixSeconds t) const;
    // A number for the trading day containing `t`: the local date on which it starts, as days
    // since 1970-01-01. Two instants share a trading day exactly when their numbers are equal.
    std::optional<std::int64_t> day_number(UnixSeconds t) const;

    const DayReset& reset() const { return reset_; }

  private:
    std::optional<UnixSeconds> local_to_utc(std::int64_t local) const;
    DayReset reset_;
    std::optional<int> broker_offset_;
};

// The offset of a zone that is not the broker's, at `t`.
int zone_offset_minutes(ZoneKind kind, int fixed_offset_minutes, UnixSeconds t);

// The daylight-saving periods, as UTC instants [start, end) of `year`.
struct DstPeriod {
    UnixSeconds start = 0;
    UnixSeconds end = 0;
};
DstPeriod eu_summer_time(int year);
DstPeriod us_daylight_time(int year);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const CivilDate&) const = default;
};
CivilDate civil_from_days(std::int64_t days);
// "YYYY-MM-DD" of a day number.
std::string day_text(std::int64_t days);

// Whole-second floor division, for instants before 1970 too.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace korvel::rules
