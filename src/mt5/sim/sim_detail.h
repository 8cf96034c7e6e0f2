#pragma once

// What the simulated broker's sources share: the package's reasons, the rounding of money and
// prices, and the profit of a move. Internal to mt5/sim.
#include <cmath>
#include <cstdint>
#include <string>

#include "mt5/sim/sim_config.h"
#include "mt5/terminal.h"

namespace korvel::mt5::sim::detail {

inline constexpr std::int64_t SECONDS_PER_DAY = 86400;
// The package's reasons: what made a deal or opened a position.
inline constexpr int REASON_EXPERT = 3;  // DEAL_REASON_EXPERT, POSITION_REASON_EXPERT: a program
inline constexpr int DEAL_REASON_SL = 4;
inline constexpr int DEAL_REASON_TP = 5;
inline constexpr double VOLUME_EPS = 1e-8;

inline double round_to(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

inline double money(double value) {
    return round_to(value, 2);
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Profit of a move in account currency, before rounding to cents. Both the positions and
// order_calc_profit use it, so lot sizing and realised results agree.
inline double raw_profit(const SimSymbol& s, int order_type, double volume, double open,
                         double close) {
    const double diff = order_type == ORDER_TYPE_BUY ? close - open : open - close;
    double ticks = diff / s.tick_size;
    // 2350.01 - 2350.00 is 0.99999999999 ticks in binary; a whole tick is meant.
    if (std::abs(ticks - std::round(ticks)) < 1e-6) ticks = std::round(ticks);
    return ticks * s.tick_value * volume;
}

inline bool on_step(double volume, double step) {
    const double n = volume / step;
    return std::abs(n - std::round(n)) < 1e-6;
}

inline TradeResult answer(int retcode, std::string comment) {
    TradeResult r;
    r.retcode = retcode;
    r.comment = std::move(comment);
    return r;
}

}  // namespace korvel::mt5::sim::detail
