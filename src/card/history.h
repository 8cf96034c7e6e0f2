#pragma once

// The figures of one trader's history, without a window: the day-by-day series, the challenge's
// economics so far and the execution figures, from the execution journal (every month, damaged
// lines skipped) and from what the program keeps anyway (the trader record, the running hedge
// result and the trade rows of the state files). Nothing here is read at start-up: the history
// is loaded when it is asked for, on the caller's thread (a worker, never the UI thread).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/config_store.h"
#include "store/journal.h"
#include "store/state_files.h"

namespace korvel::card {

// "costo_prop", plus the hedge loss of phase 1 once in "Fase 2", plus both hedge losses once
// "Funded"; a missing or empty value counts as 0. What the challenge has cost so far.
double challenge_cost(const store::TraderRecord& record);

// The date a trading day ends on: the day after its key; empty for a key that is not a date.
std::string trading_day_ends_on(const std::string& key);

// One trading day of the series.
struct HistoryDay {
    enum class Source {
        journal,  // the journal's last day row of that trading day
        trades,   // only the trade rows the card keeps (days before the journal began)
    };
    std::string day;  // "YYYY-MM-DD": the trading-day key (journal and trade rows alike)
    Source source = Source::journal;
    std::optional<double> prop_balance;   // the prop balance last read that day
    std::optional<double> hedge_balance;  // the hedge balance last read that day
    std::optional<double> hedge_result;   // the running hedge result at the end of the day
    std::optional<double> prop_closed;    // the day's closed prop result
    std::optional<double> hedge_closed;   // the day's closed hedge result
    // "YYYY-MM-DD": the date the trading day ends on, which names it to the operator (the day
    // from Wednesday 22:00 UTC to Thursday 22:00 UTC is Thursday's, whose trades it holds).
    std::string ends_on;
    bool operator==(const HistoryDay&) const = default;
};

// The challenge's money so far and what passing or failing would mean now. The last two are
// estimates at the pair's sizing: each dollar the prop account moves is worth
// `hedge_per_prop` on the hedge account the other way ("target_hedge" / "stop_prop").
struct ChallengeEconomics {
    double cost = 0.0;                   // challenge_cost
    double hedge_result = 0.0;           // the running hedge result
    double net_now = 0.0;                // hedge_result - cost: what an archive now would book
    std::optional<double> prop_balance;  // the live prop balance, else the last journaled
    // From the equity to the target level (size + target) and to the limit (size - limit).
    std::optional<double> to_target;       // prop money still to gain to the profit target
    std::optional<double> to_fail;         // prop money still to lose to the total drawdown
    std::optional<double> hedge_per_prop;  // hedge money per prop dollar
    std::optional<double> net_if_passed;   // net_now - to_target * hedge_per_prop
    std::optional<double> net_if_failed;   // net_now + to_fail * hedge_per_prop
    bool operator==(const ChallengeEconomics&) const = default;
};

// Slippage of one leg's fills (the order legs that filled with a known price).
struct LegSlippage {
    int fills = 0;  // fills with a known slippage
    std::optional<double> median_points;
    std::optional<double> worst_points;  // the most against the trader (largest)
    std::optional<double> median_money;
    std::optional<double> worst_money;
    bool operator==(const LegSlippage&) const = default;
};

struct ExecutionFigures {
    LegSlippage prop;
    LegSlippage hedge;
    int pairs = 0;  // pairs whose two legs filled with a known delay
    std::optional<double> median_delay_ms;
    std::optional<std::int64_t> worst_delay_ms;
    int legs = 0;        // order legs sent (both accounts)
    int rejections = 0;  // requests of order legs the server refused
    int unknown = 0;     // order legs whose outcome stayed unknown
    int closes = 0;      // close lines (positions closed or asked to close)
    bool operator==(const ExecutionFigures&) const = default;
};

struct TraderHistory {
    std::string trader_id;
    std::string name;                          // the record's "prop_firm", as the card's title
    std::vector<store::JournalEntry> entries;  // the trader's journal lines but day rows, in order
    std::vector<HistoryDay> days;              // oldest first
    ChallengeEconomics economics;
    ExecutionFigures execution;
    int damaged_lines = 0;  // journal lines skipped as damaged
};

// What the running card knows better than the files, when it runs.
struct LiveFigures {
    std::optional<double> prop_balance;
    std::optional<double> prop_equity;
    std::optional<double> hedge_result;  // the card's running hedge result
};

// Works the history out of what was read: the trader's journal lines, the stored running hedge
// result and trade rows, and the live figures (which win over the stored ones).
TraderHistory build_trader_history(const store::JournalRead& journal,
                                   const store::TraderRecord& record, double stored_hedge_result,
                                   const std::vector<store::TradeRow>& trade_rows,
                                   const LiveFigures& live = {});

// Reads the journal (`journal_dir`, every month) and the state files for `record`'s trader and
// builds the history. Never throws for missing or damaged files.
TraderHistory load_trader_history(const std::filesystem::path& journal_dir,
                                  const store::TraderRecord& record, store::StateFiles& state,
                                  const LiveFigures& live = {});

// Day-row and execution summaries over entries, for callers that filter them (a month, a leg).
ExecutionFigures execution_figures(const std::vector<store::JournalEntry>& entries);
std::vector<HistoryDay> history_days(const std::vector<store::JournalEntry>& entries,
                                     const std::vector<store::TradeRow>& trade_rows);

}  // namespace korvel::card
