#include "server/remote.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "config/field_rules.h"
#include "config/field_text.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "store/field_labels.h"
#include "store/record_flag.h"
#include "store/record_schema.h"

namespace korvel::server {

namespace {

using K = store::RecordKey;
using store::key_name;

// Whole numbers in a double's exact range are cut toward zero; beyond +-2^63 there is none.
std::optional<long long> cut_toward_zero(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t < -9.2233720368547748e18 || t >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<long long>(t);
}

std::optional<long long> digits_text(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    const size_t e = s.find_last_not_of(" \t\r\n");
    size_t i = b;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    if (i > e) return std::nullopt;
    unsigned long long v = 0;
    constexpr unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i <= e; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > limit + (negative ? 1 : 0)) return std::nullopt;
    }
    if (negative)
        return v == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(v);
    return static_cast<long long>(v);
}

// The summary's record readers are lenient, like the shared record's own: a value of the wrong
// kind is sent as the fallback, since a summary must go out whatever the record holds (what acts
// on a record refuses such a value instead, card/record_read.h).

// A record value as a decimal (number or numeric text); nullopt when missing or unusable.
std::optional<double> record_decimal(const Json& rec, const char* key) {
    auto it = rec.find(key);
    if (it == rec.end()) return std::nullopt;
    return to_decimal(*it);
}

std::string record_text(const Json& rec, const char* key, const std::string& fallback) {
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool present(const Json& params, const char* key) {
    auto it = params.find(key);
    return it != params.end() && !it->is_null();
}

bool not_empty(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return !v.empty();
}

std::string describe(const Json& v) {
    std::string text = v.dump(-1, ' ', true, Json::error_handler_t::replace);
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

}  // namespace

std::optional<long long> index_number(const Json& index) {
    if (index.is_number_integer()) {
        if (index.is_number_unsigned() &&
            index.get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return index.get<long long>();
    }
    if (index.is_number_float()) return cut_toward_zero(index.get<double>());
    if (index.is_string()) return digits_text(index.get<std::string>());
    return std::nullopt;
}

std::vector<std::size_t> select_targets(const Json& index, std::size_t count) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(i);
    if (index.is_null()) return all;
    const std::optional<long long> n = index_number(index);
    if (n == -1) return all;
    if (n && *n >= 0 && static_cast<unsigned long long>(*n) < count)
        return {static_cast<std::size_t>(*n)};
    return {};
}

std::string no_target_reason(const Json& index, std::size_t count) {
    if (const std::optional<long long> n = index_number(index))
        return fmt::format("nessuna scheda con indice {} ({})", *n,
                           count == 0 ? std::string("nessuna scheda aperta")
                                      : fmt::format("schede da 0 a {}", count - 1));
    if (index.is_number()) return "indice scheda fuori misura";
    return "indice scheda non valido: " + describe(index);
}

std::optional<double> to_decimal(const Json& v) {
    double d = 0.0;
    if (v.is_number())
        d = v.get<double>();
    else if (!v.is_string() || !num::parse_double(v.get<std::string>(), d))
        return std::nullopt;
    // Not-a-number and infinities cannot be written to the configuration file.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<long long> to_whole(const Json& v) {
    if (v.is_number_integer()) return index_number(v);
    if (v.is_number_float()) return cut_toward_zero(v.get<double>());
    if (v.is_string()) return digits_text(v.get<std::string>());
    return std::nullopt;
}

std::optional<std::string> to_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return num::shortest(d);
    }
    return std::nullopt;
}

PushOutcome apply_param_push(Json& fields, const Json& params) {
    PushOutcome out;
    if (!params.is_object()) {
        out.error = "parametri non validi";
        return out;
    }
    enum class Kind { text, decimal, whole };
    struct Member {
        K field;
        Kind kind;
    };
    // A push names the record's own fields.
    static constexpr Member members[] = {
        {K::prop_firm, Kind::text},
        {K::size, Kind::decimal},
        {K::stop_prop, Kind::decimal},
        {K::target_hedge, Kind::decimal},
        {K::simbolo_prop, Kind::text},
        {K::simbolo_hedge, Kind::text},
        {K::distanza, Kind::whole},
        {K::costo_prop, Kind::decimal},
        {K::perdita_hedge_f1, Kind::decimal},
        {K::perdita_hedge_f2, Kind::decimal},
        {K::fase, Kind::text},
        {K::dd_giornaliero_pct, Kind::decimal},
        {K::dd_stop_pct, Kind::decimal},
        {K::dd_totale_pct, Kind::decimal},
        {K::target_pct, Kind::decimal},
    };
    // A member is named as the panel names its field, never by its key alone.
    auto fail = [&](K field, const Json& v) {
        out.error =
            fmt::format("{}: valore non convertibile {}", config::field_label(field), describe(v));
        return out;
    };
    // A value "SALVA" would refuse is refused here by the same rule (config/field_rules.h).
    auto refuse = [&](K field, const Json& v, const std::string& why) {
        out.error = fmt::format("{} {}: {}", config::field_label(field), describe(v), why);
        return out;
    };
    for (const Member& m : members) {
        const char* key = key_name(m.field);
        if (!present(params, key)) continue;
        const Json& v = params.at(key);
        switch (m.kind) {
            case Kind::text: {
                auto t = to_text(v);
                if (!t) return fail(m.field, v);
                if (auto why = config::text_refusal(m.field, *t)) return refuse(m.field, v, *why);
                fields[key] = *t;
                break;
            }
            case Kind::decimal: {
                auto d = to_decimal(v);
                if (!d) return fail(m.field, v);
                if (auto why = config::number_refusal(m.field, *d)) return refuse(m.field, v, *why);
                fields[key] = *d;
                break;
            }
            case Kind::whole: {
                auto w = to_whole(v);
                if (!w) return fail(m.field, v);
                if (auto why = config::number_refusal(m.field, static_cast<double>(*w)))
                    return refuse(m.field, v, *why);
                fields[key] = *w;
                break;
            }
        }
    }
    out.lotto_reset = true;

    if (const char* key = key_name(K::auto_ratio); present(params, key)) {
        const bool on = store::stored_flag(params.at(key), store::bool_fallback(K::auto_ratio));
        fields[key] = on;
        out.auto_ratio = on;
    }

    if (auto it = params.find(key_name(K::ratio_prop)); it != params.end() && not_empty(*it)) {
        auto rp = to_text(*it);
        if (!rp) return fail(K::ratio_prop, *it);
        if (auto why = config::text_refusal(K::ratio_prop, *rp))
            return refuse(K::ratio_prop, *it, *why);
        // The hedge's ratio is the prop's mirrored, as the panel writes it; a pushed
        // "ratio_hedge" cannot contradict it.
        const std::string hedge = *config::mirror_ratio(*rp);
        fields[key_name(K::ratio_prop)] = *rp;
        fields[key_name(K::ratio_hedge)] = hedge;
        if (!store::record_flag(fields, K::auto_ratio)) {
            fields[key_name(K::ratio_prop_f1)] = *rp;
            fields[key_name(K::ratio_prop_f2)] = *rp;
            fields[key_name(K::ratio_hedge_f1)] = hedge;
            fields[key_name(K::ratio_hedge_f2)] = hedge;
        }
    }
    return out;
}

std::string push_message(const std::vector<std::string>& changes) {
    std::string text = "⚙ Parametri dal server: ";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change starts with its field's key: the operator reads the panel's label.
        const std::string& c = changes[i];
        const std::size_t space = c.find(' ');
        const std::string key = c.substr(0, space);
        text += (i ? ", " : "") + store::field_label_of(key) +
                (space == std::string::npos ? std::string() : c.substr(space));
    }
    return text;
}

Json closed_trade_json(const mt5::ClosedTrade& t) {
    Json j = Json::object();
    j["time"] = t.time;
    j["open_time"] = t.open_time;
    j["date"] = t.date;
    j["symbol"] = t.symbol;
    j["type"] = t.type;
    j["profit"] = t.profit;
    j["volume"] = t.volume;
    j["position_id"] = t.position_id;
    return j;
}

Json trader_snapshot(const Json& rec, const CardFigures& f) {
    // The record's fields go out under the server's names for them, which are the same words.
    auto decimal_of = [&](K key) {
        return record_decimal(rec, key_name(key)).value_or(store::number_fallback(key));
    };
    auto nonzero_of = [&](K key) {
        const auto v = record_decimal(rec, key_name(key));
        return v && *v != 0.0 ? *v : store::number_fallback(key);
    };
    auto text_of = [&](K key, std::string_view fallback) {
        return record_text(rec, key_name(key), std::string(fallback));
    };
    auto lot = [](const std::optional<double>& v) {
        return v && *v != 0.0 ? num::round_to(*v, 2) : 0.01;
    };
    Json s = Json::object();
    s["id"] = text_of(K::id, store::text_fallback(K::id));
    s["prop_firm"] = text_of(K::prop_firm, store::text_fallback(K::prop_firm));
    {
        // "size" goes out as stored, integer or decimal; numeric text is read as its number.
        auto it = rec.find(key_name(K::size));
        if (it != rec.end() && it->is_number())
            s["size"] = *it;
        else if (auto d = record_decimal(rec, key_name(K::size)))
            s["size"] = *d;
        else
            s["size"] = 0;
    }
    s["fase"] = text_of(K::fase, store::text_fallback(K::fase));
    s["dd_giornaliero_pct"] = decimal_of(K::dd_giornaliero_pct);
    s["dd_totale_pct"] = decimal_of(K::dd_totale_pct);
    s["target_pct"] = decimal_of(K::target_pct);
    s["simbolo_prop"] = text_of(K::simbolo_prop, store::record_fallback::SYMBOL_IN_SUMMARY);
    s["simbolo_hedge"] = text_of(K::simbolo_hedge, store::record_fallback::SYMBOL_IN_SUMMARY);
    s["costo_prop"] = decimal_of(K::costo_prop);
    s["perdita_hedge_f1"] = decimal_of(K::perdita_hedge_f1);
    s["perdita_hedge_f2"] = decimal_of(K::perdita_hedge_f2);
    s["prop_bal"] = f.prop ? f.prop->balance : 0.0;
    s["prop_pnl"] = f.prop ? f.prop->pnl : 0.0;
    s["hedge_bal"] = f.hedge ? f.hedge->balance : 0.0;
    s["hedge_pnl"] = f.hedge ? f.hedge->pnl : 0.0;
    s["positions"] = f.prop ? f.prop->positions : 0;
    s["hedge_pnl_cum"] = num::round_to(f.hedge_pnl_cum, 2);
    s["hedge_pnl_day"] = num::round_to(f.hedge_pnl_day_cache.value_or(0.0), 2);
    s["hedge_lots_cum"] = num::round_to(f.hedge_lots_cum, 2);
    s["prop_account"] = f.prop ? f.prop->account : std::string();
    s["prop_broker"] = f.prop ? f.prop->broker : std::string();
    s["hedge_account"] = f.hedge ? f.hedge->account : std::string();
    s["hedge_broker"] = f.hedge ? f.hedge->broker : std::string();
    if (f.balance_start_day && *f.balance_start_day != 0.0)
        s["prop_bal_day_start"] = *f.balance_start_day;
    else
        s["prop_bal_day_start"] = f.prop ? f.prop->balance : 0.0;
    s["prop_pnl_day"] = f.pnl_day_cache ? Json(*f.pnl_day_cache) : Json(nullptr);
    Json trades = Json::array();
    for (const auto& t : f.trades_log) trades.push_back(closed_trade_json(t));
    s["trades_log"] = std::move(trades);
    s["stop_prop"] = nonzero_of(K::stop_prop);
    s["target_hedge"] = nonzero_of(K::target_hedge);
    s["ratio_prop"] = text_of(K::ratio_prop, store::text_fallback(K::ratio_prop));
    s["ratio_hedge"] = text_of(K::ratio_hedge, store::text_fallback(K::ratio_hedge));
    s["lotto_prop"] = lot(f.lotto_prop);
    s["lotto_hedge"] = lot(f.lotto_hedge);
    s["auto_ratio"] = store::record_flag(rec, K::auto_ratio);
    s["last_status"] = f.last_status;
    s["last_status_color"] = f.last_status_color;
    s["last_status_ts"] = f.last_status_ts;
    return s;
}

BadgeView badge_for(int unread) {
    if (unread > 0) return {"📩 " + std::to_string(unread), "#FFFFFF", "#CC0033", "#FF3355", 2};
    return {"✉", std::string(palette::GRAY), std::string(palette::CARD2), "", 0};
}

bool BlinkCycle::start(int unread) {
    if (unread <= 0 || running_) return false;
    running_ = true;
    return true;
}

std::optional<BlinkPhase> BlinkCycle::tick(int unread) {
    if (unread <= 0) {
        running_ = false;
        return std::nullopt;
    }
    state_ = !state_;
    return state_ ? BlinkPhase::bright : BlinkPhase::dim;
}

}  // namespace korvel::server
