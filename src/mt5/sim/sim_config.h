#pragma once

// What the simulated broker simulates: the market's instruments, and the terminals that quote
// them, each with its account, symbols, clock offset, filling modes and faults. Read from a JSON
// file (format in docs/simulator.md) or built in code (demo_config). Everything here is plain
// data; SimBroker brings it to life.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_file.h"
#include "mt5/sim/fault_plan.h"

namespace korvel::mt5::sim {

// A configuration that cannot be used. The message names the offending field
// ("terminals[1].account.balance: expected a number, got string").
class SimConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One tradable underlying. Every terminal quoting it sees the same random walk, so the two legs
// of a hedged pair move together even when their brokers name the symbol differently.
struct Instrument {
    std::string name;    // "XAUUSD"
    double price = 0.0;  // bid when the simulation starts
    double point = 0.01;
    int digits = 2;
    double contract_size = 100.0;  // units of the base per lot
    std::string currency_profit = "USD";
    int spread = 20;  // points
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
    int volatility_points = 10;  // largest move of one random-walk step
};

// One symbol as one terminal lists it: every value resolved, nothing left to defaults.
struct SimSymbol {
    std::string name;        // as the terminal lists it: "XAUUSD", "GOLD", "GOLD#", "XAUUSD.r"
    std::string instrument;  // the Instrument it quotes
    int digits = 2;
    double point = 0.01;
    double contract_size = 100.0;
    double tick_size = 0.01;
    double tick_value = 1.0;  // account currency per tick per lot
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
    int spread = 20;              // points
    int price_offset_points = 0;  // this broker's quote minus the market's, in points
    double swap_long = 0.0;       // account currency per lot per rollover (negative: a charge)
    double swap_short = 0.0;
    bool selected = true;  // shown in Market Watch
    int stops_level = 0;   // points: least distance of a new stop from the price
    int freeze_level = 0;  // points: a position this near its stop cannot be closed by a request
};

struct SimAccount {
    std::int64_t login = 0;
    std::string company;
    std::string server;
    double balance = 0.0;  // the first deposit
    std::string currency = "USD";
    bool trade_allowed = true;  // false: an investor (read-only) login
    bool trade_expert = true;   // false: the server refuses trading by programs
    bool netting = false;       // one position per symbol (retail netting) instead of hedging
};

// Orders refused with a fixed answer; count < 0: until cleared.
struct OrderRejection {
    int retcode = 10006;  // TRADE_RETCODE_REJECT
    std::string comment = "Request rejected";
    int count = -1;
};

// Requests answered TRADE_RETCODE_REQUOTE, the market moving `move_points` (of the symbol)
// with each; count < 0: until cleared.
struct Requotes {
    int count = 1;
    int move_points = 0;
};

struct Faults {
    bool closed = false;  // terminal not running: initialize false, terminal_info null
    // The terminal program is not running but can be started: initialize starts it and attaches,
    // as the package does with the path it is given.
    bool stopped = false;
    bool market_closed = false;            // ticks frozen (stale), orders answer MARKET_CLOSED
    std::chrono::milliseconds latency{0};  // added to every call, through the clock
    std::optional<OrderRejection> reject_orders;
    bool no_answer = false;  // order_send answers null, as when the request is lost
    // positions_get answers null (the read is lost); everything else answers
    bool positions_unanswered = false;
    // A terminal that takes orders but answers no read: account_info, positions_get and
    // history_deals_get answer null
    bool reads_unanswered = false;
    OutcomeFaults outcomes;  // drawn per order: lost answers, partial fills... (fault_plan.h)
    std::optional<Requotes> requotes;
};

// What a broker keeps of the comment a request carries: the comment, nothing, or a text of its
// own.
enum class CommentPolicy { keep, wipe, rewrite };

// The calendar the trade server's clock follows into summer time (an hour ahead): none, the
// European Union's (last Sunday of March to last Sunday of October, 1:00 UTC) or New York's
// (second Sunday of March to first Sunday of November, 2:00 local time).
enum class SummerTime { none, eu, us };

// How a broker answers an order that filled only in part because the book was thin: 10010
// (TRADE_RETCODE_DONE_PARTIAL), or 10009 (done) with the smaller volume, as some brokers do.
enum class PartialAnswer { done_partial, done_short };

// The brokers the simulator knows by name (docs/simulator.md): each sets the terms a real
// broker of that kind has, on top of which a configuration may still set any field.
enum class BrokerProfile {
    none,
    ecn,       // market execution, IOC only, commission per lot, thin book, stops level
    instant,   // instant execution, FOK only, requotes, gold at 3 digits on a 0.005 grid
    netting,   // one position per symbol
    algo_off,  // the terminal's Algo Trading button is off
};
std::optional<BrokerProfile> broker_profile_named(const std::string& name);
const char* broker_profile_name(BrokerProfile profile);

struct TerminalConfig {
    std::string path;  // the exact string initialize() is called with
    std::string name;  // terminal_info().name
    SimAccount account;
    std::int64_t server_offset_seconds = 7200;  // trade server clock minus UTC
    double commission_per_lot = 0.0;            // account currency per lot per side, a cost
    std::vector<int> filling_modes;             // accepted ORDER_FILLING_* values
    std::vector<SimSymbol> symbols;             // in the terminal's listing order
    // The terminal's "Algo Trading" button: off, every order answers 10027 and terminal_info
    // says trade_allowed false.
    bool algo_trading = true;
    // The terminal's option that forbids trading through the Python API: order_send answers
    // null with the package's -8, and terminal_info says tradeapi_disabled.
    bool tradeapi_disabled = false;
    // SYMBOL_TRADE_EXECUTION_* of its symbols; -1: instant when RETURN is accepted, otherwise
    // market. Instant and request execution requote a price beyond the request's deviation.
    int execution = -1;
    // The SYMBOL_FILLING_* flags its symbols show; nothing: those of the accepted modes.
    std::optional<int> filling_flags;
    CommentPolicy comments = CommentPolicy::keep;
    // With summer time the clock runs server_offset_seconds ahead of UTC in winter and an hour
    // more in summer.
    SummerTime summer_time = SummerTime::none;
    // The most one request fills at once, in lots (0: no limit). A larger IOC request fills this
    // much (on the volume step) and the rest is cancelled; a larger FOK or RETURN request is
    // refused (10006) as the book cannot fill it whole.
    double liquidity_lots = 0.0;
    PartialAnswer partial_answer = PartialAnswer::done_partial;
    // Odds that a request on instant or request execution is requoted (the price moves a few
    // points first), drawn from the terminal's seeded sequence.
    double requote_odds = 0.0;
    BrokerProfile profile = BrokerProfile::none;
    Faults faults;
};

// The clock offset of a terminal's trade server at a UTC moment.
std::int64_t server_offset_at(const TerminalConfig& terminal, std::int64_t unix_time);

// Gives `terminal` the terms of `profile`: execution, filling modes, commission, liquidity,
// requotes, clock and account kind, and its symbols' (gold at 3 digits on the instant broker,
// stops levels). Fields set afterwards override it.
void apply_profile(TerminalConfig& terminal, BrokerProfile profile);
// The two halves of it: the terminal's terms (its symbols left as they are), and the symbols'.
void apply_profile_terms(TerminalConfig& terminal, BrokerProfile profile);
void apply_profile_symbols(std::vector<SimSymbol>& symbols, BrokerProfile profile);

struct SimConfig {
    std::uint64_t seed = 1;
    std::vector<Instrument> instruments;
    std::vector<TerminalConfig> terminals;
};

// XAUUSD, EURUSD, GBPUSD, USDJPY with typical retail contract data.
std::vector<Instrument> default_instruments();

// USD value of one unit of each known currency; used to derive tick values for accounts not
// held in the instrument's profit currency.
std::map<std::string, double> default_usd_rates();

// A symbol named `name` quoting `instrument`, with the tick value in `account_currency`.
// Throws SimConfigError when no rate converts the profit currency to the account currency.
SimSymbol make_symbol(const Instrument& instrument, const std::string& name,
                      const std::string& account_currency,
                      const std::map<std::string, double>& usd_rates = default_usd_rates());

// Throws SimConfigError on duplicate or empty paths, symbols quoting unknown instruments,
// impossible volumes and the like.
void validate(const SimConfig& config);

// Reads the configuration from JSON. Throws SimConfigError naming the field on any wrong type,
// unknown key or impossible value.
SimConfig parse_sim_config(const Json& json);

// Reads the file. Throws SimConfigError (file name and field in the message) when it is missing,
// unreadable, not JSON or not a valid configuration. Never writes to the file.
SimConfig load_sim_config(const std::filesystem::path& path);

// The file if it exists, otherwise demo_market(n_traders). A file that exists but is bad still
// throws: silently replacing the user's setup with the demo would hide the mistake.
SimConfig load_sim_config_or_demo(const std::filesystem::path& path, int n_traders);

// Two terminals per trader: "prop" (prop-firm account, 100000 USD, gold as "XAUUSD", every filling
// mode) and "hedge" (broker account, 1200 EUR, gold as "XAUUSD.r", RETURN refused, commission).
SimConfig demo_config(int n_traders, std::uint64_t seed = 20240601);
// The market the program's demo runs: demo_config with the prop terminals on the ECN profile
// and the hedge terminals on the instant-execution one, so an operator sees both kinds.
SimConfig demo_market(int n_traders, std::uint64_t seed = 20240601);
std::string demo_prop_path(int trader);   // "C:\\SimBroker\\Prop1\\terminal64.exe" for 1
std::string demo_hedge_path(int trader);  // "C:\\SimBroker\\Hedge1\\terminal64.exe" for 1

}  // namespace korvel::mt5::sim
