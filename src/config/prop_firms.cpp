#include "config/prop_firms.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"
#include "core/random_id.h"

namespace korvel::config {

namespace fs = std::filesystem;

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// Defaults of an empty editor field, in column order.
constexpr double EMPTY_DD_DAY = 5.0;
constexpr double EMPTY_DD_TOT = 10.0;
constexpr double EMPTY_TARGET = 10.0;

std::string strip(std::string_view text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

std::optional<double> read_number(std::string_view text) {
    double out = 0.0;
    if (!num::parse_double(std::string(text), out) || !std::isfinite(out)) return std::nullopt;
    return out;
}

double limit_of(const Json& rule, const char* key) {
    if (!rule.is_object()) return NO_VALUE;
    const auto it = rule.find(key);
    if (it == rule.end()) return NO_VALUE;
    if (it->is_number()) {
        const double d = it->get<double>();
        return std::isfinite(d) ? d : NO_VALUE;
    }
    if (it->is_string()) return read_number(it->get_ref<const std::string&>()).value_or(NO_VALUE);
    return NO_VALUE;
}

// A limit field of the editor: empty counts as its default, anything else must be a number.
std::optional<double> field_limit(std::string_view text, double when_empty) {
    const std::string t = strip(text);
    if (t.empty()) return when_empty;
    return read_number(t);
}

std::optional<std::string> integer_part_text(double value) {
    constexpr double LIMIT = 9.2e18;  // inside the range of long long
    if (!std::isfinite(value) || value >= LIMIT || value <= -LIMIT) return std::nullopt;
    return fmt::format("{}", static_cast<long long>(value));
}

}  // namespace

namespace {

using rules::DailyAmountOf;
using rules::DailyBase;
using rules::DayCount;
using rules::MaxLossKind;
using rules::Zone;
using rules::ZoneKind;

constexpr const char* M_DAILY = "daily";
constexpr const char* M_MAX_LOSS = "max_loss";
constexpr const char* M_DAYS = "trading_days";
constexpr const char* M_BEST_DAY = "best_day_pct";
constexpr const char* M_PHASES = "phases";
constexpr const char* M_CLOSED = "closed";
constexpr const char* PHASE_2 = "Fase 2";
constexpr const char* PHASE_FUNDED = "Funded";

PropFirmRule firm(std::string name, double dd_day, double dd_tot, double target) {
    PropFirmRule r;
    r.name = std::move(name);
    r.dd_day = dd_day;
    r.dd_tot = dd_tot;
    r.target = target;
    return r;
}

PhaseOverride no_target() {
    PhaseOverride o;
    o.target = std::optional<double>();
    o.min_days = 0;
    return o;
}

PhaseOverride second_phase_target(double pct) {
    PhaseOverride o;
    o.target = pct;
    return o;
}

}  // namespace

// Each firm's values and kinds, with the page each comes from, are listed in docs/firm-rules.md.
std::vector<PropFirmRule> default_prop_firms() {
    const rules::DayReset prague_midnight{0, Zone{ZoneKind::prague, 0}};
    const rules::DayReset broker_midnight{0, Zone{ZoneKind::broker, 0}};
    const rules::DayReset new_york_five_pm{17 * 60, Zone{ZoneKind::new_york, 0}};

    PropFirmRule ftmo = firm("FTMO", 5.0, 10.0, 10.0);
    ftmo.daily_reset = prague_midnight;
    ftmo.min_days = 4;
    ftmo.day_count = DayCount::trade_opened;
    ftmo.fase2 = second_phase_target(5.0);
    ftmo.funded = no_target();

    PropFirmRule funded_next = firm("Funded Next", 5.0, 10.0, 8.0);
    funded_next.daily_reset = broker_midnight;
    funded_next.min_days = 5;
    funded_next.day_count = DayCount::trade_opened;
    funded_next.fase2 = second_phase_target(5.0);
    funded_next.funded = no_target();

    PropFirmRule prop_number_one = firm("Prop Number One", 4.0, 8.0, 8.0);
    prop_number_one.daily_base = DailyBase::day_start_high;

    PropFirmRule true_forex_funds = firm("True Forex Funds", 5.0, 10.0, 8.0);
    true_forex_funds.min_days = 5;
    true_forex_funds.day_count = DayCount::trade_opened;
    true_forex_funds.fase2 = second_phase_target(5.0);
    true_forex_funds.funded = no_target();
    true_forex_funds.closed = true;

    PropFirmRule ftmo_one_step = firm("FTMO 1-Step", 3.0, 10.0, 10.0);
    ftmo_one_step.daily_reset = prague_midnight;
    ftmo_one_step.max_loss = MaxLossKind::trailing_end_of_day_balance;
    ftmo_one_step.best_day_pct = 50.0;
    ftmo_one_step.funded = no_target();

    PropFirmRule the5ers = firm("The5ers High Stakes", 5.0, 10.0, 8.0);
    the5ers.daily_base = DailyBase::day_start_high;
    the5ers.daily_amount_of = DailyAmountOf::base;
    the5ers.daily_reset = new_york_five_pm;
    the5ers.min_days = 3;
    the5ers.day_count = DayCount::profit_day;
    the5ers.profit_day_pct = 0.5;
    the5ers.fase2 = second_phase_target(5.0);
    the5ers.funded = no_target();

    PropFirmRule funding_pips = firm("FundingPips 2-Step", 5.0, 10.0, 8.0);
    funding_pips.daily_base = DailyBase::day_start_high;
    funding_pips.daily_amount_of = DailyAmountOf::base;
    funding_pips.daily_reset = broker_midnight;
    funding_pips.min_days = 3;
    funding_pips.day_count = DayCount::trade_opened;
    funding_pips.fase2 = second_phase_target(5.0);
    funding_pips.funded = no_target();

    PropFirmRule e8_one = firm("E8 One", 3.0, 4.0, 10.0);
    e8_one.daily_reset = broker_midnight;
    e8_one.max_loss = MaxLossKind::trailing_end_of_day_balance;
    e8_one.best_day_pct = 40.0;
    e8_one.funded = no_target();

    return {
        ftmo,
        funded_next,
        prop_number_one,
        firm("The Funded Trader", 5.0, 10.0, 10.0),
        true_forex_funds,
        firm("Apex", 3.0, 6.0, 9.0),
        ftmo_one_step,
        the5ers,
        funding_pips,
        e8_one,
        firm(std::string(PROP_FIRM_OTHER), 5.0, 10.0, 10.0),
    };
}

rules::FirmRules firm_rules_of(const PropFirmRule& r) {
    rules::PhaseRules first;
    first.daily = {r.dd_day, r.daily_base, r.daily_amount_of, r.daily_reset};
    first.max_loss = {r.dd_tot, r.max_loss, r.lock_at_initial};
    first.target_pct = r.target;
    first.days = {r.min_days, r.day_count, r.profit_day_pct};
    first.best_day_pct = r.best_day_pct;
    const auto phase = [&first](const PhaseOverride& o) {
        rules::PhaseRules p = first;
        if (o.dd_day) p.daily.pct = *o.dd_day;
        if (o.dd_tot) p.max_loss.pct = *o.dd_tot;
        if (o.target) p.target_pct = *o.target;
        if (o.min_days) p.days.minimum = *o.min_days;
        if (o.best_day_pct) p.best_day_pct = *o.best_day_pct;
        return p;
    };
    return {first, phase(r.fase2), phase(r.funded)};
}

std::optional<rules::FirmRules> firm_rules_for(const std::vector<PropFirmRule>& table,
                                               std::string_view name, double dd_day, double dd_tot,
                                               double target) {
    if (is_locked_row(name)) return std::nullopt;
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const PropFirmRule& r) { return r.name == name; });
    if (it == table.end()) return std::nullopt;
    PropFirmRule rule = *it;
    rule.dd_day = dd_day;
    rule.dd_tot = dd_tot;
    rule.target = target;
    return firm_rules_of(rule);
}

// ----- reading the optional members
// ----------------------------------------------------------------

namespace {

// Collects what one member holds that cannot be read; the member then counts as absent.
class MemberReader {
  public:
    MemberReader(const std::string& firm, std::string member) : firm_(firm), member_(member) {}
    void fail(const std::string& key, const Json& value, const char* what) {
        problems_.push_back(fmt::format("{}: {}{}{} {} ({})", firm_, member_,
                                        key.empty() ? "" : ".", key, what, value.dump()));
    }
    bool failed() const { return !problems_.empty(); }
    std::vector<std::string>& problems() { return problems_; }

    // A percentage 0..100.
    std::optional<double> pct(const std::string& key, const Json& v) {
        if (v.is_number()) {
            const double d = v.get<double>();
            if (std::isfinite(d) && d >= 0.0 && d <= 100.0) return d;
        }
        fail(key, v, "non è una percentuale da 0 a 100");
        return std::nullopt;
    }
    std::optional<int> count(const std::string& key, const Json& v) {
        if (v.is_number_integer() || v.is_number_unsigned()) {
            const auto n = v.get<long long>();
            if (n >= 0 && n <= 1000) return static_cast<int>(n);
        }
        fail(key, v, "non è un numero intero di giorni");
        return std::nullopt;
    }
    std::optional<bool> flag(const std::string& key, const Json& v) {
        if (v.is_boolean()) return v.get<bool>();
        fail(key, v, "non è true o false");
        return std::nullopt;
    }
    template <typename F>
    auto kind(const std::string& key, const Json& v, F named) -> decltype(named("")) {
        if (v.is_string())
            if (auto k = named(v.get_ref<const std::string&>())) return k;
        fail(key, v, "è un tipo sconosciuto");
        return std::nullopt;
    }
    bool object(const Json& v) {
        if (v.is_object()) return true;
        fail("", v, "non è un oggetto");
        return false;
    }
    void unknown_key(const std::string& key, const Json& v) { fail(key, v, "non è previsto"); }

  private:
    const std::string& firm_;
    std::string member_;
    std::vector<std::string> problems_;
};

void read_daily(PropFirmRule& r, const Json& v, MemberReader& in) {
    if (!in.object(v)) return;
    PropFirmRule out = r;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (key == "base") {
            if (auto k = in.kind(key, *it, rules::daily_base_named)) out.daily_base = *k;
        } else if (key == "amount_of") {
            if (auto k = in.kind(key, *it, rules::daily_amount_of_named)) out.daily_amount_of = *k;
        } else if (key == "reset") {
            if (auto k = in.kind(key, *it, rules::reset_time_named)) out.daily_reset.minutes = *k;
        } else if (key == "zone") {
            if (auto k = in.kind(key, *it, rules::zone_named)) out.daily_reset.zone = *k;
        } else {
            in.unknown_key(key, *it);
        }
    }
    if (!in.failed()) r = std::move(out);
}

void read_max_loss(PropFirmRule& r, const Json& v, MemberReader& in) {
    if (!in.object(v)) return;
    PropFirmRule out = r;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (key == "kind") {
            if (auto k = in.kind(key, *it, rules::max_loss_kind_named)) out.max_loss = *k;
        } else if (key == "lock_at_initial") {
            if (auto k = in.flag(key, *it)) out.lock_at_initial = *k;
        } else {
            in.unknown_key(key, *it);
        }
    }
    if (!in.failed()) r = std::move(out);
}

void read_days(PropFirmRule& r, const Json& v, MemberReader& in) {
    if (!in.object(v)) return;
    PropFirmRule out = r;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (key == "minimum") {
            if (auto k = in.count(key, *it)) out.min_days = *k;
        } else if (key == "count") {
            if (auto k = in.kind(key, *it, rules::day_count_named)) out.day_count = *k;
        } else if (key == "profit_pct") {
            if (auto k = in.pct(key, *it)) out.profit_day_pct = *k;
        } else {
            in.unknown_key(key, *it);
        }
    }
    if (!in.failed()) r = std::move(out);
}

// A percentage, or null for none.
std::optional<std::optional<double>> pct_or_none(const std::string& key, const Json& v,
                                                 MemberReader& in) {
    if (v.is_null()) return std::optional<double>();
    if (auto p = in.pct(key, v)) return std::optional<double>(*p);
    return std::nullopt;
}

void read_phases(PropFirmRule& r, const Json& v, MemberReader& in) {
    if (!in.object(v)) return;
    PhaseOverride fase2, funded;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& phase = it.key();
        if (phase != PHASE_2 && phase != PHASE_FUNDED) {
            in.fail(phase, *it, "non è una fase (\"Fase 2\" o \"Funded\")");
            continue;
        }
        if (!it->is_object()) {
            in.fail(phase, *it, "non è un oggetto");
            continue;
        }
        PhaseOverride& o = phase == PHASE_2 ? fase2 : funded;
        for (auto m = it->begin(); m != it->end(); ++m) {
            const std::string key = phase + "." + m.key();
            if (m.key() == "dd_day") {
                o.dd_day = in.pct(key, *m);
            } else if (m.key() == "dd_tot") {
                o.dd_tot = in.pct(key, *m);
            } else if (m.key() == "target") {
                o.target = pct_or_none(key, *m, in);
            } else if (m.key() == "min_days") {
                o.min_days = in.count(key, *m);
            } else if (m.key() == "best_day_pct") {
                o.best_day_pct = pct_or_none(key, *m, in);
            } else {
                in.unknown_key(key, *m);
            }
        }
    }
    if (in.failed()) return;
    r.fase2 = fase2;
    r.funded = funded;
}

void read_optional_members(PropFirmRule& r, const Json& entry) {
    if (!entry.is_object()) return;
    r.raw = entry;
    const auto member = [&](const char* name, auto read) {
        const auto it = entry.find(name);
        if (it == entry.end()) return;
        MemberReader in(r.name, name);
        read(*it, in);
        if (!in.failed()) return;
        r.kept_as_written.emplace_back(name);
        r.problems.insert(r.problems.end(), in.problems().begin(), in.problems().end());
    };
    member(M_DAILY, [&](const Json& v, MemberReader& in) { read_daily(r, v, in); });
    member(M_MAX_LOSS, [&](const Json& v, MemberReader& in) { read_max_loss(r, v, in); });
    member(M_DAYS, [&](const Json& v, MemberReader& in) { read_days(r, v, in); });
    member(M_BEST_DAY, [&](const Json& v, MemberReader& in) {
        if (v.is_null()) return;
        if (auto p = in.pct("", v)) r.best_day_pct = *p;
    });
    member(M_PHASES, [&](const Json& v, MemberReader& in) { read_phases(r, v, in); });
    member(M_CLOSED, [&](const Json& v, MemberReader& in) {
        if (auto f = in.flag("", v)) r.closed = *f;
    });
}

// ----- writing them
// --------------------------------------------------------------------------------

Json member_object(const Json& raw, const char* name) {
    const auto it = raw.find(name);
    return it != raw.end() && it->is_object() ? *it : Json::object();
}

Json pct_or_null(const std::optional<double>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json phase_json(const PhaseOverride& o, Json out) {
    if (o.dd_day) out["dd_day"] = *o.dd_day;
    if (o.dd_tot) out["dd_tot"] = *o.dd_tot;
    if (o.target) out["target"] = pct_or_null(*o.target);
    if (o.min_days) out["min_days"] = *o.min_days;
    if (o.best_day_pct) out["best_day_pct"] = pct_or_null(*o.best_day_pct);
    return out;
}

void write_optional_members(const PropFirmRule& r, Json& out) {
    const PropFirmRule older_kind;
    const auto kept = [&](const char* name) {
        return std::find(r.kept_as_written.begin(), r.kept_as_written.end(), name) !=
               r.kept_as_written.end();
    };
    const auto wanted = [&](const char* name, bool differs) {
        return !kept(name) && (differs || r.raw.contains(name));
    };
    if (wanted(M_DAILY, r.daily_base != older_kind.daily_base ||
                            r.daily_amount_of != older_kind.daily_amount_of ||
                            r.daily_reset != older_kind.daily_reset)) {
        Json d = member_object(r.raw, M_DAILY);
        d["base"] = std::string(rules::name_of(r.daily_base));
        d["amount_of"] = std::string(rules::name_of(r.daily_amount_of));
        d["reset"] = rules::reset_time_text(r.daily_reset.minutes);
        d["zone"] = rules::zone_text(r.daily_reset.zone);
        out[M_DAILY] = std::move(d);
    }
    if (wanted(M_MAX_LOSS, r.max_loss != older_kind.max_loss ||
                               r.lock_at_initial != older_kind.lock_at_initial)) {
        Json m = member_object(r.raw, M_MAX_LOSS);
        m["kind"] = std::string(rules::name_of(r.max_loss));
        m["lock_at_initial"] = r.lock_at_initial;
        out[M_MAX_LOSS] = std::move(m);
    }
    if (wanted(M_DAYS, r.min_days != older_kind.min_days || r.day_count != older_kind.day_count ||
                           r.profit_day_pct != older_kind.profit_day_pct)) {
        Json d = member_object(r.raw, M_DAYS);
        d["minimum"] = r.min_days;
        d["count"] = std::string(rules::name_of(r.day_count));
        if (r.day_count == DayCount::profit_day || d.contains("profit_pct"))
            d["profit_pct"] = r.profit_day_pct;
        out[M_DAYS] = std::move(d);
    }
    if (wanted(M_BEST_DAY, r.best_day_pct.has_value()))
        out[M_BEST_DAY] = pct_or_null(r.best_day_pct);
    if (wanted(M_PHASES, r.fase2 != PhaseOverride{} || r.funded != PhaseOverride{})) {
        Json p = Json::object();
        if (r.fase2 != PhaseOverride{}) p[PHASE_2] = phase_json(r.fase2, Json::object());
        if (r.funded != PhaseOverride{}) p[PHASE_FUNDED] = phase_json(r.funded, Json::object());
        out[M_PHASES] = std::move(p);
    }
    if (wanted(M_CLOSED, r.closed)) out[M_CLOSED] = r.closed;
}

}  // namespace

std::vector<PropFirmRule> prop_firms_from_json(const Json& object) {
    std::vector<PropFirmRule> table;
    if (!object.is_object()) return table;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json& entry = it.value();
        PropFirmRule rule = firm(it.key(), limit_of(entry, "dd_day"), limit_of(entry, "dd_tot"),
                                 limit_of(entry, "target"));
        read_optional_members(rule, entry);
        table.push_back(std::move(rule));
    }
    return table;
}

Json prop_firms_to_json(const std::vector<PropFirmRule>& table) {
    Json out = Json::object();
    for (const auto& rule : table) {
        Json entry = rule.raw.is_object() ? rule.raw : Json::object();
        entry["dd_day"] = rule.dd_day;
        entry["dd_tot"] = rule.dd_tot;
        entry["target"] = rule.target;
        write_optional_members(rule, entry);
        out[rule.name] = std::move(entry);
    }
    return out;
}

std::vector<std::string> table_problems(const std::vector<PropFirmRule>& table) {
    std::vector<std::string> out;
    for (const auto& rule : table)
        out.insert(out.end(), rule.problems.begin(), rule.problems.end());
    return out;
}

std::string limit_text(double value) {
    return std::isfinite(value) ? num::shortest(value) : std::string();
}

EditorRow editor_row(const PropFirmRule& rule) {
    return {rule.name, limit_text(rule.dd_day), limit_text(rule.dd_tot), limit_text(rule.target)};
}

bool is_locked_row(std::string_view name) {
    return name == PROP_FIRM_OTHER;
}

std::vector<PropFirmRule> table_from_rows(const std::vector<EditorRow>& rows,
                                          const std::vector<PropFirmRule>& previous) {
    std::vector<PropFirmRule> table;
    for (const auto& row : rows) {
        std::string name = strip(row.name);
        if (name.empty()) continue;
        const auto dd_day = field_limit(row.dd_day, EMPTY_DD_DAY);
        const auto dd_tot = field_limit(row.dd_tot, EMPTY_DD_TOT);
        const auto target = field_limit(row.target, EMPTY_TARGET);
        if (!dd_day || !dd_tot || !target) {
            log(fmt::format("prop firm row '{}' not saved: a limit is not a number", name),
                LogLevel::info);
            continue;
        }
        const auto before = std::find_if(previous.begin(), previous.end(),
                                         [&](const PropFirmRule& r) { return r.name == name; });
        PropFirmRule rule = before != previous.end() ? *before : PropFirmRule{};
        rule.name = std::move(name);
        rule.dd_day = *dd_day;
        rule.dd_tot = *dd_tot;
        rule.target = *target;
        auto same = std::find_if(table.begin(), table.end(),
                                 [&](const PropFirmRule& r) { return r.name == rule.name; });
        if (same != table.end()) {
            *same = std::move(rule);
        } else {
            table.push_back(std::move(rule));
        }
    }
    const bool has_other = std::any_of(table.begin(), table.end(),
                                       [](const PropFirmRule& r) { return is_locked_row(r.name); });
    if (!has_other)
        table.push_back(
            firm(std::string(PROP_FIRM_OTHER), EMPTY_DD_DAY, EMPTY_DD_TOT, EMPTY_TARGET));
    return table;
}

PropSelection prop_selection(const std::vector<PropFirmRule>& table, std::string_view name) {
    PropSelection out;
    if (is_locked_row(name)) return out;
    const auto rule = std::find_if(table.begin(), table.end(),
                                   [&](const PropFirmRule& r) { return r.name == name; });
    if (rule == table.end()) return out;
    out.firm = rule->name;
    out.dd_day = integer_part_text(rule->dd_day);
    out.dd_tot = integer_part_text(rule->dd_tot);
    out.target = integer_part_text(rule->target);
    return out;
}

namespace {

std::string pct_text(const std::optional<double>& v) {
    return v ? num::shortest(*v) : std::string();
}

PhaseTexts phase_texts(const PhaseOverride& o) {
    PhaseTexts t;
    if (o.dd_day) t.dd_day = num::shortest(*o.dd_day);
    if (o.dd_tot) t.dd_tot = num::shortest(*o.dd_tot);
    if (o.target) t.target = *o.target ? num::shortest(**o.target) : std::string(NONE_TEXT);
    if (o.min_days) t.min_days = std::to_string(*o.min_days);
    if (o.best_day_pct)
        t.best_day_pct = *o.best_day_pct ? num::shortest(**o.best_day_pct) : std::string(NONE_TEXT);
    return t;
}

// Reads the section's texts, naming each one it cannot read.
class DetailsReader {
  public:
    explicit DetailsReader(std::vector<std::string>& problems) : problems_(problems) {}
    std::optional<double> pct(const std::string& what, std::string_view text) {
        const std::string t = strip(text);
        const auto v = read_number(t);
        if (v && *v >= 0.0 && *v <= 100.0) return v;
        problems_.push_back(fmt::format("{}: \"{}\" non è una percentuale da 0 a 100", what, t));
        return std::nullopt;
    }
    std::optional<int> days(const std::string& what, std::string_view text) {
        const std::string t = strip(text);
        const auto v = read_number(t);
        if (v && *v >= 0.0 && *v <= 1000.0 && std::floor(*v) == *v) return static_cast<int>(*v);
        problems_.push_back(fmt::format("{}: \"{}\" non è un numero intero di giorni", what, t));
        return std::nullopt;
    }
    template <typename F>
    auto kind(const std::string& what, std::string_view text, F named) -> decltype(named("")) {
        const std::string t = strip(text);
        if (auto k = named(t)) return k;
        problems_.push_back(fmt::format("{}: \"{}\" non è un valore previsto", what, t));
        return std::nullopt;
    }
    // A percentage, "nessuno" for none, or empty for the first phase's value.
    std::optional<std::optional<double>> phase_pct(const std::string& what, std::string_view text,
                                                   bool may_be_none, bool& failed) {
        const std::string t = strip(text);
        if (t.empty()) return std::nullopt;
        if (may_be_none && t == NONE_TEXT) return std::optional<double>();
        if (auto v = pct(what, t)) return std::optional<double>(*v);
        failed = true;
        return std::nullopt;
    }

  private:
    std::vector<std::string>& problems_;
};

void apply_phase(const std::string& phase, const PhaseTexts& t, PhaseOverride& o,
                 DetailsReader& in) {
    bool failed = false;
    PhaseOverride out;
    if (auto v = in.phase_pct(phase + " DD Giorn.%", t.dd_day, false, failed)) out.dd_day = **v;
    if (auto v = in.phase_pct(phase + " DD Tot.%", t.dd_tot, false, failed)) out.dd_tot = **v;
    out.target = in.phase_pct(phase + " Target%", t.target, true, failed);
    out.best_day_pct = in.phase_pct(phase + " miglior giorno %", t.best_day_pct, true, failed);
    if (!strip(t.min_days).empty()) {
        out.min_days = in.days(phase + " giorni minimi", t.min_days);
        if (!out.min_days) failed = true;
    }
    if (!failed) o = out;
}

}  // namespace

RuleDetails rule_details(const PropFirmRule& r) {
    RuleDetails d;
    d.daily_base = std::string(rules::name_of(r.daily_base));
    d.daily_amount_of = std::string(rules::name_of(r.daily_amount_of));
    d.reset = rules::reset_time_text(r.daily_reset.minutes);
    d.zone = rules::zone_text(r.daily_reset.zone);
    d.max_loss = std::string(rules::name_of(r.max_loss));
    d.lock_at_initial = r.lock_at_initial;
    d.min_days = std::to_string(r.min_days);
    d.day_count = std::string(rules::name_of(r.day_count));
    d.profit_day_pct = num::shortest(r.profit_day_pct);
    d.best_day_pct = pct_text(r.best_day_pct);
    d.fase2 = phase_texts(r.fase2);
    d.funded = phase_texts(r.funded);
    d.closed = r.closed;
    return d;
}

DetailsOutcome apply_details(PropFirmRule r, const RuleDetails& d) {
    DetailsOutcome out;
    // A member the file held unreadable is written back as it was, unless the section changed it:
    // then the section's values replace it.
    const RuleDetails before = rule_details(r);
    const auto replaced = [&r](const char* member, bool changed) {
        if (!changed) return;
        auto& kept = r.kept_as_written;
        kept.erase(std::remove(kept.begin(), kept.end(), member), kept.end());
    };
    replaced(M_DAILY, d.daily_base != before.daily_base ||
                          d.daily_amount_of != before.daily_amount_of || d.reset != before.reset ||
                          d.zone != before.zone);
    replaced(M_MAX_LOSS,
             d.max_loss != before.max_loss || d.lock_at_initial != before.lock_at_initial);
    replaced(M_DAYS, d.min_days != before.min_days || d.day_count != before.day_count ||
                         d.profit_day_pct != before.profit_day_pct);
    replaced(M_BEST_DAY, d.best_day_pct != before.best_day_pct);
    replaced(M_PHASES, d.fase2 != before.fase2 || d.funded != before.funded);
    replaced(M_CLOSED, d.closed != before.closed);
    DetailsReader in(out.problems);
    if (auto k = in.kind("base giornaliera", d.daily_base, rules::daily_base_named))
        r.daily_base = *k;
    if (auto k = in.kind("perdita giornaliera su", d.daily_amount_of, rules::daily_amount_of_named))
        r.daily_amount_of = *k;
    if (auto k = in.kind("ora del reset", d.reset, rules::reset_time_named))
        r.daily_reset.minutes = *k;
    if (auto k = in.kind("fuso del reset", d.zone, rules::zone_named)) r.daily_reset.zone = *k;
    if (auto k = in.kind("perdita massima", d.max_loss, rules::max_loss_kind_named))
        r.max_loss = *k;
    r.lock_at_initial = d.lock_at_initial;
    if (auto v = in.days("giorni minimi", d.min_days)) r.min_days = *v;
    if (auto k = in.kind("conteggio giorni", d.day_count, rules::day_count_named)) r.day_count = *k;
    if (auto v = in.pct("profitto del giorno %", d.profit_day_pct)) r.profit_day_pct = *v;
    if (strip(d.best_day_pct).empty()) {
        r.best_day_pct.reset();
    } else if (auto v = in.pct("miglior giorno %", d.best_day_pct)) {
        r.best_day_pct = *v;
    }
    apply_phase(PHASE_2, d.fase2, r.fase2, in);
    apply_phase(PHASE_FUNDED, d.funded, r.funded, in);
    r.closed = d.closed;
    out.rule = std::move(r);
    return out;
}

std::optional<double> stop_below_limit(double daily_pct) {
    if (!std::isfinite(daily_pct) || !(daily_pct > 0.0)) return std::nullopt;
    const double stop =
        daily_pct > 2 * STOP_MARGIN_POINTS ? daily_pct - STOP_MARGIN_POINTS : daily_pct / 2.0;
    return num::round_to(stop, 1);
}

std::optional<std::string> prop_selection_stop(const std::vector<PropFirmRule>& table,
                                               std::string_view name) {
    if (is_locked_row(name)) return std::nullopt;
    const auto rule = std::find_if(table.begin(), table.end(),
                                   [&](const PropFirmRule& r) { return r.name == name; });
    if (rule == table.end()) return std::nullopt;
    const auto stop = stop_below_limit(rule->dd_day);
    if (!stop) return std::nullopt;
    return num::shortest(*stop);
}

std::string prop_menu_label(const std::vector<PropFirmRule>& table, std::string_view name) {
    const auto rule = std::find_if(table.begin(), table.end(),
                                   [&](const PropFirmRule& r) { return r.name == name; });
    std::string out(name);
    if (rule != table.end() && rule->closed) out += CLOSED_FIRM_SUFFIX;
    return out;
}

bool folder_writable(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return false;
    // A random name, so an existing file is never truncated by the probe.
    const fs::path probe =
        folder / (".korvel-write-probe-" + random_text("abcdefghijklmnopqrstuvwxyz0123456789", 12));
    bool ok = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::app);
        ok = out.is_open() && static_cast<bool>(out << 'k') && static_cast<bool>(out.flush());
    }
    fs::remove(probe, ec);
    return ok;
}

PropFirmsLocations prop_firms_locations(const fs::path& base_dir, const fs::path& data_dir) {
    const fs::path beside_program = base_dir.empty() ? fs::path() : base_dir / PROP_FIRMS_FILE_NAME;
    const fs::path in_data = data_dir / PROP_FIRMS_FILE_NAME;
    if (!beside_program.empty() && folder_writable(base_dir)) return {beside_program, in_data};
    return {in_data, beside_program};
}

PropFirmsStore::PropFirmsStore(PropFirmsLocations locations, const Clock& clock)
    : locations_(std::move(locations)), clock_(clock), table_(default_prop_firms()) {}

namespace {

std::string unreadable_text(const LoadedJson& loaded, const fs::path& path) {
    if (loaded.safe_to_write)
        return fmt::format("Il file {} non era leggibile ({}) ed è stato conservato come {}.",
                           path.string(), loaded.error, loaded.set_aside_to.filename().string());
    return fmt::format(
        "Il file {} non è leggibile ({}) e non è stato possibile spostarlo: non verrà "
        "sovrascritto.",
        path.string(), loaded.error);
}

}  // namespace

PropFirmsLoad PropFirmsStore::load() {
    PropFirmsLoad out;
    for (const fs::path& path : {locations_.write_to, locations_.read_after}) {
        if (path.empty()) continue;
        LoadedJson loaded = load_json_file(path, JsonKind::object, clock_, PROP_FIRMS_FILE_NAME);
        if (loaded.corrupt) {
            out.problems.push_back(unreadable_text(loaded, path));
            continue;
        }
        if (!loaded.existed) continue;
        out.table = prop_firms_from_json(loaded.value);
        out.source = path;
        for (auto& problem : table_problems(out.table))
            out.problems.push_back(fmt::format("{}: {}", path.string(), problem));
        break;
    }
    if (out.source.empty()) out.table = default_prop_firms();
    std::lock_guard lock(mutex_);
    table_ = out.table;
    problems_.insert(problems_.end(), out.problems.begin(), out.problems.end());
    return out;
}

std::vector<PropFirmRule> PropFirmsStore::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

std::optional<std::string> PropFirmsStore::save(std::vector<PropFirmRule> table) {
    const Json content = prop_firms_to_json(table);
    {
        std::lock_guard lock(mutex_);
        table_ = std::move(table);
    }
    const fs::path& path = locations_.write_to;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Whatever the operator wrote into the file by hand is kept aside before it is replaced.
        LoadedJson current = load_json_file(path, JsonKind::object, clock_, PROP_FIRMS_FILE_NAME);
        if (current.corrupt) {
            const std::string problem = unreadable_text(current, path);
            if (!current.safe_to_write) return problem;
            std::lock_guard lock(mutex_);
            problems_.push_back(problem);
        }
    }
    try {
        fs::create_directories(path.parent_path(), ec);
        write_json_atomic(path, content);
    } catch (const std::exception& e) {
        log(fmt::format("prop firms not saved to {}: {}", path.string(), e.what()),
            LogLevel::error);
        return fmt::format("Impossibile salvare le prop firm in {}: {}", path.string(), e.what());
    }
    log(fmt::format("prop firms saved to {} ({} entries)", path.string(), content.size()),
        LogLevel::info);
    return std::nullopt;
}

std::optional<std::string> PropFirmsStore::reset() {
    return save(default_prop_firms());
}

std::vector<std::string> PropFirmsStore::take_problems() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(problems_);
    return out;
}

}  // namespace korvel::config
