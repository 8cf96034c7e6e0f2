#pragma once

// What the UI poll does with what the heartbeat received, as plain functions: which cards a
// trader index selects, how a parameter push changes a trader record, the trader snapshot the
// next heartbeat sends, and the message badge.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_file.h"
#include "mt5/types.h"

namespace korvel::server {

// ----- targeting -----

// A trader index read as a whole number: a JSON integer, a decimal cut toward zero, or a text of
// digits (sign and surrounding blanks allowed). nullopt for anything else (letters, true/false,
// lists, objects, numbers beyond the integer range).
std::optional<long long> index_number(const Json& index);

// The positions (in card order) that `index` selects among `count` cards: null (or absent) and -1
// select all; a whole number from 0 to count - 1 that one card. Anything else selects none: an
// index past the last card, another negative one or a garbled one must not fire an order on
// every card.
std::vector<std::size_t> select_targets(const Json& index, std::size_t count);

// Why `index` selected no card, for the log and the status line ("nessuna scheda con indice 9
// (schede da 0 a 3)").
std::string no_target_reason(const Json& index, std::size_t count);

// ----- parameter push -----

// Value conversions of a push; nullopt when the value cannot be converted.
std::optional<double> to_decimal(const Json& v);    // a number, or a text that reads as one
std::optional<long long> to_whole(const Json& v);   // a number cut toward zero, or digits
std::optional<std::string> to_text(const Json& v);  // a text unchanged, a number as its text

struct PushOutcome {
    bool lotto_reset = false;          // the card's lots must be recomputed
    std::optional<bool> auto_ratio;    // the card's auto-ratio switch follows this value
    std::optional<std::string> error;  // the card's update ended here; fields already written stay
};

// Writes a push into one record's fields in the fixed order (fields from "prop_firm" to
// "target_pct", then the lot reset, "auto_ratio", the ratios). A value that cannot be converted
// ends the update at that member with an error.
PushOutcome apply_param_push(Json& fields, const Json& params);

// The card's message for what a push changed (store::field_changes), each field by the panel's
// label: "⚙ Parametri dal server: Distanza punti 300 → 350, …".
std::string push_message(const std::vector<std::string>& changes);

// ----- trader snapshot -----

// The card's figures the snapshot reads; none before the first refresh.
struct CardFigures {
    std::optional<mt5::AccountSnapshot> prop;
    std::optional<mt5::AccountSnapshot> hedge;
    double hedge_pnl_cum = 0.0;
    std::optional<double> hedge_pnl_day_cache;
    double hedge_lots_cum = 0.0;
    std::optional<double> balance_start_day;
    std::optional<double> pnl_day_cache;
    std::vector<mt5::ClosedTrade> trades_log;
    std::optional<double> lotto_prop;
    std::optional<double> lotto_hedge;
    std::string last_status;
    std::string last_status_color;  // "green", "red", "gold", "gray", "white" or ""
    std::string last_status_ts;     // "%H:%M:%S" or ""
};

// One card's snapshot for the heartbeat, members in their fixed order with their fallbacks.
Json trader_snapshot(const Json& record, const CardFigures& figures);

Json closed_trade_json(const mt5::ClosedTrade& t);

// ----- message badge -----

struct BadgeView {
    std::string text;
    std::string text_colour;
    std::string button_colour;
    std::string border_colour;  // empty: no border
    int border_width = 0;
    bool operator==(const BadgeView&) const = default;
};

BadgeView badge_for(int unread);

// The two looks the blinking badge alternates between.
enum class BlinkPhase { bright, dim };

// The badge's blink cycle: at most one runs; it ends at the first tick that finds nothing unread.
class BlinkCycle {
  public:
    // The poll: true when a cycle must be started now (something unread and none running).
    bool start(int unread);
    // One tick: the badge's look to show, then the next tick follows in 500 ms; nullopt ends
    // the cycle and nothing follows.
    std::optional<BlinkPhase> tick(int unread);
    bool running() const { return running_; }

  private:
    bool running_ = false;
    bool state_ = false;
};

inline constexpr int BLINK_MS = 500;

}  // namespace korvel::server
