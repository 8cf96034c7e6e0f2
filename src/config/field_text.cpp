#include "config/field_text.h"

#include <algorithm>

#include <fmt/format.h>

#include <cmath>

#include "core/numfmt.h"

namespace korvel::config {

std::string trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const auto b = text.find_first_not_of(BLANKS);
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(BLANKS);
    return std::string(text.substr(b, e - b + 1));
}

std::optional<std::string> field_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) return fmt::format("{}", value.get<unsigned long long>());
        return fmt::format("{}", value.get<long long>());
    }
    if (value.is_number_float()) return num::shortest(value.get<double>());
    return std::nullopt;
}

std::optional<double> read_decimal(std::string_view text) {
    double out = 0.0;
    if (!num::parse_double(std::string(text), out) || !std::isfinite(out)) return std::nullopt;
    return out;
}

namespace {

// The position of the only comma of a text without a point, or npos.
std::size_t lone_comma(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos ||
        text.find('.') != std::string_view::npos)
        return std::string_view::npos;
    return comma;
}

}  // namespace

bool ambiguous_comma(std::string_view text) {
    const auto comma = lone_comma(text);
    if (comma == std::string_view::npos) return false;
    const std::string_view after = text.substr(comma + 1);
    return after.size() == 3 &&
           std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string decimal_comma_as_point(std::string_view text) {
    std::string out(text);
    const auto comma = lone_comma(text);
    if (comma != std::string_view::npos && !ambiguous_comma(text)) out[comma] = '.';
    return out;
}

std::optional<long long> integer_part(double value) {
    constexpr double LIMIT = 9.2e18;  // just inside the range of long long
    if (!std::isfinite(value) || value >= LIMIT || value <= -LIMIT) return std::nullopt;
    return static_cast<long long>(value);
}

std::optional<long long> integer_part(std::string_view text) {
    const auto d = read_decimal(text);
    if (!d) return std::nullopt;
    return integer_part(*d);
}

std::optional<long long> integer_part(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
    if (value.is_number()) return integer_part(value.get<double>());
    if (value.is_string())
        return integer_part(std::string_view(value.get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<long long> read_whole(std::string_view text) {
    const auto d = read_decimal(text);
    if (!d || std::floor(*d) != *d) return std::nullopt;
    return integer_part(*d);
}

std::optional<std::string> exact_number_text(const Json& value) {
    std::optional<double> d;
    if (value.is_number())
        d = value.get<double>();
    else if (value.is_string())
        d = read_decimal(value.get_ref<const std::string&>());
    if (!d || !std::isfinite(*d)) return std::nullopt;
    if (std::floor(*d) == *d)
        if (const auto n = integer_part(*d)) return whole_text(*n);
    return num::shortest(*d);
}

std::string whole_text(long long value) {
    return fmt::format("{}", value);
}

std::optional<std::string> mirror_ratio(std::string_view ratio) {
    const auto colon = ratio.find(':');
    if (colon == std::string_view::npos || ratio.find(':', colon + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view a = ratio.substr(0, colon);
    const std::string_view b = ratio.substr(colon + 1);
    const auto na = read_decimal(a);
    const auto nb = read_decimal(b);
    if (!na || !nb || *na <= 0.0 || *nb <= 0.0) return std::nullopt;
    return std::string(b) + ":" + std::string(a);
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < max_chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return std::string(text.substr(0, i));
}

}  // namespace korvel::config
