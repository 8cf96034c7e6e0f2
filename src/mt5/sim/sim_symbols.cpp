// The simulated broker's symbols: quotes, symbol data, Market Watch and the profit of a move.
#include "mt5/sim/sim_broker.h"

#include <algorithm>
#include <cmath>

#include "mt5/sim/sim_detail.h"

namespace korvel::mt5::sim {

using namespace detail;

Tick SimBroker::quote_locked(const TerminalState& t, std::size_t symbol) const {
    if (t.config.faults.market_closed && symbol < t.frozen.size()) return t.frozen[symbol];
    const auto& s = t.config.symbols[symbol];
    const auto& ins = instruments_[t.instrument_of[symbol]];
    const std::int64_t bid_points =
        std::llround(static_cast<double>(ins.bid_points) * ins.params.point / s.point) +
        s.price_offset_points;
    // Quotes move on the symbol's price grid, which may be coarser than its point (0.05 on a
    // 0.01 point).
    const auto on_grid = [&](double price) {
        return round_to(std::round(price / s.tick_size) * s.tick_size, s.digits);
    };
    Tick tick;
    tick.bid = on_grid(static_cast<double>(bid_points) * s.point);
    tick.ask = on_grid(static_cast<double>(bid_points + s.spread) * s.point);
    tick.time = server_now_locked(t);
    return tick;
}

int SimBroker::execution_locked(const TerminalState& t) const {
    if (t.config.execution >= 0) return t.config.execution;
    const auto& modes = t.config.filling_modes;
    return std::find(modes.begin(), modes.end(), ORDER_FILLING_RETURN) != modes.end()
               ? SYMBOL_TRADE_EXECUTION_INSTANT
               : SYMBOL_TRADE_EXECUTION_MARKET;
}

SymbolInfo SimBroker::symbol_info_locked(const TerminalState& t, std::size_t symbol) const {
    const auto& s = t.config.symbols[symbol];
    SymbolInfo info;
    info.name = s.name;
    info.point = s.point;
    info.digits = s.digits;
    const Tick q = quote_locked(t, symbol);
    info.spread = static_cast<int>(std::llround((q.ask - q.bid) / s.point));
    info.volume_min = s.volume_min;
    info.volume_max = s.volume_max;
    info.volume_step = s.volume_step;
    info.trade_tick_value = s.tick_value;
    info.trade_tick_size = s.tick_size;
    info.trade_stops_level = s.stops_level;
    info.trade_freeze_level = s.freeze_level;
    // The accepted filling modes as the terminal shows them: FOK and IOC as flags, RETURN by an
    // execution mode that allows it (any but market execution).
    const auto& modes = t.config.filling_modes;
    const auto accepts = [&](int mode) {
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    info.filling_mode =
        t.config.filling_flags.value_or((accepts(ORDER_FILLING_FOK) ? SYMBOL_FILLING_FOK : 0) |
                                        (accepts(ORDER_FILLING_IOC) ? SYMBOL_FILLING_IOC : 0));
    info.trade_exemode = execution_locked(t);
    return info;
}

bool SimBroker::symbol_select(const std::string& name, bool enable) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return false;
    if (!enable) {
        // The terminal keeps a symbol with open positions in Market Watch.
        for (const auto& p : t->positions)
            if (p.symbol == name) {
                fail(RES_E_FAIL, "Terminal: Call failed");
                return false;
            }
    }
    t->config.symbols[*index].selected = enable;
    ok();
    return true;
}

std::optional<std::vector<SymbolInfo>> SimBroker::symbols_get(bool selected_only) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    ok();
    std::vector<SymbolInfo> out;
    for (std::size_t i = 0; i < t->config.symbols.size(); ++i)
        if (!selected_only || t->config.symbols[i].selected)
            out.push_back(symbol_info_locked(*t, i));
    return out;
}

std::optional<SymbolInfo> SimBroker::symbol_info(const std::string& name) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return std::nullopt;
    ok();
    return symbol_info_locked(*t, *index);
}

std::optional<Tick> SimBroker::symbol_info_tick(const std::string& name) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return std::nullopt;
    ok();
    return quote_locked(*t, *index);
}

std::optional<double> SimBroker::order_calc_profit(int order_type, const std::string& symbol,
                                                   double volume, double price_open,
                                                   double price_close) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (order_type != ORDER_TYPE_BUY && order_type != ORDER_TYPE_SELL) {
        fail(RES_E_INVALID_PARAMS, "Invalid arguments");
        return std::nullopt;
    }
    const auto it = t->symbol_index.find(symbol);
    if (it == t->symbol_index.end()) {
        fail(RES_E_NOT_FOUND, "Terminal: Not found");
        return std::nullopt;
    }
    ok();
    return raw_profit(t->config.symbols[it->second], order_type, volume, price_open, price_close);
}

Tick SimBroker::quote(const std::string& path, const std::string& symbol) {
    std::lock_guard lock(mutex_);
    advance_locked();
    const TerminalState& t = terminal_for(path);
    return quote_locked(t, symbol_for(t, symbol));
}

}  // namespace korvel::mt5::sim
