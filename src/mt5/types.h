#pragma once

// Plain answers of the terminal gateway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mt5/symbol_rules.h"

namespace korvel::mt5 {

// An expected login that no account has (logins are whole numbers above 0): a terminal path held
// to it is refused whatever account it shows, as for a saved login the record cannot give.
inline constexpr std::int64_t NO_ACCOUNT_MATCHES = -1;

// A terminal refused because it shows another account than the one expected on its path.
struct WrongAccount {
    std::int64_t expected = 0;  // NO_ACCOUNT_MATCHES: no account was acceptable
    std::int64_t shown = 0;     // the login the terminal shows
    bool operator==(const WrongAccount&) const = default;
};

// A position closed since a moment.
struct ClosedTrade {
    std::string time;       // "%d/%m %H:%M"
    std::string open_time;  // "%d/%m %H:%M" or "—"
    std::string date;       // "%d/%m/%Y"
    std::string symbol;
    std::string type;     // "BUY" or "SELL": the closing deal's direction
    double profit = 0.0;  // 2 decimals
    double volume = 0.0;  // 2 decimals
    std::int64_t position_id = 0;
    // Why the closing deal closed (DEAL_REASON_*: stop loss, take profit, a program...); -1 when
    // the terminal did not say.
    int reason = -1;
};

struct LotResult {
    double lot = 0.01;
    std::string debug;
    // Money one point is worth on one lot of the symbol, when the lot was computed from the
    // symbol's figures; nullopt when it fell back to the minimum without them.
    std::optional<double> point_value;
    // The symbol's point (a price distance of `dp` points is dp × point), with the point value.
    std::optional<double> point;
    // The lot the money asked for, on the volume grid, when the symbol's maximum cut it to `lot`:
    // a pair sized on the maximum would not be the pair the money asked for.
    std::optional<double> beyond_max;
    double volume_max = 0.0;  // the symbol's maximum, with beyond_max
    std::string symbol;       // the terminal's name for the symbol, when it was read
    // Why there is no point value: the terminal could not be reached, it does not know the
    // symbol, or another error. `none` with a point value.
    enum class Failure { none, terminal, symbol, other };
    Failure failure = Failure::none;
};

// Whether a terminal would take an order as it stands, asked before anything is sent.
struct OrderCheck {
    enum class Verdict { ok, refused, unknown };
    enum class Cause {
        none,
        unreachable,       // the terminal did not answer (unknown)
        wrong_account,     // it shows another account than the trader's
        not_connected,     // the terminal is not connected to its trade server
        algo_off,          // algorithmic trading is off in the terminal (or the API is disabled)
        server_algo_off,   // the account's server does not let programs trade
        account_no_trade,  // the account cannot trade (an investor login)
        netting,           // a netting account: one position per symbol
        no_symbol,         // the symbol has no data or no quote
        volume,            // the volume is off the grid or beyond the limits (detail)
        stops,             // a stop nearer the price than the broker allows (detail)
    };
    Verdict verdict = Verdict::unknown;
    Cause cause = Cause::unreachable;
    std::string detail;           // the figures, in Italian, for volume and stops
    std::optional<double> point;  // the symbol's point, whenever it was read
    std::string symbol;           // the name the terminal uses for it
    // The symbol's grids and limits, whenever its data was read: a leg resized to keep a pair in
    // proportion lands on its volume grid.
    std::optional<SymbolRules> rules;
};

// What the terminal said about one request, as far as it said it: every field is left empty
// where the answer did not carry it (no answer, a refusal before a price was read), never zero.
struct FillDetail {
    std::optional<int> retcode;               // of the last request sent
    int sends = 0;                            // requests sent (one per filling mode tried)
    std::optional<double> price_asked;        // the request's price: ask for a buy, bid for a sell
    std::optional<double> price_filled;       // the result's price, on a request (partly) done
    std::optional<double> volume_filled;      // the result's volume, on a request (partly) done
    std::optional<std::int64_t> server_time;  // the tick's time, trade server clock (s)
    std::optional<double> point;              // the symbol's point
    std::optional<double> point_value;        // account money per point on one lot
    std::optional<std::uint64_t> order_ticket;  // the order the last answer named
};

struct OrderResult {
    bool ok = false;
    std::string message;
    // The answer left it open whether (or how much of) the order executed: no answer, a partial
    // fill or an order placed but not filled. The account has to be read before anything is sent
    // again for the same leg.
    bool unknown = false;
    FillDetail fill{};
};

// One position a close sent a request for.
struct CloseFill {
    std::string symbol;
    int type = 0;         // the closing request's ORDER_TYPE_BUY / ORDER_TYPE_SELL
    double volume = 0.0;  // the volume asked: the position's, or part of it
    bool done = false;    // the request was seen done
    FillDetail fill{};
    std::uint64_t position = 0;  // the position's ticket (0: not given)
};

// A close of an account's positions: how many were seen closed, and each request's details where
// the backend gives them (an empty list says nothing about the account).
struct CloseReport {
    int closed = 0;
    std::vector<CloseFill> fills;
    // The account was read and held nothing to close (no request was sent); false also when it
    // could not be read.
    bool found_flat = false;
};

// What marks the positions of one leg, so the leg can be recognised in the account after an
// answer that was lost. The magic number is the program's; the comment names the order and leg.
struct OrderTag {
    std::int64_t magic = 0;
    std::string comment;
};

// The magic number of every order the cards send.
inline constexpr std::int64_t KORVEL_MAGIC = 57830417;

// The longest order comment a trade server keeps (it cuts longer ones).
inline constexpr std::size_t ORDER_COMMENT_MAX = 31;

// The end of `text`, at most `max_bytes` long, starting on a character boundary: a UTF-8
// character is never cut in half (half a character is not text and cannot be sent).
inline std::string utf8_tail(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t start = text.size() - max_bytes;
    // Continuation bytes are 10xxxxxx: move forward to the next character's first byte.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

// The start of `text`, at most `max_bytes` long, ending on a character boundary.
inline std::string utf8_head(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Whether a position or deal with this magic number and comment carries the mark `tag`. The
// magic number must be the tag's; the comment must be the tag's, or what is left of it after a
// broker cut or rewrote its end (the two agree on their first 8 bytes or more, one being the
// start of the other).
inline bool carries_mark(std::int64_t magic, const std::string& comment, const OrderTag& tag) {
    if (magic != tag.magic) return false;
    if (comment == tag.comment) return true;
    const std::size_t common = std::min(comment.size(), tag.comment.size());
    constexpr std::size_t MIN_KEPT = 8;
    if (common < MIN_KEPT) return false;
    return comment.compare(0, common, tag.comment, 0, common) == 0;
}

// What one marked leg left in its account: the positions and the orders that carry its mark.
struct LegTrace {
    double open_volume = 0.0;     // positions carrying the mark
    int pending = 0;              // orders carrying the mark still on the book
    double pending_volume = 0.0;  // their volume not yet filled
    int finished = 0;             // orders carrying the mark that ended (filled, cancelled, ...)
};

// One open position as the gateway reads it back.
struct OpenPosition {
    std::uint64_t ticket = 0;
    std::string symbol;
    int type = 0;  // POSITION_TYPE_BUY / POSITION_TYPE_SELL
    double volume = 0.0;
    std::int64_t magic = 0;
    std::string comment;
};

// One account's live state.
struct AccountSnapshot {
    double balance = 0.0;  // 2 decimals
    double equity = 0.0;   // 2 decimals
    double pnl = 0.0;      // equity - balance, 2 decimals
    int positions = 0;
    double total_volume = 0.0;  // lots, 2 decimals
    std::string account;        // login as text
    std::string broker;         // company
    std::string server;
    std::string currency;  // the deposit currency ("USD", "EUR"); empty when not given
    // The open positions that carry the program's magic number, read in the same call: the
    // card recognises its own legs in them without asking the terminal again.
    std::vector<OpenPosition> marked;
    // Why no order could be sent to this account now (algorithmic trading off, not connected,
    // an investor login, a netting account); nothing: it can trade as far as it says.
    std::optional<OrderCheck::Cause> cannot_trade;
};

// One deal of an account's history, on the UTC clock.
struct HistoryDeal {
    std::int64_t time = 0;  // UTC seconds
    double profit = 0.0;    // profit + swap + commission + fee: what it did to the balance
    bool opens = false;     // a trade's entry (a position opened)
    bool operator==(const HistoryDeal&) const = default;
};

// Every deal of an account since it was opened, with the trade server's clock, which firms that
// reset their day at the server's midnight count by.
struct DealHistory {
    std::vector<HistoryDeal> deals;
    int server_offset_minutes = 0;  // the server's clock ahead of UTC
    bool operator==(const DealHistory&) const = default;
};

// Contract data of one symbol on one terminal.
struct SymbolSpec {
    double point_value = 1.0;  // account currency per point per 1.0 lot
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
    double point = 0.0;  // 0: not read
    std::string name;    // the terminal's name for the symbol
};

}  // namespace korvel::mt5
