#pragma once

// PANIC ALL without the window: every account of every trader is closed and read back, and the
// accounts not read back flat (still open, or not answering) are closed again a few times before
// the result is told. An account that did not answer counts as not closed, never as flat.
#include <map>
#include <string>
#include <vector>

#include "card/execution_journal.h"
#include "core/clock.h"
#include "mt5/trading_api.h"

namespace korvel::card {

struct PanicAllResult {
    // Positions seen closed, each once however many requests it took (a partial fill closed
    // again in a later round is still one position).
    int closed = 0;
    int still_open = 0;                  // accounts not read back flat after the last round
    std::vector<std::string> left_open;  // their terminal paths
};

struct PanicAllRounds {
    int rounds = 5;  // closing passes at most
    std::chrono::milliseconds pause{1000};
};

// Where PANIC ALL's closes are recorded: the journal, and whose account each terminal path is.
struct PanicAllJournal {
    struct Owner {
        std::string trader;      // trader id
        std::string side_label;  // "PROP" / "HEDGE"
    };
    ExecutionJournal* journal = nullptr;
    std::map<std::string, Owner> owners;  // by terminal path
};

PanicAllResult panic_all_accounts(mt5::TradingApi& trading, const std::vector<std::string>& paths,
                                  Clock& clock, PanicAllRounds rounds = {},
                                  const PanicAllJournal* journal = nullptr);

// The status text for the top bar: "PANIC: 4 chiuse!", or the accounts still open.
std::string panic_all_text(const PanicAllResult& r);

// The terminals PANIC ALL closes: each once, however its path is written and however many
// traders name it (a hedge account shared by two traders), in the order first named.
std::vector<std::string> distinct_terminals(const std::vector<std::string>& paths);

}  // namespace korvel::card
