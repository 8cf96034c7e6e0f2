#pragma once

// Number texts. Every figure the program writes goes through these helpers so the whole
// program agrees on one rule set:
//  - shortest text that reads back to the same double, whole values keeping ".0"
//    (exponent form below 1e-4 and from 1e16 on, as in "1e-05" and "1e+16");
//  - rounding to N decimals is done on the double's exact binary value, halves to even;
//  - grouped texts put a comma between groups of thousands.
#include <string>

namespace korvel::num {

// Shortest round-trip text: 123.4, 100.0, 0.01, 1e-05, -0.0.
std::string shortest(double x);

// x rounded to `decimals` places (decimals >= 0) on its exact value, halves to even:
// round_to(2.675, 2) == 2.67 (2.675 is really 2.67499…), round_to(0.125, 2) == 0.12.
double round_to(double x, int decimals);

// Fixed-point text with exactly `decimals` places: fixed(1.5, 2) == "1.50".
std::string fixed(double x, int decimals);

// Fixed-point text with thousands commas: grouped(-1234.5, 2) == "-1,234.50".
std::string grouped(double x, int decimals);

// Money text: the currency sign, then the grouped amount with two decimals, so a
// negative amount carries its minus after the sign: money(-12.5, "$") == "$-12.50".
std::string money(double amount, const std::string& sign);

// The same without decimals, as the card's rows and the order confirmation show amounts:
// whole_money(8000.4, "$") == "$8,000", whole_money(-12.5, "€") == "€-12".
std::string whole_money(double amount, const std::string& sign);

// Money text with an explicit "+" before the sign when amount >= 0: signed_money(0.0, "$") ==
// "+$0.00", signed_money(-12.5, "$") == "$-12.50". The test is a plain comparison, so a
// negative zero still gets the "+" and then prints its own minus: "+$-0.00".
std::string signed_money(double amount, const std::string& sign);

// The sign an account's deposit currency is written with: "$" for USD, "€" for EUR, "£" for
// GBP, "¥" for JPY, any other code followed by a space ("CHF "); `fallback` when the code is
// empty (the account not read yet).
std::string currency_sign(const std::string& code, const std::string& fallback);

// Reads a whole text as a number (blanks around it allowed); false when it is not one.
bool parse_double(const std::string& text, double& out);

}  // namespace korvel::num
