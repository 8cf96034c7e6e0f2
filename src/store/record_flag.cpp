#include "store/record_flag.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/numfmt.h"

namespace korvel::store {

namespace {

std::string folded(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool stored_flag(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (!value.is_string()) return fallback;
    const std::string t = folded(value.get_ref<const std::string&>());
    static constexpr std::array<std::string_view, 5> YES = {"true", "yes", "on", "si", "s\xc3\xac"};
    static constexpr std::array<std::string_view, 4> NO = {"false", "no", "off", ""};
    for (std::string_view y : YES)
        if (t == y) return true;
    for (std::string_view n : NO)
        if (t == n) return false;
    double number = 0.0;
    if (num::parse_double(t, number) && !std::isnan(number)) return number != 0.0;
    return fallback;
}

bool record_flag(const Json& record, RecordKey key) {
    const bool fallback = bool_fallback(key);
    if (!record.is_object()) return fallback;
    const auto it = record.find(key_name(key));
    if (it == record.end()) return fallback;
    return stored_flag(*it, fallback);
}

}  // namespace korvel::store
