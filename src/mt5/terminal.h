#pragma once

// The terminal interface: the operations of the MetaTrader 5 client package that Korvel uses,
// with plain structs for the answers. An empty optional stands for the package's null answer;
// any operation may also throw, as the package may raise. Every call is made while the caller
// holds the terminal gate (mt5/gate.h). One process-wide instance is chosen at start-up:
// the simulated broker (mt5/sim) or, on Windows, the real package.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::mt5 {

// Constants with the package's values.
inline constexpr int ORDER_TYPE_BUY = 0;
inline constexpr int ORDER_TYPE_SELL = 1;
inline constexpr int POSITION_TYPE_BUY = 0;
inline constexpr int POSITION_TYPE_SELL = 1;
inline constexpr int TRADE_ACTION_DEAL = 1;
inline constexpr int TRADE_ACTION_REMOVE = 8;  // cancels the pending order `TradeRequest::order`
inline constexpr int ORDER_FILLING_FOK = 0;
inline constexpr int ORDER_FILLING_IOC = 1;
inline constexpr int ORDER_FILLING_RETURN = 2;
inline constexpr int TRADE_RETCODE_PLACED = 10008;
inline constexpr int TRADE_RETCODE_DONE = 10009;
inline constexpr int TRADE_RETCODE_DONE_PARTIAL = 10010;
inline constexpr int TRADE_RETCODE_REJECT = 10006;
inline constexpr int TRADE_RETCODE_INVALID = 10013;
inline constexpr int TRADE_RETCODE_INVALID_VOLUME = 10014;
inline constexpr int TRADE_RETCODE_MARKET_CLOSED = 10018;
inline constexpr int TRADE_RETCODE_INVALID_FILL = 10030;
inline constexpr int DEAL_ENTRY_IN = 0;
inline constexpr int DEAL_ENTRY_OUT = 1;
inline constexpr int DEAL_TYPE_BUY = 0;
inline constexpr int DEAL_TYPE_SELL = 1;
inline constexpr int DEAL_TYPE_BALANCE = 2;
// Order states (TradeOrder.state).
inline constexpr int ORDER_STATE_STARTED = 0;
inline constexpr int ORDER_STATE_PLACED = 1;
inline constexpr int ORDER_STATE_CANCELED = 2;
inline constexpr int ORDER_STATE_PARTIAL = 3;
inline constexpr int ORDER_STATE_FILLED = 4;
inline constexpr int ORDER_STATE_REJECTED = 5;
inline constexpr int ORDER_STATE_EXPIRED = 6;
inline constexpr int ORDER_STATE_REQUEST_ADD = 7;
inline constexpr int ORDER_STATE_REQUEST_MODIFY = 8;
inline constexpr int ORDER_STATE_REQUEST_CANCEL = 9;
// Symbol flags and execution modes (SymbolInfo.filling_mode, .trade_exemode).
inline constexpr int SYMBOL_FILLING_FOK = 1;
inline constexpr int SYMBOL_FILLING_IOC = 2;
inline constexpr int SYMBOL_TRADE_EXECUTION_REQUEST = 0;
inline constexpr int SYMBOL_TRADE_EXECUTION_INSTANT = 1;
inline constexpr int SYMBOL_TRADE_EXECUTION_MARKET = 2;
inline constexpr int SYMBOL_TRADE_EXECUTION_EXCHANGE = 3;
inline constexpr int RES_S_OK = 1;  // last_error code for "no error"
// The package's own code when order_send is refused because algorithmic trading is off.
inline constexpr int RES_E_AUTO_TRADING_DISABLED = -8;
inline constexpr int TRADE_RETCODE_REQUOTE = 10004;
inline constexpr int TRADE_RETCODE_PRICE_CHANGED = 10020;
inline constexpr int TRADE_RETCODE_PRICE_OFF = 10021;  // no quotes to process the request
inline constexpr int TRADE_RETCODE_INVALID_STOPS = 10016;
inline constexpr int TRADE_RETCODE_CLIENT_DISABLES_AT = 10027;  // algo trading off in the terminal
inline constexpr int TRADE_RETCODE_FROZEN = 10029;
// Account margin modes (AccountInfo.margin_mode).
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0;
inline constexpr int ACCOUNT_MARGIN_MODE_EXCHANGE = 1;
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2;

struct TerminalInfo {
    std::string name;
    std::string path;
    bool connected = true;           // to its trade server
    bool trade_allowed = true;       // the terminal's "Algo Trading" button is on
    bool tradeapi_disabled = false;  // the options forbid trading through the Python API
};

struct AccountInfo {
    std::int64_t login = 0;
    double balance = 0.0;
    double equity = 0.0;
    std::string company;
    std::string server;
    std::string currency;
    bool trade_allowed = true;  // the account may trade at all (false: read-only, investor)
    bool trade_expert = true;   // the server allows trading by programs on this account
    int margin_mode = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
};

struct Position {
    std::uint64_t ticket = 0;
    std::string symbol;
    int type = POSITION_TYPE_BUY;
    double volume = 0.0;
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    double price_current = 0.0;
    double profit = 0.0;
    double swap = 0.0;
    std::int64_t time = 0;  // opening time, server clock seconds
    std::int64_t time_msc = 0;
    std::int64_t time_update = 0;
    std::int64_t time_update_msc = 0;
    std::int64_t magic = 0;        // of the request that opened it
    std::uint64_t identifier = 0;  // the opening order's ticket; kept for the position's life
    int reason = 0;                // POSITION_REASON_*
    std::string comment = "";      // of the request that opened it (a broker may rewrite it)
    std::string external_id = "";
};

struct SymbolInfo {
    std::string name;
    double point = 0.0;
    int digits = 0;
    int spread = 0;  // whole points
    double volume_min = 0.0;
    double volume_max = 0.0;
    double volume_step = 0.0;
    double trade_tick_value = 0.0;
    double trade_tick_size = 0.0;
    int filling_mode = 0;        // SYMBOL_FILLING_* flags allowed for market orders
    int trade_exemode = 0;       // SYMBOL_TRADE_EXECUTION_*
    int trade_stops_level = 0;   // points: least distance of a stop from the price
    int trade_freeze_level = 0;  // points: a position this near its stop cannot be changed
};

struct Tick {
    double bid = 0.0;
    double ask = 0.0;
    std::int64_t time = 0;  // seconds on the trade server's clock
};

struct TradeRequest {
    int action = TRADE_ACTION_DEAL;
    std::string symbol;
    double volume = 0.0;
    int type = ORDER_TYPE_BUY;
    double price = 0.0;
    std::optional<double> sl;  // absent on closing requests
    std::optional<double> tp;
    std::int64_t magic = 0;
    std::string comment;
    int deviation = 20;
    int type_filling = ORDER_FILLING_RETURN;
    std::optional<std::uint64_t> position;  // the ticket, on closing requests
    std::optional<std::uint64_t> order;     // the pending order's ticket, on TRADE_ACTION_REMOVE
};

struct TradeResult {
    int retcode = 0;
    std::string comment;
    std::uint64_t order = 0;
    std::uint64_t deal = 0;
    double volume = 0.0;
    double price = 0.0;
    double bid = 0.0;
    double ask = 0.0;
    std::uint64_t request_id = 0;
    int retcode_external = 0;
};

struct Deal {
    std::uint64_t ticket = 0;
    std::uint64_t order = 0;  // the order it executed
    std::int64_t time = 0;    // server clock seconds
    std::int64_t time_msc = 0;
    int entry = DEAL_ENTRY_IN;
    int type = DEAL_TYPE_BUY;
    std::int64_t magic = 0;
    std::uint64_t position_id = 0;
    int reason = 0;  // DEAL_REASON_*
    std::string symbol;
    double volume = 0.0;
    double price = 0.0;
    double profit = 0.0;
    double swap = 0.0;
    double commission = 0.0;
    double fee = 0.0;
    std::string comment;
    std::string external_id;
};

// An order (the package's TradeOrder): a pending one from orders_get, or one that ended (filled,
// cancelled, rejected) from history_orders_get. Times are server clock.
struct Order {
    std::uint64_t ticket = 0;
    std::int64_t time_setup = 0;
    std::int64_t time_setup_msc = 0;
    std::int64_t time_done = 0;  // 0 while pending
    std::int64_t time_done_msc = 0;
    int type = ORDER_TYPE_BUY;
    int type_filling = ORDER_FILLING_RETURN;
    int state = ORDER_STATE_PLACED;
    std::int64_t magic = 0;
    std::uint64_t position_id = 0;  // the position it opened or closes, once known
    double volume_initial = 0.0;
    double volume_current = 0.0;  // not yet filled
    double price_open = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    double price_current = 0.0;
    std::string symbol;
    std::string comment;
    std::string external_id;
};

struct LastError {
    int code = RES_S_OK;
    std::string text = "Success";
};

class Terminal {
  public:
    virtual ~Terminal() = default;

    // Attaches the process to the terminal at `path`; true when attached.
    virtual bool initialize(const std::string& path) = 0;
    virtual void shutdown() = 0;
    virtual std::optional<TerminalInfo> terminal_info() = 0;
    virtual std::optional<AccountInfo> account_info() = 0;
    virtual std::optional<std::vector<Position>> positions_get() = 0;
    virtual bool symbol_select(const std::string& name, bool enable) = 0;
    // Every symbol, or only those selected in Market Watch.
    virtual std::optional<std::vector<SymbolInfo>> symbols_get(bool selected_only) = 0;
    virtual std::optional<SymbolInfo> symbol_info(const std::string& name) = 0;
    virtual std::optional<Tick> symbol_info_tick(const std::string& name) = 0;
    virtual std::optional<double> order_calc_profit(int order_type, const std::string& symbol,
                                                    double volume, double price_open,
                                                    double price_close) = 0;
    virtual std::optional<TradeResult> order_send(const TradeRequest& request) = 0;
    // Deals with from <= time <= to (server clock seconds).
    virtual std::optional<std::vector<Deal>> history_deals_get(std::int64_t from,
                                                               std::int64_t to) = 0;
    // The account's pending orders (placed, partly filled, not yet executed); empty when none.
    virtual std::optional<std::vector<Order>> orders_get() = 0;
    // Orders that ended (filled, cancelled, rejected) set up with from <= time_setup <= to
    // (server clock seconds).
    virtual std::optional<std::vector<Order>> history_orders_get(std::int64_t from,
                                                                 std::int64_t to) = 0;
    virtual LastError last_error() = 0;
};

}  // namespace korvel::mt5
