#pragma once

// Stop-loss and take-profit ratios of a hedged pair, and the boost texts. The order tasks call
// calc_dynamic_ratio on their worker threads; it reads only the plain values it is given.
#include <optional>
#include <string>

#include "card/card_values.h"

namespace korvel::card {

// Multiples of "distanza" for each leg's stop and take profit.
struct RatioQuad {
    int sl_prop = 1;
    int tp_prop = 4;
    int sl_hedge = 4;
    int tp_hedge = 1;
    bool operator==(const RatioQuad&) const = default;
};

// The answer for unreadable manual ratios.
inline constexpr RatioQuad FALLBACK_RATIO{1, 4, 4, 1};

// A prop ratio: stop first, take profit second.
struct RatioPair {
    int sl = 1;
    int tp = 4;
    bool operator==(const RatioPair&) const = default;
};

enum class RatioMode { manual, automatic };

// What the card knows at order time besides its record.
struct RatioState {
    std::optional<double> prop_balance;    // balance of the last prop snapshot; nullopt: none
    double lotto_prop = 0.01;              // 0 counts as 0.01
    std::optional<double> val_punto_prop;  // money per point per prop lot; nullopt: not known yet
};

struct RatioDecision {
    RatioQuad quad;
    // Automatic mode only: the band's ratio text before the take-profit cap ("1:3"), the
    // distance left in [0, 1], and the message the caller posts to the card's message line.
    std::optional<std::string> band_text;
    std::optional<double> distance_left;
    std::optional<CardMessage> message;
};

// "sl:tp".
std::string ratio_text(int sl, int tp);

// The first two ":"-separated parts of `text` as whole numbers ("1:4:9" reads as 1:4);
// nullopt when either is missing or not a whole number ("1:1.5", "", "a:b").
std::optional<RatioPair> parse_ratio(const std::string& text);

// How far the prop account still is from its target, 1 at or below the starting size and 0 at
// or beyond the target balance; 1 without a snapshot or a usable size/target.
double distance_left(const RecordFields& record, std::optional<double> prop_balance);

// Prop ratio of the automatic bands: above 0.66 1:4, above 0.33 1:3, above 0.1 1:2, else 1:1.
RatioPair ratio_band(double distance_left);

// Manual mode reads "ratio_prop"/"ratio_hedge" (defaults "1:4"/"4:1"); automatic mode picks
// the band and mirrors it on the hedge, then shortens the prop take profit so it does not
// reach past the target balance.
RatioDecision calc_dynamic_ratio(const RecordFields& record, const RatioState& state,
                                 RatioMode mode);

// A lot doubled by the boost, rounded to two decimals: 0.13 -> 0.26.
double boosted_lot(double lot);

// "→ PROP: {}  HEDGE: {}" with both lots boosted.
std::string boost_lots_text(double lotto_prop, double lotto_hedge);

// The boost row after the switch is flipped: lbl_boost and lbl_boost_lotti.
struct BoostView {
    Styled label;           // "ON 🚀" gold, or "OFF" gray
    std::string lots_line;  // boost_lots_text when on (zero lots count as 0.01), "" when off
    bool operator==(const BoostView&) const = default;
};

BoostView boost_view(BoostSwitch state, double lotto_prop, double lotto_hedge);

}  // namespace korvel::card
