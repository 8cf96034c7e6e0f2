#pragma once

// Reading a trader record snapshot the way every card step does: numbers may be stored as
// integers, decimals or numeric text; a missing or unusable value takes the caller's fallback.
#include <optional>
#include <string>

#include "card/card_values.h"
#include "core/json_file.h"

namespace korvel::card {

std::optional<double> rec_number_opt(const Json& rec, const char* key);
double rec_number(const Json& rec, const char* key, double fallback);
// A number whose zero (or absence) means "use the fallback".
double rec_number_nonzero(const Json& rec, const char* key, double fallback);
std::string rec_text(const Json& rec, const char* key, const std::string& fallback);
// Like rec_text, but an empty text also takes the fallback.
std::string rec_text_nonempty(const Json& rec, const char* key, const std::string& fallback);
bool rec_bool(const Json& rec, const char* key, bool fallback);

RecordFields record_fields(const Json& rec);

}  // namespace korvel::card
