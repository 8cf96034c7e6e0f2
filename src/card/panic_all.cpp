/*
 * Closes every distinct terminal in rounds. Each round asks the backend to close all positions on
 * each terminal still due, journals what each close reports, then reads each account back and
 * keeps for the next round only those not seen flat, with a pause before every round after the
 * first. The closes are tallied per path by ticket, so a position that took several requests
 * counts once, and closes reported without a ticket are counted apart. The summed tally and the
 * paths still due make the result, which panic_all_text turns into the top-bar line.
 */
#include "card/panic_all.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.h"
#include "core/terminal_path.h"

namespace korvel::card {

namespace {

// The positions a close saw done, by ticket; a backend that gives no details answers its count
// under ticket 0 (then each request counts, as nothing better is known).
struct Closed {
    // A set, so a ticket seen done again in a later round is not counted twice.
    std::set<std::uint64_t> tickets;
    int untracked = 0;
};

void close_recorded(mt5::TradingApi& trading, const std::string& path, Clock& clock,
                    const PanicAllJournal* journal, Closed& closed) {
    const mt5::CloseReport report = trading.chiudi_posizioni_dettaglio(path);
    int tracked = 0;
    for (const auto& f : report.fills)
        if (f.done && f.position != 0) {
            closed.tickets.insert(f.position);
            ++tracked;
        }
    // What the report counts beyond its ticketed done fills: closed 3 with two ticketed fills adds
    // 1. The max keeps a report with more ticketed fills than its count from subtracting.
    closed.untracked += std::max(0, report.closed - tracked);
    // Journaling is optional; the tally above is kept either way.
    if (!journal || !journal->journal) return;
    const auto owner = journal->owners.find(path);
    store::JournalEntry base =
        journal_entry(clock, owner != journal->owners.end() ? owner->second.trader : std::string(),
                      JournalAction::panic_all);
    if (owner != journal->owners.end()) base.leg = journal_leg(owner->second.side_label);
    for (auto& e : close_entries(base, report)) journal->journal->record(std::move(e));
}

}  // namespace

PanicAllResult panic_all_accounts(mt5::TradingApi& trading, const std::vector<std::string>& paths,
                                  Clock& clock, PanicAllRounds rounds,
                                  const PanicAllJournal* journal) {
    PanicAllResult r;
    std::map<std::string, Closed> closed;  // by path
    std::vector<std::string> due = distinct_terminals(paths);
    for (int round = 1; round <= rounds.rounds && !due.empty(); ++round) {
        if (round > 1) clock.sleep_for(rounds.pause);
        for (const auto& path : due) {
            try {
                // closed[path] creates the path's tally on first use. A throw from one terminal is
                // only logged, so the other terminals are still closed, and the read-back below
                // decides whether this one stays due.
                close_recorded(trading, path, clock, journal, closed[path]);
            } catch (const std::exception& e) {
                log(fmt::format("PANIC ALL {}: {}", path, e.what()), LogLevel::error);
            }
        }
        std::vector<std::string> left;
        for (const auto& path : due) {
            std::optional<mt5::AccountSnapshot> snap;
            try {
                snap = trading.get_account_info(path);
            } catch (...) {
            }
            if (!snap || snap->positions > 0) left.push_back(path);
        }
        due = std::move(left);
    }
    // Tickets plus untracked closes per path: tickets {11, 12} and 1 untracked give 3.
    for (const auto& [path, c] : closed)
        r.closed += static_cast<int>(c.tickets.size()) + c.untracked;
    // The loop ends with due empty or with the rounds used up; what remains is what the result
    // reports as open.
    r.still_open = static_cast<int>(due.size());
    for (const auto& path : due)
        log("PANIC ALL: conto non chiuso o senza risposta: " + path, LogLevel::warning);
    r.left_open = std::move(due);
    return r;
}

std::vector<std::string> distinct_terminals(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        // A path that same_terminal_path matches to one already kept is dropped, so the first
        // spelling wins and keeps its place in the order.
        if (std::none_of(out.begin(), out.end(),
                         [&](const std::string& o) { return same_terminal_path(o, p); }))
            out.push_back(p);
    }
    return out;
}

std::string panic_all_text(const PanicAllResult& r) {
    // Three wordings: none open, exactly one account, or a plural count.
    if (r.still_open == 0) return fmt::format("PANIC: {} chiuse!", r.closed);
    if (r.still_open == 1)
        return fmt::format("⚠ PANIC: {} chiuse, 1 conto ancora aperto o senza risposta!", r.closed);
    return fmt::format("⚠ PANIC: {} chiuse, {} conti ancora aperti o senza risposta!", r.closed,
                       r.still_open);
}

}  // namespace korvel::card
