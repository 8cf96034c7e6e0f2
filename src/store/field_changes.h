#pragma once

// What an edit changed in a trader record, member by member in the record's order, as the
// operator reads it: "distanza 300 → 350". For the day's log and the card's message line, so no
// change (a panel save, a parameter push) goes unseen.
#include <string>
#include <vector>

#include "core/json_file.h"

namespace korvel::store {

// Members of `after` whose value differs from `before` (a member `before` lacks reads "—");
// 300 and 300.0 are the same value. Members only `before` has are listed as "→ —".
std::vector<std::string> field_changes(const Json& before, const Json& after);

}  // namespace korvel::store
