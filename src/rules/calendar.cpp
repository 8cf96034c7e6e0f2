#include "rules/calendar.h"

#include <array>

#include <fmt/format.h>

namespace korvel::rules {

namespace {

constexpr int PRAGUE_STANDARD = 60;
constexpr int PRAGUE_SUMMER = 120;
constexpr int NEW_YORK_STANDARD = -300;
constexpr int NEW_YORK_SUMMER = -240;
constexpr std::int64_t HOUR = 3600;

// 0 = Sunday. 1970-01-01 was a Thursday.
int weekday(std::int64_t days) {
    return static_cast<int>(days + 4 - 7 * floor_div(days + 4, 7));
}

std::int64_t last_sunday(int year, int month) {
    const std::int64_t last =
        month == 12 ? days_from_civil(year + 1, 1, 1) - 1 : days_from_civil(year, month + 1, 1) - 1;
    return last - weekday(last);
}

std::int64_t nth_sunday(int year, int month, int n) {
    const std::int64_t first = days_from_civil(year, month, 1);
    return first + (7 - weekday(first)) % 7 + 7 * (n - 1);
}

int year_of(UnixSeconds t) {
    return civil_from_days(floor_div(t, SECONDS_PER_DAY)).year;
}

bool inside(const DstPeriod& p, UnixSeconds t) {
    return t >= p.start && t < p.end;
}

}  // namespace

std::int64_t days_from_civil(int year, int month, int day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    return {y, m, d};
}

std::string day_text(std::int64_t days) {
    const CivilDate c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

DstPeriod eu_summer_time(int year) {
    // 01:00 UTC on both Sundays, whatever the country's own offset.
    return {last_sunday(year, 3) * SECONDS_PER_DAY + HOUR,
            last_sunday(year, 10) * SECONDS_PER_DAY + HOUR};
}

DstPeriod us_daylight_time(int year) {
    // 02:00 on the local clock in force: 07:00 UTC in March (EST), 06:00 UTC in November (EDT).
    return {nth_sunday(year, 3, 2) * SECONDS_PER_DAY + 7 * HOUR,
            nth_sunday(year, 11, 1) * SECONDS_PER_DAY + 6 * HOUR};
}

int zone_offset_minutes(ZoneKind kind, int fixed_offset_minutes, UnixSeconds t) {
    switch (kind) {
        case ZoneKind::prague:
            return inside(eu_summer_time(year_of(t)), t) ? PRAGUE_SUMMER : PRAGUE_STANDARD;
        case ZoneKind::new_york:
            return inside(us_daylight_time(year_of(t)), t) ? NEW_YORK_SUMMER : NEW_YORK_STANDARD;
        case ZoneKind::fixed:
        case ZoneKind::broker:
            break;
    }
    return fixed_offset_minutes;
}

Calendar::Calendar(DayReset reset, std::optional<int> broker_offset_minutes)
    : reset_(reset), broker_offset_(broker_offset_minutes) {}

std::optional<int> Calendar::offset_minutes(UnixSeconds t) const {
    if (reset_.zone.kind == ZoneKind::broker) return broker_offset_;
    return zone_offset_minutes(reset_.zone.kind, reset_.zone.offset_minutes, t);
}

// A wall-clock time the zone passes twice (the autumn change) is its first passing; one it skips
// (the spring change) is the moment of the change, when the clock jumps over it.
std::optional<UnixSeconds> Calendar::local_to_utc(std::int64_t local) const {
    const ZoneKind kind = reset_.zone.kind;
    if (kind == ZoneKind::fixed || kind == ZoneKind::broker) {
        const auto off = offset_minutes(0);
        if (!off) return std::nullopt;
        return local - static_cast<std::int64_t>(*off) * 60;
    }
    const bool prague = kind == ZoneKind::prague;
    const int standard = prague ? PRAGUE_STANDARD : NEW_YORK_STANDARD;
    const int summer = prague ? PRAGUE_SUMMER : NEW_YORK_SUMMER;
    // The summer reading is the earlier instant; tried first so an autumn repeat takes it.
    for (const int off : std::array{summer, standard}) {
        const UnixSeconds utc = local - static_cast<std::int64_t>(off) * 60;
        if (*offset_minutes(utc) == off) return utc;
    }
    const UnixSeconds lo = local - static_cast<std::int64_t>(summer) * 60;
    const UnixSeconds hi = local - static_cast<std::int64_t>(standard) * 60;
    const int year = year_of(lo);
    const DstPeriod p = prague ? eu_summer_time(year) : us_daylight_time(year);
    return (p.start > lo && p.start <= hi) ? p.start : hi;
}

namespace {

struct PlacedDay {
    std::int64_t number = 0;
    UnixSeconds start = 0;
};

}  // namespace

std::optional<UnixSeconds> Calendar::day_start(UnixSeconds t) const {
    const auto off = offset_minutes(t);
    if (!off) return std::nullopt;
    const std::int64_t r = static_cast<std::int64_t>(reset_.minutes) * 60;
    std::int64_t d = floor_div(t + static_cast<std::int64_t>(*off) * 60 - r, SECONDS_PER_DAY);
    // Near a change of offset the local reading can name the neighbouring day: step to the day
    // whose start is the last one at or before t.
    for (int i = 0; i < 2; ++i) {
        const UnixSeconds start = *local_to_utc(d * SECONDS_PER_DAY + r);
        if (start > t) {
            --d;
            continue;
        }
        const UnixSeconds next = *local_to_utc((d + 1) * SECONDS_PER_DAY + r);
        if (next <= t) {
            ++d;
            continue;
        }
        return start;
    }
    return *local_to_utc(d * SECONDS_PER_DAY + r);
}

std::optional<std::int64_t> Calendar::day_number(UnixSeconds t) const {
    const auto start = day_start(t);
    if (!start) return std::nullopt;
    const auto off = offset_minutes(*start);
    const std::int64_t r = static_cast<std::int64_t>(reset_.minutes) * 60;
    // The local reading of the start is the reset time (or, across a skipped hour, just after it).
    return floor_div(*start + static_cast<std::int64_t>(*off) * 60 - r, SECONDS_PER_DAY);
}

std::optional<UnixSeconds> Calendar::next_day_start(UnixSeconds t) const {
    const auto number = day_number(t);
    if (!number) return std::nullopt;
    const std::int64_t r = static_cast<std::int64_t>(reset_.minutes) * 60;
    return local_to_utc((*number + 1) * SECONDS_PER_DAY + r);
}

}  // namespace korvel::rules
