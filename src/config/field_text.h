#pragma once

// How the configuration panel turns record values into field texts and field texts back into
// numbers. Field texts always use the point as decimal separator, whatever the operator's locale.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_file.h"

namespace korvel::config {

// Surrounding blanks (spaces, tabs, line ends) removed.
std::string trim(std::string_view text);

// A record value as a field shows it: an integer without decimals (2000), a decimal with its
// decimals (4.6) and a whole decimal with one zero decimal (100000.0); a text as it is; anything
// else (missing, null, a list) gives nothing.
std::optional<std::string> field_text(const Json& value);

// A field read as a decimal number: blanks around it ignored, the point as separator, no
// thousands separators. Infinities and NaN are refused.
std::optional<double> read_decimal(std::string_view text);

// What the operator typed, with a decimal comma read as the decimal point: "4,5" gives "4.5".
// Only a single comma in a text without a point is taken so; one followed by exactly three
// digits ("1,000") could be a thousands separator and is left as typed, for the reader to
// refuse. Anything else is returned as it is.
std::string decimal_comma_as_point(std::string_view text);
// True for a text whose comma could be either separator ("1,000", "25,000").
bool ambiguous_comma(std::string_view text);

// A field read as a whole number: "2000", " 2000 " and "2000.0" are 2000; "2000.5" and "abc" are
// not.
std::optional<long long> read_whole(std::string_view text);

// The integer part of a number ("4.5" gives 4, "-2.7" gives -2); nothing when it has none in range.
std::optional<long long> integer_part(double value);
std::optional<long long> integer_part(std::string_view text);
// The same for a record value: a JSON number or a number text.
std::optional<long long> integer_part(const Json& value);

// A record's number (a JSON number or a number text) as a menu or size field shows it without
// losing anything: a whole value as a whole number ("4", "25000"), any other with its decimals
// ("4.5"). Nothing when the value is not a number.
std::optional<std::string> exact_number_text(const Json& value);

// Whole number text: "2000".
std::string whole_text(long long value);

// A ratio text "a:b" mirrored to "b:a", the two parts kept as written ("1:1.5" gives "1.5:1").
// Nothing when the text does not hold exactly one ":" between two positive numbers.
std::optional<std::string> mirror_ratio(std::string_view ratio);

// The first `max_chars` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace korvel::config
