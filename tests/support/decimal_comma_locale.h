#pragma once

// Runs a test under the operator's locale, which writes decimals with a comma: the C library's
// global locale and the C++ global locale are both switched to it and put back afterwards.
// A machine without the locale FAILS the test (scripts/setup.sh generates it), so a number text
// that depends on the locale can never pass unnoticed.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

namespace korvel::test {

#ifdef _WIN32
// The Windows C library names locales by language and code page; its C++ library (MinGW's
// libstdc++) knows no named locale, so the C++ side gets the Italian punctuation as a facet.
inline constexpr const char* DECIMAL_COMMA_LOCALE = "Italian_Italy.1252";

struct ItalianPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

inline std::locale decimal_comma_cpp_locale() {
    return std::locale(std::locale::classic(), new ItalianPunct);
}
#else
inline constexpr const char* DECIMAL_COMMA_LOCALE = "it_IT.UTF-8";

inline std::locale decimal_comma_cpp_locale() {
    return std::locale(DECIMAL_COMMA_LOCALE);
}
#endif

class DecimalCommaLocale {
  public:
    DecimalCommaLocale() {
        const char* before = std::setlocale(LC_ALL, nullptr);
        c_before_ = before ? before : "C";
        cpp_before_ = std::locale();
        active_ = std::setlocale(LC_ALL, DECIMAL_COMMA_LOCALE) != nullptr;
        if (!active_) {
            ADD_FAILURE() << "locale " << DECIMAL_COMMA_LOCALE
                          << " is not available; run scripts/setup.sh";
            return;
        }
        try {
            std::locale::global(decimal_comma_cpp_locale());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "C++ locale " << DECIMAL_COMMA_LOCALE << ": " << e.what();
        }
        // The locale really writes a decimal comma, or the test proves nothing.
        const std::lconv* lc = std::localeconv();
        if (!lc || std::string(lc->decimal_point) != ",")
            ADD_FAILURE() << DECIMAL_COMMA_LOCALE << " does not use a decimal comma";
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, c_before_.c_str());
        std::locale::global(cpp_before_);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

  private:
    std::string c_before_;
    std::locale cpp_before_;
    bool active_ = false;
};

}  // namespace korvel::test
