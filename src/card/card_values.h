#pragma once

// Plain values shared by the card's figure computations: the record fields they read, and the
// small text-plus-tone pairs a widget applies. Nothing here knows about widgets or threads.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::card {

// The trader-record fields the card's figures read. A field is nullopt when the record lacks the
// key or holds nothing usable there (a number that does not read as one, a text that is not a
// text); each computation then applies its own fallback, and the fallbacks differ on purpose (the
// ratio reads a missing size as 0, the display as 100000). An empty text is kept as it is.
struct RecordFields {
    std::optional<std::string> prop_firm;
    std::optional<double> size;
    std::optional<double> dd_giornaliero_pct;
    std::optional<double> dd_totale_pct;
    std::optional<double> target_pct;
    std::optional<double> distanza;  // points; cut to a whole number where it is used
    std::optional<std::string> ratio_prop;
    std::optional<std::string> ratio_hedge;
    std::optional<std::string> fase;
};

// The record's three limits in percent, as the card reads them (with their fallbacks).
struct FirmPercentages {
    double daily = 5.0;
    double total = 10.0;
    double target = 10.0;
    bool operator==(const FirmPercentages&) const = default;
};

// What a text's colour means on the card. The theme decides how each tone is drawn; the card's
// logic never names a colour value, except where it computes one (the gradient bars).
enum class Tone {
    green,      // gain, success, live
    red,        // loss, failure, a burnt account
    gold,       // work in progress, a warning, the boost
    grey,       // nothing happened, off
    white,      // plain figures
    pale_red,   // the stop levels of the order confirmation
    pale_blue,  // the hedge lots of the order confirmation
};

// The name the heartbeat gives a message's tone: "green", "red", "gold", "gray" or "white".
std::string_view tone_name(Tone tone);

// A label's text with the tone it is drawn in.
struct Styled {
    std::string text;
    Tone tone = Tone::white;
    bool operator==(const Styled&) const = default;
};

// A line for the card's message line, to be handed to the UI thread by whoever computed it.
struct CardMessage {
    std::string text;
    Tone tone = Tone::white;
    bool operator==(const CardMessage&) const = default;
};

// The boost switch, passed as a value so callers state which reading they used.
enum class BoostSwitch { off, on };

// The way an order goes on the prop account; the hedge leg always goes the other way.
enum class OrderSide { buy, sell };

constexpr OrderSide opposite(OrderSide s) {
    return s == OrderSide::buy ? OrderSide::sell : OrderSide::buy;
}

}  // namespace korvel::card
