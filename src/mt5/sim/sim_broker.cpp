#include "mt5/sim/sim_broker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace korvel::mt5::sim {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
// The package's reasons: what made a deal or opened a position.
constexpr int REASON_EXPERT = 3;  // DEAL_REASON_EXPERT, POSITION_REASON_EXPERT: a program
constexpr int DEAL_REASON_SL = 4;
constexpr int DEAL_REASON_TP = 5;
constexpr double VOLUME_EPS = 1e-8;

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// FNV-1a: std::hash may differ between standard libraries, and the walk must not.
std::uint64_t stable_hash(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The move of one instrument at one step: a pure function of seed, instrument and step, so the
// price at any moment does not depend on how often anyone asked for it.
std::int64_t walk_delta(std::uint64_t seed, std::uint64_t key, std::int64_t step, int volatility) {
    if (volatility <= 0) return 0;
    const std::uint64_t span = 2 * static_cast<std::uint64_t>(volatility) + 1;
    const std::uint64_t r = splitmix64(splitmix64(seed ^ key) + static_cast<std::uint64_t>(step));
    return static_cast<std::int64_t>(r % span) - volatility;
}

double round_to(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

double money(double value) {
    return round_to(value, 2);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Profit of a move in account currency, before rounding to cents. Both the positions and
// order_calc_profit use it, so lot sizing and realised results agree.
double raw_profit(const SimSymbol& s, int order_type, double volume, double open, double close) {
    const double diff = order_type == ORDER_TYPE_BUY ? close - open : open - close;
    double ticks = diff / s.tick_size;
    // 2350.01 - 2350.00 is 0.99999999999 ticks in binary; a whole tick is meant.
    if (std::abs(ticks - std::round(ticks)) < 1e-6) ticks = std::round(ticks);
    return ticks * s.tick_value * volume;
}

bool on_step(double volume, double step) {
    const double n = volume / step;
    return std::abs(n - std::round(n)) < 1e-6;
}

TradeResult answer(int retcode, std::string comment) {
    TradeResult r;
    r.retcode = retcode;
    r.comment = std::move(comment);
    return r;
}

}  // namespace

SimBroker::SimBroker(SimConfig config, Clock& clock)
    : clock_(clock), seed_(config.seed), start_(clock.now()), plan_(config.seed) {
    validate(config);
    for (auto& instrument : config.instruments) {
        InstrumentState ins;
        ins.key = stable_hash(instrument.name);
        ins.bid_points = std::llround(instrument.price / instrument.point);
        ins.floor_points = std::max<std::int64_t>(1, ins.bid_points / 10);
        ins.params = std::move(instrument);
        instruments_.push_back(std::move(ins));
    }
    const std::int64_t now_unix = unix_now_locked();
    for (std::size_t ti = 0; ti < config.terminals.size(); ++ti) {
        TerminalState t;
        t.config = std::move(config.terminals[ti]);
        for (std::size_t i = 0; i < t.config.symbols.size(); ++i) {
            const auto& s = t.config.symbols[i];
            t.symbol_index[s.name] = i;
            const auto it = std::find_if(
                instruments_.begin(), instruments_.end(),
                [&](const InstrumentState& x) { return x.params.name == s.instrument; });
            t.instrument_of.push_back(static_cast<std::size_t>(it - instruments_.begin()));
        }
        // Distinct ticket ranges per terminal make mixed-up accounts visible in test failures.
        t.next_ticket = 1'000'000 * (ti + 1);
        const std::int64_t server_now = now_unix + t.config.server_offset_seconds;
        t.rollover_day = floor_div(server_now, SECONDS_PER_DAY);
        if (t.config.faults.market_closed)
            for (std::size_t i = 0; i < t.config.symbols.size(); ++i)
                t.frozen.push_back(quote_locked(t, i));
        if (t.config.account.balance != 0.0) {
            Deal d;
            d.time = server_now;
            d.type = DEAL_TYPE_BALANCE;
            d.entry = DEAL_ENTRY_IN;
            d.profit = money(t.config.account.balance);
            add_deal_locked(t, d);
        }
        terminals_.push_back(std::move(t));
    }
}

// --- helpers ------------------------------------------------------------------------------

SimBroker::TerminalState& SimBroker::terminal_for(const std::string& path) {
    for (auto& t : terminals_)
        if (t.config.path == path) return t;
    throw std::invalid_argument("simulator: unknown terminal path \"" + path + "\"");
}

const SimBroker::TerminalState& SimBroker::terminal_for(const std::string& path) const {
    for (const auto& t : terminals_)
        if (t.config.path == path) return t;
    throw std::invalid_argument("simulator: unknown terminal path \"" + path + "\"");
}

std::size_t SimBroker::symbol_for(const TerminalState& t, const std::string& symbol) const {
    const auto it = t.symbol_index.find(symbol);
    if (it == t.symbol_index.end())
        throw std::invalid_argument("simulator: terminal \"" + t.config.path +
                                    "\" has no symbol \"" + symbol + "\"");
    return it->second;
}

void SimBroker::fail(int code, std::string text) {
    last_error_ = LastError{code, std::move(text)};
}
void SimBroker::ok() {
    last_error_ = LastError{};
}

// The attached terminal's index of `name`, or nothing with last_error set (no terminal, or a
// symbol it does not list).
std::optional<std::size_t> SimBroker::attached_symbol_locked(TerminalState*& t,
                                                             const std::string& name) {
    t = attached_locked();
    if (!t) return std::nullopt;
    const auto it = t->symbol_index.find(name);
    if (it == t->symbol_index.end()) {
        fail(RES_E_NOT_FOUND, "Terminal: Not found");
        return std::nullopt;
    }
    return it->second;
}

SimBroker::TerminalState* SimBroker::attached_locked() {
    if (!attached_ || terminals_[*attached_].config.faults.closed) {
        fail(RES_E_INTERNAL_FAIL_CONNECT, "No IPC connection");
        return nullptr;
    }
    return &terminals_[*attached_];
}

void SimBroker::delay(const std::string* path) {
    std::chrono::milliseconds latency{0};
    {
        std::lock_guard lock(mutex_);
        if (path) {
            for (const auto& t : terminals_)
                if (t.config.path == *path) latency = t.config.faults.latency;
        } else if (attached_) {
            latency = terminals_[*attached_].config.faults.latency;
        }
    }
    // Outside the lock: a slow terminal must not stall tests reading the simulator's state.
    if (latency.count() > 0) clock_.sleep_for(latency);
}

std::int64_t SimBroker::unix_now_locked() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch())
        .count();
}

std::int64_t SimBroker::server_now_locked(const TerminalState& t) const {
    return unix_now_locked() + t.config.server_offset_seconds;
}

void SimBroker::advance_locked() {
    using namespace std::chrono;
    const auto elapsed =
        std::max<std::int64_t>(0, duration_cast<seconds>(clock_.now() - start_).count());
    const std::int64_t target = elapsed + extra_steps_;
    while (steps_done_ < target) {
        ++steps_done_;
        const auto t = duration_cast<seconds>(
            (start_ + seconds(steps_done_ - extra_steps_)).time_since_epoch());
        step_locked(steps_done_, t.count());
    }
    run_due_outcomes_locked();
}

void SimBroker::step_locked(std::int64_t step, std::int64_t unix_time) {
    for (auto& ins : instruments_) {
        const std::int64_t delta = walk_delta(seed_, ins.key, step, ins.params.volatility_points);
        ins.bid_points += delta;
        if (ins.bid_points < ins.floor_points)
            ins.bid_points = 2 * ins.floor_points - ins.bid_points;
    }
    for (auto& t : terminals_) {
        const std::int64_t server_time = unix_time + t.config.server_offset_seconds;
        charge_swap_locked(t, server_time);
        if (!t.config.faults.market_closed) check_stops_locked(t, server_time);
    }
}

void SimBroker::charge_swap_locked(TerminalState& t, std::int64_t server_time) {
    const std::int64_t day = floor_div(server_time, SECONDS_PER_DAY);
    if (day <= t.rollover_day) return;
    const double nights = static_cast<double>(day - t.rollover_day);
    t.rollover_day = day;
    for (auto& p : t.positions) {
        const auto& s = t.config.symbols[t.symbol_index.at(p.symbol)];
        const double rate = p.type == POSITION_TYPE_BUY ? s.swap_long : s.swap_short;
        p.swap = money(p.swap + rate * p.volume * nights);
    }
}

void SimBroker::check_stops_locked(TerminalState& t, std::int64_t server_time) {
    for (std::size_t i = 0; i < t.positions.size();) {
        const Position& p = t.positions[i];
        const std::size_t si = t.symbol_index.at(p.symbol);
        const Tick q = quote_locked(t, si);
        std::optional<double> fill;
        if (p.type == POSITION_TYPE_BUY) {
            if (p.sl > 0.0 && q.bid <= p.sl)
                fill = p.sl;
            else if (p.tp > 0.0 && q.bid >= p.tp)
                fill = p.tp;
        } else {
            if (p.sl > 0.0 && q.ask >= p.sl)
                fill = p.sl;
            else if (p.tp > 0.0 && q.ask <= p.tp)
                fill = p.tp;
        }
        // Filled at the level itself (no slippage), so a stop loses exactly its distance.
        if (fill) {
            const bool by_stop = *fill == p.sl;
            close_locked(t, i, p.volume, *fill, server_time);
            t.deals.back().reason = by_stop ? DEAL_REASON_SL : DEAL_REASON_TP;
        } else {
            ++i;
        }
    }
}

Tick SimBroker::quote_locked(const TerminalState& t, std::size_t symbol) const {
    if (t.config.faults.market_closed && symbol < t.frozen.size()) return t.frozen[symbol];
    const auto& s = t.config.symbols[symbol];
    const auto& ins = instruments_[t.instrument_of[symbol]];
    const std::int64_t bid_points =
        std::llround(static_cast<double>(ins.bid_points) * ins.params.point / s.point) +
        s.price_offset_points;
    Tick tick;
    tick.bid = round_to(static_cast<double>(bid_points) * s.point, s.digits);
    tick.ask = round_to(static_cast<double>(bid_points + s.spread) * s.point, s.digits);
    tick.time = server_now_locked(t);
    return tick;
}

SymbolInfo SimBroker::symbol_info_locked(const TerminalState& t, std::size_t symbol) const {
    const auto& s = t.config.symbols[symbol];
    SymbolInfo info;
    info.name = s.name;
    info.point = s.point;
    info.digits = s.digits;
    const Tick q = quote_locked(t, symbol);
    info.spread = static_cast<int>(std::llround((q.ask - q.bid) / s.point));
    info.volume_min = s.volume_min;
    info.volume_max = s.volume_max;
    info.volume_step = s.volume_step;
    info.trade_tick_value = s.tick_value;
    info.trade_tick_size = s.tick_size;
    // The accepted filling modes as the terminal shows them: FOK and IOC as flags, RETURN by an
    // execution mode that allows it (any but market execution).
    const auto& modes = t.config.filling_modes;
    const auto accepts = [&](int mode) {
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    info.filling_mode = (accepts(ORDER_FILLING_FOK) ? SYMBOL_FILLING_FOK : 0) |
                        (accepts(ORDER_FILLING_IOC) ? SYMBOL_FILLING_IOC : 0);
    info.trade_exemode = accepts(ORDER_FILLING_RETURN) ? SYMBOL_TRADE_EXECUTION_INSTANT
                                                       : SYMBOL_TRADE_EXECUTION_MARKET;
    return info;
}

Position SimBroker::valued_locked(const TerminalState& t, const Position& p) const {
    Position out = p;
    const std::size_t si = t.symbol_index.at(p.symbol);
    const Tick q = quote_locked(t, si);
    const double close = p.type == POSITION_TYPE_BUY ? q.bid : q.ask;
    const int order_type = p.type == POSITION_TYPE_BUY ? ORDER_TYPE_BUY : ORDER_TYPE_SELL;
    out.profit = money(raw_profit(t.config.symbols[si], order_type, p.volume, p.price_open, close));
    out.price_current = close;
    return out;
}

double SimBroker::equity_locked(const TerminalState& t) const {
    double equity = t.balance;
    for (const auto& p : t.positions) {
        const Position v = valued_locked(t, p);
        equity += v.profit + v.swap;
    }
    return money(equity);
}

void SimBroker::add_deal_locked(TerminalState& t, Deal deal) {
    deal.ticket = t.next_ticket++;
    t.balance = money(t.balance + deal.profit + deal.swap + deal.commission);
    t.deals.push_back(std::move(deal));
}

std::uint64_t SimBroker::close_locked(TerminalState& t, std::size_t index, double volume,
                                      double price, std::int64_t server_time,
                                      const TradeRequest* request, std::uint64_t order) {
    Position& p = t.positions[index];
    const std::size_t si = t.symbol_index.at(p.symbol);
    const int order_type = p.type == POSITION_TYPE_BUY ? ORDER_TYPE_BUY : ORDER_TYPE_SELL;
    const double share = std::min(1.0, volume / p.volume);
    Deal d;
    d.time = server_time;
    d.entry = DEAL_ENTRY_OUT;
    d.type = p.type == POSITION_TYPE_BUY ? DEAL_TYPE_SELL : DEAL_TYPE_BUY;
    d.position_id = p.ticket;
    d.symbol = p.symbol;
    d.volume = volume;
    d.price = price;
    d.profit = money(raw_profit(t.config.symbols[si], order_type, volume, p.price_open, price));
    d.swap = money(p.swap * share);
    d.commission = -money(t.config.commission_per_lot * volume);
    d.time_msc = server_now_msc_locked(t);
    d.order = order;
    if (request) {
        d.magic = request->magic;
        d.comment = request->comment;
        d.reason = REASON_EXPERT;
    }
    if (volume >= p.volume - VOLUME_EPS) {
        t.positions.erase(t.positions.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
        p.swap = money(p.swap - d.swap);
        p.volume = round_to(p.volume - volume, 8);
    }
    add_deal_locked(t, std::move(d));
    return t.deals.back().ticket;
}

// --- Terminal -----------------------------------------------------------------------------

bool SimBroker::initialize(const std::string& path) {
    delay(&path);
    std::lock_guard lock(mutex_);
    advance_locked();
    attached_.reset();
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (terminals_[i].config.path != path) continue;
        if (terminals_[i].config.faults.closed) {
            fail(RES_E_INTERNAL_FAIL_TIMEOUT, "IPC timeout");
            return false;
        }
        attached_ = i;
        ok();
        return true;
    }
    fail(RES_E_INTERNAL_FAIL_INIT, "IPC initialize failed, MetaTrader 5 x64 not found");
    return false;
}

void SimBroker::shutdown() {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    attached_.reset();
    ok();
}

std::optional<TerminalInfo> SimBroker::terminal_info() {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    ok();
    TerminalInfo info;
    info.name = t->config.name;
    const auto slash = t->config.path.find_last_of("\\/");
    info.path = slash == std::string::npos ? std::string() : t->config.path.substr(0, slash);
    info.connected = true;
    return info;
}

std::optional<AccountInfo> SimBroker::account_info() {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (t->config.faults.reads_unanswered) {
        fail(RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed");
        return std::nullopt;
    }
    ok();
    AccountInfo info;
    info.login = t->config.account.login;
    info.balance = t->balance;
    info.equity = equity_locked(*t);
    info.company = t->config.account.company;
    info.server = t->config.account.server;
    info.currency = t->config.account.currency;
    return info;
}

std::optional<std::vector<Position>> SimBroker::positions_get() {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (t->config.faults.reads_unanswered || t->config.faults.positions_unanswered) {
        fail(RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed");
        return std::nullopt;
    }
    ok();
    std::vector<Position> out;
    for (const auto& p : t->positions) out.push_back(valued_locked(*t, p));
    return out;
}

bool SimBroker::symbol_select(const std::string& name, bool enable) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return false;
    if (!enable) {
        // The terminal keeps a symbol with open positions in Market Watch.
        for (const auto& p : t->positions)
            if (p.symbol == name) {
                fail(RES_E_FAIL, "Terminal: Call failed");
                return false;
            }
    }
    t->config.symbols[*index].selected = enable;
    ok();
    return true;
}

std::optional<std::vector<SymbolInfo>> SimBroker::symbols_get(bool selected_only) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    ok();
    std::vector<SymbolInfo> out;
    for (std::size_t i = 0; i < t->config.symbols.size(); ++i)
        if (!selected_only || t->config.symbols[i].selected)
            out.push_back(symbol_info_locked(*t, i));
    return out;
}

std::optional<SymbolInfo> SimBroker::symbol_info(const std::string& name) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return std::nullopt;
    ok();
    return symbol_info_locked(*t, *index);
}

std::optional<Tick> SimBroker::symbol_info_tick(const std::string& name) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = nullptr;
    const auto index = attached_symbol_locked(t, name);
    if (!index) return std::nullopt;
    ok();
    return quote_locked(*t, *index);
}

std::optional<double> SimBroker::order_calc_profit(int order_type, const std::string& symbol,
                                                   double volume, double price_open,
                                                   double price_close) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (order_type != ORDER_TYPE_BUY && order_type != ORDER_TYPE_SELL) {
        fail(RES_E_INVALID_PARAMS, "Invalid arguments");
        return std::nullopt;
    }
    const auto it = t->symbol_index.find(symbol);
    if (it == t->symbol_index.end()) {
        fail(RES_E_NOT_FOUND, "Terminal: Not found");
        return std::nullopt;
    }
    ok();
    return raw_profit(t->config.symbols[it->second], order_type, volume, price_open, price_close);
}

std::optional<TradeResult> SimBroker::order_send(const TradeRequest& request) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (t->config.faults.no_answer) {
        fail(RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed");
        return std::nullopt;
    }
    ok();
    if (request.action == TRADE_ACTION_REMOVE) return remove_locked(*t, request);
    if (auto faulted = outcome_fault_locked(*attached_, request)) return *faulted;
    return execute_locked(*t, request);
}

std::int64_t SimBroker::server_now_msc_locked(const TerminalState& t) const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(clock_.now().time_since_epoch()).count() +
           t.config.server_offset_seconds * 1000;
}

Order SimBroker::order_record_locked(const TerminalState& t, const TradeRequest& request,
                                     std::uint64_t ticket, int state) const {
    Order o;
    o.ticket = ticket;
    o.time_setup = server_now_locked(t);
    o.time_setup_msc = server_now_msc_locked(t);
    o.type = request.type;
    o.type_filling = request.type_filling;
    o.state = state;
    o.magic = request.magic;
    o.position_id = request.position.value_or(0);
    o.volume_initial = request.volume;
    o.volume_current = request.volume;
    o.price_open = request.price;
    o.sl = request.sl.value_or(0.0);
    o.tp = request.tp.value_or(0.0);
    o.symbol = request.symbol;
    o.comment = request.comment;
    if (const auto it = t.symbol_index.find(request.symbol); it != t.symbol_index.end()) {
        const Tick q = quote_locked(t, it->second);
        o.price_current = request.type == ORDER_TYPE_BUY ? q.ask : q.bid;
    }
    return o;
}

std::uint64_t SimBroker::place_locked(TerminalState& t, const TradeRequest& request, int state,
                                      double unfilled, std::uint64_t ticket) {
    if (ticket == 0) ticket = t.next_ticket++;
    Order o = order_record_locked(t, request, ticket, state);
    o.volume_current = unfilled;
    t.orders.push_back(std::move(o));
    return ticket;
}

void SimBroker::end_order_locked(TerminalState& t, std::size_t index, int state,
                                 std::uint64_t position_id) {
    Order o = t.orders[index];
    t.orders.erase(t.orders.begin() + static_cast<std::ptrdiff_t>(index));
    o.state = state;
    o.time_done = server_now_locked(t);
    o.time_done_msc = server_now_msc_locked(t);
    if (position_id != 0) o.position_id = position_id;
    if (state == ORDER_STATE_FILLED) o.volume_current = 0.0;
    t.history_orders.push_back(std::move(o));
}

TradeResult SimBroker::execute_locked(TerminalState& t, const TradeRequest& request) {
    TradeResult r = send_locked(t, request);
    if (r.retcode == TRADE_RETCODE_DONE) {
        Order o = order_record_locked(t, request, r.order, ORDER_STATE_FILLED);
        o.time_done = o.time_setup;
        o.time_done_msc = o.time_setup_msc;
        o.volume_current = 0.0;
        o.position_id = request.position.value_or(r.order);
        t.history_orders.push_back(std::move(o));
    }
    return r;
}

TradeResult SimBroker::remove_locked(TerminalState& t, const TradeRequest& request) {
    const std::uint64_t ticket = request.order.value_or(0);
    const auto it = std::find_if(t.orders.begin(), t.orders.end(),
                                 [&](const Order& o) { return o.ticket == ticket; });
    if (ticket == 0 || it == t.orders.end())
        return answer(TRADE_RETCODE_INVALID, "Invalid request");
    const auto terminal = static_cast<std::size_t>(&t - terminals_.data());
    late_orders_.erase(std::remove_if(late_orders_.begin(), late_orders_.end(),
                                      [&](const LateOrder& l) {
                                          return l.terminal == terminal && l.order == ticket;
                                      }),
                       late_orders_.end());
    end_order_locked(t, static_cast<std::size_t>(it - t.orders.begin()), ORDER_STATE_CANCELED);
    TradeResult r = answer(TRADE_RETCODE_DONE, "Request executed");
    r.order = ticket;
    return r;
}

TradeResult SimBroker::send_locked(TerminalState& t, const TradeRequest& request,
                                   std::uint64_t order) {
    if (request.action != TRADE_ACTION_DEAL)
        return answer(TRADE_RETCODE_INVALID, "Invalid request");
    if (request.type != ORDER_TYPE_BUY && request.type != ORDER_TYPE_SELL)
        return answer(TRADE_RETCODE_INVALID, "Invalid request");
    const auto sit = t.symbol_index.find(request.symbol);
    if (sit == t.symbol_index.end()) return answer(TRADE_RETCODE_INVALID, "Invalid request");
    const std::size_t si = sit->second;
    const SimSymbol& s = t.config.symbols[si];

    const auto& modes = t.config.filling_modes;
    if (std::find(modes.begin(), modes.end(), request.type_filling) == modes.end())
        return answer(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode");
    if (t.config.faults.market_closed) return answer(TRADE_RETCODE_MARKET_CLOSED, "Market closed");
    if (auto& rej = t.config.faults.reject_orders) {
        TradeResult r = answer(rej->retcode, rej->comment);
        if (rej->count > 0 && --rej->count == 0) rej.reset();
        return r;
    }
    if (request.volume < s.volume_min - VOLUME_EPS || request.volume > s.volume_max + VOLUME_EPS ||
        !on_step(request.volume, s.volume_step))
        return answer(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume");

    const Tick q = quote_locked(t, si);
    const double price = request.type == ORDER_TYPE_BUY ? q.ask : q.bid;
    const std::int64_t now = server_now_locked(t);

    if (request.position) {
        const auto pit =
            std::find_if(t.positions.begin(), t.positions.end(),
                         [&](const Position& p) { return p.ticket == *request.position; });
        if (pit == t.positions.end())
            return answer(TRADE_RETCODE_POSITION_CLOSED, "Position doesn't exist");
        const int closing_type = pit->type == POSITION_TYPE_BUY ? ORDER_TYPE_SELL : ORDER_TYPE_BUY;
        if (pit->symbol != request.symbol || request.type != closing_type)
            return answer(TRADE_RETCODE_INVALID, "Invalid request");
        if (request.volume > pit->volume + VOLUME_EPS)
            return answer(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume");
        if (order == 0) order = t.next_ticket++;
        const std::uint64_t deal =
            close_locked(t, static_cast<std::size_t>(pit - t.positions.begin()), request.volume,
                         price, now, &request, order);
        TradeResult r = answer(TRADE_RETCODE_DONE, "Request executed");
        r.order = order;
        r.deal = deal;
        r.volume = request.volume;
        r.price = price;
        r.bid = q.bid;
        r.ask = q.ask;
        return r;
    }

    const double sl = request.sl && *request.sl > 0.0 ? round_to(*request.sl, s.digits) : 0.0;
    const double tp = request.tp && *request.tp > 0.0 ? round_to(*request.tp, s.digits) : 0.0;
    // A stop on the wrong side of the price it is compared with would fill at once.
    const bool buy = request.type == ORDER_TYPE_BUY;
    const double trigger = buy ? q.bid : q.ask;
    if ((sl > 0.0 && (buy ? sl >= trigger : sl <= trigger)) ||
        (tp > 0.0 && (buy ? tp <= trigger : tp >= trigger)))
        return answer(TRADE_RETCODE_INVALID_STOPS, "Invalid stops");

    Position p;
    p.ticket = order != 0 ? order : t.next_ticket++;
    p.symbol = s.name;
    p.type = buy ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
    p.volume = request.volume;
    p.price_open = price;
    p.sl = sl;
    p.tp = tp;
    p.time = now;
    p.time_msc = server_now_msc_locked(t);
    p.time_update = p.time;
    p.time_update_msc = p.time_msc;
    p.magic = request.magic;
    p.identifier = p.ticket;
    p.reason = REASON_EXPERT;
    p.comment = request.comment;
    t.positions.push_back(p);

    Deal d;
    d.time = now;
    d.entry = DEAL_ENTRY_IN;
    d.type = buy ? DEAL_TYPE_BUY : DEAL_TYPE_SELL;
    d.position_id = p.ticket;
    d.symbol = s.name;
    d.volume = request.volume;
    d.price = price;
    d.commission = -money(t.config.commission_per_lot * request.volume);
    d.time_msc = p.time_msc;
    d.order = p.ticket;
    d.magic = request.magic;
    d.comment = request.comment;
    d.reason = REASON_EXPERT;
    add_deal_locked(t, std::move(d));

    TradeResult r = answer(TRADE_RETCODE_DONE, "Request executed");
    r.order = p.ticket;
    r.deal = t.deals.back().ticket;
    r.volume = request.volume;
    r.price = price;
    r.bid = q.bid;
    r.ask = q.ask;
    return r;
}

std::optional<std::vector<Deal>> SimBroker::history_deals_get(std::int64_t from, std::int64_t to) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (t->config.faults.reads_unanswered) {
        fail(RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed");
        return std::nullopt;
    }
    if (from > to) {
        fail(RES_E_INVALID_PARAMS, "Invalid arguments");
        return std::nullopt;
    }
    ok();
    std::vector<Deal> out;
    for (const auto& d : t->deals)
        if (d.time >= from && d.time <= to) out.push_back(d);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<Order>> SimBroker::orders_get() {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    ok();
    std::vector<Order> out;
    for (const auto& o : t->orders) {
        Order now = o;
        if (const auto it = t->symbol_index.find(o.symbol); it != t->symbol_index.end()) {
            const Tick q = quote_locked(*t, it->second);
            now.price_current = o.type == ORDER_TYPE_BUY ? q.ask : q.bid;
        }
        out.push_back(std::move(now));
    }
    return out;
}

std::optional<std::vector<Order>> SimBroker::history_orders_get(std::int64_t from,
                                                                std::int64_t to) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (from > to) {
        fail(RES_E_INVALID_PARAMS, "Invalid arguments");
        return std::nullopt;
    }
    ok();
    std::vector<Order> out;
    for (const auto& o : t->history_orders)
        if (o.time_setup >= from && o.time_setup <= to) out.push_back(o);
    if (out.empty()) return std::nullopt;
    return out;
}

LastError SimBroker::last_error() {
    std::lock_guard lock(mutex_);
    return last_error_;
}

// --- control ------------------------------------------------------------------------------

void SimBroker::set_closed_locked(TerminalState& t, bool closed) {
    t.config.faults.closed = closed;
    // The package loses its connection with the terminal; reopening needs a new initialize.
    if (closed && attached_ && &terminals_[*attached_] == &t) attached_.reset();
}

void SimBroker::set_market_closed_locked(TerminalState& t, bool closed) {
    if (t.config.faults.market_closed == closed) return;
    if (closed) {
        t.frozen.clear();
        for (std::size_t i = 0; i < t.config.symbols.size(); ++i)
            t.frozen.push_back(quote_locked(t, i));
        t.config.faults.market_closed = true;
    } else {
        t.config.faults.market_closed = false;
        t.frozen.clear();
        check_stops_locked(t, server_now_locked(t));
    }
}

void SimBroker::close_terminal(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    set_closed_locked(terminal_for(path), true);
}

void SimBroker::open_terminal(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    set_closed_locked(terminal_for(path), false);
}

Faults SimBroker::faults(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return terminal_for(path).config.faults;
}

void SimBroker::set_faults(const std::string& path, const Faults& faults) {
    if (faults.latency.count() < 0) throw std::invalid_argument("simulator: negative latency");
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState& t = terminal_for(path);
    t.config.faults.latency = faults.latency;
    t.config.faults.reject_orders = faults.reject_orders;
    t.config.faults.no_answer = faults.no_answer;
    t.config.faults.positions_unanswered = faults.positions_unanswered;
    t.config.faults.reads_unanswered = faults.reads_unanswered;
    t.config.faults.outcomes = faults.outcomes;
    set_closed_locked(t, faults.closed);
    set_market_closed_locked(t, faults.market_closed);
}

void SimBroker::set_market_closed(const std::string& path, bool closed) {
    std::lock_guard lock(mutex_);
    advance_locked();
    set_market_closed_locked(terminal_for(path), closed);
}

void SimBroker::set_latency(const std::string& path, std::chrono::milliseconds latency) {
    if (latency.count() < 0) throw std::invalid_argument("simulator: negative latency");
    std::lock_guard lock(mutex_);
    terminal_for(path).config.faults.latency = latency;
}

void SimBroker::reject_orders(const std::string& path, const OrderRejection& rejection) {
    std::lock_guard lock(mutex_);
    terminal_for(path).config.faults.reject_orders = rejection;
}

void SimBroker::accept_orders(const std::string& path) {
    std::lock_guard lock(mutex_);
    terminal_for(path).config.faults.reject_orders.reset();
}

void SimBroker::set_filling_modes(const std::string& path, std::vector<int> modes) {
    std::lock_guard lock(mutex_);
    terminal_for(path).config.filling_modes = std::move(modes);
}

void SimBroker::set_bid(const std::string& path, const std::string& symbol, double bid) {
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState& t = terminal_for(path);
    const std::size_t si = symbol_for(t, symbol);
    const auto& s = t.config.symbols[si];
    InstrumentState& ins = instruments_[t.instrument_of[si]];
    const double market_bid = bid - s.price_offset_points * s.point;
    ins.bid_points = std::max<std::int64_t>(1, std::llround(market_bid / ins.params.point));
    const std::int64_t unix_now = unix_now_locked();
    for (auto& other : terminals_)
        if (!other.config.faults.market_closed)
            check_stops_locked(other, unix_now + other.config.server_offset_seconds);
}

void SimBroker::set_spread(const std::string& path, const std::string& symbol, int points) {
    if (points < 0) throw std::invalid_argument("simulator: negative spread");
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState& t = terminal_for(path);
    t.config.symbols[symbol_for(t, symbol)].spread = points;
    check_stops_locked(t, server_now_locked(t));
}

void SimBroker::set_login(const std::string& path, std::int64_t login) {
    std::lock_guard lock(mutex_);
    terminal_for(path).config.account.login = login;
}

void SimBroker::advance_market(int steps) {
    std::lock_guard lock(mutex_);
    advance_locked();
    const std::int64_t unix_now = unix_now_locked();
    for (int i = 0; i < steps; ++i) step_locked(++steps_done_, unix_now);
    extra_steps_ += std::max(0, steps);
}

void SimBroker::poll() {
    std::lock_guard lock(mutex_);
    advance_locked();
}

void SimBroker::deposit(const std::string& path, double amount) {
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState& t = terminal_for(path);
    Deal d;
    d.time = server_now_locked(t);
    d.type = DEAL_TYPE_BALANCE;
    d.entry = DEAL_ENTRY_IN;
    d.profit = money(amount);
    add_deal_locked(t, d);
}

// --- read-only views ------------------------------------------------------------------------

AccountInfo SimBroker::account(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    const TerminalState& t = terminal_for(path);
    AccountInfo info;
    info.login = t.config.account.login;
    info.balance = t.balance;
    info.equity = equity_locked(t);
    info.company = t.config.account.company;
    info.server = t.config.account.server;
    info.currency = t.config.account.currency;
    return info;
}

std::vector<Position> SimBroker::positions(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    const TerminalState& t = terminal_for(path);
    std::vector<Position> out;
    for (const auto& p : t.positions) out.push_back(valued_locked(t, p));
    return out;
}

std::vector<Deal> SimBroker::deals(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    return terminal_for(path).deals;
}

std::vector<Order> SimBroker::orders(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    return terminal_for(path).orders;
}

std::vector<Order> SimBroker::history_orders(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    return terminal_for(path).history_orders;
}

Tick SimBroker::quote(const std::string& path, const std::string& symbol) {
    std::lock_guard lock(mutex_);
    advance_locked();
    const TerminalState& t = terminal_for(path);
    return quote_locked(t, symbol_for(t, symbol));
}

std::int64_t SimBroker::server_time(const std::string& path) {
    std::lock_guard lock(mutex_);
    return server_now_locked(terminal_for(path));
}

std::vector<std::string> SimBroker::terminal_paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& t : terminals_) out.push_back(t.config.path);
    return out;
}

std::string SimBroker::attached_path() const {
    std::lock_guard lock(mutex_);
    return attached_ ? terminals_[*attached_].config.path : std::string();
}

}  // namespace korvel::mt5::sim
