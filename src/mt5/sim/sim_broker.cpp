// The simulated broker's life: construction, attachment, the market's random walk and its
// stops, the clock, and the controls tests and the demo use. Symbols, orders and accounts are in
// sim_symbols.cpp, sim_orders.cpp and sim_accounts.cpp.
#include "mt5/sim/sim_broker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "mt5/sim/sim_detail.h"

namespace korvel::mt5::sim {

using namespace detail;

namespace {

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
        const std::int64_t server_now = now_unix + server_offset_at(t.config, now_unix);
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
    if (!attached_ || terminals_[*attached_].config.faults.closed ||
        terminals_[*attached_].config.faults.stopped) {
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
    const std::int64_t now = unix_now_locked();
    return now + server_offset_at(t.config, now);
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
        const std::int64_t server_time = unix_time + server_offset_at(t.config, unix_time);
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
        // The package starts a terminal that is not running from the path it is given.
        terminals_[i].config.faults.stopped = false;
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
    info.trade_allowed = t->config.algo_trading;
    info.tradeapi_disabled = t->config.tradeapi_disabled;
    return info;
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

void SimBroker::stop_terminal(const std::string& path) {
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState& t = terminal_for(path);
    t.config.faults.stopped = true;
    if (attached_ && &terminals_[*attached_] == &t) attached_.reset();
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
    t.config.faults.requotes = faults.requotes;
    t.config.faults.stopped = faults.stopped;
    if (faults.stopped && attached_ && &terminals_[*attached_] == &t) attached_.reset();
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

void SimBroker::set_requotes(const std::string& path, const Requotes& requotes) {
    std::lock_guard lock(mutex_);
    terminal_for(path).config.faults.requotes = requotes;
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
            check_stops_locked(other, unix_now + server_offset_at(other.config, unix_now));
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
