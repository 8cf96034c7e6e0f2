/*
 * Turns doubles into the program's number texts and back using only std::to_chars and
 * std::from_chars, so no text depends on the process locale. shortest() takes the shortest
 * round-trip digits from to_chars in scientific form and lays them out again as plain or exponent
 * text. fixed() rounds on the exact binary value, and round_to, grouped and the money helpers are
 * built on fixed(), so they share its rounding.
 */
#include "core/numfmt.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace korvel::num {

std::string shortest(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";

    // Shortest digits in scientific form: "-d.ddde+XX".
    char buf[64];
    // Scientific form without a precision gives the shortest digits that read back to x: 1234.5
    // gives "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);

    // The sign is removed before parsing and put back at the end, which is how negative zero
    // becomes "-0.0".
    const bool negative = sci[0] == '-';
    std::string body = negative ? sci.substr(1) : sci;
    const auto e_pos = body.find('e');
    const std::string mantissa = body.substr(0, e_pos);
    int exponent = 0;
    const char* exp_first = body.data() + e_pos + 1;
    if (*exp_first == '+') ++exp_first;
    std::from_chars(exp_first, body.data() + body.size(), exponent);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // x = 0.d1d2d3… × 10^decpt
    const int decpt = exponent + 1;
    const int ndigits = static_cast<int>(digits.size());

    std::string out;
    // Exponent form when decpt is 17 or more (x >= 1e16) or -4 or less (x < 1e-4): 1e-05 gives
    // decpt -4, e -5 and "1e-05", with the exponent padded to two digits.
    if (decpt > 16 || decpt < -3) {
        out = digits.substr(0, 1);
        if (ndigits > 1) out.append(".").append(digits, 1);
        const int e = decpt - 1;
        const int magnitude = std::abs(e);
        out += e < 0 ? "e-" : "e+";
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (decpt <= 0) {
        out = "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
    } else if (decpt >= ndigits) {
        out = digits + std::string(static_cast<size_t>(decpt - ndigits), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<size_t>(decpt)) + "." +
              digits.substr(static_cast<size_t>(decpt));
    }
    return negative ? "-" + out : out;
}

std::string fixed(double x, int decimals) {
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(x)) return shortest(x);
    // to_chars with a precision converts the exact binary value, correctly rounded (an exact tie
    // goes to even), and never looks at the process locale: the operator's Italian locale would
    // make printf write "0,26".
    std::string out(static_cast<size_t>(DBL_MAX_10_EXP + 4 + decimals), '\0');
    const auto res =
        std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, decimals);
    out.resize(res.ec == std::errc() ? static_cast<size_t>(res.ptr - out.data()) : 0);
    return out;
}

double round_to(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    // Rounding goes through the decimal text: 2.675 becomes "2.67", which reads back as the double
    // nearest 2.67.
    const std::string text = fixed(x, decimals);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string currency_sign(const std::string& code, const std::string& fallback) {
    if (code.empty()) return fallback;
    if (code == "USD") return "$";
    if (code == "EUR") return "€";
    if (code == "GBP") return "£";
    if (code == "JPY") return "¥";
    return code + " ";
}

std::string grouped(double x, int decimals) {
    std::string text = fixed(x, decimals);
    if (!std::isfinite(x)) return text;
    size_t start = (text[0] == '-') ? 1 : 0;
    size_t int_end = text.find('.');
    if (int_end == std::string::npos) int_end = text.size();
    std::string out = text.substr(0, start);
    const std::string int_part = text.substr(start, int_end - start);
    for (size_t i = 0; i < int_part.size(); ++i) {
        // A comma goes before index i when the digits from i onwards number a multiple of three:
        // "1234" becomes "1,234", while "123" stays as it is.
        if (i > 0 && (int_part.size() - i) % 3 == 0) out += ',';
        out += int_part[i];
    }
    out += text.substr(int_end);
    return out;
}

std::string money(double amount, const std::string& sign) {
    return sign + grouped(amount, 2);
}

std::string whole_money(double amount, const std::string& sign) {
    return sign + grouped(amount, 0);
}

std::string signed_money(double amount, const std::string& sign) {
    std::string out = amount >= 0.0 ? "+" : "";
    return out.append(money(amount, sign));
}

bool parse_double(const std::string& text, double& out) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    size_t e = text.find_last_not_of(" \t\r\n");
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+') ++first;
    double value = 0.0;
    auto res = std::from_chars(first, last, value);
    // The trimmed text must be consumed whole: "1.5x" fails, as does a value out of double range.
    if (res.ec != std::errc() || res.ptr != last) return false;
    out = value;
    return true;
}

}  // namespace korvel::num
