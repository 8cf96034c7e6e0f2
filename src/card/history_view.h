#pragma once

// What a trader's history window shows, worked out without widgets: the chart's three day series
// (a point only where the figure is known, so an unknown day is a gap and never a 0), the
// economics and execution figures as the texts the operator reads, and the chart's value ticks.
#include <string>
#include <vector>

#include "card/card_values.h"
#include "card/history.h"

namespace korvel::card {

struct DayPoint {
    std::string day;  // "YYYY-MM-DD"
    double value = 0.0;
    bool operator==(const DayPoint&) const = default;
};

struct HistorySeries {
    std::vector<DayPoint> prop_balance;  // the prop balance at the day's end
    std::vector<DayPoint> hedge_result;  // the hedge account's running result
    // No sum of the two: a balance in dollars and a result in euros do not add up.
    // True when no series has a single point: the window shows "Nessun dato ancora".
    bool empty() const { return prop_balance.empty() && hedge_result.empty(); }
};

HistorySeries history_series(const std::vector<HistoryDay>& days);

// One line of a figures panel: its caption and its value in the tone it is drawn in.
struct FigureRow {
    std::string label;
    Styled value;
    bool operator==(const FigureRow&) const = default;
};

// Cost, hedge result, net now, the prop balance and its distances, and the net if the challenge
// passed or failed now ("—" where the record's rules do not say).
std::vector<FigureRow> economics_rows(const ChallengeEconomics& economics);

// A row of the execution table: median, worst, and over how many.
struct ExecutionRow {
    std::string label;
    std::string median;
    std::string worst;
    std::string count;
    bool operator==(const ExecutionRow&) const = default;
};

struct ExecutionTexts {
    std::vector<ExecutionRow> table;  // slippage PROP, slippage HEDGE, delay between legs
    std::vector<FigureRow> counts;    // legs sent, refusals, unknown outcomes, closes
    bool nothing_sent = true;         // no order leg and no close recorded
};

ExecutionTexts execution_texts(const ExecutionFigures& figures);

// "180 ms" below a second, "1.25 s" from a second on.
std::string delay_text(double ms);

// Round values for a chart axis covering `low`..`high` (in either order), about `wanted` of them:
// steps of 1, 2, 2.5 or 5 times a power of ten, the first at or below the lowest value and the
// last at or above the highest. A single value gets a range around it.
struct AxisTicks {
    std::vector<double> values;  // ascending, at least two
    int decimals = 0;            // decimals the step needs in a label
};
AxisTicks axis_ticks(double low, double high, int wanted = 6);
// A tick's label: grouped thousands, the step's decimals.
std::string tick_label(double value, int decimals);

}  // namespace korvel::card
