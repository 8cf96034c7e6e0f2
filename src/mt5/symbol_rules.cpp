#include "mt5/symbol_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/numfmt.h"

namespace korvel::mt5 {

namespace {

constexpr double GRID_EPS = 1e-7;  // of a step: binary noise, not a real difference

// The fewest decimals that write `x` exactly (0.25: 2), at most 8.
int decimals_of(double x) {
    for (int d = 0; d < 8; ++d) {
        const double scaled = x * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6) return d;
    }
    return 8;
}

// Halves to the even whole number; unlike the gateway's rounding an infinity passes through, and
// the volume checks refuse it.
double whole_half_even(double x) {
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return std::round(x);
}

bool on_grid(double value, double step) {
    const double n = value / step;
    return std::fabs(n - std::round(n)) < 1e-9;
}

std::string lots_text(double v, const SymbolRules& r) {
    return num::fixed(v, std::max(2, volume_decimals(r)));
}

}  // namespace

SymbolRules rules_from(const SymbolInfo& info) {
    SymbolRules r;
    r.point = info.point;
    r.digits = info.digits;
    r.tick_size = info.trade_tick_size;
    r.stops_level = std::max(0, info.trade_stops_level);
    r.freeze_level = std::max(0, info.trade_freeze_level);
    r.volume_min = info.volume_min > 0 ? info.volume_min : 0.01;
    r.volume_max = info.volume_max > 0 ? info.volume_max : 100.0;
    r.volume_step = info.volume_step > 0 ? info.volume_step : 0.01;
    return r;
}

double on_price_grid(double price, const SymbolRules& r) {
    const double grid = r.tick_size > 0 ? r.tick_size : r.point;
    if (!(grid > 0)) return price;
    // The digits clean the binary noise of the multiplication (2385.05 as 2385.0499999).
    const int decimals = std::max(r.digits, decimals_of(grid));
    return num::round_to(std::round(price / grid) * grid, decimals);
}

int volume_decimals(const SymbolRules& r) {
    return std::max(decimals_of(r.volume_step), decimals_of(r.volume_min));
}

double on_volume_grid(double volume, const SymbolRules& r) {
    if (!(volume > r.volume_min)) return num::round_to(r.volume_min, volume_decimals(r));
    // A minimum on the step's grid makes the same grid counted from zero, where halves go to the
    // even step of the volume itself.
    const double origin = on_grid(r.volume_min, r.volume_step) ? 0.0 : r.volume_min;
    const double steps = whole_half_even((volume - origin) / r.volume_step);
    return num::round_to(std::max(origin + steps * r.volume_step, r.volume_min),
                         volume_decimals(r));
}

std::optional<std::string> volume_refusal(double volume, const SymbolRules& r) {
    if (volume < r.volume_min - GRID_EPS)
        return fmt::format("{} lotti sotto il minimo del simbolo {}", lots_text(volume, r),
                           lots_text(r.volume_min, r));
    if (volume > r.volume_max + GRID_EPS)
        return fmt::format("{} lotti oltre il massimo del simbolo {}", lots_text(volume, r),
                           lots_text(r.volume_max, r));
    const double steps = (volume - r.volume_min) / r.volume_step;
    if (std::fabs(steps - std::round(steps)) > 1e-6)
        return fmt::format("{} lotti fuori dal passo {} (da {})", lots_text(volume, r),
                           num::shortest(r.volume_step), num::shortest(r.volume_min));
    return std::nullopt;
}

int min_stop_points(const SymbolRules& r) {
    return std::max(r.stops_level, r.freeze_level > 0 ? r.freeze_level + 1 : 0);
}

std::optional<std::string> stops_refusal(std::optional<double> sl_points,
                                         std::optional<double> tp_points, const SymbolRules& r) {
    // A stop must at least lie on its side of the price, whatever the levels.
    const int least = std::max(min_stop_points(r), 1);
    const char* why =
        r.freeze_level > 0 && r.freeze_level >= r.stops_level ? "freeze level" : "stops level";
    const auto check = [&](const char* name,
                           std::optional<double> points) -> std::optional<std::string> {
        if (!points) return std::nullopt;
        // Distances come from prices on the grid: a whole number of points, give or take noise.
        const double whole = std::max(0.0, std::round(*points));
        if (whole + GRID_EPS >= least) return std::nullopt;
        return fmt::format("{} a {} punti dal prezzo, il broker ne chiede almeno {} ({})", name,
                           static_cast<long long>(whole), least, why);
    };
    if (auto refusal = check("SL", sl_points)) return refusal;
    return check("TP", tp_points);
}

}  // namespace korvel::mt5
