#pragma once

// The history chart as numbers: where each known day's point lies, the value scales of both sides
// and the date ticks. The window only maps these to pixels and paints them, so the Linux and the
// Windows program draw the same chart from the same figures, and the chart's rules are tested
// without a widget.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/history_view.h"

namespace korvel::card {

// Days since 1970-01-01 of a "YYYY-MM-DD" key; none for anything else.
std::optional<std::int64_t> day_number(const std::string& day);
// "dd/MM" of a day number.
std::string day_label(std::int64_t day);

enum class ChartScale { left, right };

struct ChartPoint {
    std::int64_t day = 0;
    double value = 0.0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartLine {
    std::string name;  // the legend's text
    ChartScale scale = ChartScale::left;
    // Known days only, in day order: an unknown day has no point, and the line between its
    // neighbours spans it.
    std::vector<ChartPoint> points;
};

struct DayTick {
    std::int64_t day = 0;
    std::string label;
    bool operator==(const DayTick&) const = default;
};

struct ChartModel {
    // The prop balance (dollars) on the left scale, the hedge result (euros) on its own right
    // scale: two currencies are shown apart, never added.
    ChartLine prop;
    ChartLine hedge;
    // The day range shown: a day of room before the first point and after the last.
    std::int64_t first_day = 0;
    std::int64_t last_day = 0;
    std::vector<DayTick> day_ticks;
    // A scale's ticks; a scale without a point has none.
    AxisTicks left;
    AxisTicks right;
    std::string left_title;
    std::string right_title;
    bool empty() const { return prop.points.empty() && hedge.points.empty(); }
};

// Up to this many days every day has its own tick; beyond, about eight ticks a whole number of
// days apart.
inline constexpr int DAILY_TICKS_UP_TO = 12;

ChartModel chart_model(const HistorySeries& series);

}  // namespace korvel::card
