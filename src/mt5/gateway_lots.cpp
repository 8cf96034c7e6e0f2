// Lot sizing and the symbol data behind it; the spread.
#include "mt5/gateway.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"
#include "mt5/symbol_rules.h"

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
    std::optional<double> beyond_max;
};

// The lot lies on the broker's volume grid: the minimum plus a whole number of steps (a 0.25
// step from 0.25 keeps 0.75; a 0.5 step keeps 1.5), written with the decimals the grid needs.
bool min_on_step(double volume_min, double step) {
    const double n = volume_min / step;
    return std::fabs(n - std::round(n)) < 1e-9;
}

LotOutcome lot_from_spec(const SymbolSpec& spec, double soldi, double eff_dp) {
    double raw = 0.01;
    if (eff_dp > 0 && spec.point_value > 0) raw = soldi / (eff_dp * spec.point_value);
    const double step = spec.volume_step;
    SymbolRules rules;
    rules.volume_min = spec.volume_min;
    rules.volume_max = spec.volume_max;
    rules.volume_step = step;
    const int decimals = volume_decimals(rules);
    // Counted from zero when the minimum lies on the step's grid (the same grid, and halves go
    // to the even step of the lot itself), from the minimum when it does not.
    const double origin = min_on_step(spec.volume_min, step) ? 0.0 : spec.volume_min;
    double lot = origin + round_half_even((raw - origin) / step) * step;
    lot = std::max(lot, spec.volume_min);
    lot = num::round_to(lot, decimals);
    std::optional<double> beyond_max;
    if (lot > spec.volume_max + 1e-9) {
        beyond_max = lot;
        lot = num::round_to(spec.volume_max, decimals);
    }
    std::string debug = "1pt=" + num::fixed(spec.point_value, 4) + " step=" + num::shortest(step) +
                        " min=" + num::shortest(spec.volume_min) + " lotto=" + num::shortest(lot) +
                        " eff_dp=" + distance_text(eff_dp);
    return {lot, std::move(debug), spec.point_value, beyond_max};
}

// The minimum lot answered without the symbol's figures, with why.
LotResult no_lot(std::string debug, LotResult::Failure failure) {
    LotResult r;
    r.debug = std::move(debug);
    r.failure = failure;
    return r;
}

LotResult lot_result(LotOutcome out, const SymbolSpec& spec, const std::string& prefix) {
    LotResult r{out.lot, prefix + out.debug, out.point_value, {}, out.beyond_max, 0.0, {}};
    if (spec.point > 0) r.point = spec.point;
    if (out.beyond_max) r.volume_max = spec.volume_max;
    r.symbol = spec.name;
    return r;
}

}  // namespace

bool Gateway::spec_fresh(double read_at) const {
    return clock_.unix_seconds() - read_at < std::chrono::duration<double>(SPEC_MAX_AGE).count();
}

void Gateway::drop_specs(const std::string& path) {
    std::lock_guard hold(spec_cache_lock_);
    for (auto it = spec_cache_.begin(); it != spec_cache_.end();)
        it = it->first.first == path ? spec_cache_.erase(it) : std::next(it);
}

bool Gateway::lotto_spec_cached(const std::string& path, const std::string& simbolo) const {
    std::lock_guard hold(spec_cache_lock_);
    const auto it = spec_cache_.find({path, simbolo});
    return it != spec_cache_.end() && spec_fresh(it->second.read_at);
}

std::optional<SymbolSpec> Gateway::read_spec(TerminalGate& gate, const std::string& path,
                                             const std::string& simbolo) {
    Terminal& t = gate.terminal();
    const std::string name = gate.trova_simbolo(simbolo);
    t.symbol_select(name, true);
    const auto info = t.symbol_info(name);
    const auto tick = t.symbol_info_tick(name);
    if (!info || !tick) return std::nullopt;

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
    spec.point = info->point > 0 ? info->point : 0.0;
    spec.name = name;
    (void)path;
    return spec;
}

void Gateway::store_spec(const std::string& path, const std::string& simbolo,
                         const SymbolSpec& spec) {
    std::lock_guard cache_hold(spec_cache_lock_);
    spec_cache_[{path, simbolo}] = CachedSpec{spec, clock_.unix_seconds()};
}

LotResult Gateway::calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                                 double dp, double spread, bool is_prop) {
    const double eff_dp = is_prop ? dp + spread : std::max(dp - spread, 1.0);
    const std::pair<std::string, std::string> key{path, simbolo};

    std::optional<CachedSpec> cached;
    {
        std::lock_guard hold(spec_cache_lock_);
        if (auto it = spec_cache_.find(key); it != spec_cache_.end()) cached = it->second;
    }
    // A spec read within the last few minutes serves without the terminal; an older one is read
    // again (tick values of cross-currency symbols move with the price), and serves only while
    // the terminal cannot be reached.
    const auto from_cache = [&]() -> std::optional<LotResult> {
        try {
            return lot_result(lot_from_spec(cached->spec, soldi, eff_dp), cached->spec,
                              "cache_hit ");
        } catch (...) {
            return std::nullopt;  // retried against the terminal, which reports a lasting error
        }
    };
    if (cached && spec_fresh(cached->read_at))
        if (auto r = from_cache()) return *r;

    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) {
        if (cached)
            if (auto r = from_cache()) return *r;
        return no_lot("no_init", LotResult::Failure::terminal);
    }
    try {
        const auto spec = read_spec(gate, path, simbolo);
        if (!spec) return no_lot("no_info", LotResult::Failure::symbol);
        // Computed before storing, so a spec that fails the arithmetic never enters the cache.
        LotOutcome out = lot_from_spec(*spec, soldi, eff_dp);
        store_spec(path, simbolo, *spec);
        return lot_result(std::move(out), *spec, "");
    } catch (const std::exception& e) {
        log("calcola_lotto " + simbolo + ": " + e.what(), LogLevel::warning);
        return no_lot(error_text(e), LotResult::Failure::other);
    } catch (...) {
        return no_lot("unknown error", LotResult::Failure::other);
    }
}

std::optional<double> Gateway::punto_simbolo(const std::string& path, const std::string& simbolo) {
    {
        std::lock_guard hold(spec_cache_lock_);
        if (auto it = spec_cache_.find({path, simbolo});
            it != spec_cache_.end() && it->second.spec.point > 0)
            return it->second.spec.point;
    }
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return std::nullopt;
    try {
        const auto spec = read_spec(gate, path, simbolo);
        if (!spec || !(spec->point > 0)) return std::nullopt;
        store_spec(path, simbolo, *spec);
        return spec->point;
    } catch (const std::exception& e) {
        log("punto_simbolo " + simbolo + ": " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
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
