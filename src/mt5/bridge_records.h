#pragma once

// The bridge's records: the worker's JSON answers read into the terminal interface's structs,
// and order requests written for it. Private to the bridge (mt5/bridge_*.cpp).
#include <string>

#include "core/json_file.h"
#include "mt5/terminal.h"

namespace korvel::mt5::bridge_records {

// Tolerant readers of the worker's records: a missing or null field reads as its default, a
// field of the wrong kind throws std::runtime_error naming it (a bad answer).
double number(const Json& j, const char* key);
std::int64_t whole(const Json& j, const char* key);
std::string text(const Json& j, const char* key);
bool flag(const Json& j, const char* key, bool fallback);
// `j` itself, or std::runtime_error when it is not an object / a list.
const Json& object(const Json& j);
const Json& list(const Json& j);

TerminalInfo terminal_info_from(const Json& j);
AccountInfo account_from(const Json& j);
Position position_from(const Json& j);
SymbolInfo symbol_from(const Json& j);
Tick tick_from(const Json& j);
TradeResult result_from(const Json& j);
Deal deal_from(const Json& j);
Order order_from(const Json& j);

Json request_json(const TradeRequest& r);

}  // namespace korvel::mt5::bridge_records
