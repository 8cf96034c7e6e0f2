// The card's part in the execution journal: each order leg, each close and the day rows go to the
// injected journal, which queues them; nothing here writes a file or waits for one.
#include <cmath>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "core/numfmt.h"

namespace korvel::card {

void CardEngine::journal(store::JournalEntry entry) const {
    if (svc_.journal) svc_.journal->record(std::move(entry));
}

store::JournalEntry CardEngine::journal_base(JournalAction action) const {
    return journal_entry(*svc_.clock, trader_id_, action);
}

int CardEngine::close_journaled(const std::string& path, const std::string& side_label,
                                JournalAction action, const mt5::OrderTag* tag) {
    auto& gw = *svc_.gateway;
    // A retry goes on with the close that started it: the cause stays that close's.
    if (side_label == "HEDGE" && action != JournalAction::retry) note_hedge_close_cause(action);
    const mt5::CloseReport report = tag ? gw.chiudi_posizioni_marcate_dettaglio(path, *tag)
                                        : gw.chiudi_posizioni_dettaglio(path);
    // No account on that side: nothing was asked of a terminal.
    if (!svc_.journal || path.empty()) return report.closed;
    store::JournalEntry base = journal_base(action);
    base.leg = card::journal_leg(side_label);
    if (tag) base.ref = tag->comment;
    for (auto& e : close_entries(base, report)) journal(std::move(e));
    return report.closed;
}

void CardEngine::journal_day(const std::string& day_key, std::optional<double> prop_balance,
                             std::optional<double> hedge_balance, double hedge_cum, double prop_day,
                             double hedge_day) {
    if (!svc_.journal || day_key.empty()) return;
    store::JournalEntry e = journal_base(JournalAction::day);
    e.day = day_key;
    e.prop_balance = prop_balance;
    e.hedge_balance = hedge_balance;
    e.hedge_cum = num::round_to(hedge_cum, 2);
    e.prop_day = num::round_to(prop_day, 2);
    e.hedge_day = num::round_to(hedge_day, 2);
    {
        std::lock_guard lock(journal_day_m_);
        if (last_day_row_ && last_day_row_->day == e.day &&
            last_day_row_->prop_balance == e.prop_balance &&
            last_day_row_->hedge_balance == e.hedge_balance &&
            last_day_row_->hedge_cum == e.hedge_cum && last_day_row_->prop_day == e.prop_day &&
            last_day_row_->hedge_day == e.hedge_day)
            return;
        last_day_row_ = e;
    }
    journal(std::move(e));
}

// The figures a history of the trader is drawn from, after the cycle brought them up to date:
// the balances last read, the running hedge result and the day's closed results. Only a change
// writes a row, so a quiet day costs one or two lines.
void CardEngine::step_journal_day(Cycle& c) {
    if (!svc_.journal || (!c.prop && !c.hedge)) return;
    std::optional<double> prop_balance, hedge_balance;
    double hedge_cum = 0.0, prop_day = 0.0, hedge_day = 0.0;
    {
        std::lock_guard lock(m_);
        prop_balance = st_.prev_prop_bal;
        hedge_balance = st_.prev_hedge_bal;
        hedge_cum = st_.hedge_pnl_cum;
        prop_day = st_.prop_pnl_day_accum;
        hedge_day = st_.hedge_pnl_day_accum;
    }
    journal_day(c.key, prop_balance, hedge_balance, hedge_cum, prop_day, hedge_day);
}

}  // namespace korvel::card
