#pragma once

// The prop-firm rules: each firm's daily drawdown, total drawdown and profit target in percent of
// the account size, kept in "prop_firms.json" and edited in the rules editor. The table is the
// file's content as written (not merged with the built-in rules); the built-in rules stand in
// only while no readable file exists.
//
// Where the file lives: beside the executable, as older installations keep it, when that folder
// is writable; otherwise (an installed program under "Program Files") in the data folder. Reads
// try the folder writes go to first and the other one second, so a rule saved is the rule read
// back, and a file shipped beside a read-only program still serves until the first save.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json_file.h"
#include "rules/firm_rules.h"

namespace korvel::config {

inline constexpr const char* PROP_FIRMS_FILE_NAME = "prop_firms.json";

// What one phase changes of the firm's first-phase values. Each member given replaces that value;
// a target or best-day limit given as "none" (null in the file) means the phase has none.
struct PhaseOverride {
    std::optional<double> dd_day;
    std::optional<double> dd_tot;
    std::optional<std::optional<double>> target;
    std::optional<int> min_days;
    std::optional<std::optional<double>> best_day_pct;
    bool operator==(const PhaseOverride&) const = default;
};

// A firm's rules. The three limits in percent are the first phase's, and every phase's unless a
// phase says otherwise; a value a hand-written file does not give as a number is NaN: the panel's
// selection then leaves that selector alone and the editor shows an empty field. The members after
// them default to the kind every older file means: the daily loss from the day's starting
// balance, reset at 22:00 UTC, a static total loss, one target for every phase, no minimum days.
struct PropFirmRule {
    PropFirmRule() = default;
    PropFirmRule(std::string firm_name, double day_pct = 5.0, double total_pct = 10.0,
                 double target_pct = 10.0)
        : name(std::move(firm_name)), dd_day(day_pct), dd_tot(total_pct), target(target_pct) {}

    std::string name;
    double dd_day = 5.0;
    double dd_tot = 10.0;
    double target = 10.0;

    rules::DailyBase daily_base = rules::DailyBase::day_start_balance;
    rules::DailyAmountOf daily_amount_of = rules::DailyAmountOf::initial;
    rules::DayReset daily_reset{22 * 60, rules::Zone{rules::ZoneKind::fixed, 0}};
    rules::MaxLossKind max_loss = rules::MaxLossKind::static_initial;
    bool lock_at_initial = false;
    int min_days = 0;
    rules::DayCount day_count = rules::DayCount::position_seen;
    double profit_day_pct = 0.0;
    std::optional<double> best_day_pct;
    PhaseOverride fase2;
    PhaseOverride funded;
    // The firm no longer trades: still readable, marked in the menu.
    bool closed = false;

    // The file's entry as read: members this program does not know, and members it could not read,
    // are written back as they were, so a save never loses them.
    Json raw = Json::object();
    std::vector<std::string> kept_as_written;  // the members of `raw` that could not be read
    // What could not be read, one text per member ("FTMO: daily.zone: ..."), for the editor.
    std::vector<std::string> problems;
};

// The rule model of each phase.
rules::FirmRules firm_rules_of(const PropFirmRule& rule);

// The rules a trader's card measures for the firm named `name`: the firm's kinds and phases, with
// the first phase's three percentages the trader record's (dd_giornaliero_pct, dd_totale_pct,
// target_pct: the firm's at the time it was picked, or the operator's since); a phase value the
// firm gives itself (a second phase's target, none when funded) stays the firm's. Nothing for
// "Altro" and for a name not in the table: the card then measures the record's own percentages.
std::optional<rules::FirmRules> firm_rules_for(const std::vector<PropFirmRule>& table,
                                               std::string_view name, double dd_day, double dd_tot,
                                               double target);

// The catch-all entry: never renamed or deleted in the editor, put back when missing, and
// picking it in the panel changes nothing.
inline constexpr std::string_view PROP_FIRM_OTHER = rules::OTHER_FIRM;

// The built-in rules, in menu order, "Altro" last.
std::vector<PropFirmRule> default_prop_firms();

// ----- the file's content -----------------------------------------------------------------------

// One entry per member, in file order. A member value that is not an object, or a limit that is
// neither a number nor a number text ("4.5"), gives NaN for what it lacks. The optional members
// (see docs/firm-rules.md): "daily" {"base", "amount_of", "reset", "zone"}, "max_loss" {"kind",
// "lock_at_initial"}, "trading_days" {"minimum", "count", "profit_pct"}, "best_day_pct",
// "phases" {"Fase 2": {...}, "Funded": {...}} and "closed". One with an unknown kind or a bad value
// leaves that value at the older kind's and is reported in the entry's `problems`.
std::vector<PropFirmRule> prop_firms_from_json(const Json& object);
// {"FTMO": {"dd_day": 5.0, "dd_tot": 10.0, "target": 10.0}, ...}; a later entry of a name
// already written replaces its values in place. The optional members are written when they differ
// from the older kind or the entry held them; members not read are written back as they were.
Json prop_firms_to_json(const std::vector<PropFirmRule>& table);
// Every entry's problems, in table order.
std::vector<std::string> table_problems(const std::vector<PropFirmRule>& table);

// ----- the editor -------------------------------------------------------------------------------

// What one editor row holds: the four entry texts.
struct EditorRow {
    std::string name;
    std::string dd_day;
    std::string dd_tot;
    std::string target;
    bool operator==(const EditorRow&) const = default;
};

// A limit as its entry shows it: the shortest text that reads back to the value, whole values
// with one zero decimal ("5.0", "4.5"); empty for NaN.
std::string limit_text(double value);
// The row the editor shows for a rule.
EditorRow editor_row(const PropFirmRule& rule);
// The row named "Altro" keeps its name.
bool is_locked_row(std::string_view name);

// The table a save builds from the rows, in their order: names trimmed, a row with an empty name
// or with a limit that is not a number (decimal point only) dropped, an empty limit counting as
// 5, 10 and 10; a name in several rows kept once at its first row's place with its last row's
// values; "Altro" appended with 5.0, 10.0, 10.0 when no row kept it.
// A row whose name is in `previous` keeps that entry's other rules (and what its file held).
std::vector<PropFirmRule> table_from_rows(const std::vector<EditorRow>& rows,
                                          const std::vector<PropFirmRule>& previous = {});

// ----- the editor's section of a firm's other rules ---------------------------------------------

// What one phase after the first changes, as its entries show it: empty keeps the first phase's
// value; a target or best day of "nessuno" means the phase has none.
struct PhaseTexts {
    std::string dd_day;
    std::string dd_tot;
    std::string target;
    std::string min_days;
    std::string best_day_pct;
    bool operator==(const PhaseTexts&) const = default;
};

inline constexpr std::string_view NONE_TEXT = "nessuno";

// Everything of a rule besides its name and three limits, as the editor's section shows it: the
// kinds by their names in the file ("day_start_balance", "trailing_eod_balance", ...), numbers as
// texts (decimal point), a best day left empty for none.
struct RuleDetails {
    std::string daily_base;
    std::string daily_amount_of;
    std::string reset;  // "HH:MM"
    std::string zone;   // "UTC", "UTC+03:00", "Europe/Prague", "America/New_York", "broker"
    std::string max_loss;
    bool lock_at_initial = false;
    std::string min_days;
    std::string day_count;
    std::string profit_day_pct;
    std::string best_day_pct;
    PhaseTexts fase2;
    PhaseTexts funded;
    bool closed = false;
    bool operator==(const RuleDetails&) const = default;
};

RuleDetails rule_details(const PropFirmRule& rule);

// The rule with the section's values; each text that cannot be read is named in `problems` and
// leaves its value as the rule had it.
struct DetailsOutcome {
    PropFirmRule rule;
    std::vector<std::string> problems;
};
DetailsOutcome apply_details(PropFirmRule rule, const RuleDetails& details);

// ----- the panel's selection --------------------------------------------------------------------

// What picking a firm in "Seleziona Prop" writes: the firm name and, for each limit that has one,
// its integer part as text (4.5 gives "4"; a value outside the selector's choices, as Apex's 9,
// is written all the same). Nothing is written for "Altro" or a name not in the table.
struct PropSelection {
    std::optional<std::string> firm;
    std::optional<std::string> dd_day;
    std::optional<std::string> dd_tot;
    std::optional<std::string> target;
    bool operator==(const PropSelection&) const = default;
};
PropSelection prop_selection(const std::vector<PropFirmRule>& table, std::string_view name);

// The automatic daily stop picking a firm sets: the firm's first-phase daily limit less a margin
// of 0.4 percentage points (4.6 for 5 %, the program's long-standing default; 2.6 for 3 %), or
// half the limit when it is 0.8 % or less; rounded to one decimal (see docs/firm-rules.md). The
// stop measures the card's 22:00 UTC day while the firm may count another, and the firm fails the
// day at its limit: the margin keeps the stop firing first. Nothing for a limit that is not a
// positive number.
inline constexpr double STOP_MARGIN_POINTS = 0.4;
std::optional<double> stop_below_limit(double daily_pct);
// The stop's text for the panel's field when `name` is picked ("4.6"); nothing for "Altro", a
// name not in the table, or a limit without a stop.
std::optional<std::string> prop_selection_stop(const std::vector<PropFirmRule>& table,
                                               std::string_view name);
// The menu's text for a firm: its name, with " (chiusa)" for a firm that no longer trades.
inline constexpr std::string_view CLOSED_FIRM_SUFFIX = " (chiusa)";
std::string prop_menu_label(const std::vector<PropFirmRule>& table, std::string_view name);

// ----- where the file lives ---------------------------------------------------------------------

struct PropFirmsLocations {
    std::filesystem::path write_to;    // read first; saves go here
    std::filesystem::path read_after;  // read when `write_to` has no readable file; may be empty
};

// True when a file can be created in `folder` (tried with a probe file that is removed again).
bool folder_writable(const std::filesystem::path& folder);

// Beside the executable (`base_dir`) when that folder is writable, otherwise `data_dir`; the
// other folder is read second.
PropFirmsLocations prop_firms_locations(const std::filesystem::path& base_dir,
                                        const std::filesystem::path& data_dir);

// ----- the process-wide table -------------------------------------------------------------------

struct PropFirmsLoad {
    std::vector<PropFirmRule> table;
    std::filesystem::path source;  // the file read; empty when the built-in rules are in use
    // Each unreadable file met on the way, set aside (or left in place when it could not be), and
    // each firm rule of the file read that could not be read (kept as written).
    std::vector<std::string> problems;
};

// The rules of this process. Loaded at start-up, replaced by an editor save or reset, and read
// again from the file each time an editor closes. Used from the UI thread; the lock only keeps a
// stray caller from another thread safe.
class PropFirmsStore {
  public:
    PropFirmsStore(PropFirmsLocations locations, const Clock& clock);

    // Reads the file into memory: the first readable one in read order (an unreadable one is set
    // aside, logged and reported through take_problems()); the built-in rules when none is.
    PropFirmsLoad load();

    std::vector<PropFirmRule> table() const;

    // The table becomes `table` in memory, then it is written. On failure the memory keeps the new
    // table and the answer is the reason (the file, if any, is unchanged). A file at the write
    // place that exists but cannot be read is set aside first; when that fails, it is not
    // overwritten and the save fails.
    std::optional<std::string> save(std::vector<PropFirmRule> table);
    // save() of the built-in rules.
    std::optional<std::string> reset();

    // Problems met by loads and saves since the last call, oldest first.
    std::vector<std::string> take_problems();

    const PropFirmsLocations& locations() const { return locations_; }

  private:
    PropFirmsLocations locations_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<PropFirmRule> table_;
    std::vector<std::string> problems_;
};

}  // namespace korvel::config
