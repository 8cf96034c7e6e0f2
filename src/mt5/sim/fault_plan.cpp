/*
 * Parses and checks each terminal's outcome odds from configuration, and draws outcomes from them
 * so a run can be repeated. Parsing and validation both walk the ODDS_FIELDS table of key names
 * and member pointers, so the seven fields are read, checked against unknown keys and
 * range-checked from one list. FaultPlan keeps a draw counter per terminal path, and each draw
 * hashes the seed, the path and that counter into a number in [0, 1). A terminal's sequence
 * therefore does not depend on how calls to other terminals interleave. draw, chance and coin all
 * consume the same per-path sequence, so the order of these calls for a path decides which number
 * each one gets.
 */
#include "mt5/sim/fault_plan.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "mt5/sim/sim_config.h"

namespace korvel::mt5::sim {

namespace {

// Scrambles a 64-bit value with add, xor-shift and multiply steps, so neighbouring inputs such as
// consecutive draw counters give unrelated outputs.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Hashes a terminal path byte by byte, xoring each byte in and then multiplying, into the key that
// separates one path's sequence from another's.
std::uint64_t path_key(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Pairs a JSON key with the OutcomeOdds member it fills, so parsing and validation iterate the
// same list of fields and report the same names in errors.
struct OddsField {
    const char* key;
    double OutcomeOdds::*member;
};
constexpr OddsField ODDS_FIELDS[] = {
    {"lost_answer", &OutcomeOdds::lost_answer},       {"late_answer", &OutcomeOdds::late_answer},
    {"partial_fill", &OutcomeOdds::partial_fill},     {"placed_later", &OutcomeOdds::placed_later},
    {"placed_never", &OutcomeOdds::placed_never},     {"refused", &OutcomeOdds::refused},
    {"stop_answering", &OutcomeOdds::stop_answering},
};

void require_object(const Json& v, const std::string& where) {
    if (!v.is_object()) throw SimConfigError(fmt::format("{}: expected an object", where));
}

// Throws on the first key of v that is not in known and names it as where.key. The caller builds
// the set, so it must hold every key the caller accepts.
void no_unknown_keys(const Json& v, const std::string& where, const std::set<std::string>& known) {
    for (const auto& [key, unused] : v.items()) {
        (void)unused;
        if (!known.count(key)) throw SimConfigError(fmt::format("{}.{}: unknown key", where, key));
    }
}

// Fields left out keep their zero default, so an empty object gives odds that never inject. A
// present field must be a JSON number, and its range is checked later in validate_odds, not here.
OutcomeOdds parse_odds(const Json& v, const std::string& where) {
    require_object(v, where);
    std::set<std::string> known;
    OutcomeOdds odds;
    for (const auto& f : ODDS_FIELDS) {
        // Each key is added whether or not it is present, so the unknown-key check after the loop
        // sees all seven.
        known.insert(f.key);
        const auto it = v.find(f.key);
        if (it == v.end()) continue;
        if (!it->is_number())
            throw SimConfigError(fmt::format("{}.{}: expected a number", where, f.key));
        odds.*f.member = it->get<double>();
    }
    no_unknown_keys(v, where, known);
    return odds;
}

// Accepts only a JSON integer of 0 or more, so 1.5 and -1 both throw.
std::chrono::milliseconds parse_ms(const Json& v, const std::string& where) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
        throw SimConfigError(
            fmt::format("{}: expected a whole number of milliseconds, at least 0", where));
    return std::chrono::milliseconds(v.get<std::int64_t>());
}

void validate_odds(const OutcomeOdds& odds, const std::string& where) {
    for (const auto& f : ODDS_FIELDS) {
        const double p = odds.*f.member;
        // The isfinite test rejects NaN, which would otherwise pass both comparisons.
        if (!std::isfinite(p) || p < 0.0 || p > 1.0)
            throw SimConfigError(fmt::format("{}.{}: must be between 0 and 1", where, f.key));
    }
    // The small slack lets odds whose decimal sum is exactly 1 pass when floating-point rounding
    // puts the total just above it.
    if (odds.total() > 1.0 + 1e-9)
        throw SimConfigError(fmt::format("{}: the odds add up to more than 1", where));
}

}  // namespace

const char* outcome_fault_name(OutcomeFault f) {
    switch (f) {
        case OutcomeFault::none:
            return "none";
        case OutcomeFault::lost_answer:
            return "lost_answer";
        case OutcomeFault::late_answer:
            return "late_answer";
        case OutcomeFault::partial_fill:
            return "partial_fill";
        case OutcomeFault::placed_later:
            return "placed_later";
        case OutcomeFault::placed_never:
            return "placed_never";
        case OutcomeFault::refused:
            return "refused";
        case OutcomeFault::stop_answering:
            return "stop_answering";
    }
    return "?";
}

// Each of the four keys is optional. Missing odds stay zero, and missing delays keep the defaults
// of 5000 and 8000 ms. Validation runs after parsing, so parsed odds meet the same rules as odds
// built in code.
OutcomeFaults parse_outcome_faults(const Json& json, const std::string& where) {
    require_object(json, where);
    OutcomeFaults f;
    if (auto it = json.find("open"); it != json.end()) f.open = parse_odds(*it, where + ".open");
    if (auto it = json.find("close"); it != json.end()) f.close = parse_odds(*it, where + ".close");
    if (auto it = json.find("late_by_ms"); it != json.end())
        f.late_by = parse_ms(*it, where + ".late_by_ms");
    if (auto it = json.find("silence_ms"); it != json.end())
        f.silence = parse_ms(*it, where + ".silence_ms");
    no_unknown_keys(json, where, {"open", "close", "late_by_ms", "silence_ms"});
    validate_outcome_faults(f, where);
    return f;
}

// Also rejects negative delays, which parse_ms already excludes but OutcomeFaults built in code
// could hold.
void validate_outcome_faults(const OutcomeFaults& faults, const std::string& where) {
    validate_odds(faults.open, where + ".open");
    validate_odds(faults.close, where + ".close");
    if (faults.late_by.count() < 0 || faults.silence.count() < 0)
        throw SimConfigError(fmt::format("{}: delays must not be negative", where));
}

// The counter is post-incremented, so the first draw for a path uses n = 0 and each call advances
// it by one. The seed and path are mixed before n is added, then mixed again. The top 53 bits of
// the result, divided by 2^53, give a double in [0, 1).
double FaultPlan::next_unit(const std::string& path) {
    const std::uint64_t n = draws_[path]++;
    const std::uint64_t r = mix(mix(seed_ ^ path_key(path)) + n);
    return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
}

// The order kind picks the odds. When all of them are zero, the method returns none without a
// draw, so such calls leave the path's sequence untouched.
OutcomeFault FaultPlan::draw(const std::string& path, OrderKind kind, const OutcomeFaults& faults) {
    const OutcomeOdds& odds = kind == OrderKind::open ? faults.open : faults.close;
    if (!odds.any()) return OutcomeFault::none;
    double u = next_unit(path);
    const std::pair<double, OutcomeFault> table[] = {
        {odds.lost_answer, OutcomeFault::lost_answer},
        {odds.late_answer, OutcomeFault::late_answer},
        {odds.partial_fill, OutcomeFault::partial_fill},
        {odds.placed_later, OutcomeFault::placed_later},
        {odds.placed_never, OutcomeFault::placed_never},
        {odds.refused, OutcomeFault::refused},
        {odds.stop_answering, OutcomeFault::stop_answering},
    };
    // Walks the odds cumulatively. With lost_answer 0.1 and late_answer 0.2, u = 0.25 fails the
    // first test, drops to 0.15 and returns late_answer. Any u left after all seven returns none.
    for (const auto& [p, fault] : table) {
        if (u < p) return fault;
        u -= p;
    }
    return OutcomeFault::none;
}

// Short-circuits on zero or negative odds, so no draw is consumed when the chance is off.
bool FaultPlan::chance(const std::string& path, double odds) {
    return odds > 0.0 && next_unit(path) < odds;
}

// Consumes exactly one draw each call.
bool FaultPlan::coin(const std::string& path) {
    return next_unit(path) < 0.5;
}

}  // namespace korvel::mt5::sim
