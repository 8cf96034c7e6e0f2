/*
 * Turns a JSON simulator configuration into a SimConfig. It reads the file, lays the user's
 * entries over the built-in instruments and USD rates, and builds each terminal's account, trading
 * terms, symbols and faults, then runs validate for the rules that span several fields.
 * ObjectReader is the shared tool: each reader reads typed optional fields from one object and
 * records every key it was asked for, and its finish() rejects all other keys, so finish must come
 * after the last query. Every error is a SimConfigError whose message starts with a dotted path
 * such as terminals[0].account.balance, and load_sim_config puts the file path in front of it.
 */
#include "mt5/sim/sim_config.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "mt5/terminal.h"

namespace korvel::mt5::sim {

namespace {

// Gives the kind of a JSON value for error messages. Booleans and every numeric kind are tested
// first, so integers, unsigned values and floats all read as "number"; any other kind uses the
// JSON library's own name.
std::string type_name(const Json& v) {
    if (v.is_boolean()) return "boolean";
    if (v.is_number()) return "number";
    return v.type_name();  // "string", "object", "array", "null"
}

// Reads the keys of one JSON object, naming each field by its full path in error messages and
// refusing keys it was never asked about, so a misspelt "balanse" does not pass silently.
class ObjectReader {
  public:
    // Throws at once when the value is not an object, so later lookups may assume one. value_ is
    // held by reference, so the reader must not outlive the Json it reads. For the root, where_ is
    // empty and messages say "configuration".
    ObjectReader(const Json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object())
            throw SimConfigError(
                fmt::format("{}: expected an object, got {}", label(), type_name(value_)));
    }

    // Example: with where_ "terminals[0]", key "path" gives "terminals[0].path"; with an empty
    // where_, key "seed" stays "seed".
    std::string field(const std::string& key) const {
        return where_.empty() ? key : where_ + "." + key;
    }

    // Marks the key as seen even when it is absent. finish() therefore depends on which keys were
    // asked about, not on which were present. The returned pointer points into value_.
    const Json* find(const std::string& key) {
        seen_.insert(key);
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }

    // Only checks presence, not type; callers test the type of the returned value themselves.
    const Json& require(const std::string& key) {
        const Json* v = find(key);
        if (!v) throw SimConfigError(fmt::format("{}: missing", field(key)));
        return *v;
    }

    // Accepts any JSON number, whole numbers included. Refuses NaN or infinity, so later
    // arithmetic on the value cannot be poisoned by them.
    std::optional<double> number(const std::string& key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) throw wrong(key, "a number", *v);
        const double d = v->get<double>();
        if (!std::isfinite(d))
            throw SimConfigError(fmt::format("{}: not a finite number", field(key)));
        return d;
    }

    // Whole numbers only: a value stored as floating point, such as 2.0, fails with "expected a
    // whole number".
    std::optional<std::int64_t> integer(const std::string& key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        // Unsigned storage is handled first, so a value such as 9223372036854775808 is reported as
        // too large instead of wrapping to a negative int64.
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw SimConfigError(fmt::format("{}: too large", field(key)));
            return static_cast<std::int64_t>(v->get<std::uint64_t>());
        }
        if (v->is_number_integer()) return v->get<std::int64_t>();
        throw wrong(key, "a whole number", *v);
    }

    // Narrows to int and refuses values outside it, e.g. 3000000000, instead of truncating them.
    std::optional<int> small_int(const std::string& key) {
        const auto v = integer(key);
        if (!v) return std::nullopt;
        if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
            throw SimConfigError(fmt::format("{}: out of range", field(key)));
        return static_cast<int>(*v);
    }

    std::optional<std::string> text(const std::string& key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) throw wrong(key, "a string", *v);
        return v->get<std::string>();
    }

    std::optional<bool> boolean(const std::string& key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) throw wrong(key, "true or false", *v);
        return v->get<bool>();
    }

    // Call after reading every known key.
    void finish() const {
        // Walks the object's own keys, so a key that was present but never queried, e.g.
        // "balanse", is reported with its full path.
        for (const auto& [key, unused] : value_.items()) {
            (void)unused;
            if (!seen_.count(key)) throw SimConfigError(fmt::format("{}: unknown key", field(key)));
        }
    }

  private:
    std::string label() const { return where_.empty() ? "configuration" : where_; }
    // Returns the exception rather than throwing it, so call sites read "throw wrong(...)" and the
    // compiler sees the throw.
    SimConfigError wrong(const std::string& key, const char* expected, const Json& got) const {
        return SimConfigError(
            fmt::format("{}: expected {}, got {}", field(key), expected, type_name(got)));
    }

    const Json& value_;
    std::string where_;
    // Grows with every key passed to find, including through require and the typed getters.
    std::set<std::string> seen_;
};

// Rounds -log10(point) to the nearest integer and clamps it at zero. A point of 0.00001 gives 5
// and 0.01 gives 2; a point of 10 would give -1, which is clamped to 0.
int digits_for_point(double point) {
    return std::max(0, static_cast<int>(std::lround(-std::log10(point))));
}

// Takes a string with either the short or the full constant name. Numbers and other kinds are
// refused with the three accepted spellings in the message.
int parse_filling_mode(const Json& v, const std::string& where) {
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "FOK" || s == "ORDER_FILLING_FOK") return ORDER_FILLING_FOK;
        if (s == "IOC" || s == "ORDER_FILLING_IOC") return ORDER_FILLING_IOC;
        if (s == "RETURN" || s == "ORDER_FILLING_RETURN") return ORDER_FILLING_RETURN;
        throw SimConfigError(
            fmt::format("{}: unknown filling mode \"{}\" (use FOK, IOC or RETURN)", where, s));
    }
    throw SimConfigError(
        fmt::format("{}: expected \"FOK\", \"IOC\" or \"RETURN\", got {}", where, type_name(v)));
}

// Only keys that are present overwrite the instrument, so a redefined default instrument keeps its
// other built-in values.
void read_instrument_fields(ObjectReader& r, Instrument& ins) {
    if (auto v = r.number("price")) ins.price = *v;
    // Both values are read before either is assigned, so the derivation below knows which of the
    // two was given. Point 0.001 alone sets digits 3; digits 4 alone sets point 0.0001; when both
    // are given they are taken as written.
    const auto point = r.number("point");
    const auto digits = r.small_int("digits");
    if (point) ins.point = *point;
    if (digits) ins.digits = *digits;
    if (point && !digits) ins.digits = digits_for_point(ins.point);
    if (digits && !point) ins.point = std::pow(10.0, -ins.digits);
    if (auto v = r.number("contract_size")) ins.contract_size = *v;
    if (auto v = r.text("currency_profit")) ins.currency_profit = *v;
    if (auto v = r.small_int("spread")) ins.spread = *v;
    if (auto v = r.number("volume_min")) ins.volume_min = *v;
    if (auto v = r.number("volume_max")) ins.volume_max = *v;
    if (auto v = r.number("volume_step")) ins.volume_step = *v;
    if (auto v = r.small_int("volatility_points")) ins.volatility_points = *v;
}

// An entry is either a bare string, which copies that instrument under its own name, or an object
// with a name and an optional instrument that defaults to the name. The object form lets
// "XAUUSD.m" be a copy of XAUUSD. Keys in the object override what make_symbol derived from the
// instrument.
SimSymbol read_symbol(const Json& v, const std::string& where,
                      const std::vector<Instrument>& instruments,
                      const std::string& account_currency,
                      const std::map<std::string, double>& rates) {
    // A linear search over the instruments. The field argument lets the error blame whichever key
    // supplied the name.
    auto find_instrument = [&](const std::string& name,
                               const std::string& field) -> const Instrument& {
        for (const auto& ins : instruments)
            if (ins.name == name) return ins;
        throw SimConfigError(fmt::format("{}: unknown instrument \"{}\"", field, name));
    };
    // Puts the entry's path in front of make_symbol's conversion error, e.g.
    // "terminals[0].symbols[2]: symbol ...".
    auto make_at = [&](const Instrument& ins, const std::string& name) {
        try {
            return make_symbol(ins, name, account_currency, rates);
        } catch (const SimConfigError& e) {
            throw SimConfigError(fmt::format("{}: {}", where, e.what()));
        }
    };
    // The string form takes no overrides, so no reader and no finish is needed.
    if (v.is_string()) {
        const std::string name = v.get<std::string>();
        return make_at(find_instrument(name, where), name);
    }
    ObjectReader r(v, where);
    const auto& name_json = r.require("name");
    if (!name_json.is_string())
        throw SimConfigError(
            fmt::format("{}: expected a string, got {}", r.field("name"), type_name(name_json)));
    const std::string name = name_json.get<std::string>();
    const std::string instrument = r.text("instrument").value_or(name);
    SimSymbol s = make_at(
        find_instrument(instrument, r.field(r.find("instrument") ? "instrument" : "name")), name);
    const auto point = r.number("point");
    const auto digits = r.small_int("digits");
    if (point) s.point = *point;
    if (digits) s.digits = *digits;
    if (point && !digits) s.digits = digits_for_point(s.point);
    if (digits && !point) s.point = std::pow(10.0, -s.digits);
    const auto contract = r.number("contract_size");
    const auto tick_size = r.number("tick_size");
    if (contract) s.contract_size = *contract;
    // The default is the symbol's point as possibly overridden above, not the instrument's point.
    s.tick_size = tick_size.value_or(s.point);
    if (auto tv = r.number("tick_value")) {
        s.tick_value = *tv;
    } else if (contract || tick_size || point || digits) {
        // The contract changed, so the inherited tick value no longer fits it.
        Instrument scaled = find_instrument(instrument, where);
        scaled.contract_size = s.contract_size;
        scaled.point = s.tick_size;
        s.tick_value = make_at(scaled, name).tick_value;
    }
    if (auto x = r.number("volume_min")) s.volume_min = *x;
    if (auto x = r.number("volume_max")) s.volume_max = *x;
    if (auto x = r.number("volume_step")) s.volume_step = *x;
    if (auto x = r.small_int("spread")) s.spread = *x;
    if (auto x = r.small_int("price_offset_points")) s.price_offset_points = *x;
    if (auto x = r.number("swap_long")) s.swap_long = *x;
    if (auto x = r.number("swap_short")) s.swap_short = *x;
    if (auto x = r.boolean("selected")) s.selected = *x;
    if (auto x = r.small_int("stops_level")) s.stops_level = *x;
    if (auto x = r.small_int("freeze_level")) s.freeze_level = *x;
    // Placed after every key above has been queried; any other key fails here.
    r.finish();
    return s;
}

// Every flag is optional and keeps the Faults default when absent. For reject_orders, requotes and
// outcomes, a null counts as absent, but the key is still marked as seen.
Faults read_faults(const Json& v, const std::string& where) {
    ObjectReader r(v, where);
    Faults f;
    if (auto x = r.boolean("closed")) f.closed = *x;
    if (auto x = r.boolean("stopped")) f.stopped = *x;
    if (auto x = r.boolean("market_closed")) f.market_closed = *x;
    if (auto x = r.integer("latency_ms")) {
        // Refused here so that the milliseconds count cannot be negative; validate checks the same
        // rule again.
        if (*x < 0)
            throw SimConfigError(fmt::format("{}: must not be negative", r.field("latency_ms")));
        f.latency = std::chrono::milliseconds(*x);
    }
    if (auto x = r.boolean("no_answer")) f.no_answer = *x;
    if (auto x = r.boolean("positions_unanswered")) f.positions_unanswered = *x;
    if (auto x = r.boolean("reads_unanswered")) f.reads_unanswered = *x;
    if (const Json* rj = r.find("reject_orders"); rj && !rj->is_null()) {
        // Each nested object gets its own reader and its own finish, so a stray key is reported as
        // e.g. "terminals[0].faults.requotes.foo: unknown key".
        ObjectReader rr(*rj, r.field("reject_orders"));
        OrderRejection rej;
        if (auto c = rr.small_int("retcode")) rej.retcode = *c;
        if (auto c = rr.text("comment")) rej.comment = *c;
        if (auto c = rr.small_int("count")) rej.count = *c;
        rr.finish();
        f.reject_orders = rej;
    }
    if (const Json* rq = r.find("requotes"); rq && !rq->is_null()) {
        ObjectReader rr(*rq, r.field("requotes"));
        Requotes q;
        if (auto c = rr.small_int("count")) q.count = *c;
        if (auto c = rr.small_int("move_points")) q.move_points = *c;
        rr.finish();
        f.requotes = q;
    }
    if (const Json* o = r.find("outcomes"); o && !o->is_null())
        f.outcomes = parse_outcome_faults(*o, r.field("outcomes"));
    r.finish();
    return f;
}

// The order of steps matters here. The profile is applied before any other key is read, so
// explicit keys override it. The account is read before the symbols because symbol tick values
// depend on the account currency.
TerminalConfig read_terminal(const Json& v, const std::string& where,
                             const std::vector<Instrument>& instruments,
                             const std::map<std::string, double>& rates) {
    ObjectReader r(v, where);
    TerminalConfig t;
    // path is the one terminal key with no default; validate later requires it to be non-empty and
    // unique.
    const Json& path = r.require("path");
    if (!path.is_string())
        throw SimConfigError(
            fmt::format("{}: expected a string, got {}", r.field("path"), type_name(path)));
    t.path = path.get<std::string>();
    t.name = r.text("name").value_or("SimBroker MetaTrader 5");
    // A profile sets its terms first: every key below still overrides them.
    BrokerProfile profile = BrokerProfile::none;
    // An unknown name gives an empty result from broker_profile_named and is refused with the four
    // accepted names. When no profile is given, profile stays none for apply_profile_symbols
    // below.
    if (auto x = r.text("profile")) {
        const auto named = broker_profile_named(*x);
        if (!named)
            throw SimConfigError(
                fmt::format("{}: unknown profile \"{}\" (use ecn, instant, netting or algo_off)",
                            r.field("profile"), *x));
        profile = *named;
        apply_profile_terms(t, profile);
    }

    // require and the constructor together make account a mandatory object. login and balance are
    // mandatory inside it; company, server and currency fall back to fixed defaults.
    ObjectReader a(r.require("account"), r.field("account"));
    const auto login = a.integer("login");
    if (!login) throw SimConfigError(fmt::format("{}: missing", a.field("login")));
    t.account.login = *login;
    t.account.company = a.text("company").value_or("SimBroker Ltd");
    t.account.server = a.text("server").value_or("SimBroker-Server");
    const auto balance = a.number("balance");
    if (!balance) throw SimConfigError(fmt::format("{}: missing", a.field("balance")));
    t.account.balance = *balance;
    t.account.currency = a.text("currency").value_or("USD");
    if (auto x = a.boolean("trade_allowed")) t.account.trade_allowed = *x;
    if (auto x = a.boolean("trade_expert")) t.account.trade_expert = *x;
    // Only "hedging" or "netting" are accepted; netting becomes true only for "netting". When the
    // key is absent, t.account.netting keeps whatever it already held.
    if (auto x = a.text("margin_mode")) {
        if (*x != "hedging" && *x != "netting")
            throw SimConfigError(fmt::format("{}: expected \"hedging\" or \"netting\", got \"{}\"",
                                             a.field("margin_mode"), *x));
        t.account.netting = *x == "netting";
    }
    a.finish();
    if (auto x = r.boolean("algo_trading")) t.algo_trading = *x;
    if (auto x = r.boolean("tradeapi_disabled")) t.tradeapi_disabled = *x;
    if (auto x = r.text("execution")) {
        // Maps the lower-case names onto the terminal's execution constants; any other text is
        // refused.
        const std::map<std::string, int> modes = {{"request", SYMBOL_TRADE_EXECUTION_REQUEST},
                                                  {"instant", SYMBOL_TRADE_EXECUTION_INSTANT},
                                                  {"market", SYMBOL_TRADE_EXECUTION_MARKET},
                                                  {"exchange", SYMBOL_TRADE_EXECUTION_EXCHANGE}};
        const auto it = modes.find(*x);
        if (it == modes.end())
            throw SimConfigError(fmt::format(
                "{}: unknown execution \"{}\" (use market, instant, request or exchange)",
                r.field("execution"), *x));
        t.execution = it->second;
    }
    // Taken as a raw integer with no name mapping or range check.
    if (auto x = r.small_int("filling_flags")) t.filling_flags = *x;
    if (auto x = r.text("comments")) {
        if (*x == "keep")
            t.comments = CommentPolicy::keep;
        else if (*x == "wipe")
            t.comments = CommentPolicy::wipe;
        else if (*x == "rewrite")
            t.comments = CommentPolicy::rewrite;
        else
            throw SimConfigError(fmt::format(
                "{}: unknown policy \"{}\" (use keep, wipe or rewrite)", r.field("comments"), *x));
    }

    // Accepted at any int64 value here; validate limits it to ±14 hours.
    if (auto x = r.integer("server_offset_seconds")) t.server_offset_seconds = *x;
    if (auto x = r.text("summer_time")) {
        if (*x == "none")
            t.summer_time = SummerTime::none;
        else if (*x == "eu")
            t.summer_time = SummerTime::eu;
        else if (*x == "us")
            t.summer_time = SummerTime::us;
        else
            throw SimConfigError(fmt::format("{}: unknown calendar \"{}\" (use none, eu or us)",
                                             r.field("summer_time"), *x));
    }
    if (auto x = r.number("commission_per_lot")) t.commission_per_lot = *x;
    if (auto x = r.number("liquidity_lots")) t.liquidity_lots = *x;
    if (auto x = r.text("partial_answer")) {
        // The answer codes are given as strings, so a bare number 10010 fails in text() as
        // "expected a string".
        if (*x == "10010")
            t.partial_answer = PartialAnswer::done_partial;
        else if (*x == "10009")
            t.partial_answer = PartialAnswer::done_short;
        else
            throw SimConfigError(fmt::format("{}: expected \"10010\" or \"10009\", got \"{}\"",
                                             r.field("partial_answer"), *x));
    }
    // Any finite number passes here; validate limits it to 0..1.
    if (auto x = r.number("requote_odds")) t.requote_odds = *x;

    // A listed array is appended to whatever t.filling_modes already holds. When the key is absent
    // and the list is still empty, all three modes are allowed.
    if (const Json* fm = r.find("filling_modes")) {
        if (!fm->is_array())
            throw SimConfigError(fmt::format("{}: expected an array, got {}",
                                             r.field("filling_modes"), type_name(*fm)));
        // Each element's errors carry its index, e.g. "terminals[0].filling_modes[1]".
        for (std::size_t i = 0; i < fm->size(); ++i)
            t.filling_modes.push_back(
                parse_filling_mode((*fm)[i], fmt::format("{}[{}]", r.field("filling_modes"), i)));
    } else if (t.filling_modes.empty()) {
        t.filling_modes = {ORDER_FILLING_FOK, ORDER_FILLING_IOC, ORDER_FILLING_RETURN};
    }

    // When listed, symbols are read as written. When absent, the terminal gets one symbol for each
    // built-in instrument name. It takes that instrument's current entry, so a user's redefinition
    // of, say, EURUSD applies.
    if (const Json* syms = r.find("symbols")) {
        if (!syms->is_array())
            throw SimConfigError(
                fmt::format("{}: expected an array, got {}", r.field("symbols"), type_name(*syms)));
        for (std::size_t i = 0; i < syms->size(); ++i)
            t.symbols.push_back(read_symbol((*syms)[i],
                                            fmt::format("{}[{}]", r.field("symbols"), i),
                                            instruments, t.account.currency, rates));
    } else {
        for (const auto& ins : default_instruments()) {
            const auto it = std::find_if(instruments.begin(), instruments.end(),
                                         [&](const Instrument& x) { return x.name == ins.name; });
            try {
                // A failure here can only come from converting the profit currency to the account
                // currency, e.g. a "SEK" account without a SEK rate. That is why the error is
                // blamed on account.currency.
                t.symbols.push_back(make_symbol(*it, ins.name, t.account.currency, rates));
            } catch (const SimConfigError& e) {
                throw SimConfigError(fmt::format("{}: {}", r.field("account.currency"), e.what()));
            }
        }
        // Symbols listed in the file are as written; the default ones take the profile's terms.
        apply_profile_symbols(t.symbols, profile);
    }

    // Without a faults key, t.faults keeps its defaults.
    if (const Json* f = r.find("faults")) t.faults = read_faults(*f, r.field("faults"));
    r.finish();
    return t;
}

}  // namespace

// Returns a fresh vector on each call. parse_sim_config starts from this list, and read_terminal
// uses its names for the symbols a terminal gets when none are listed.
std::vector<Instrument> default_instruments() {
    // Volatility: a uniform step of up to N points per second gives roughly the daily range of
    // the real market (gold ~20 USD, majors ~60 pips).
    return {
        {"XAUUSD", 2350.00, 0.01, 2, 100.0, "USD", 20, 0.01, 100.0, 0.01, 10},
        {"EURUSD", 1.08500, 0.00001, 5, 100000.0, "USD", 12, 0.01, 100.0, 0.01, 3},
        {"GBPUSD", 1.27000, 0.00001, 5, 100000.0, "USD", 15, 0.01, 100.0, 0.01, 4},
        {"USDJPY", 154.000, 0.001, 3, 100000.0, "JPY", 14, 0.01, 100.0, 0.01, 6},
    };
}

// Each value is the USD worth of one unit of the currency, e.g. JPY at 1/154. A usd_rates object
// in the file replaces or adds single currencies.
std::map<std::string, double> default_usd_rates() {
    return {{"USD", 1.0},  {"EUR", 1.08}, {"GBP", 1.27}, {"JPY", 1.0 / 154.0},
            {"CHF", 1.12}, {"AUD", 0.66}, {"CAD", 0.73}};
}

// Copies the instrument's terms and sets tick_size to its point. Fields not set here keep
// SimSymbol's defaults.
SimSymbol make_symbol(const Instrument& instrument, const std::string& name,
                      const std::string& account_currency,
                      const std::map<std::string, double>& usd_rates) {
    SimSymbol s;
    s.name = name;
    s.instrument = instrument.name;
    s.digits = instrument.digits;
    s.point = instrument.point;
    s.contract_size = instrument.contract_size;
    s.tick_size = instrument.point;
    s.volume_min = instrument.volume_min;
    s.volume_max = instrument.volume_max;
    s.volume_step = instrument.volume_step;
    s.spread = instrument.spread;
    double factor = 1.0;
    // No rate lookup is made when the profit currency equals the account currency; the factor
    // stays 1.
    if (instrument.currency_profit != account_currency) {
        const auto from = usd_rates.find(instrument.currency_profit);
        const auto to = usd_rates.find(account_currency);
        // Fails when either currency has no rate, or when the account currency's rate is not
        // positive, which would make the division meaningless.
        if (from == usd_rates.end() || to == usd_rates.end() || to->second <= 0.0)
            throw SimConfigError(
                fmt::format("symbol \"{}\": no rate converts {} to {}; give its tick_value", name,
                            instrument.currency_profit, account_currency));
        // Example: USDJPY in a USD account gives a factor of (1/154) / 1, so tick_value = 0.001 ×
        // 100000 / 154 ≈ 0.649. XAUUSD in a EUR account gives 0.01 × 100 / 1.08 ≈ 0.926.
        factor = from->second / to->second;
    }
    // Fixed at start: tick values are not re-derived from the simulated cross rates.
    s.tick_value = s.tick_size * s.contract_size * factor;
    return s;
}

// Runs after parsing and throws on the first broken rule. Instrument names are collected first so
// that each symbol's instrument can be checked against them. The "!(x > 0.0)" tests also fail for
// NaN.
void validate(const SimConfig& config) {
    std::set<std::string> instrument_names;
    for (std::size_t i = 0; i < config.instruments.size(); ++i) {
        const auto& ins = config.instruments[i];
        const std::string where = fmt::format("instruments.{}", ins.name);
        // An empty name is reported by index, since a path built from the name would be
        // meaningless.
        if (ins.name.empty()) throw SimConfigError(fmt::format("instruments[{}]: empty name", i));
        if (!instrument_names.insert(ins.name).second)
            throw SimConfigError(where + ": defined twice");
        if (!(ins.point > 0.0)) throw SimConfigError(where + ".point: must be positive");
        if (!(ins.price > 0.0)) throw SimConfigError(where + ".price: must be positive");
        if (!(ins.contract_size > 0.0))
            throw SimConfigError(where + ".contract_size: must be positive");
        if (ins.volatility_points < 0)
            throw SimConfigError(where + ".volatility_points: must not be negative");
        if (ins.spread < 0) throw SimConfigError(where + ".spread: must not be negative");
    }
    std::set<std::string> paths;
    for (std::size_t i = 0; i < config.terminals.size(); ++i) {
        const auto& t = config.terminals[i];
        const std::string where = fmt::format("terminals[{}]", i);
        if (t.path.empty()) throw SimConfigError(where + ".path: empty");
        if (!paths.insert(t.path).second)
            throw SimConfigError(
                fmt::format("{}.path: \"{}\" is used by an earlier terminal", where, t.path));
        if (t.account.currency.empty()) throw SimConfigError(where + ".account.currency: empty");
        if (t.account.balance < 0.0)
            throw SimConfigError(where + ".account.balance: must not be negative");
        // 14 × 3600 = 50400 seconds, the bound quoted in the message.
        if (t.server_offset_seconds < -14 * 3600 || t.server_offset_seconds > 14 * 3600)
            throw SimConfigError(where + ".server_offset_seconds: must lie within -50400..50400");
        if (!(t.liquidity_lots >= 0.0))
            throw SimConfigError(where + ".liquidity_lots: must not be negative (0: no limit)");
        if (!(t.requote_odds >= 0.0 && t.requote_odds <= 1.0))
            throw SimConfigError(where + ".requote_odds: must lie within 0..1");
        if (t.commission_per_lot < 0.0)
            throw SimConfigError(where +
                                 ".commission_per_lot: must not be negative (it is a cost)");
        for (const int mode : t.filling_modes)
            if (mode != ORDER_FILLING_FOK && mode != ORDER_FILLING_IOC &&
                mode != ORDER_FILLING_RETURN)
                throw SimConfigError(fmt::format("{}.filling_modes: unknown mode {}", where, mode));
        // Symbol names only have to be unique within one terminal; two terminals may list the same
        // name.
        std::set<std::string> names;
        for (std::size_t j = 0; j < t.symbols.size(); ++j) {
            const auto& s = t.symbols[j];
            const std::string sw = fmt::format("{}.symbols[{}]", where, j);
            if (s.name.empty()) throw SimConfigError(sw + ".name: empty");
            if (!names.insert(s.name).second)
                throw SimConfigError(fmt::format("{}.name: \"{}\" listed twice", sw, s.name));
            if (!instrument_names.count(s.instrument))
                throw SimConfigError(
                    fmt::format("{}.instrument: unknown instrument \"{}\"", sw, s.instrument));
            if (!(s.point > 0.0)) throw SimConfigError(sw + ".point: must be positive");
            if (!(s.tick_size > 0.0)) throw SimConfigError(sw + ".tick_size: must be positive");
            if (!(s.tick_value > 0.0)) throw SimConfigError(sw + ".tick_value: must be positive");
            if (!(s.contract_size > 0.0))
                throw SimConfigError(sw + ".contract_size: must be positive");
            if (!(s.volume_step > 0.0)) throw SimConfigError(sw + ".volume_step: must be positive");
            if (!(s.volume_min > 0.0)) throw SimConfigError(sw + ".volume_min: must be positive");
            if (s.volume_max < s.volume_min)
                throw SimConfigError(sw + ".volume_max: below volume_min");
            if (s.spread < 0) throw SimConfigError(sw + ".spread: must not be negative");
            if (s.stops_level < 0) throw SimConfigError(sw + ".stops_level: must not be negative");
            if (s.freeze_level < 0)
                throw SimConfigError(sw + ".freeze_level: must not be negative");
        }
        // Checked again here in case a SimConfig reaches validate without going through
        // read_faults.
        if (t.faults.latency.count() < 0)
            throw SimConfigError(where + ".faults.latency_ms: must not be negative");
        validate_outcome_faults(t.faults.outcomes, where + ".faults.outcomes");
    }
}

// Reads in a fixed order: seed, rates, instruments, terminals, then finish and validate. Rates and
// instruments must be complete before the terminals are read, because every symbol is derived from
// them. Structural errors are therefore raised before the cross-field checks in validate.
SimConfig parse_sim_config(const Json& json) {
    ObjectReader r(json, "");
    SimConfig config;
    if (const Json* seed = r.find("seed")) {
        // Refuses floats and negative integers. Values stored as unsigned pass, up to 2^64-1, and
        // are read as uint64.
        if (!seed->is_number_integer() ||
            (seed->is_number_integer() && !seed->is_number_unsigned() &&
             seed->get<std::int64_t>() < 0))
            throw SimConfigError(fmt::format("seed: expected a whole number of at least 0, got {}",
                                             type_name(*seed)));
        config.seed = seed->get<std::uint64_t>();
    }

    auto rates = default_usd_rates();
    // Each key is a currency code. Values go through number() so type errors carry a path such as
    // "usd_rates.EUR". The keys come from the object itself, so number() always finds a value, and
    // every key is queried.
    if (const Json* rj = r.find("usd_rates")) {
        ObjectReader rr(*rj, "usd_rates");
        for (const auto& [ccy, unused] : rj->items()) {
            (void)unused;
            const double rate = *rr.number(ccy);
            if (!(rate > 0.0))
                throw SimConfigError(fmt::format("usd_rates.{}: must be positive", ccy));
            rates[ccy] = rate;
        }
    }

    config.instruments = default_instruments();
    // An object keyed by instrument name. A known name is updated in place and a new one is
    // appended.
    if (const Json* ij = r.find("instruments")) {
        ObjectReader ir(*ij, "instruments");
        for (const auto& [name, body] : ij->items()) {
            ir.find(name);
            auto it = std::find_if(config.instruments.begin(), config.instruments.end(),
                                   [&](const Instrument& x) { return x.name == name; });
            if (it == config.instruments.end()) {
                // A new instrument must say what it is; defaults from gold would be nonsense.
                ObjectReader probe(body, "instruments." + name);
                for (const char* key : {"price", "point"})
                    if (!body.contains(key))
                        throw SimConfigError(fmt::format(
                            "instruments.{}.{}: missing (required for a new instrument)", name,
                            key));
                // A new instrument starts from Instrument's defaults, with its name set. When
                // digits is not given, it is derived from the required point.
                config.instruments.push_back(Instrument{});
                config.instruments.back().name = name;
                it = std::prev(config.instruments.end());
            }
            ObjectReader fr(body, "instruments." + name);
            read_instrument_fields(fr, *it);
            fr.finish();
        }
    }

    // Each terminal is read with its index in the path, and with the final instrument list and
    // rates.
    const Json& terminals = r.require("terminals");
    if (!terminals.is_array())
        throw SimConfigError(
            fmt::format("terminals: expected an array, got {}", type_name(terminals)));
    for (std::size_t i = 0; i < terminals.size(); ++i)
        config.terminals.push_back(read_terminal(terminals[i], fmt::format("terminals[{}]", i),
                                                 config.instruments, rates));
    r.finish();
    // Runs last, after unknown top-level keys have been refused.
    validate(config);
    return config;
}

// Reads the whole file in binary mode before parsing. Both JSON syntax errors and configuration
// errors get the file path in front, e.g. "sim.json: terminals[0].path: missing".
SimConfig load_sim_config(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SimConfigError(fmt::format("{}: cannot be opened", path.string()));
    std::stringstream buffer;
    buffer << in.rdbuf();
    // bad() signals a read failure during the copy; reaching end of file alone does not trigger
    // it.
    if (in.bad()) throw SimConfigError(fmt::format("{}: cannot be read", path.string()));
    Json json;
    try {
        json = Json::parse(buffer.str());
    } catch (const Json::parse_error& e) {
        throw SimConfigError(fmt::format("{}: not valid JSON: {}", path.string(), e.what()));
    }
    try {
        return parse_sim_config(json);
    } catch (const SimConfigError& e) {
        throw SimConfigError(fmt::format("{}: {}", path.string(), e.what()));
    }
}

// Falls back to demo_market only when the path is known not to exist. If exists() itself fails, ec
// is set, and load_sim_config then reports why the file cannot be opened.
SimConfig load_sim_config_or_demo(const std::filesystem::path& path, int n_traders) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return demo_market(n_traders);
    return load_sim_config(path);
}

}  // namespace korvel::mt5::sim
