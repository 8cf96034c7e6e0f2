#include "card/history_chart.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "core/clock.h"

namespace korvel::card {

namespace {

constexpr int ROUGH_DAY_TICKS = 8;

bool read_int(const std::string& text, std::size_t from, std::size_t length, int& out) {
    const char* begin = text.data() + from;
    const char* end = begin + length;
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end;
}

ChartLine make_line(std::string name, ChartScale scale, const std::vector<DayPoint>& points) {
    ChartLine line;
    line.name = std::move(name);
    line.scale = scale;
    for (const auto& p : points) {
        const auto day = day_number(p.day);
        if (day && std::isfinite(p.value)) line.points.push_back({*day, p.value});
    }
    std::stable_sort(line.points.begin(), line.points.end(),
                     [](const ChartPoint& a, const ChartPoint& b) { return a.day < b.day; });
    return line;
}

// The ticks of one scale over its lines' values, with a little room above and below so that a
// point on the highest or lowest value is drawn whole.
AxisTicks scale_ticks(std::initializer_list<const ChartLine*> lines) {
    double low = 0.0, high = 0.0;
    bool any = false;
    for (const ChartLine* line : lines) {
        for (const auto& p : line->points) {
            low = any ? std::min(low, p.value) : p.value;
            high = any ? std::max(high, p.value) : p.value;
            any = true;
        }
    }
    if (!any) return {};
    const double room = (high - low) * 0.04;
    return axis_ticks(low - room, high + room, 6);
}

}  // namespace

std::optional<std::int64_t> day_number(const std::string& day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
    int y = 0, m = 0, d = 0;
    if (!read_int(day, 0, 4, y) || !read_int(day, 5, 2, m) || !read_int(day, 8, 2, d))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{y},
                                           std::chrono::month{static_cast<unsigned>(m)},
                                           std::chrono::day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

std::string day_label(std::int64_t day) {
    return format_utc(static_cast<std::time_t>(day * 86400), "%d/%m");
}

ChartModel chart_model(const HistorySeries& series) {
    ChartModel c;
    c.prop = make_line("Saldo prop ($)", ChartScale::left, series.prop_balance);
    c.hedge = make_line("Risultato hedge (€)", ChartScale::right, series.hedge_result);
    c.left_title = "Saldo prop ($)";
    c.right_title = "Risultato hedge (€)";
    if (c.empty()) return c;

    bool any = false;
    std::int64_t lo = 0, hi = 0;
    for (const ChartLine* line : {&c.prop, &c.hedge}) {
        for (const auto& p : line->points) {
            lo = any ? std::min(lo, p.day) : p.day;
            hi = any ? std::max(hi, p.day) : p.day;
            any = true;
        }
    }
    c.first_day = lo - 1;
    c.last_day = hi + 1;
    const std::int64_t span = c.last_day - c.first_day;
    std::int64_t step = 1;
    if (span > DAILY_TICKS_UP_TO) step = (span + ROUGH_DAY_TICKS - 2) / (ROUGH_DAY_TICKS - 1);
    for (std::int64_t d = c.first_day; d <= c.last_day; d += step)
        c.day_ticks.push_back({d, day_label(d)});

    c.left = scale_ticks({&c.prop});
    c.right = scale_ticks({&c.hedge});
    return c;
}

}  // namespace korvel::card
