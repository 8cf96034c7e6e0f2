/*
 * Decides the stop and take-profit multiples of a pair from a trader record and what the card
 * knows at order time, and builds the boost row. Manual mode parses the two stored ratio texts.
 * Automatic mode measures how far the prop balance still is from its target, picks a band from
 * that, and mirrors it onto the hedge leg. It then shortens the prop take profit to the whole
 * number of distances that the money still missing pays for. The anonymous helpers hold the
 * fallbacks both paths share: a zero lot, a missing size, a missing or zero target percentage.
 */
#include "card/ratio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "core/numfmt.h"
#include "store/record_schema.h"

namespace korvel::card {
namespace {

using K = store::RecordKey;
constexpr double DEFAULT_TARGET_PCT = store::number_fallback(K::target_pct);
constexpr double DEFAULT_DISTANZA = store::number_fallback(K::distanza);
constexpr double DEFAULT_LOT = 0.01;

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// A whole number with optional blanks around it and an optional sign.
std::optional<int> parse_whole(std::string_view part) {
    part = trim(part);
    // from_chars takes a leading '-' but not '+', so a '+' is removed by hand. A '-' after it
    // ("+-5") is refused, as it would otherwise parse as negative.
    if (!part.empty() && part.front() == '+') {
        part.remove_prefix(1);
        if (part.empty() || part.front() == '-') return std::nullopt;
    }
    if (part.empty()) return std::nullopt;
    int value = 0;
    const auto res = std::from_chars(part.data(), part.data() + part.size(), value);
    // The parse must reach the end: "1.5" stops at '.' and is refused; trim already let " 4 "
    // through.
    if (res.ec != std::errc() || res.ptr != part.data() + part.size()) return std::nullopt;
    return value;
}

// Zero means "not computed yet" for the card's lots, so it reads as the smallest lot.
double lot_or_default(double lot) {
    return lot == 0.0 ? DEFAULT_LOT : lot;
}

double target_balance(double size, double target_pct) {
    // size 100000 at 10% gives 110000. A size of 0 or less gives 0, which makes distance_left
    // answer 1 and leaves the take-profit cap out.
    return size > 0.0 ? size * (1.0 + target_pct / 100.0) : 0.0;
}

// Size and target percentage as the automatic mode reads them: a missing size is 0 (no
// target, no cap); a missing or zero target percentage is the usual 10.
double auto_size(const RecordFields& record) {
    return record.size.value_or(store::record_fallback::SIZE_AS_NOTHING);
}
double auto_target_pct(const RecordFields& record) {
    const double pct = record.target_pct.value_or(0.0);
    // A stored 0 counts as missing, not as a target equal to the size.
    return pct == 0.0 ? DEFAULT_TARGET_PCT : pct;
}

// max_points // distance on whole values; both are positive here.
double floor_div(double max_points, double distance) {
    constexpr double EXACT_LIMIT = 9.0e15;  // whole doubles below this convert to int64 exactly
    // Integer division is exact below the limit: 2500 and 200 give 12. Above it the floor of the
    // double quotient is used.
    if (max_points < EXACT_LIMIT && distance < EXACT_LIMIT) {
        return static_cast<double>(static_cast<long long>(max_points) /
                                   static_cast<long long>(distance));
    }
    return std::floor(max_points / distance);
}

}  // namespace

std::string ratio_text(int sl, int tp) {
    return std::to_string(sl) + ":" + std::to_string(tp);
}

std::optional<RatioPair> parse_ratio(const std::string& text) {
    const std::string_view view(text);
    const auto colon = view.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto rest = view.substr(colon + 1);
    // npos makes the substr below take the rest, so "1:4" and "1:4:9" both give tp 4.
    const auto second_end = rest.find(':');
    const auto sl = parse_whole(view.substr(0, colon));
    const auto tp = parse_whole(rest.substr(0, second_end));
    if (!sl || !tp) return std::nullopt;
    return RatioPair{*sl, *tp};
}

double distance_left(const RecordFields& record, std::optional<double> prop_balance) {
    const double size = auto_size(record);
    const double target = target_balance(size, auto_target_pct(record));
    // Written as negations so a NaN size or target also gives 1.
    if (!prop_balance || !(size > 0.0) || !(target > size)) return 1.0;
    // size 100000, target 110000, balance 104000: (110000 − 104000) / 10000 = 0.6, band 1:3. A
    // balance below the size gives more than 1 and is clamped to 1.
    return std::clamp((target - *prop_balance) / (target - size), 0.0, 1.0);
}

RatioPair ratio_band(double left) {
    // Bounds are exclusive: exactly 0.66 gives 1:3, exactly 0.1 gives 1:1.
    if (left > 0.66) return {1, 4};
    if (left > 0.33) return {1, 3};
    if (left > 0.1) return {1, 2};
    return {1, 1};
}

RatioDecision calc_dynamic_ratio(const RecordFields& record, const RatioState& state,
                                 RatioMode mode) {
    RatioDecision out;
    if (mode == RatioMode::manual) {
        const auto prop = parse_ratio(
            record.ratio_prop.value_or(std::string(store::text_fallback(K::ratio_prop))));
        const auto hedge = parse_ratio(
            record.ratio_hedge.value_or(std::string(store::text_fallback(K::ratio_hedge))));
        out.quad =
            (prop && hedge) ? RatioQuad{prop->sl, prop->tp, hedge->sl, hedge->tp} : FALLBACK_RATIO;
        return out;
    }

    const double size = auto_size(record);
    const double target = target_balance(size, auto_target_pct(record));
    const double left = distance_left(record, state.prop_balance);
    const RatioPair band = ratio_band(left);
    int tp_prop = band.tp;

    if (state.prop_balance && size > 0.0 && target > 0.0) {
        const double missing = std::max(target - *state.prop_balance, 0.0);
        const double lot = lot_or_default(state.lotto_prop);
        const double raw_distance = record.distanza.value_or(0.0);
        // A zero distance takes the schema default; trunc keeps only whole points.
        const double distance = std::trunc(raw_distance == 0.0 ? DEFAULT_DISTANZA : raw_distance);
        const double tp_points = distance * band.tp;
        if (state.val_punto_prop && *state.val_punto_prop > 0.0 && missing > 0.0) {
            // Whole points the missing money buys at this lot. Missing 500, lot 1, 1 per point:
            // 500 points. With distance 200 and band tp 3, 600 > 500, so tp_prop becomes 500 / 200
            // = 2. A distance above max_points still gives at least 1.
            const double max_points = std::trunc(missing / (lot * *state.val_punto_prop));
            if (max_points > 0.0 && tp_points > max_points) {
                // tp_points > max_points bounds the quotient below band.tp, so it fits an int.
                tp_prop = distance > 0.0
                              ? static_cast<int>(std::max(1.0, floor_div(max_points, distance)))
                              : 1;
            }
        }
    }

    // The hedge mirrors the uncapped band (its stop is band.tp, its take profit band.sl); only the
    // prop take profit carries the cap, and band_text shows the band before it.
    out.quad = RatioQuad{band.sl, tp_prop, band.tp, band.sl};
    out.band_text = ratio_text(band.sl, band.tp);
    out.distance_left = left;
    out.message = CardMessage{
        "Ratio auto: " + *out.band_text + " (dist " + num::fixed(left * 100.0, 0) + "%)",
        Tone::gold};
    return out;
}

double boosted_lot(double lot) {
    return num::round_to(lot * 2.0, 2);
}

std::string boost_lots_text(double lotto_prop, double lotto_hedge) {
    return "→ PROP: " + num::shortest(boosted_lot(lotto_prop)) +
           "  HEDGE: " + num::shortest(boosted_lot(lotto_hedge));
}

BoostView boost_view(BoostSwitch state, double lotto_prop, double lotto_hedge) {
    // Off shows no lots line at all.
    if (state == BoostSwitch::off) return BoostView{Styled{"OFF", Tone::grey}, ""};
    // Zero lots count as 0.01, so they show as 0.02 once doubled.
    return BoostView{Styled{"ON 🚀", Tone::gold},
                     boost_lots_text(lot_or_default(lotto_prop), lot_or_default(lotto_hedge))};
}

}  // namespace korvel::card
