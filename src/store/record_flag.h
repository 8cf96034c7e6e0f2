#pragma once

// The one rule by which a stored flag reads as true or false. A record's flag ("auto_ratio") is
// normally a JSON boolean, but a hand-edited file, an older version or a server push may hold it
// as a number or a text; the card, the panel, the heartbeat's snapshot and the parameter push all
// read it here, so no two of them can disagree about what the card does.
#include "core/json_file.h"
#include "store/record_schema.h"

namespace korvel::store {

// A boolean is itself; a number is true when it is not 0. A text, without surrounding blanks and
// in any letter case, is true for "true", "yes", "on", "si", "sì" and a number other than 0, and
// false for "false", "no", "off", "" and 0 ("0", "0.0"). Null, any other text, a list or an object
// says nothing: `fallback`.
bool stored_flag(const Json& value, bool fallback);

// The record's flag under `key`; a missing key (or null) is the table's fallback.
bool record_flag(const Json& record, RecordKey key);

}  // namespace korvel::store
