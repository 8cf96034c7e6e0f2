#pragma once

// The execution journal as the cards see it: every order leg and every close they send is handed
// to an ExecutionJournal, which must never make the sender wait for a disk. The program's one is
// JournalWriter: a small queue and one writer thread that appends the lines (store/journal.h);
// tests hand the engine a fake that keeps the entries. No journal (a null pointer) records
// nothing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "mt5/types.h"
#include "store/journal.h"

namespace korvel::card {

// What sent a request; its key is the "action" of the journal line. Keys are stable: the history
// and whatever reads the files rely on them.
enum class JournalAction {
    order,          // "order": a leg of a pair confirmed on the card
    remote,         // "remote": a leg of a pair the server ordered
    rollback,       // "rollback": an order undoing its own legs (a hedge leg that failed, PANIC)
    partner_close,  // "partner_close": the partner of a leg that closed
    watchdog,       // "watchdog": a lone leg seen five cycles running
    orphan,         // "orphan": a lone leg found at start, closed on the operator's answer
    panic,          // "panic": the card's PANIC (button or server)
    panic_all,      // "panic_all": PANIC ALL of the window
    target,         // "target": the close at the profit target
    stamp,          // "stamp": the close when the account is stamped passed or burnt
    daily_stop,     // "daily_stop": the daily stop
    retry,          // "retry": a close that did not read back flat, tried again
    late_fill,      // "late_fill": legs of a doubtful order that showed late, closed
    day,            // "day": a day row, the trader's figures as they stood
};

std::string_view journal_action_key(JournalAction action);

// The journal's leg key of a side label: "PROP" -> "prop", "HEDGE" -> "hedge".
std::string journal_leg(std::string_view side_label);

class ExecutionJournal {
  public:
    virtual ~ExecutionJournal() = default;
    // Takes the entry and returns at once; never writes on the caller's thread, never throws.
    virtual void record(store::JournalEntry entry) noexcept = 0;
};

// An entry stamped with the clock's instant (UTC milliseconds and local ISO time).
store::JournalEntry journal_entry(const Clock& clock, const std::string& trader,
                                  JournalAction action);
// The same for an instant already taken (a leg's answer, journaled later).
store::JournalEntry journal_entry(SysTime at, const std::string& trader, JournalAction action);

// Fills the request fields of `e` from what the terminal said: side, prices, return code, server
// time, and the slippage (positive: filled worse than asked for a request of `order_type`,
// ORDER_TYPE_BUY or ORDER_TYPE_SELL) in points and, with a point value, in account money over
// `e.vol_filled` (or the answer's volume). Fields the answer did not carry stay empty.
void apply_fill(store::JournalEntry& e, const mt5::FillDetail& fill, int order_type);

// The journal lines of one close call: one per request sent where the backend gave them, else
// one line with the count it answered; none when the account was read with nothing to close.
std::vector<store::JournalEntry> close_entries(const store::JournalEntry& base,
                                               const mt5::CloseReport& report);

// The program's journal: record() queues the entry (at most `max_queued`; beyond that an entry is
// dropped and counted in the log, so a disk that stopped never holds memory or a guard), and one
// writer thread appends the queued lines to the month's file under `dir`. A failed append keeps
// the lines and tries again a second later.
class JournalWriter final : public ExecutionJournal {
  public:
    static constexpr std::size_t DEFAULT_MAX_QUEUED = 10000;
    explicit JournalWriter(std::filesystem::path dir, std::size_t max_queued = DEFAULT_MAX_QUEUED);
    // Stops the writer thread after it wrote what was queued (or gave up on a failing disk).
    ~JournalWriter() override;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void record(store::JournalEntry entry) noexcept override;
    // Waits until everything queued so far is written, at most `limit`; true when it was. A
    // failed append is tried again at once rather than after its pause.
    bool flush(std::chrono::milliseconds limit);
    std::uint64_t dropped() const;
    const std::filesystem::path& dir() const { return dir_; }

  private:
    void run();

    std::filesystem::path dir_;
    std::size_t max_queued_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<store::JournalEntry> queue_;
    bool writing_ = false;
    bool stop_ = false;
    bool retry_now_ = false;  // flush() asks a failed append to be tried again at once
    std::uint64_t dropped_ = 0;
    bool drop_logged_ = false;
    std::thread thread_;
};

}  // namespace korvel::card
