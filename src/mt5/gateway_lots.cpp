// Lot sizing and the symbol data behind it; the spread.
#include "mt5/gateway.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"

#include "mt5/gateway_detail.h"

namespace korvel::mt5 {

using namespace detail;

namespace {

// The distance is written as the caller's numbers make it: whole distances stay whole.
std::string distance_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return fmt::format("{}", static_cast<long long>(d));
    return num::shortest(d);
}

struct LotOutcome {
    double lot = 0.01;
    std::string debug;
    double point_value = 0.0;
};

LotOutcome lot_from_spec(const SymbolSpec& spec, double soldi, double eff_dp) {
    double raw = 0.01;
    if (eff_dp > 0 && spec.point_value > 0) raw = soldi / (eff_dp * spec.point_value);
    const double step = spec.volume_step;
    double lot = round_half_even(raw / step) * step;
    lot = std::max(spec.volume_min, std::min(spec.volume_max, lot));
    int decimals = 2;
    if (step > 0) decimals = std::max(0, static_cast<int>(round_half_even(-std::log10(step))));
    lot = num::round_to(lot, decimals);
    std::string debug = "1pt=" + num::fixed(spec.point_value, 4) + " step=" + num::shortest(step) +
                        " min=" + num::shortest(spec.volume_min) + " lotto=" + num::shortest(lot) +
                        " eff_dp=" + distance_text(eff_dp);
    return {lot, std::move(debug), spec.point_value};
}

}  // namespace

bool Gateway::lotto_spec_cached(const std::string& path, const std::string& simbolo) const {
    std::lock_guard hold(spec_cache_lock_);
    return spec_cache_.count({path, simbolo}) != 0;
}

LotResult Gateway::calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                                 double dp, double spread, bool is_prop) {
    const double eff_dp = is_prop ? dp + spread : std::max(dp - spread, 1.0);
    const std::pair<std::string, std::string> key{path, simbolo};

    std::optional<SymbolSpec> cached;
    {
        std::lock_guard hold(spec_cache_lock_);
        if (auto it = spec_cache_.find(key); it != spec_cache_.end()) cached = it->second;
    }
    if (cached) {
        try {
            LotOutcome out = lot_from_spec(*cached, soldi, eff_dp);
            return {out.lot, "cache_hit " + out.debug, out.point_value};
        } catch (...) {
            // Retried against the terminal below, which reports the error if it persists.
        }
    }

    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return {0.01, "no_init", std::nullopt};
    try {
        Terminal& t = gate.terminal();
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto info = t.symbol_info(name);
        const auto tick = t.symbol_info_tick(name);
        if (!info || !tick) return {0.01, "no_info", std::nullopt};

        const double price = tick->ask;
        const double point = info->point != 0.0 ? info->point : 0.00001;
        SymbolSpec spec;
        const auto profit = t.order_calc_profit(ORDER_TYPE_BUY, name, 1.0, price, price + point);
        if (profit && *profit > 0) {
            spec.point_value = *profit;
        } else if (info->trade_tick_value > 0 && info->trade_tick_size > 0) {
            spec.point_value = info->trade_tick_value * (point / info->trade_tick_size);
        } else {
            spec.point_value = 1.0;
        }
        spec.volume_min = info->volume_min != 0.0 ? info->volume_min : 0.01;
        spec.volume_max = info->volume_max != 0.0 ? info->volume_max : 100.0;
        spec.volume_step = info->volume_step != 0.0 ? info->volume_step : 0.01;

        // Computed before storing, so a spec that fails the arithmetic never enters the cache.
        LotOutcome out = lot_from_spec(spec, soldi, eff_dp);
        {
            std::lock_guard cache_hold(spec_cache_lock_);
            spec_cache_.emplace(key, spec);
        }
        return {out.lot, std::move(out.debug), out.point_value};
    } catch (const std::exception& e) {
        log("calcola_lotto " + simbolo + ": " + e.what(), LogLevel::warning);
        return {0.01, error_text(e), std::nullopt};
    } catch (...) {
        return {0.01, "unknown error", std::nullopt};
    }
}

std::optional<int> Gateway::get_spread(const std::string& path, const std::string& simbolo) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto info = t.symbol_info(name);
        if (!info) return std::nullopt;
        return info->spread;
    } catch (const std::exception& e) {
        log("get_spread " + simbolo + ": " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace korvel::mt5
