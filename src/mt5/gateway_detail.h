#pragma once

// What the gateway's sources share (gateway.cpp, gateway_lots.cpp, gateway_history.cpp,
// gateway_orders.cpp). Internal to mt5.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mt5/terminal.h"

namespace korvel::mt5::detail {

inline std::string error_text(const std::exception& e) {
    return e.what();
}

// Whole-number rounding with halves to even, as the lot and offset rules require. Infinities
// and NaN have no whole number; they are reported as errors rather than turned into garbage.
inline double round_half_even(double x) {
    if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return std::round(x);
}

inline std::int64_t whole_unix_seconds(const Clock& clock) {
    return static_cast<std::int64_t>(std::floor(clock.unix_seconds()));
}

// The account's open positions, or nothing when they could not be read. A null list is the
// package's answer both for "none" and for a failed call; only the error code tells them apart.
// A list that could not be read is never taken for an empty account.
inline std::optional<std::vector<Position>> read_positions(Terminal& t) {
    auto positions = t.positions_get();
    if (positions) return positions;
    if (t.last_error().code != RES_S_OK) return std::nullopt;
    return std::vector<Position>{};
}

}  // namespace korvel::mt5::detail
