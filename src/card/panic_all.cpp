#include "card/panic_all.h"

#include <fmt/format.h>

#include "core/log.h"

namespace korvel::card {

namespace {

int close_recorded(mt5::TradingApi& trading, const std::string& path, Clock& clock,
                   const PanicAllJournal* journal) {
    if (!journal || !journal->journal) return trading.chiudi_posizioni(path);
    const mt5::CloseReport report = trading.chiudi_posizioni_dettaglio(path);
    const auto owner = journal->owners.find(path);
    store::JournalEntry base =
        journal_entry(clock, owner != journal->owners.end() ? owner->second.trader : std::string(),
                      JournalAction::panic_all);
    if (owner != journal->owners.end()) base.leg = journal_leg(owner->second.side_label);
    for (auto& e : close_entries(base, report)) journal->journal->record(std::move(e));
    return report.closed;
}

}  // namespace

PanicAllResult panic_all_accounts(mt5::TradingApi& trading, const std::vector<std::string>& paths,
                                  Clock& clock, PanicAllRounds rounds,
                                  const PanicAllJournal* journal) {
    PanicAllResult r;
    std::vector<std::string> due = paths;
    for (int round = 1; round <= rounds.rounds && !due.empty(); ++round) {
        if (round > 1) clock.sleep_for(rounds.pause);
        for (const auto& path : due) {
            try {
                r.closed += close_recorded(trading, path, clock, journal);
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
    r.still_open = static_cast<int>(due.size());
    for (const auto& path : due)
        log("PANIC ALL: conto non chiuso o senza risposta: " + path, LogLevel::warning);
    return r;
}

std::string panic_all_text(const PanicAllResult& r) {
    if (r.still_open == 0) return fmt::format("PANIC: {} chiuse!", r.closed);
    return fmt::format("⚠ PANIC: {} chiuse, {} conti ancora aperti o senza risposta!", r.closed,
                       r.still_open);
}

}  // namespace korvel::card
