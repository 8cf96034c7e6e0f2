#pragma once

// What a trader card shows after a monitoring cycle, worked out as plain values. The monitoring
// thread computes the figures; the UI thread turns them into views and applies each field to the
// widget named beside it. No function here throws for ordinary numbers, so a view is always whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/card_values.h"
#include "rules/firm_rules.h"

namespace korvel::card {

// "#RRGGBB" from red (0) through yellow (0.5) to green (1); the ratio is kept within 0 and 1,
// and a NaN ratio reads as 0.
std::string gradient_color(double ratio);

// Account size in short form: 25500 -> "25K", 500 -> "500".
std::string fmt_size(double size);

// Title bar text: "prop_firm  $" + fmt_size(size) ("---" and 100000 when missing).
std::string title_text(const RecordFields& record);

// A lot as the card writes it: the shortest text that reads back the same, at least one decimal.
std::string lot_text(double lot);

// Stamp of the account as the risk guards decided it in the same cycle.
enum class Stamp { none, passed, burnt };
std::string_view stamp_text(Stamp stamp);      // "", "PASSATA", "BRUCIATA"
Stamp stamp_from_text(std::string_view text);  // anything else is none

// lbl_lotti, and lbl_boost_lotti while the boost switch is on.
struct LotsView {
    std::string lots_line;                       // lbl_lotti
    std::optional<std::string> boost_lots_line;  // lbl_boost_lotti; nullopt: leave it as it is
    bool operator==(const LotsView&) const = default;
};
// `prop_symbol` / `hedge_symbol`: the terminal's name for a leg's symbol when it is not the one
// the trader's record gives (a broker's suffix form, "XAUUSD.r"), shown after its lot; empty:
// nothing shown.
LotsView lots_view(double lotto_prop, double lotto_hedge, BoostSwitch boost,
                   const std::string& prop_symbol = {}, const std::string& hedge_symbol = {});

// A progress bar: value in [0, 1] and its fill colour ("#RRGGBB"), computed from the value (the
// palette's green once the target is reached).
struct BarView {
    double value = 0.0;
    std::string fill_colour;
    bool operator==(const BarView&) const = default;
};

// The archive button's look beside a stamp.
enum class ArchiveLook { passed, burnt };

// lbl_stamp and the archive button.
struct StampView {
    std::string text;                    // lbl_stamp
    std::optional<Tone> tone;            // nullopt: keep the label's colour
    std::optional<ArchiveLook> archive;  // placed at the right of the stamp row; nullopt: hidden
    bool operator==(const StampView&) const = default;
};
StampView stamp_view(Stamp stamp);

// A spread light: "● 25" toned by width, or a grey "● —" when the spread was not read.
// The spread in the terminal's own points, its colour from the same price in the prop symbol's
// points (`points_per_prop_point`: the leg's points per prop point, 1 for the prop leg).
Styled spread_light(std::optional<int> spread_points, double points_per_prop_point = 1.0);

// The monitoring values a prop update is worked out from.
struct PropInputs {
    double balance = 0.0;           // prop snapshot "balance"
    double pnl = 0.0;               // prop snapshot "pnl"
    std::optional<double> pnl_day;  // _pnl_day_cache
    std::size_t trading_days = 0;   // dates in _trading_days
    double lotto_prop = 0.01;
    double lotto_hedge = 0.01;
    std::string symbol_prop_used;   // see lots_view
    std::string symbol_hedge_used;  // see lots_view
    Stamp stamp = Stamp::none;
    std::optional<int> spread_prop;   // points
    std::optional<int> spread_hedge;  // points
    // Hedge points per prop point: the hedge's spread is judged as the same price on the prop
    // symbol (250 points of 3-digit gold are 25 of 2-digit gold).
    std::optional<double> hedge_points_per_prop_point;

    // ----- the firm's rules
    // The trader's firm's rules for the record's phase; nullopt: a firm the rules table does not
    // know (or "Altro"), measured as the card always has from the record's own percentages.
    std::optional<rules::PhaseRules> rules;
    // The record names a firm the rules table does not hold (not "Altro"): the card measures
    // generic rules, and says so.
    std::optional<std::string> unknown_firm;
    rules::UnixSeconds now = 0;
    // The account's deals since it was opened, with the server's clock; nullopt while they
    // could not be read: what only they tell (a day reset on other than 22:00 UTC, a trailing
    // high, the firm's own day count, the best day) is then unknown.
    std::optional<std::vector<rules::Deal>> deals;
    std::optional<int> broker_offset_minutes;
    std::vector<rules::Sample> samples;     // balance and equity seen by the card's cycles
    std::optional<double> high_water_mark;  // as kept for the account
    // The balance at the start of the 22:00 UTC trading day, when the card has it for today.
    std::optional<double> balance_start_day;
    // The record's automatic daily stop, percent ("dd_stop_pct"); nullopt: not readable.
    std::optional<double> stop_pct;
};

// The rules the card measures: the firm's, or the record's own percentages as the older kind.
rules::PhaseRules measured_rules(const RecordFields& record, const PropInputs& inputs);
// True when the rules need the account's deals for what they say (see PropInputs::deals).
bool rules_need_deals(const rules::PhaseRules& rules);
// What the rules say of the account now. Figures that need the deals while they are unknown are
// left unknown: the daily figures (unless the day is the 22:00 UTC one), the firm's day count
// and the best day, so the account is not passed on them.
rules::Evaluation evaluate_prop(const RecordFields& record, const PropInputs& inputs);

// Every figure of a prop update. The drawdown ratios say what is left (1 = untouched), the
// target ratio what is done.
struct PropFigures {
    double size = 0.0;
    double daily_pct = 0.0;
    double total_pct = 0.0;
    double target_pct = 0.0;
    double balance = 0.0;
    double pnl = 0.0;
    double equity = 0.0;
    double daily_limit = 0.0;  // the loss the firm allows today
    double day_use = 0.0;      // positive on a losing day
    // The room left in money to the firm's daily floor; may be negative. NaN while the firm's day
    // cannot be placed (daily_known false).
    double daily_left = 0.0;
    double daily_ratio = 1.0;
    bool daily_known = true;
    std::optional<double> daily_floor;  // the equity the firm fails the day at
    double total_limit = 0.0;
    double total_used = 0.0;
    double total_left = 0.0;  // the room left in money to the firm's total floor
    double total_ratio = 1.0;
    double total_floor = 0.0;  // the equity the firm fails the account at
    bool trailing = false;     // the total floor trails a high-water mark
    double high_water_mark = 0.0;
    bool total_locked = false;  // a trailing floor locked at the initial balance
    bool has_target = true;     // false: the phase has none (a funded account)
    double target = 0.0;
    double gain = 0.0;
    double target_ratio = 0.0;
    double missing = 0.0;
    std::size_t days = 0;
    std::optional<int> days_minimum;  // the firm's minimum, when it has one
    bool days_known = true;
    // The firm's conditions other than the target are met (and known): reaching the target
    // passes the phase. Otherwise `still_missing` says what is missing ("mancano 2 giorni").
    bool conditions_met = true;
    std::string still_missing;
    std::string phase_text;
    std::optional<std::string> unknown_firm;  // PropInputs::unknown_firm
    // The automatic daily stop is at or above the firm's daily limit: the firm fails the day
    // before the stop fires.
    bool stop_above_limit = false;
    double stop_pct = 0.0;
    double lotto_prop = 0.01;
    double lotto_hedge = 0.01;
    std::string symbol_prop_used;
    std::string symbol_hedge_used;
    Stamp stamp = Stamp::none;
    std::optional<int> spread_prop;
    std::optional<int> spread_hedge;
    std::optional<double> hedge_points_per_prop_point;
};

PropFigures prop_figures(const RecordFields& record, const PropInputs& inputs);
// The same with the evaluation the caller already has (evaluate_prop of the same inputs).
PropFigures prop_figures(const RecordFields& record, const PropInputs& inputs,
                         const rules::Evaluation& evaluation);

// The stamp the rules give: "PASSATA" once the phase is passed (the target and every other
// condition), "BRUCIATA" at or below the firm's total floor, otherwise none.
Stamp rules_stamp(const rules::Evaluation& evaluation);
// The warning the card gives once when the stop is at or above the firm's daily limit.
CardMessage stop_above_limit_message(const PropFigures& figures);

// A prop update, one field per widget.
struct PropView {
    std::string balance;       // lbl_prop_bal (colour unchanged)
    Styled pnl;                // lbl_prop_pnl
    Styled status;             // lbl_status: "LIVE", or the target-reached text
    std::string trading_days;  // lbl_trading_days (colour unchanged)
    std::string days_tip;      // its tooltip: what counts as a day, and which rules
    std::string tgt_tip;       // the target row's tooltip: the balance it needs, what is missing
    Styled dd_day_pct;         // lbl_dd_day_pct
    std::string dd_day_tip;    // its tooltip: the firm's daily floor, the stop's warning
    Styled dd_day_rem;         // lbl_dd_day_rem
    BarView dd_day_bar;        // bar_dd_day
    Styled dd_tot_pct;         // lbl_dd_tot_pct
    std::string dd_tot_tip;    // its tooltip: the firm's total floor and what it trails
    Styled dd_tot_rem;         // lbl_dd_tot_rem
    BarView dd_tot_bar;        // bar_dd_tot
    Styled tgt_pct;            // lbl_tgt_pct
    Styled tgt_rem;            // lbl_tgt_rem
    BarView tgt_bar;           // bar_tgt
    LotsView lots;             // lbl_lotti, lbl_boost_lotti
    StampView stamp;           // lbl_stamp, _btn_archivia
    Styled spread_prop;        // lbl_spread_prop
    Styled spread_hedge;       // lbl_spread_hedge
};

PropView prop_view(const PropFigures& figures, BoostSwitch boost);

// The monitoring values a hedge update is worked out from.
struct HedgeInputs {
    double balance = 0.0;        // hedge snapshot "balance"
    double pnl = 0.0;            // hedge snapshot "pnl"
    double hedge_pnl_cum = 0.0;  // running result of closed hedge trades
    int trade_count = 0;         // "OPS"
};

struct HedgeView {
    std::string balance;  // lbl_hedge_bal (colour unchanged)
    Styled pnl;           // lbl_hedge_pnl
    Styled netto;         // lbl_netto
    bool operator==(const HedgeView&) const = default;
};

HedgeView hedge_view(const HedgeInputs& inputs);

enum class Side { prop, hedge };

// What a side shows while its terminal does not answer; bars, counters, stamp and spread
// lights keep what they showed.
struct OfflineView {
    std::string balance;           // lbl_prop_bal / lbl_hedge_bal
    Styled pnl;                    // lbl_prop_pnl / lbl_hedge_pnl
    std::optional<Styled> status;  // lbl_status, prop side only
    bool operator==(const OfflineView&) const = default;
};

OfflineView offline_view(Side side);
// A side whose terminal shows another account than the trader's: nothing of it is shown as data
// ("---"), and its pnl line (the status line too, on the prop side) says "CONTO DIVERSO".
OfflineView wrong_account_view(Side side);
// A side whose account another card is on: shown as unknown, its pnl line (the status line too,
// on the prop side) says "CONTO CONDIVISO".
OfflineView shared_account_view(Side side);

// One side refused for showing another account: the login saved with the trader (or nothing when
// the record's value cannot be read) and the login the terminal shows.
struct AccountRefusal {
    Side side = Side::prop;
    std::optional<std::int64_t> expected;
    std::optional<std::int64_t> shown;  // nothing: not read (the saved value alone is refused)
    bool operator==(const AccountRefusal&) const = default;
};
// The card message for the sides refused: "⛔ CONTO DIVERSO: PROP atteso 12345, terminale su
// 67890" (both sides joined by "; "), in red; empty text for none.
CardMessage wrong_account_message(const std::vector<AccountRefusal>& refused);

// The card message for a failure while working out the figures: "Err: " and the first 50
// characters of the error text, in red.
CardMessage figures_error_message(std::string_view error_text);

// The card message for a failed archive: "Errore: " and the first 40 characters of the error
// text (characters, not bytes, so a cut never splits a UTF-8 sequence), in red.
CardMessage archive_error_message(std::string_view error_text);

// Open positions in words: "nessuna posizione aperta", "1 posizione aperta", "3 posizioni aperte".
std::string open_positions_text(int n);

// The question before a card is deleted (`name` as its title reads, empty when unknown): with
// positions open it names them and says that nothing watches them afterwards; either way it says
// that PANIC ALL no longer closes the card's accounts.
std::string delete_card_question(const std::string& name, int open_positions);

// What a card says once PANIC ALL's close of its accounts has been read back: both flat, or
// what is still open on which side.
CardMessage panic_all_card_message(int n_prop, int n_hedge);

}  // namespace korvel::card
