#pragma once

// Small builders shared by the simulator tests.
#include <optional>
#include <string>

#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"

namespace korvel::mt5::sim::simtest {

inline const std::string kPathA = "C:\\Sim\\A\\terminal64.exe";
inline const std::string kPathB = "C:\\Sim\\B\\terminal64.exe";

// One terminal with the four default symbols, every filling mode and a quiet market (no walk)
// unless `volatile_market`.
inline TerminalConfig plain_terminal(const std::string& path, std::int64_t login,
                                     const std::string& currency, double balance,
                                     std::int64_t server_offset_seconds) {
    TerminalConfig t;
    t.path = path;
    t.name = "Test terminal";
    t.account = {login, "Test Broker Ltd", "TestBroker-Server", balance, currency};
    t.server_offset_seconds = server_offset_seconds;
    t.filling_modes = {ORDER_FILLING_FOK, ORDER_FILLING_IOC, ORDER_FILLING_RETURN};
    for (const auto& ins : default_instruments())
        t.symbols.push_back(make_symbol(ins, ins.name, currency));
    return t;
}

inline SimConfig quiet_config(std::int64_t server_offset_seconds = 7200) {
    SimConfig c;
    c.seed = 7;
    c.instruments = default_instruments();
    for (auto& ins : c.instruments) ins.volatility_points = 0;
    c.terminals.push_back(plain_terminal(kPathA, 1001, "USD", 10000.0, server_offset_seconds));
    c.terminals.push_back(plain_terminal(kPathB, 2002, "EUR", 1200.0, server_offset_seconds));
    return c;
}

inline TradeRequest market_order(const std::string& symbol, int type, double volume, double price,
                                 std::optional<double> sl = std::nullopt,
                                 std::optional<double> tp = std::nullopt,
                                 int filling = ORDER_FILLING_FOK) {
    TradeRequest r;
    r.action = TRADE_ACTION_DEAL;
    r.symbol = symbol;
    r.volume = volume;
    r.type = type;
    r.price = price;
    r.sl = sl;
    r.tp = tp;
    r.type_filling = filling;
    return r;
}

}  // namespace korvel::mt5::sim::simtest
