#pragma once

// A prop firm's rules for one phase of a challenge, and what they say of an account: the daily
// and total floors below which the firm fails it, the room left to each, the high-water mark a
// trailing rule follows, the target, the trading days as the firm counts them, the best-day
// consistency and what is still missing to pass. A pure evaluator: account history in, figures
// out, no terminal and no clock of its own; cheap enough to run once per card cycle.
//
// For the kind the card has always measured (a static total loss from the initial size, a daily
// loss from the day's starting balance reset at 22:00 UTC, one target) the figures are the card's
// own formulas, to the last bit: legacy_phase_rules() builds that kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/calendar.h"

namespace korvel::rules {

// ----- the rules ---------------------------------------------------------------------------------

// The catch-all firm of the rules table ("Altro"): a trader named so is measured on the generic
// rules on purpose, while any other name the table lacks is measured so for want of its own.
inline constexpr std::string_view OTHER_FIRM = "Altro";

enum class Phase { fase1, fase2, funded };

// The record's "fase" text: "Fase 1", "Fase 2", anything else counts as funded, as the card's
// phase text does; a missing phase is "Fase 1".
Phase phase_of(std::optional<std::string_view> fase);

// Where the daily loss is measured from.
enum class DailyBase {
    initial,            // the initial size, every day
    day_start_balance,  // the balance when the firm's day began
    day_start_high,     // the larger of the balance and the equity when the firm's day began
};

// What the daily percentage is taken of.
enum class DailyAmountOf {
    initial,  // the initial size: the same amount every day
    base,     // the day's base (a balance grown or shrunk grows or shrinks the day's allowance)
};

struct DailyLossRule {
    double pct = 5.0;
    DailyBase base = DailyBase::day_start_balance;
    DailyAmountOf amount_of = DailyAmountOf::initial;
    DayReset reset{22 * 60, Zone{ZoneKind::fixed, 0}};
    bool operator==(const DailyLossRule&) const = default;
};

enum class MaxLossKind {
    static_initial,               // a fixed floor below the initial size
    trailing_end_of_day_balance,  // trails the highest balance at the end of a firm day
    trailing_high,                // trails the highest balance or equity seen
};

struct MaxLossRule {
    double pct = 10.0;
    MaxLossKind kind = MaxLossKind::static_initial;
    // A trailing floor stops rising once it reaches the initial size.
    bool lock_at_initial = false;
    bool operator==(const MaxLossRule&) const = default;
};

enum class DayCount {
    position_seen,  // the dates the card saw a position open (its own count, given by the caller)
    trade_opened,   // a firm day on which a position was opened
    profit_day,     // a firm day whose closed result is at least `profit_pct` of the initial size
};

struct TradingDaysRule {
    int minimum = 0;
    DayCount count = DayCount::position_seen;
    double profit_pct = 0.0;  // only for profit_day
    bool operator==(const TradingDaysRule&) const = default;
};

struct PhaseRules {
    DailyLossRule daily;
    MaxLossRule max_loss;
    std::optional<double> target_pct = 10.0;  // none: no target (a funded account)
    TradingDaysRule days;
    std::optional<double> best_day_pct;  // the best day's profit may be at most this % of the total
    bool operator==(const PhaseRules&) const = default;
};

struct FirmRules {
    PhaseRules fase1;
    PhaseRules fase2;
    PhaseRules funded;
    const PhaseRules& of(Phase phase) const;
    PhaseRules& of(Phase phase);
    bool operator==(const FirmRules&) const = default;
};

// The kind the card has always measured: daily loss from the day's starting balance at 22:00 UTC
// as `daily_pct` of the initial size, a static total loss, the target in every phase, the card's
// own trading days and no minimum.
PhaseRules legacy_phase_rules(double daily_pct, double total_pct, double target_pct);
FirmRules legacy_firm_rules(double daily_pct, double total_pct, double target_pct);

// ----- an account's history ----------------------------------------------------------------------

// One deal as it changed the balance.
struct Deal {
    UnixSeconds time = 0;
    double profit = 0.0;  // profit + commission + swap + fee
    bool opens = false;   // it opened a position (an entry); a close or a charge otherwise
};

struct Sample {
    UnixSeconds time = 0;
    double balance = 0.0;
    double equity = 0.0;
};

struct AccountHistory {
    double initial = 0.0;  // the account size
    UnixSeconds now = 0;
    double balance = 0.0;
    double equity = 0.0;
    // The account's deals, in any order. They must hold at least those of the current firm day;
    // older ones count towards trailing highs, trading days and the best day as far as they go.
    std::vector<Deal> deals;
    // Balance and equity seen over time (the card's cycles), for the equity highs and the equity
    // at the start of the day.
    std::vector<Sample> samples;
    // What the caller knows of the current firm day's start; what is missing is rebuilt from the
    // deals (the balance) or the samples (the equity).
    std::optional<double> day_start_balance;
    std::optional<double> day_start_equity;
    // The result of the current firm day so far (closed deals plus the open positions), when the
    // caller reads it for the firm's own day: it then measures the day's loss directly.
    std::optional<double> day_result;
    // The high-water mark the last evaluation gave, as stored.
    std::optional<double> high_water_mark;
    // The card's own count of dates with a position open, for DayCount::position_seen.
    int days_seen_open = 0;
    // The broker's server clock, for a rule reset on broker time.
    std::optional<int> broker_offset_minutes;
};

// ----- what the rules say ------------------------------------------------------------------------

struct DailyFigures {
    std::optional<UnixSeconds> day_start;   // unknown on broker time without an offset
    std::optional<UnixSeconds> next_reset;  // likewise
    double base = 0.0;                      // the level the day's loss is measured from
    double amount = 0.0;                    // the loss the firm allows today
    double floor = 0.0;                     // base - amount: the equity the firm fails at
    double loss = 0.0;                      // base - equity; negative on a winning day
    double room = 0.0;                      // equity - floor
    double left = 0.0;     // amount - max(loss, 0): the room shown, capped at amount
    bool reached = false;  // max(loss, 0) >= amount
    // The base would take the equity at the day's start and none was known: the balance stood in.
    bool start_equity_unknown = false;
};

struct TotalFigures {
    double high_water_mark = 0.0;  // what the floor trails; the initial size for a static rule
    double reference = 0.0;        // the level the loss is measured from (floor + amount)
    double amount = 0.0;
    double floor = 0.0;
    double used = 0.0;    // max(reference - equity, 0)
    double left = 0.0;    // max(amount - used, 0)
    double room = 0.0;    // equity - floor
    bool locked = false;  // a trailing floor that has reached the initial size and stays there
    bool burnt = false;   // the card's stamp rule: size > 0 and 0 < balance <= floor
};

struct TargetFigures {
    bool has_target = false;
    double pct = 0.0;
    double amount = 0.0;          // initial * pct / 100
    double balance_needed = 0.0;  // initial * (1 + pct / 100)
    double gain = 0.0;            // max(equity - initial, 0)
    double missing = 0.0;         // max(balance_needed - equity, 0), to the cent
    bool reached = false;         // size > 0 and balance >= balance_needed
    bool equity_reached = false;  // size > 0 and equity >= balance_needed
};

struct DaysFigures {
    int counted = 0;
    int minimum = 0;
    int missing = 0;
};

struct ConsistencyFigures {
    bool known = true;  // false when the firm's day cannot be placed
    double limit_pct = 0.0;
    double best_day = 0.0;       // the best firm day's closed result, 0 when none was positive
    double total_profit = 0.0;   // balance - initial
    bool met = true;             // best_day <= total_profit * limit_pct / 100
    double profit_needed = 0.0;  // how much more total profit would meet it
};

struct Evaluation {
    // Unknown when neither the firm's day nor the day's start figures can be placed.
    std::optional<DailyFigures> daily;
    TotalFigures total;
    TargetFigures target;
    // Unknown when the firm's day cannot be placed (broker time without an offset).
    std::optional<DaysFigures> days;
    // None when the rule has no best-day limit.
    std::optional<ConsistencyFigures> consistency;
    // The target is reached and every other condition is met (and known).
    bool passed = false;
};

Evaluation evaluate(const PhaseRules& rules, const AccountHistory& account);

// ----- names in the rules file
// ---------------------------------------------------------------------

std::string_view name_of(DailyBase v);
std::string_view name_of(DailyAmountOf v);
std::string_view name_of(MaxLossKind v);
std::string_view name_of(DayCount v);
std::optional<DailyBase> daily_base_named(std::string_view name);
std::optional<DailyAmountOf> daily_amount_of_named(std::string_view name);
std::optional<MaxLossKind> max_loss_kind_named(std::string_view name);
std::optional<DayCount> day_count_named(std::string_view name);

// A zone as the file writes it: "UTC", "UTC+03:00", "UTC-05:30", "Europe/Prague",
// "America/New_York", "broker". Reading also takes "UTC+3" and "UTC+0300".
std::string zone_text(const Zone& zone);
std::optional<Zone> zone_named(std::string_view text);
// "HH:MM", 00:00 to 23:59.
std::string reset_time_text(int minutes);
std::optional<int> reset_time_named(std::string_view text);

}  // namespace korvel::rules
