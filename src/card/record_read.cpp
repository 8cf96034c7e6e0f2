/*
 * Reads values out of a trader record JSON in two strengths. A lenient number reader turns
 * anything unusable into nullopt. The checked readers built on it throw RecordValueError, naming
 * the field as the panel labels it and showing a shortened dump of the bad value. The variants
 * with a fallback differ only in what they treat as missing before the check: an absent key, then
 * also null and empty text, then also zero. record_fields gathers the fields leniently, and
 * record_fields_checked rereads the numeric ones with the checks.
 */
#include "card/record_read.h"

#include "store/field_labels.h"

#include <cmath>

#include "core/numfmt.h"
#include "store/record_flag.h"

namespace korvel::card {

std::optional<double> rec_number_opt(const Json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    // A flag stored where a number is read counts as 1 or 0.
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        double v = 0.0;
        // Text that num::parse_double refuses falls through to nullopt, as do null, lists and
        // objects.
        if (num::parse_double(it->get<std::string>(), v)) return v;
    }
    return std::nullopt;
}

namespace {

std::string shown_value(const Json& v) {
    // The replace handler keeps invalid UTF-8 in a stored text from throwing while the error
    // message is built.
    std::string text = v.dump(-1, ' ', true, Json::error_handler_t::replace);
    // A longer dump is cut to 21 characters plus "...", 24 in all.
    if (text.size() > 24) text = text.substr(0, 21) + "...";
    return text;
}

[[noreturn]] void bad_value(const char* key, const Json& v) {
    // Named as the panel names the field: the operator knows "Size Conto PROP ($)", not "size".
    throw RecordValueError(store::field_label_of(key) + " non valido: " + shown_value(v));
}

bool is_empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

}  // namespace

std::optional<double> rec_number_checked(const Json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end()) return std::nullopt;
    const auto v = rec_number_opt(rec, key);
    // The key exists here, so nullopt means a value of the wrong kind. isfinite also refuses an
    // infinity or NaN read from numeric text.
    if (!v || !std::isfinite(*v)) bad_value(key, *it);
    return v;
}

double rec_number(const Json& rec, const char* key, double fallback) {
    return rec_number_checked(rec, key).value_or(fallback);
}

double rec_number_nonzero(const Json& rec, const char* key, double fallback) {
    auto it = rec.find(key);
    // null and "" take the fallback before the check; any other wrong kind, such as "abc", still
    // throws.
    if (it == rec.end() || is_empty_value(*it)) return fallback;
    const double v = *rec_number_checked(rec, key);
    // A stored 0, or "0", takes the fallback too.
    return v != 0.0 ? v : fallback;
}

double rec_number_or_empty(const Json& rec, const char* key, double fallback) {
    auto it = rec.find(key);
    if (it == rec.end() || is_empty_value(*it)) return fallback;
    return *rec_number_checked(rec, key);
}

double checked_distanza(double points) {
    // Written as a negation so NaN, whose comparisons are all false, also throws.
    if (!(std::fabs(points) <= MAX_DISTANZA_POINTS))
        throw RecordValueError(std::string(store::field_label(store::RecordKey::distanza)) +
                               " non valido: " + num::shortest(points));
    return points;
}

double rec_distanza(const Json& rec, double fallback) {
    return checked_distanza(rec_number(rec, store::RecordKey::distanza, fallback));
}

std::string rec_text(const Json& rec, const char* key, const std::string& fallback) {
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // Values that are not text come back as their JSON text: 5 gives "5", true gives "true".
    return it->dump();
}

std::string rec_text_nonempty(const Json& rec, const char* key, const std::string& fallback) {
    std::string v = rec_text(rec, key, fallback);
    return v.empty() ? fallback : v;
}

bool rec_bool(const Json& rec, const char* key, bool fallback) {
    auto it = rec.find(key);
    if (it == rec.end()) return fallback;
    return store::stored_flag(*it, fallback);
}

RecordFields record_fields(const Json& rec) {
    RecordFields f;
    // An empty text is kept: it is not the same as a missing key (an empty "ratio_prop" cannot
    // be read and gives the fallback quadruple, an empty "fase" is no known phase).
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = rec.find(key);
        // A value that is not text reads as missing for these fields.
        if (it == rec.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    using K = store::RecordKey;
    using store::key_name;
    f.prop_firm = text(key_name(K::prop_firm));
    f.size = rec_number_opt(rec, key_name(K::size));
    f.dd_giornaliero_pct = rec_number_opt(rec, key_name(K::dd_giornaliero_pct));
    f.dd_totale_pct = rec_number_opt(rec, key_name(K::dd_totale_pct));
    f.target_pct = rec_number_opt(rec, key_name(K::target_pct));
    f.distanza = rec_number_opt(rec, key_name(K::distanza));
    f.ratio_prop = text(key_name(K::ratio_prop));
    f.ratio_hedge = text(key_name(K::ratio_hedge));
    f.fase = text(key_name(K::fase));
    return f;
}

RecordFields record_fields_checked(const Json& rec) {
    RecordFields f = record_fields(rec);
    using K = store::RecordKey;
    using store::key_name;
    // The checked numbers replace the lenient ones; the text fields keep the lenient reading.
    f.size = rec_number_checked(rec, key_name(K::size));
    f.dd_giornaliero_pct = rec_number_checked(rec, key_name(K::dd_giornaliero_pct));
    f.dd_totale_pct = rec_number_checked(rec, key_name(K::dd_totale_pct));
    f.target_pct = rec_number_checked(rec, key_name(K::target_pct));
    f.distanza = rec_number_checked(rec, key_name(K::distanza));
    // The bound applies only when a distance is present; a missing key stays nullopt.
    if (f.distanza && !(std::fabs(*f.distanza) <= MAX_DISTANZA_POINTS))
        bad_value(key_name(K::distanza), rec[key_name(K::distanza)]);
    return f;
}

}  // namespace korvel::card
