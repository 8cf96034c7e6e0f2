#pragma once

// The trader record's keys, each named once: its name in "config.json", the value a new record
// gets, and the fallback its readers take when the key is missing. The card, the panel, the server
// link and the window all name record fields through this table, so a key cannot drift between
// them. The table's order is the key order of a new record; the keys no new record carries come
// last.
#include <array>
#include <cstddef>
#include <string_view>

namespace korvel::store {

enum class RecordKey {
    id,
    prop_firm,
    prop_color,
    simbolo_prop,
    simbolo_hedge,
    size,
    stop_prop,
    target_hedge,
    size_hedge,
    distanza,
    distanza_f1,
    distanza_f2,
    fase,
    dd_giornaliero_pct,
    dd_totale_pct,
    dd_stop_pct,
    target_pct,
    ratio_prop,
    ratio_hedge,
    ratio_prop_f1,
    ratio_hedge_f1,
    ratio_prop_f2,
    ratio_hedge_f2,
    broker_prop_path,
    broker_hedge_path,
    scenario_preset,
    costo_prop,
    perdita_hedge_f1,
    perdita_hedge_f2,
    auto_ratio,
    login_prop,
    login_hedge,
    slot,
};

// A value of the table: what kind it is and, for the kinds that carry one, the value itself.
// Integer and decimal are kept apart because a new record writes 100000 and 5.0, and the file
// keeps those forms.
struct RecordValue {
    enum class Kind { none, text, integer, decimal, boolean };
    Kind kind = Kind::none;
    std::string_view text{};
    double number = 0.0;
    bool truth = false;

    static constexpr RecordValue none() { return {}; }
    static constexpr RecordValue of_text(std::string_view t) { return {Kind::text, t, 0.0, false}; }
    static constexpr RecordValue of_integer(long long n) {
        return {Kind::integer, {}, static_cast<double>(n), false};
    }
    static constexpr RecordValue of_decimal(double d) { return {Kind::decimal, {}, d, false}; }
    static constexpr RecordValue of_bool(bool b) { return {Kind::boolean, {}, 0.0, b}; }
};

struct RecordKeyInfo {
    RecordKey key;
    const char* name;
    RecordValue initial;   // in a new record; none: a new record leaves the key out
    RecordValue fallback;  // what a reader takes for a missing key; none: the reader decides
};

namespace record_table {
using V = RecordValue;
using K = RecordKey;
inline constexpr std::array<RecordKeyInfo, 33> KEYS = {{
    // The identifier is drawn afresh for every new record.
    {K::id, "id", V::none(), V::of_text("")},
    {K::prop_firm, "prop_firm", V::of_text("Prop Number One"), V::of_text("")},
    {K::prop_color, "prop_color", V::of_text("#1A3A6B"), V::of_text("#1A3A6B")},
    {K::simbolo_prop, "simbolo_prop", V::of_text("XAUUSD"), V::of_text("XAUUSD")},
    {K::simbolo_hedge, "simbolo_hedge", V::of_text("XAUUSD"), V::of_text("XAUUSD")},
    {K::size, "size", V::of_integer(100000), V::of_decimal(100000.0)},
    {K::stop_prop, "stop_prop", V::of_integer(4000), V::of_decimal(1000.0)},
    {K::target_hedge, "target_hedge", V::of_integer(480), V::of_decimal(100.0)},
    {K::size_hedge, "size_hedge", V::of_integer(1200), V::none()},
    {K::distanza, "distanza", V::of_integer(2000), V::of_decimal(1000.0)},
    {K::distanza_f1, "distanza_f1", V::of_integer(2000), V::none()},
    {K::distanza_f2, "distanza_f2", V::of_integer(2000), V::none()},
    {K::fase, "fase", V::of_text("Fase 1"), V::of_text("Fase 1")},
    {K::dd_giornaliero_pct, "dd_giornaliero_pct", V::of_decimal(5.0), V::of_decimal(5.0)},
    {K::dd_totale_pct, "dd_totale_pct", V::of_decimal(10.0), V::of_decimal(10.0)},
    {K::dd_stop_pct, "dd_stop_pct", V::of_decimal(4.6), V::of_decimal(4.6)},
    {K::target_pct, "target_pct", V::of_decimal(10.0), V::of_decimal(10.0)},
    {K::ratio_prop, "ratio_prop", V::of_text("1:4"), V::of_text("1:4")},
    {K::ratio_hedge, "ratio_hedge", V::of_text("4:1"), V::of_text("4:1")},
    {K::ratio_prop_f1, "ratio_prop_f1", V::of_text("1:4"), V::none()},
    {K::ratio_hedge_f1, "ratio_hedge_f1", V::of_text("4:1"), V::none()},
    {K::ratio_prop_f2, "ratio_prop_f2", V::of_text("1:4"), V::none()},
    {K::ratio_hedge_f2, "ratio_hedge_f2", V::of_text("4:1"), V::none()},
    {K::broker_prop_path, "broker_prop_path", V::of_text(""), V::of_text("")},
    {K::broker_hedge_path, "broker_hedge_path", V::of_text(""), V::of_text("")},
    {K::scenario_preset, "scenario_preset", V::of_text("100K - Pro+ (120/1000)"), V::none()},
    {K::costo_prop, "costo_prop", V::none(), V::of_decimal(0.0)},
    {K::perdita_hedge_f1, "perdita_hedge_f1", V::none(), V::of_decimal(0.0)},
    {K::perdita_hedge_f2, "perdita_hedge_f2", V::none(), V::of_decimal(0.0)},
    {K::auto_ratio, "auto_ratio", V::none(), V::of_bool(true)},
    // The account each side's terminal must show: the first login read from it, saved once
    // (store/account_login.h). A missing one means "not seen yet": the next account read is taken.
    {K::login_prop, "login_prop", V::none(), V::none()},
    {K::login_hedge, "login_hedge", V::none(), V::none()},
    // Given by the window when it places the card; a missing one means "the lowest free slot".
    {K::slot, "slot", V::none(), V::none()},
}};

constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < KEYS.size(); ++i)
        if (static_cast<std::size_t>(KEYS[i].key) != i) return false;
    return static_cast<std::size_t>(K::slot) + 1 == KEYS.size();
}
static_assert(in_enum_order(), "one row per key, in the order of RecordKey");
}  // namespace record_table

constexpr const RecordKeyInfo& key_info(RecordKey key) {
    return record_table::KEYS[static_cast<std::size_t>(key)];
}
// The key as it stands in the file.
constexpr const char* key_name(RecordKey key) {
    return key_info(key).name;
}
constexpr std::string_view text_fallback(RecordKey key) {
    return key_info(key).fallback.text;
}
constexpr double number_fallback(RecordKey key) {
    return key_info(key).fallback.number;
}
constexpr bool bool_fallback(RecordKey key) {
    return key_info(key).fallback.truth;
}

// Readers that deliberately take another fallback than the table's. Each is chosen for what the
// reader does with the value, so they are not unified.
namespace record_fallback {
// The card's lot figures (the first lots at start and the lots refreshed by the cycle) size the
// prop leg on "GOLD" and the amounts on 3000 and 300, while the spread query, the orders and the
// server summary read the table's "XAUUSD", 1000 and 100. Both sets are kept as they are: either
// one changed would change what the card sizes or sends for a record that lacks those keys.
inline constexpr std::string_view PREVIEW_SYMBOL_PROP = "GOLD";
inline constexpr double PREVIEW_STOP_PROP = 3000.0;
inline constexpr double PREVIEW_TARGET_HEDGE = 300.0;
// The card's title and the order confirmation name a firm-less record "Scheda"; logs and
// notifications write "?" so a missing name stands out; the archive and the server summary
// send "" like the table.
inline constexpr std::string_view FIRM_ON_CARD = "Scheda";
inline constexpr std::string_view FIRM_IN_LOGS = "?";
// The notifications write "?" for a missing hedge symbol; the server summary sends "" for either
// symbol, so the server shows it as not set rather than as a symbol nobody chose.
inline constexpr std::string_view SYMBOL_IN_LOGS = "?";
inline constexpr std::string_view SYMBOL_IN_SUMMARY = "";
// The engine keys its state files by "default" when a record has no identifier, so a record
// without one still keeps its daily figures.
inline constexpr std::string_view ID_FOR_STATE = "default";
// Computations that treat a missing size or phase as nothing at all: the automatic ratio and the
// archive read a missing size as 0 (no target to aim at, nothing to record), while the guards and
// the card's figures take the usual 100000; the costs read a missing phase as "", no phase, so
// no hedge loss is counted, while the title and the server summary show "Fase 1".
inline constexpr double SIZE_AS_NOTHING = 0.0;
inline constexpr std::string_view PHASE_AS_NOTHING = "";
}  // namespace record_fallback

}  // namespace korvel::store
