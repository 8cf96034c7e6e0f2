#pragma once

// What a broker's symbol allows an order, judged without a terminal: the grid its prices move
// on, how near the price its stops may sit, and the grid of its volumes. The gateway asks these
// before it sends anything, so a request the broker would refuse is refused here, with the figure
// that refuses it, before the first leg of a pair goes out.
#include <optional>
#include <string>

#include "mt5/terminal.h"

namespace korvel::mt5 {

struct SymbolRules {
    double point = 0.0;
    int digits = 0;
    double tick_size = 0.0;  // the price grid (0: the point)
    int stops_level = 0;     // points: least distance of a stop from the price it is compared with
    int freeze_level = 0;    // points: within it a position can neither be changed nor closed
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
};

// The rules as the terminal's symbol data gives them; a missing volume figure takes the usual
// one (minimum 0.01, maximum 100, step 0.01), as lot sizing does.
SymbolRules rules_from(const SymbolInfo& info);

// `price` on the symbol's price grid (the nearest multiple of the tick size, or of the point when
// the symbol gives no tick size), written with the symbol's digits.
double on_price_grid(double price, const SymbolRules& r);

// The decimals a volume on this grid needs: those of the step and of the minimum (0.25 needs 2,
// 0.5 needs 1, 1 needs 0), at most 8.
int volume_decimals(const SymbolRules& r);

// `volume` on the volume grid: the minimum plus a whole number of steps, the nearest (halves to
// even), never below the minimum. Not clamped to the maximum: a volume above it stays above it,
// so the caller can tell.
double on_volume_grid(double volume, const SymbolRules& r);

// Why the broker would refuse `volume`, in Italian with the figure ("0.30 lotti non è un multiplo
// del passo 0.25 da 0.25"), or nothing.
std::optional<std::string> volume_refusal(double volume, const SymbolRules& r);

// The least distance, in points, a stop loss or take profit of a new position may have from the
// price it is compared with: the stops level, and one point beyond the freeze level, within which
// the position could not be closed by its stop or by the program.
int min_stop_points(const SymbolRules& r);

// Why the broker would refuse stops at `sl_points` and `tp_points` from the price they are
// compared with (nothing: no such stop; zero or less: on the wrong side of it), in Italian with
// the figures ("SL a 15 punti dal prezzo, il broker ne chiede almeno 20 (stops level)"), or
// nothing.
std::optional<std::string> stops_refusal(std::optional<double> sl_points,
                                         std::optional<double> tp_points, const SymbolRules& r);

}  // namespace korvel::mt5
