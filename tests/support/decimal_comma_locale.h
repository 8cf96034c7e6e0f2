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

inline constexpr const char* DECIMAL_COMMA_LOCALE = "it_IT.UTF-8";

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
            std::locale::global(std::locale(DECIMAL_COMMA_LOCALE));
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
