#pragma once

// One terminal, one trader: a MetaTrader terminal (and the account behind it) belongs to one side
// of one trader. The card's guards close what they see on their terminals, so a terminal two sides
// share has two guards closing each other's legs; the panel refuses such a record before it is
// saved.
#include <optional>
#include <string>
#include <vector>

#include "core/json_file.h"

namespace korvel::config {

// Why `record` may not be saved beside `others` (the trader list, the record's own old version
// may be among them: a record with the same id is that one and never collides), or nothing.
// Terminal paths are compared as the program reaches them (surrounding blanks aside, letter for
// letter); accounts by the login saved with each side. The refusal names the other trader by its
// prop firm.
std::optional<std::string> terminal_clash(const Json& record, const std::vector<Json>& others);

}  // namespace korvel::config
