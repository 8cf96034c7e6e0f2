#pragma once

// Reading a trader record snapshot the way every card step does: numbers may be stored as
// integers, decimals, numeric text or booleans. A missing key takes the caller's fallback; a value
// of the wrong kind ("size": null, "size": "abc", a list, an infinity) is reported by throwing
// RecordValueError, never replaced by a default that a guard or an order would then act on.
// This is the reader for what acts on a record; the shared record's own readers
// (store::TraderRecord) are the lenient ones for what the window only shows. Key names and the
// usual fallbacks come from store/record_schema.h.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "card/card_values.h"
#include "core/json_file.h"
#include "store/record_schema.h"

namespace korvel::card {

class RecordValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The farthest a distance in points may reach; beyond it a value is a typing slip, and cutting
// it to a whole number would not fit the integers the terminal works with.
inline constexpr double MAX_DISTANZA_POINTS = 1e9;

// Lenient: nullopt for a missing key and for a value that is not a usable number alike. Only for
// what is shown without being acted on (the card's title).
std::optional<double> rec_number_opt(const Json& rec, const char* key);
// nullopt for a missing key, the number when there is one; throws RecordValueError otherwise.
std::optional<double> rec_number_checked(const Json& rec, const char* key);
// A missing key gives the fallback; a value of the wrong kind throws RecordValueError.
double rec_number(const Json& rec, const char* key, double fallback);
// A number whose zero, absence or emptiness (null, "") means "use the fallback"; any other value
// of the wrong kind throws RecordValueError.
double rec_number_nonzero(const Json& rec, const char* key, double fallback);
// "0 when missing or empty": null and "" count as missing; other wrong kinds throw.
double rec_number_or_empty(const Json& rec, const char* key, double fallback);
// "distanza" in points: a missing key gives the fallback. Throws RecordValueError for a value of
// the wrong kind or beyond MAX_DISTANZA_POINTS either way.
double rec_distanza(const Json& rec, double fallback);
// `points` itself, or RecordValueError when it lies beyond MAX_DISTANZA_POINTS either way (or is
// not a number), so it can be cut to a whole number safely.
double checked_distanza(double points);
std::string rec_text(const Json& rec, const char* key, const std::string& fallback);
// Like rec_text, but an empty text also takes the fallback.
std::string rec_text_nonempty(const Json& rec, const char* key, const std::string& fallback);
// A flag by the one rule of store/record_flag.h; a missing key gives the fallback.
bool rec_bool(const Json& rec, const char* key, bool fallback);

// The same readers by key, with the table's fallback or, where a reader deliberately differs, its
// own (store::record_fallback).
inline std::string rec_text(const Json& rec, store::RecordKey key, std::string_view fallback) {
    return rec_text(rec, store::key_name(key), std::string(fallback));
}
inline std::string rec_text(const Json& rec, store::RecordKey key) {
    return rec_text(rec, key, store::text_fallback(key));
}
inline std::string rec_text_nonempty(const Json& rec, store::RecordKey key) {
    return rec_text_nonempty(rec, store::key_name(key), std::string(store::text_fallback(key)));
}
inline double rec_number(const Json& rec, store::RecordKey key, double fallback) {
    return rec_number(rec, store::key_name(key), fallback);
}
inline double rec_number(const Json& rec, store::RecordKey key) {
    return rec_number(rec, key, store::number_fallback(key));
}
inline double rec_number_nonzero(const Json& rec, store::RecordKey key) {
    return rec_number_nonzero(rec, store::key_name(key), store::number_fallback(key));
}
inline double rec_number_or_empty(const Json& rec, store::RecordKey key, double fallback) {
    return rec_number_or_empty(rec, store::key_name(key), fallback);
}
inline double rec_number_or_empty(const Json& rec, store::RecordKey key) {
    return rec_number_or_empty(rec, key, store::number_fallback(key));
}
inline bool rec_bool(const Json& rec, store::RecordKey key) {
    return rec_bool(rec, store::key_name(key), store::bool_fallback(key));
}

// Lenient: an unusable value reads as missing. For the card's title only.
RecordFields record_fields(const Json& rec);
// The same fields, throwing RecordValueError for a value of the wrong kind (and for a distance
// beyond MAX_DISTANZA_POINTS): what the figures, the guards and the ratio of an order read.
RecordFields record_fields_checked(const Json& rec);

}  // namespace korvel::card
