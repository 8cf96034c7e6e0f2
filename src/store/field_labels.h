#pragma once

// What the operator calls each trader field: the configuration panel's labels. Every message that
// names a field (a refused push, a value the card cannot act on) names it so, never by its key.
#include <string>
#include <string_view>

#include "store/record_schema.h"

namespace korvel::store {

// The panel's label of a record field ("Size Conto PROP ($)"); the key's own name for a field
// the panel does not show.
std::string_view field_label(RecordKey key);

// The same for a key's name ("simbolo_hedge" gives "Simbolo HEDGE"); a name that is no record
// key is given back as it is.
std::string field_label_of(std::string_view key_name);

}  // namespace korvel::store
