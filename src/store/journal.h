#pragma once

// The execution journal on disk: one JSON object per line, one file per local month
// ("journal/journal_YYYY-MM.jsonl" in the data folder), lines only ever appended. Each line is
// written by one write of the whole line, so a line is there whole or not at all; a line cut by a
// crash or damaged by hand is skipped (and counted) when reading, and the reading goes on.
//
// A field the program did not learn is left out of the line, never written as 0: a close whose
// terminal gave no fill price has no "price_filled".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::store {

// One line of the journal. Two kinds: an order or close request (action other than "day"), and
// a day row (action "day") with the trader's figures as they stood.
struct JournalEntry {
    std::int64_t ts_ms = 0;             // UTC instant, milliseconds since the UNIX epoch
    std::string local;                  // the same instant, local time, ISO 8601 without zone
    std::optional<std::string> server;  // trade server time of the price, where an answer said
    std::string trader;                 // trader id
    std::string action;                 // what sent it (keys in card/execution_journal.h)
    std::string leg;                    // "prop" or "hedge"; empty on a day row
    std::string ref;                    // the order's mark, shared by the legs of one pair
    std::string symbol;
    std::string side;  // "buy" or "sell": the request's direction
    // "filled", "partial" (a leg filled in part), "refused", "unknown", "aborted", "closed",
    // "not_closed"
    std::string result;
    std::optional<double> vol_asked;
    std::optional<double> vol_filled;
    std::optional<double> price_asked;
    std::optional<double> price_filled;
    std::optional<double> slip_points;  // positive: filled worse than asked
    std::optional<double> slip_money;   // the same in account money (points x point value x lots)
    std::optional<int> retcode;         // the trade server's return code of the last request
    std::optional<int> attempts;        // requests sent for the leg
    std::optional<int> refusals;        // of which refused by the server
    std::optional<int> closed;          // positions a close saw closed (close without details)
    std::optional<std::int64_t> delay_ms;  // hedge leg: its fill after the prop leg's fill
    std::string msg;                       // the terminal's last answer text, where useful
    // Day rows.
    std::string day;  // trading-day key "YYYY-MM-DD"
    std::optional<double> prop_balance;
    std::optional<double> hedge_balance;
    std::optional<double> hedge_cum;  // running hedge result
    std::optional<double> prop_day;   // the day's closed prop result
    std::optional<double> hedge_day;  // the day's closed hedge result

    bool operator==(const JournalEntry&) const = default;
};

// The entry as one line of ASCII JSON ending in "\n" (characters outside ASCII escaped, bytes
// that are not UTF-8 written as U+FFFD), numbers written locale-free.
std::string journal_line(const JournalEntry& entry);

// The entry a line holds, or nothing for a damaged line (not JSON, not an object, or without
// its time, trader or action).
std::optional<JournalEntry> parse_journal_line(std::string_view line);

// "2026-12": the month file an entry belongs to, from its local time; empty when the local time
// does not start with a date.
std::string journal_month(const JournalEntry& entry);

// Appends whole lines to `file` (created with its folder when missing). Each line goes out in
// one write; a write cut short is taken back off the file, so a line is there whole or not at
// all. A file whose last line lacks its end (a crash mid-write) gets a line end first, so the
// damage stays on that one line. Serialised process-wide. False, with `error` set, when the file
// could not be opened or a line not written; lines written before stay, and `written` says how
// many (the first ones) did.
bool append_journal_lines(const std::filesystem::path& file, const std::vector<std::string>& lines,
                          std::string* error = nullptr, std::size_t* written = nullptr);

// The month files in `dir`, oldest first ("journal_YYYY-MM.jsonl" only).
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& dir);

struct JournalRead {
    std::vector<JournalEntry> entries;  // file order, months oldest first
    int damaged = 0;                    // lines skipped as damaged
    int files = 0;                      // month files read
};

// Every month's lines of one trader (an empty id: every trader's). Lines of other traders are
// recognised without being parsed. A damaged line is skipped and counted, with one log line per
// file naming how many and the first; an unreadable file is logged and skipped. Never throws.
JournalRead read_journal(const std::filesystem::path& dir, const std::string& trader);

}  // namespace korvel::store
