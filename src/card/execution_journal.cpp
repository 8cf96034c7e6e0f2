/*
 * Turns terminal answers into journal entries (action and leg keys, timestamps, fills with their
 * slippage, the lines of a close) and writes them through JournalWriter. record() only queues
 * under the mutex; one writer thread takes the whole queue, appends it to the month files without
 * the lock, and puts back whatever failed at the front. flush() and the destructor both rely on
 * the writer signalling idle_ once the queue is empty and nothing is being written.
 */
#include "card/execution_journal.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "core/log.h"
#include "core/numfmt.h"
#include "core/paths.h"
#include "mt5/terminal.h"

namespace korvel::card {

std::string_view journal_action_key(JournalAction action) {
    switch (action) {
        case JournalAction::order:
            return "order";
        case JournalAction::remote:
            return "remote";
        case JournalAction::rollback:
            return "rollback";
        case JournalAction::partner_close:
            return "partner_close";
        case JournalAction::watchdog:
            return "watchdog";
        case JournalAction::orphan:
            return "orphan";
        case JournalAction::panic:
            return "panic";
        case JournalAction::panic_all:
            return "panic_all";
        case JournalAction::target:
            return "target";
        case JournalAction::stamp:
            return "stamp";
        case JournalAction::daily_stop:
            return "daily_stop";
        case JournalAction::retry:
            return "retry";
        case JournalAction::late_fill:
            return "late_fill";
        case JournalAction::day:
            return "day";
    }
    // Reached only for a value outside the listed enumerators, which then journals as an order.
    return "order";
}

std::string journal_leg(std::string_view side_label) {
    if (side_label == "PROP") return "prop";
    if (side_label == "HEDGE") return "hedge";
    // Any other label is lowercased in ASCII only, byte by byte.
    std::string out(side_label);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

store::JournalEntry journal_entry(const Clock& clock, const std::string& trader,
                                  JournalAction action) {
    return journal_entry(clock.now(), trader, action);
}

store::JournalEntry journal_entry(SysTime now, const std::string& trader, JournalAction action) {
    store::JournalEntry e;
    e.ts_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    e.local = iso_local(now);
    e.trader = trader;
    e.action = std::string(journal_action_key(action));
    return e;
}

void apply_fill(store::JournalEntry& e, const mt5::FillDetail& fill, int order_type) {
    e.side = order_type == mt5::ORDER_TYPE_BUY ? "buy" : "sell";
    e.price_asked = fill.price_asked;
    e.price_filled = fill.price_filled;
    e.retcode = fill.retcode;
    if (fill.server_time) e.server = format_utc(*fill.server_time, "%Y-%m-%dT%H:%M:%S");
    // Slippage needs both prices and a positive point; e.g. a buy asked at 1.1000 and filled at
    // 1.1002 with point 0.0001 gives 2.00 points, and a sell is reversed so that worse is always
    // positive.
    if (fill.price_asked && fill.price_filled && fill.point && *fill.point > 0) {
        const double diff = order_type == mt5::ORDER_TYPE_BUY
                                ? *fill.price_filled - *fill.price_asked
                                : *fill.price_asked - *fill.price_filled;
        const double points = num::round_to(diff / *fill.point, 2);
        e.slip_points = points;
        // A volume the caller already set wins, as close_entries sets it before calling; e.g. 2
        // points at point value 1.0 over 0.5 lots gives 1.00.
        const std::optional<double> lots = e.vol_filled ? e.vol_filled : fill.volume_filled;
        if (fill.point_value && lots)
            e.slip_money = num::round_to(points * *fill.point_value * *lots, 2);
    }
}

std::vector<store::JournalEntry> close_entries(const store::JournalEntry& base,
                                               const mt5::CloseReport& report) {
    std::vector<store::JournalEntry> out;
    // An account read with nothing to close had nothing done to it: no line says "not_closed".
    if (report.fills.empty() && report.closed == 0 && report.found_flat) return out;
    // No per-request detail: one line carrying the count the backend answered.
    if (report.fills.empty()) {
        store::JournalEntry e = base;
        e.closed = report.closed;
        e.result = report.closed > 0 ? "closed" : "not_closed";
        out.push_back(std::move(e));
        return out;
    }
    for (const auto& f : report.fills) {
        store::JournalEntry e = base;
        e.symbol = f.symbol;
        e.vol_asked = f.volume;
        // A done request whose answer carried no volume is booked at the volume asked.
        if (f.done) e.vol_filled = f.fill.volume_filled.value_or(f.volume);
        if (f.fill.sends > 0) e.attempts = f.fill.sends;
        apply_fill(e, f.fill, f.type);
        e.result = f.done ? "closed" : "not_closed";
        out.push_back(std::move(e));
    }
    return out;
}

JournalWriter::JournalWriter(std::filesystem::path dir, std::size_t max_queued)
    : dir_(std::move(dir)), max_queued_(max_queued), thread_([this] { run(); }) {}

JournalWriter::~JournalWriter() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void JournalWriter::record(store::JournalEntry entry) noexcept {
    try {
        bool log_drop = false;
        {
            std::lock_guard lock(m_);
            // At the cap the entry is dropped; only the first drop of a run is logged, and the
            // next accepted entry arms the log again.
            if (queue_.size() >= max_queued_) {
                dropped_ += 1;
                log_drop = !drop_logged_;
                drop_logged_ = true;
            } else {
                queue_.push_back(std::move(entry));
                drop_logged_ = false;
            }
        }
        if (log_drop)
            log("journal: queue full (the disk does not keep up), entries dropped",
                LogLevel::error);
        // Notified after the lock is released; any exception is swallowed to keep record()
        // noexcept.
        wake_.notify_one();
    } catch (...) {
    }
}

bool JournalWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // A writer waiting to try a failed append again tries at once.
    retry_now_ = true;
    wake_.notify_all();
    // True only when the queue is empty and no batch is out, so entries still being written count
    // as pending.
    return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !writing_; });
}

std::uint64_t JournalWriter::dropped() const {
    std::lock_guard lock(m_);
    return dropped_;
}

void JournalWriter::run() {
    bool failing = false;
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Exits only once stop_ is set and the queue is empty, so the destructor waits for
        // everything already queued.
        if (queue_.empty()) break;  // stopping, nothing left
        std::deque<store::JournalEntry> batch;
        // The whole queue is taken and the lock dropped, so record() never waits on the disk.
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();

        // Consecutive entries of one month go out in one append.
        std::size_t done = 0;
        std::string error;
        bool ok = true;
        while (done < batch.size() && ok) {
            const std::string month = store::journal_month(batch[done]);
            std::vector<std::string> lines;
            std::size_t end = done;
            while (end < batch.size() && store::journal_month(batch[end]) == month)
                lines.push_back(store::journal_line(batch[end++]));
            // Entries without a month go to the file named for "0000-00".
            const auto file =
                dir_ / journal_file_name(month.empty() ? std::string("0000-00") : month);
            std::size_t written = 0;
            ok = store::append_journal_lines(file, lines, &error, &written);
            // Only the lines reported written count as done, so a retry sends just the rest.
            done += written;
        }
        // Logged on the change of state only, not on every failed attempt.
        if (!ok && !failing) log("journal: append failed: " + error, LogLevel::error);
        if (ok && failing) log("journal: appends work again", LogLevel::info);
        failing = !ok;

        lock.lock();
        if (!ok) {
            // Kept in their order ahead of what came meanwhile, and tried again shortly.
            for (std::size_t i = batch.size(); i > done; --i)
                queue_.push_front(std::move(batch[i - 1]));
        }
        writing_ = false;
        if (!ok) {
            // When stopping on a failing disk the lines are dropped, so the destructor's join
            // cannot hang.
            if (stop_) {
                log(fmt::format("journal: {} entries not written at exit", queue_.size()),
                    LogLevel::error);
                queue_.clear();
                idle_.notify_all();
                break;
            }
            // Waits up to a second before retrying, cut short by stop or by flush().
            wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_ || retry_now_; });
            retry_now_ = false;
            continue;
        }
        if (queue_.empty()) idle_.notify_all();
    }
    writing_ = false;
    idle_.notify_all();
}

}  // namespace korvel::card
