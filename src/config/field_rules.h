#pragma once

// The rule "SALVA" holds each trader field to, in one place: the panel refuses a value by it, and
// a parameter push from the server is checked by it before anything is written, so a value the
// operator could not save cannot arrive another way.
#include <optional>
#include <string>
#include <string_view>

#include "store/field_labels.h"
#include "store/record_schema.h"

namespace korvel::config {

// The panel's label of a record field ("Size Conto PROP ($)"), which every refusal names.
using store::field_label;

// Why a number cannot be saved in `key`, without the label ("deve essere maggiore di 0"); nothing
// when it can. The account size, the distances and the three loss limits (daily, daily stop,
// total) must be above 0: a 0 % daily limit or stop would close a flat account at once. Every
// other amount, the target included (a phase may have none), must not be negative.
std::optional<std::string> number_refusal(store::RecordKey key, double value);

// The same for a text field: a firm name and a symbol must not be empty, the phase must be one of
// the panel's three and a ratio must read "a:b".
std::optional<std::string> text_refusal(store::RecordKey key, std::string_view value);

}  // namespace korvel::config
