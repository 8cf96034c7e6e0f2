#pragma once

// The simulated broker: a Terminal that answers from an in-memory market instead of a running
// MetaTrader 5, so the whole program runs (and is tested) on machines without one.
//
// Like the real package it is attached to one terminal at a time: initialize(path) picks the
// simulated terminal keyed by that exact string and every query answers for it until shutdown or
// the next initialize. Prices are a seeded random walk that takes one step per elapsed second of
// the injected clock, so a fake clock makes every price, fill and deal reproducible, while the
// real clock makes them move live. Positions whose stop loss or take profit is crossed are
// closed as the walk advances. Faults (closed terminal, stale market, refused orders or filling
// modes, latency) are switched per terminal by configuration or at run time.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mt5/sim/fault_plan.h"
#include "mt5/sim/sim_config.h"
#include "mt5/terminal.h"

namespace korvel::mt5::sim {

// Package codes the simulator answers with besides those in mt5/terminal.h.
inline constexpr int TRADE_RETCODE_POSITION_CLOSED = 10036;
inline constexpr int TRADE_RETCODE_TRADE_DISABLED = 10017;
inline constexpr int TRADE_RETCODE_SERVER_DISABLES_AT = 10026;
inline constexpr int RES_E_FAIL = -1;
inline constexpr int RES_E_INVALID_PARAMS = -2;
inline constexpr int RES_E_NOT_FOUND = -4;
inline constexpr int RES_E_INTERNAL_FAIL_RECEIVE = -10002;
inline constexpr int RES_E_INTERNAL_FAIL_INIT = -10003;
inline constexpr int RES_E_INTERNAL_FAIL_CONNECT = -10004;
inline constexpr int RES_E_INTERNAL_FAIL_TIMEOUT = -10005;

class SimBroker final : public Terminal {
  public:
    // Throws SimConfigError when the configuration does not validate. The clock must outlive
    // the broker; the market starts at the clock's "now".
    SimBroker(SimConfig config, Clock& clock);

    // --- Terminal ---------------------------------------------------------------------------
    bool initialize(const std::string& path) override;
    void shutdown() override;
    std::optional<TerminalInfo> terminal_info() override;
    std::optional<AccountInfo> account_info() override;
    std::optional<std::vector<Position>> positions_get() override;
    bool symbol_select(const std::string& name, bool enable) override;
    std::optional<std::vector<SymbolInfo>> symbols_get(bool selected_only) override;
    std::optional<SymbolInfo> symbol_info(const std::string& name) override;
    std::optional<Tick> symbol_info_tick(const std::string& name) override;
    std::optional<double> order_calc_profit(int order_type, const std::string& symbol,
                                            double volume, double price_open,
                                            double price_close) override;
    std::optional<TradeResult> order_send(const TradeRequest& request) override;
    // Like the package, an empty period answers null with last_error code 1 (no error).
    std::optional<std::vector<Deal>> history_deals_get(std::int64_t from, std::int64_t to) override;
    // Orders not yet executed: those placed by an outcome fault (placed_later, placed_never), a
    // request whose answer is late (late_answer), the unfilled rest of a partial fill.
    std::optional<std::vector<Order>> orders_get() override;
    // Orders that ended (filled, cancelled, rejected) set up in the period; like deals, an
    // empty period answers null with last_error code 1.
    std::optional<std::vector<Order>> history_orders_get(std::int64_t from,
                                                         std::int64_t to) override;
    LastError last_error() override;

    // --- Control, for tests and the demo ----------------------------------------------------
    // Every path or symbol below must exist; otherwise std::invalid_argument.
    // A closed terminal refuses initialize and drops the attachment if it was attached.
    void close_terminal(const std::string& path);
    // The terminal program is shut down: calls fail until initialize starts it again.
    void stop_terminal(const std::string& path);
    void open_terminal(const std::string& path);
    Faults faults(const std::string& path) const;
    void set_faults(const std::string& path, const Faults& faults);
    // Freezes the terminal's ticks at their current values and time (a stale feed, as when the
    // market is closed); reopening checks stops against the prices that moved meanwhile.
    void set_market_closed(const std::string& path, bool closed);
    void set_latency(const std::string& path, std::chrono::milliseconds latency);
    void reject_orders(const std::string& path, const OrderRejection& rejection);
    void accept_orders(const std::string& path);
    void set_filling_modes(const std::string& path, std::vector<int> modes);
    // The next `requotes.count` requests of the terminal answer TRADE_RETCODE_REQUOTE.
    void set_requotes(const std::string& path, const Requotes& requotes);
    // Moves the market so this terminal's bid for `symbol` reads `bid`; every terminal quoting
    // the same instrument moves with it, and stops crossed by the move are filled.
    void set_bid(const std::string& path, const std::string& symbol, double bid);
    void set_spread(const std::string& path, const std::string& symbol, int points);
    // The terminal now shows account `login`, as when its user logs it into another account
    // (its book is left as it is: only who it claims to be changes).
    void set_login(const std::string& path, std::int64_t login);
    // Runs `steps` extra random-walk steps now, without waiting for the clock (fast market).
    void advance_market(int steps);
    // Brings the market up to the clock's "now" (stops included) without any terminal call.
    void poll();
    // A balance deal, as a deposit (positive) or a withdrawal (negative).
    void deposit(const std::string& path, double amount);
    // Outcome faults of the terminal's orders (fault_plan.h, sim_outcomes.cpp). Draws come from
    // the configuration's seed; late fills and silences run on the clock.
    void set_outcome_faults(const std::string& path, const OutcomeFaults& faults);
    FaultPlan::Counts outcome_faults_injected() const;
    // Orders that will still execute later (late answers, orders placed but not yet filled).
    std::size_t late_orders_pending() const;

    // --- Read-only views, without attaching, latency or last_error changes -------------------
    AccountInfo account(const std::string& path);
    std::vector<Position> positions(const std::string& path);
    std::vector<Deal> deals(const std::string& path);
    std::vector<Order> orders(const std::string& path);
    std::vector<Order> history_orders(const std::string& path);
    Tick quote(const std::string& path, const std::string& symbol);
    std::int64_t server_time(const std::string& path);
    std::vector<std::string> terminal_paths() const;
    // The attached terminal's path, empty when none.
    std::string attached_path() const;
    std::uint64_t seed() const { return seed_; }

  private:
    struct InstrumentState {
        Instrument params;
        std::uint64_t key = 0;          // stable hash of the name, mixed into the walk
        std::int64_t bid_points = 0;    // market bid in the instrument's points
        std::int64_t floor_points = 1;  // the walk reflects here so prices stay positive
    };
    struct TerminalState {
        TerminalConfig config;
        std::vector<std::size_t> instrument_of;  // per symbol
        std::map<std::string, std::size_t> symbol_index;
        std::vector<Tick> frozen;  // per symbol, while the market is closed
        double balance = 0.0;
        std::vector<Position> positions;  // profit filled in when read
        std::vector<Deal> deals;
        std::vector<Order> orders;          // pending
        std::vector<Order> history_orders;  // ended, in the order they ended
        std::uint64_t next_ticket = 0;
        std::int64_t rollover_day = 0;  // last server-clock day swap was charged for
    };

    TerminalState& terminal_for(const std::string& path);
    const TerminalState& terminal_for(const std::string& path) const;
    std::size_t symbol_for(const TerminalState& t, const std::string& symbol) const;
    // The attached, running terminal, or null with last_error set.
    TerminalState* attached_locked();
    // The attached terminal (into `t`) and its index of `name`; nothing, with last_error set,
    // when no terminal is attached or it does not list the symbol.
    std::optional<std::size_t> attached_symbol_locked(TerminalState*& t, const std::string& name);
    // Sleeps the latency of `path`'s terminal (or the attached one) outside the lock.
    void delay(const std::string* path);

    void advance_locked();
    void step_locked(std::int64_t step, std::int64_t unix_time);
    void check_stops_locked(TerminalState& t, std::int64_t server_time);
    void set_closed_locked(TerminalState& t, bool closed);
    void set_market_closed_locked(TerminalState& t, bool closed);
    void charge_swap_locked(TerminalState& t, std::int64_t server_time);
    Tick quote_locked(const TerminalState& t, std::size_t symbol) const;
    SymbolInfo symbol_info_locked(const TerminalState& t, std::size_t symbol) const;
    int execution_locked(const TerminalState& t) const;
    Position valued_locked(const TerminalState& t, const Position& p) const;
    double equity_locked(const TerminalState& t) const;
    std::int64_t server_now_locked(const TerminalState& t) const;
    std::int64_t unix_now_locked() const;
    void add_deal_locked(TerminalState& t, Deal deal);
    // Closes `volume` of position `index` at `price`; answers the closing deal's ticket.
    // `request` and `order`: the closing request and its order, when a request closes it (a stop
    // reached closes it with neither).
    std::uint64_t close_locked(TerminalState& t, std::size_t index, double volume, double price,
                               std::int64_t server_time, const TradeRequest* request = nullptr,
                               std::uint64_t order = 0);
    // Executes a market request now. `order` is the ticket of the order being executed (a late
    // one); 0 takes a new ticket. The position opened carries the order's ticket.
    TradeResult send_locked(TerminalState& t, const TradeRequest& request, std::uint64_t order = 0);
    // send_locked for a new request, with the order it leaves in the history when it executes.
    TradeResult execute_locked(TerminalState& t, const TradeRequest& request);
    // TRADE_ACTION_REMOVE: cancels a pending order.
    TradeResult remove_locked(TerminalState& t, const TradeRequest& request);
    // A new pending order for `request` (volume_current = `unfilled`); answers its ticket.
    std::uint64_t place_locked(TerminalState& t, const TradeRequest& request, int state,
                               double unfilled, std::uint64_t ticket = 0);
    // Moves pending order `index` to the history in `state`.
    void end_order_locked(TerminalState& t, std::size_t index, int state,
                          std::uint64_t position_id = 0);
    // The order record of an executed request.
    Order order_record_locked(const TerminalState& t, const TradeRequest& request,
                              std::uint64_t ticket, int state) const;
    std::int64_t server_now_msc_locked(const TerminalState& t) const;
    // Outcome faults (sim_outcomes.cpp): the answer to give instead of the normal one (an
    // empty inner value is a null answer), or nothing when no fault was drawn.
    std::optional<std::optional<TradeResult>> outcome_fault_locked(std::size_t terminal,
                                                                   const TradeRequest& request);
    // Runs late executions and reopens silent terminals whose time has come.
    void run_due_outcomes_locked();
    void fail(int code, std::string text);
    void ok();

    mutable std::mutex mutex_;
    Clock& clock_;
    std::uint64_t seed_ = 0;
    SysTime start_;
    std::int64_t steps_done_ = 0;
    std::int64_t extra_steps_ = 0;  // steps run by advance_market on top of the clock's
    std::vector<InstrumentState> instruments_;
    std::vector<TerminalState> terminals_;
    std::optional<std::size_t> attached_;
    LastError last_error_;
    struct LateOrder {
        std::size_t terminal = 0;
        TradeRequest request;
        SysTime due;
        std::uint64_t order = 0;  // its pending order's ticket
    };
    FaultPlan plan_;
    std::vector<LateOrder> late_orders_;
    std::map<std::size_t, SysTime> reopen_at_;  // terminals silenced by an outcome fault
};

}  // namespace korvel::mt5::sim
