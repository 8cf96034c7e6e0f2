#pragma once

// Where a record saved by the configuration panel goes in the trader list. Works on the
// records' fields so it can run inside the store's read-change-save of the list.
#include <cstddef>
#include <optional>
#include <vector>

#include "core/json_file.h"

namespace korvel::config {

// A record's grid slot: a whole number >= 0, or nothing when it has none (or an unusable one).
std::optional<long long> slot_of(const Json& record);

// The lowest whole number >= 0 that no record uses as its slot.
long long lowest_free_slot(const std::vector<const Json*>& records);

struct PlacedRecord {
    enum class Kind {
        replace,  // takes the place of records[index]
        append,   // goes at the end of the list
        none,     // the edited record is no longer in the list: nothing is added
    };
    Kind kind = Kind::none;
    std::size_t index = 0;
    Json record;  // the panel's record with its slot
};

// An edited record replaces the first record with its id and keeps that record's slot (when it
// had one) and the login saved for a side whose terminal it keeps (store::carry_saved_logins); a
// new record gets the lowest free slot and is appended. The slot goes last.
PlacedRecord place_saved_record(const std::vector<const Json*>& records, Json record, bool editing);

}  // namespace korvel::config
