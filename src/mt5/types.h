#pragma once

// Plain answers of the terminal gateway.
#include <cstdint>
#include <string>

namespace korvel::mt5 {

// One account's live state.
struct AccountSnapshot {
    double balance = 0.0;       // 2 decimals
    double equity = 0.0;        // 2 decimals
    double pnl = 0.0;           // equity - balance, 2 decimals
    int positions = 0;
    double total_volume = 0.0;  // lots, 2 decimals
    std::string account;        // login as text
    std::string broker;         // company
    std::string server;
};

// A position closed since a moment.
struct ClosedTrade {
    std::string time;       // "%d/%m %H:%M"
    std::string open_time;  // "%d/%m %H:%M" or "—"
    std::string date;       // "%d/%m/%Y"
    std::string symbol;
    std::string type;       // "BUY" or "SELL": the closing deal's direction
    double profit = 0.0;    // 2 decimals
    double volume = 0.0;    // 2 decimals
    std::int64_t position_id = 0;
};

struct LotResult {
    double lot = 0.01;
    std::string debug;
};

struct OrderResult {
    bool ok = false;
    std::string message;
};

// Contract data of one symbol on one terminal.
struct SymbolSpec {
    double point_value = 1.0;  // account currency per point per 1.0 lot
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
};

}  // namespace korvel::mt5
