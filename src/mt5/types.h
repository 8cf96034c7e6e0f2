#pragma once

// Plain answers of the terminal gateway.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::mt5 {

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
};

struct LotResult {
    double lot = 0.01;
    std::string debug;
    // Money one point is worth on one lot of the symbol, when the lot was computed from the
    // symbol's figures; nullopt when it fell back to the minimum without them.
    std::optional<double> point_value;
};

struct OrderResult {
    bool ok = false;
    std::string message;
    // The answer left it open whether (or how much of) the order executed: no answer, a partial
    // fill or an order placed but not filled. The account has to be read before anything is sent
    // again for the same leg.
    bool unknown = false;
};

// What marks the positions of one leg, so the leg can be recognised in the account after an
// answer that was lost. The magic number is the program's; the comment names the order and leg.
struct OrderTag {
    std::int64_t magic = 0;
    std::string comment;
};

// The magic number of every order the cards send.
inline constexpr std::int64_t KORVEL_MAGIC = 57830417;

// Whether a position or an order with this magic number and comment belongs to `tag`'s leg.
inline bool carries_mark(const OrderTag& tag, std::int64_t magic, const std::string& comment) {
    return magic == tag.magic && comment == tag.comment;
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
    // The open positions that carry the program's magic number, read in the same call: the
    // card recognises its own legs in them without asking the terminal again.
    std::vector<OpenPosition> marked;
};

// Contract data of one symbol on one terminal.
struct SymbolSpec {
    double point_value = 1.0;  // account currency per point per 1.0 lot
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
};

}  // namespace korvel::mt5
