#include "rules/firm_rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/numfmt.h"

namespace korvel::rules {

Phase phase_of(std::optional<std::string_view> fase) {
    if (!fase || *fase == "Fase 1") return Phase::fase1;
    if (*fase == "Fase 2") return Phase::fase2;
    return Phase::funded;
}

const PhaseRules& FirmRules::of(Phase phase) const {
    switch (phase) {
        case Phase::fase1:
            return fase1;
        case Phase::fase2:
            return fase2;
        case Phase::funded:
            break;
    }
    return funded;
}

PhaseRules& FirmRules::of(Phase phase) {
    return const_cast<PhaseRules&>(static_cast<const FirmRules&>(*this).of(phase));
}

PhaseRules legacy_phase_rules(double daily_pct, double total_pct, double target_pct) {
    PhaseRules r;
    r.daily.pct = daily_pct;
    r.max_loss.pct = total_pct;
    r.target_pct = target_pct;
    return r;
}

FirmRules legacy_firm_rules(double daily_pct, double total_pct, double target_pct) {
    const PhaseRules r = legacy_phase_rules(daily_pct, total_pct, target_pct);
    return {r, r, r};
}

namespace {

// The deals in time order with the sum of each one's and all later profits, so the balance before
// any instant is one search away: the balance now less what came after.
class BalanceTrail {
  public:
    BalanceTrail(const std::vector<Deal>& deals, double balance_now) : balance_now_(balance_now) {
        deals_ = deals;
        std::stable_sort(deals_.begin(), deals_.end(),
                         [](const Deal& x, const Deal& y) { return x.time < y.time; });
        later_.assign(deals_.size() + 1, 0.0);
        for (std::size_t i = deals_.size(); i-- > 0;) later_[i] = later_[i + 1] + deals_[i].profit;
    }
    // The balance with the deals before `t` and none from `t` on.
    double before(UnixSeconds t) const {
        const auto it = std::lower_bound(deals_.begin(), deals_.end(), t,
                                         [](const Deal& d, UnixSeconds v) { return d.time < v; });
        return balance_now_ - later_[static_cast<std::size_t>(it - deals_.begin())];
    }
    const std::vector<Deal>& deals() const { return deals_; }

  private:
    double balance_now_;
    std::vector<Deal> deals_;
    std::vector<double> later_;
};

// The equity at the day's start from the samples: the last one at or before it, or failing that
// the first one after it, each within a quarter of an hour.
std::optional<double> sampled_start_equity(const std::vector<Sample>& samples, UnixSeconds start) {
    constexpr UnixSeconds NEAR = 15 * 60;
    const Sample* before = nullptr;
    const Sample* after = nullptr;
    for (const auto& s : samples) {
        if (s.time <= start && s.time >= start - NEAR && (!before || s.time > before->time))
            before = &s;
        if (s.time > start && s.time <= start + NEAR && (!after || s.time < after->time))
            after = &s;
    }
    if (before) return before->equity;
    if (after) return after->equity;
    return std::nullopt;
}

std::optional<DailyFigures> daily_figures(const DailyLossRule& rule, const AccountHistory& a,
                                          const Calendar& cal, const BalanceTrail& trail) {
    DailyFigures f;
    f.day_start = cal.day_start(a.now);
    f.next_reset = cal.next_day_start(a.now);

    // The balance at the day's start: as the caller knows it, else what the day's result implies,
    // else the deals since the start counted back from the balance now.
    std::optional<double> start_balance = a.day_start_balance;
    if (!start_balance && a.day_result) start_balance = a.equity - *a.day_result;
    if (!start_balance && f.day_start) start_balance = trail.before(*f.day_start);
    if (rule.base != DailyBase::initial && !start_balance) return std::nullopt;

    // The day's loss from its starting balance; the day's result measures it directly.
    const double loss_from_start_balance =
        a.day_result ? -*a.day_result : (start_balance ? *start_balance - a.equity : 0.0);

    switch (rule.base) {
        case DailyBase::initial:
            f.base = a.initial;
            f.loss = a.initial - a.equity;
            break;
        case DailyBase::day_start_balance:
            f.base = *start_balance;
            f.loss = loss_from_start_balance;
            break;
        case DailyBase::day_start_high: {
            std::optional<double> start_equity = a.day_start_equity;
            if (!start_equity && f.day_start)
                start_equity = sampled_start_equity(a.samples, *f.day_start);
            f.start_equity_unknown = !start_equity;
            const double above = start_equity ? std::max(*start_equity - *start_balance, 0.0) : 0.0;
            f.base = *start_balance + above;
            f.loss = loss_from_start_balance + above;
            break;
        }
    }
    f.amount = rule.amount_of == DailyAmountOf::initial ? a.initial * rule.pct / 100.0
                                                        : f.base * rule.pct / 100.0;
    f.floor = f.base - f.amount;
    f.room = a.equity - f.floor;
    f.left = f.amount - std::max(f.loss, 0.0);
    f.reached = std::max(f.loss, 0.0) >= f.amount;
    return f;
}

// The highest balance at the end of a firm day before the current one.
double end_of_day_high(const AccountHistory& a, const Calendar& cal, const BalanceTrail& trail,
                       UnixSeconds today_start) {
    // Yesterday's end is today's start.
    double high = a.day_start_balance ? *a.day_start_balance : trail.before(today_start);
    for (const auto& d : trail.deals()) {
        if (d.time >= today_start) break;
        const auto end = cal.next_day_start(d.time);
        if (!end || *end > today_start) continue;
        high = std::max(high, trail.before(*end));
    }
    return high;
}

// The highest balance or equity: after every deal, in every sample, now.
double balance_or_equity_high(const AccountHistory& a, const BalanceTrail& trail) {
    double high = std::max(a.balance, a.equity);
    for (const auto& d : trail.deals()) high = std::max(high, trail.before(d.time + 1));
    for (const auto& s : a.samples) high = std::max({high, s.balance, s.equity});
    return high;
}

TotalFigures total_figures(const MaxLossRule& rule, const AccountHistory& a, const Calendar& cal,
                           const BalanceTrail& trail, std::optional<UnixSeconds> today_start) {
    TotalFigures f;
    f.amount = a.initial * rule.pct / 100.0;
    if (rule.kind == MaxLossKind::static_initial) {
        f.high_water_mark = a.initial;
        f.reference = a.initial;
        f.floor = a.initial * (1.0 - rule.pct / 100.0);
    } else {
        double mark = std::max(a.initial, a.high_water_mark.value_or(a.initial));
        if (rule.kind == MaxLossKind::trailing_high) {
            mark = std::max(mark, balance_or_equity_high(a, trail));
        } else if (today_start) {
            mark = std::max(mark, end_of_day_high(a, cal, trail, *today_start));
        } else if (a.day_start_balance) {
            mark = std::max(mark, *a.day_start_balance);
        }
        f.high_water_mark = mark;
        f.reference = mark;
        if (rule.lock_at_initial && mark - f.amount >= a.initial) {
            f.locked = true;
            f.reference = a.initial + f.amount;
        }
        f.floor = f.reference - f.amount;
    }
    f.used = std::max(f.reference - a.equity, 0.0);
    f.left = std::max(f.amount - f.used, 0.0);
    f.room = a.equity - f.floor;
    f.burnt = a.initial > 0 && a.balance > 0 && a.balance <= f.floor;
    return f;
}

TargetFigures target_figures(std::optional<double> pct, const AccountHistory& a) {
    TargetFigures f;
    if (!pct) return f;
    f.has_target = true;
    f.pct = *pct;
    f.amount = a.initial * *pct / 100.0;
    f.balance_needed = a.initial * (1.0 + *pct / 100.0);
    f.gain = std::max(a.equity - a.initial, 0.0);
    // From the equity to the balance the target needs: below the size the loss must be won back
    // too, and a floating loss is part of what is still missing.
    // Money to the cent: 110,000 on a 10 % target of 100,000 is 110000.00000000001 in floating
    // point.
    f.missing = std::max(num::round_to(f.balance_needed - a.equity, 2), 0.0);
    f.reached = a.initial > 0 && a.balance >= f.balance_needed;
    f.equity_reached = a.initial > 0 && a.equity >= f.balance_needed;
    return f;
}

// Each firm day's closed result, by day number.
std::map<std::int64_t, double> results_by_day(const std::vector<Deal>& deals, const Calendar& cal) {
    std::map<std::int64_t, double> out;
    for (const auto& d : deals) out[*cal.day_number(d.time)] += d.profit;
    return out;
}

}  // namespace

Evaluation evaluate(const PhaseRules& rules, const AccountHistory& a) {
    Evaluation e;
    const Calendar cal(rules.daily.reset, a.broker_offset_minutes);
    const auto today_start = cal.day_start(a.now);
    const bool placed = today_start.has_value();

    const BalanceTrail trail(a.deals, a.balance);
    e.daily = daily_figures(rules.daily, a, cal, trail);
    e.total = total_figures(rules.max_loss, a, cal, trail, today_start);
    e.target = target_figures(rules.target_pct, a);

    std::map<std::int64_t, double> by_day;
    if (placed) by_day = results_by_day(a.deals, cal);

    bool days_met = false;
    if (rules.days.count == DayCount::position_seen || placed) {
        DaysFigures d;
        d.minimum = rules.days.minimum;
        switch (rules.days.count) {
            case DayCount::position_seen:
                d.counted = a.days_seen_open;
                break;
            case DayCount::trade_opened: {
                std::set<std::int64_t> opened;
                for (const auto& deal : a.deals)
                    if (deal.opens) opened.insert(*cal.day_number(deal.time));
                d.counted = static_cast<int>(opened.size());
                break;
            }
            case DayCount::profit_day: {
                const double needed = a.initial * rules.days.profit_pct / 100.0;
                for (const auto& [day, result] : by_day)
                    if (result >= needed) ++d.counted;
                break;
            }
        }
        d.missing = std::max(d.minimum - d.counted, 0);
        days_met = d.missing == 0;
        e.days = d;
    }

    bool consistent = true;
    if (rules.best_day_pct) {
        ConsistencyFigures c;
        c.limit_pct = *rules.best_day_pct;
        c.known = placed;
        c.total_profit = a.balance - a.initial;
        for (const auto& [day, result] : by_day) c.best_day = std::max(c.best_day, result);
        if (c.known) {
            c.met = c.best_day <= c.total_profit * c.limit_pct / 100.0;
            if (!c.met && c.limit_pct > 0)
                c.profit_needed = std::max(c.best_day * 100.0 / c.limit_pct - c.total_profit, 0.0);
        } else {
            c.met = false;
        }
        consistent = c.met;
        e.consistency = c;
    }

    e.passed = e.target.reached && days_met && consistent;
    return e;
}

// ----- names
// ---------------------------------------------------------------------------------------

namespace {

template <typename E, std::size_t N>
std::optional<E> named(const std::pair<E, std::string_view> (&table)[N], std::string_view name) {
    for (const auto& [value, text] : table)
        if (text == name) return value;
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view name_in(const std::pair<E, std::string_view> (&table)[N], E value) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return {};
}

constexpr std::pair<DailyBase, std::string_view> DAILY_BASES[] = {
    {DailyBase::initial, "initial"},
    {DailyBase::day_start_balance, "day_start_balance"},
    {DailyBase::day_start_high, "day_start_high"},
};
constexpr std::pair<DailyAmountOf, std::string_view> AMOUNTS_OF[] = {
    {DailyAmountOf::initial, "initial"},
    {DailyAmountOf::base, "base"},
};
constexpr std::pair<MaxLossKind, std::string_view> MAX_LOSS_KINDS[] = {
    {MaxLossKind::static_initial, "static"},
    {MaxLossKind::trailing_end_of_day_balance, "trailing_eod_balance"},
    {MaxLossKind::trailing_high, "trailing_high"},
};
constexpr std::pair<DayCount, std::string_view> DAY_COUNTS[] = {
    {DayCount::position_seen, "position_seen"},
    {DayCount::trade_opened, "trade_opened"},
    {DayCount::profit_day, "profit_day"},
};

std::optional<int> digits(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

std::string_view name_of(DailyBase v) {
    return name_in(DAILY_BASES, v);
}
std::string_view name_of(DailyAmountOf v) {
    return name_in(AMOUNTS_OF, v);
}
std::string_view name_of(MaxLossKind v) {
    return name_in(MAX_LOSS_KINDS, v);
}
std::string_view name_of(DayCount v) {
    return name_in(DAY_COUNTS, v);
}
std::optional<DailyBase> daily_base_named(std::string_view name) {
    return named(DAILY_BASES, name);
}
std::optional<DailyAmountOf> daily_amount_of_named(std::string_view name) {
    return named(AMOUNTS_OF, name);
}
std::optional<MaxLossKind> max_loss_kind_named(std::string_view name) {
    return named(MAX_LOSS_KINDS, name);
}
std::optional<DayCount> day_count_named(std::string_view name) {
    return named(DAY_COUNTS, name);
}

std::string zone_text(const Zone& zone) {
    switch (zone.kind) {
        case ZoneKind::prague:
            return "Europe/Prague";
        case ZoneKind::new_york:
            return "America/New_York";
        case ZoneKind::broker:
            return "broker";
        case ZoneKind::fixed:
            break;
    }
    if (zone.offset_minutes == 0) return "UTC";
    const int m = std::abs(zone.offset_minutes);
    return fmt::format("UTC{}{:02}:{:02}", zone.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
}

std::optional<Zone> zone_named(std::string_view text) {
    if (text == "Europe/Prague") return Zone{ZoneKind::prague, 0};
    if (text == "America/New_York") return Zone{ZoneKind::new_york, 0};
    if (text == "broker") return Zone{ZoneKind::broker, 0};
    if (text.substr(0, 3) != "UTC") return std::nullopt;
    std::string_view rest = text.substr(3);
    if (rest.empty()) return Zone{ZoneKind::fixed, 0};
    const char sign = rest.front();
    if (sign != '+' && sign != '-') return std::nullopt;
    rest.remove_prefix(1);
    std::optional<int> hours;
    std::optional<int> minutes = 0;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        hours = digits(rest.substr(0, colon));
        minutes = rest.size() - colon - 1 == 2 ? digits(rest.substr(colon + 1)) : std::nullopt;
    } else if (rest.size() == 4) {
        hours = digits(rest.substr(0, 2));
        minutes = digits(rest.substr(2));
    } else {
        hours = digits(rest);
    }
    if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
    const int total = *hours * 60 + *minutes;
    if (total > 14 * 60) return std::nullopt;
    return Zone{ZoneKind::fixed, sign == '-' ? -total : total};
}

std::string reset_time_text(int minutes) {
    return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::optional<int> reset_time_named(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto h = digits(text.substr(0, 2));
    const auto m = digits(text.substr(3, 2));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

}  // namespace korvel::rules
