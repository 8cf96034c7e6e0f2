#pragma once

// The fault campaign: hedged orders (confirmed and remote, with PANICs, guard closes and card
// rebuilds mixed in) placed by a card engine through the real gateway on the simulated broker,
// with outcome faults, lost reads and late fills drawn from a seed, on a fake clock.
//
// Three paths to the simulated broker, each a configuration the program runs in:
// - pool: each account on a terminal connection of its own (the simulator's pool), so the card's
//   light watch runs between the cycles;
// - gate: one gate for every terminal, where the light watch stays off;
// - bridge: a worker process per terminal with the stand-in MetaTrader5 package over the same
//   simulator (the light watch on). Every fault the simulator injects reaches the card through
//   the worker's protocol and the package; worker processes that die in the middle of a call
//   are added there.
//
// What it checks, against the simulator's own books (a history of every change, recorded
// under one campaign-wide lock around each terminal call):
// - every card message that claims an outcome ("eseguito"/"FUOCO", "annullata", "fallita",
//   "chiuse", the partner-leg and watchdog closes, the EMERGENZA texts, "Esito da verificare",
//   "Ordine annullato") was true of the accounts at some moment between the poster's last call
//   to that account and the moment it was shown; so a PANIC that closes legs right after an
//   "eseguito" is no violation, and a message no read-back supports is one;
// - each marked leg against the order it belongs to (the side and lots the campaign asked for):
//   its direction at once, its volume (never sent beyond what is missing, never held above the
//   order's lots at two checks in a row);
// - every pair left open in its order's proportion (a leg that filled short topped up, or the
//   other leg brought to the same share, within the volume grids' rounding), and each "eseguito
//   X/Y" the card shows for a short leg true of the books;
// - no leg lone for longer than the watchdog's time, and the lone-leg times as a distribution;
// - the order guard free once an order ended, and every account flat once closed out.
//
// In the concurrent run the monitoring cycles run on a thread of their own, the card's workers
// on real threads, and PANIC, remote commands, lost reads and card rebuilds on further threads
// during the orders, as in the application.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mt5/trading_api.h"

namespace korvel::test {

enum class CampaignPath { pool, gate, bridge };

const char* campaign_path_name(CampaignPath path);  // "pool", "gate", "bridge"
// Whether this build can run the path (the bridge needs python3 and POSIX sockets).
bool campaign_path_available(CampaignPath path);

struct CampaignOptions {
    std::uint64_t seed = 1;
    CampaignPath path = CampaignPath::pool;
    int orders = 1000;
    // PANIC, remote commands, lost reads and rebuilds on their own threads during the orders.
    bool concurrent = false;
    bool trace = false;  // every card message to stderr
    // The demo market's broker profiles (an ECN prop broker, an instant-execution hedge broker
    // quoting gold at 3 digits) instead of the plain simulated brokers.
    bool profiles = false;
    // Wraps what the card trades through: a faulty double plants an executor's fault there.
    std::function<std::shared_ptr<mt5::TradingApi>(std::shared_ptr<mt5::TradingApi>)> wrap_api;
};

struct CampaignResult {
    int orders = 0;            // orders started by the campaign
    int confirmed = 0;         // of which through the confirmation dialog
    int remote = 0;            // of which as remote commands
    int pairs_placed = 0;      // "eseguito" shown
    int panics = 0;            // PANIC presses (during an order or while legs were open)
    int stop_hits = 0;         // market moves through a leg's stop or target
    int guard_closes = 0;      // partner-leg, watchdog and late-fill closes the card started
    int rebuilds = 0;          // cards rebuilt (the new card prepared with the old one's fields)
    int extra_commands = 0;    // remote commands and resets sent while an order ran
    int read_faults = 0;       // spells in which one account's reads went unanswered
    int late_fill_orders = 0;  // orders placed while late fills came after 75 s
    int new_days = 0;          // trading days begun after a day's loss neared the daily stop
    int worker_crashes = 0;    // worker processes made to die at their next call (bridge)
    int watches = 0;           // light watches run between cycles
    int watch_closes = 0;      // partner-leg closes the light watch started
    std::uint64_t faults = 0;  // outcome faults the simulator injected (and worker crashes)
    std::vector<std::pair<std::string, std::uint64_t>> faults_by_kind;
    int cycles = 0;
    int claims_checked = 0;  // card messages checked against the books
    // Lone-leg spells, in cycles in which both accounts answered and no order ran: how many
    // lasted each number of cycles, and their 50th and 90th percentile and longest.
    std::map<int, int> lone_leg_spells;
    int lone_leg_p50 = 0;
    int lone_leg_p90 = 0;
    int longest_lone_leg = 0;
    // The same spells on the fake clock, in milliseconds, from the first version of the books
    // with a lone leg to the first without (the time an order ran is not counted); those that
    // began and ended at one instant (a close of both accounts, one after the other) apart.
    int lone_leg_ms_instant = 0;
    int lone_leg_ms_spells = 0;
    std::int64_t lone_leg_ms_p50 = 0;
    std::int64_t lone_leg_ms_p90 = 0;
    std::int64_t lone_leg_ms_max = 0;
    double seconds = 0.0;  // wall time of the run
    int violations = 0;
    std::map<std::string, int> violations_by_rule;
    std::vector<std::string> violation_notes;  // the first few, for the report
};

CampaignResult run_fault_campaign(const CampaignOptions& options);

// The watchdog closes a lone leg after five unbalanced cycles; its close and one retry of a
// refused close take two more.
inline constexpr int LONE_LEG_CYCLE_LIMIT = 8;

// The rules a violation is filed under.
namespace rule {
inline constexpr const char* CLAIM = "claim";          // a message the books do not bear out
inline constexpr const char* SEND = "send";            // a leg sent beyond what was missing
inline constexpr const char* DIRECTION = "direction";  // a leg opened the wrong way
inline constexpr const char* VOLUME = "volume";        // a leg held above its order's lots
inline constexpr const char* UNMARKED = "unmarked";    // a position of no order
inline constexpr const char* LONE_LEG = "lone_leg";    // a lone leg past the watchdog's time
inline constexpr const char* GUARD = "guard";          // the order guard held after the order
inline constexpr const char* LEFT_OPEN = "left_open";  // an account not flat once closed out
inline constexpr const char* HUNG = "hung";            // a thread that did not end in time
// A partner-leg close announced twice for one leg that went.
inline constexpr const char* DOUBLE_CLOSE = "double_close";
// A pair left open whose legs are not in the proportion of its order's lots.
inline constexpr const char* PROPORTION = "proportion";
}  // namespace rule

}  // namespace korvel::test
