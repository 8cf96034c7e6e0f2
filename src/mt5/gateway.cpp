#include "mt5/gateway.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::mt5 {

namespace {

constexpr const char* NO_OPEN_TIME = "—";
// The filling modes when a symbol says nothing usable about them.
constexpr std::array<int, 3> FILLING_ORDER = {ORDER_FILLING_RETURN, ORDER_FILLING_FOK,
                                              ORDER_FILLING_IOC};

std::string error_text(const std::exception& e) {
    return e.what();
}

// Whole-number rounding with halves to even, as the lot and offset rules require. Infinities
// and NaN have no whole number; they are reported as errors rather than turned into garbage.
double round_half_even(double x) {
    if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return std::round(x);
}

// The distance is written as the caller's numbers make it: whole distances stay whole.
std::string distance_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return fmt::format("{}", static_cast<long long>(d));
    return num::shortest(d);
}

struct LotOutcome {
    double lot = 0.01;
    std::string debug;
    double point_value = 0.0;
};

LotOutcome lot_from_spec(const SymbolSpec& spec, double soldi, double eff_dp) {
    double raw = 0.01;
    if (eff_dp > 0 && spec.point_value > 0) raw = soldi / (eff_dp * spec.point_value);
    const double step = spec.volume_step;
    double lot = round_half_even(raw / step) * step;
    lot = std::max(spec.volume_min, std::min(spec.volume_max, lot));
    int decimals = 2;
    if (step > 0) decimals = std::max(0, static_cast<int>(round_half_even(-std::log10(step))));
    lot = num::round_to(lot, decimals);
    std::string debug = "1pt=" + num::fixed(spec.point_value, 4) + " step=" + num::shortest(step) +
                        " min=" + num::shortest(spec.volume_min) + " lotto=" + num::shortest(lot) +
                        " eff_dp=" + distance_text(eff_dp);
    return {lot, std::move(debug), spec.point_value};
}

std::int64_t whole_unix_seconds(const Clock& clock) {
    return static_cast<std::int64_t>(std::floor(clock.unix_seconds()));
}

// Result of a deal that closes a trade: the only kind the day's closed result counts.
bool is_closing_trade_deal(const Deal& d) {
    return d.entry == DEAL_ENTRY_OUT && (d.type == DEAL_TYPE_BUY || d.type == DEAL_TYPE_SELL);
}

// The terminal's name for a candidate of the offset search, without scanning its whole symbol
// list (the search runs every cycle): a Market Watch name equal to one of its forms (as given,
// upper case, lower case), else a form the terminal knows exactly. Empty when neither.
std::string offset_symbol(Terminal& t, const std::vector<std::string>& watch,
                          const std::string& candidate) {
    std::string upper = candidate, lower = candidate;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string forms[] = {candidate, upper, lower};
    for (const auto& form : forms)
        if (std::find(watch.begin(), watch.end(), form) != watch.end()) return form;
    for (const auto& form : forms) {
        try {
            if (t.symbol_select(form, true)) return form;
        } catch (...) {
        }
    }
    return {};
}

// The number of seconds the trade server's clock runs ahead of UTC, read from the last tick of a
// liquid symbol. Ticks older than five minutes off a whole hour are stale (market closed) and
// skipped; with no usable tick the usual broker offsets (UTC+3 in summer, UTC+2 in winter) apply.
std::int64_t server_offset_seconds(TerminalGate& gate, std::int64_t now_unix) {
    Terminal& t = gate.terminal();
    std::vector<std::string> candidates = {"GOLD", "XAUUSD", "EURUSD", "GBPUSD", "USDJPY"};
    std::vector<std::string> watch;  // Market Watch, in the terminal's order
    try {
        if (auto selected = t.symbols_get(true)) {
            for (const auto& s : *selected) watch.push_back(s.name);
            const std::size_t n = std::min<std::size_t>(5, selected->size());
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& name = (*selected)[i].name;
                if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
                    candidates.push_back(name);
            }
        }
    } catch (...) {
    }

    try {
        for (const auto& candidate : candidates) {
            const std::string name = offset_symbol(t, watch, candidate);
            if (name.empty()) continue;
            const auto tick = t.symbol_info_tick(name);
            if (!tick || tick->time <= 0) continue;
            const std::int64_t raw = tick->time - now_unix;
            const auto nearest =
                static_cast<std::int64_t>(round_half_even(static_cast<double>(raw) / 3600.0)) *
                3600;
            if (std::llabs(raw - nearest) <= 300) return nearest;
        }
    } catch (...) {
    }

    const std::tm utc = utc_tm(static_cast<std::time_t>(now_unix));
    const int month = utc.tm_mon + 1;
    return (month >= 4 && month <= 10) ? 10800 : 7200;
}

// The closed result of the current trading day (from 22:00 UTC), on the server's clock.
// Throws on a failed history query. The gate must be held.
double daily_closed_result(TerminalGate& gate, Clock& clock) {
    Terminal& t = gate.terminal();
    // One instant for the whole computation: symbol lookups may pause, and the day boundary
    // must not move under the query because of them.
    const std::int64_t now_unix = whole_unix_seconds(clock);
    const std::int64_t offset = server_offset_seconds(gate, now_unix);

    std::tm day = utc_tm(static_cast<std::time_t>(now_unix));
    const bool after_boundary = day.tm_hour >= 22;
    day.tm_hour = 22;
    day.tm_min = 0;
    day.tm_sec = 0;
    std::int64_t day_start_utc = utc_mktime(day);
    if (!after_boundary) day_start_utc -= 86400;
    const std::int64_t start = day_start_utc + offset;

    auto deals = t.history_deals_get(start - 86400, now_unix + offset + 86400);
    if (!deals) {
        const LastError err = t.last_error();
        if (err.code != RES_S_OK)
            throw std::runtime_error("history_deals_get: " + std::to_string(err.code) + " " +
                                     err.text);
        deals.emplace();
    }

    double closed = 0.0;
    for (const auto& d : *deals) {
        if (d.time >= start && is_closing_trade_deal(d)) closed += d.profit + d.swap + d.commission;
    }
    return closed;
}

void append_closed_trades_diag(const std::filesystem::path& file, const Clock& clock,
                               double from_timestamp, std::size_t deal_count) noexcept {
    try {
        if (file.empty()) return;
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // Binary, as the log: "\n" line ends on every system.
        std::ofstream out(file, std::ios::app | std::ios::binary);
        if (!out) return;
        out << "\n[" << iso_local(clock.now())
            << "] get_closed_trades from_ts=" << num::shortest(from_timestamp)
            << " deals=" << deal_count << "\n";
    } catch (...) {
    }
}

// The filling modes to try for a symbol, best first: those its flags allow (FOK, then IOC), then
// RETURN where the execution mode allows it (any but market execution); the rest follow, tried
// only if the broker refuses the mode itself (10030), as a broker whose symbol data misled us.
// FOK first: a market leg should fill whole or not at all; RETURN last, as its unfilled rest
// stays on the book as a live order.
std::vector<int> filling_modes_for(const std::optional<SymbolInfo>& info) {
    std::vector<int> modes;
    if (info) {
        if (info->filling_mode & SYMBOL_FILLING_FOK) modes.push_back(ORDER_FILLING_FOK);
        if (info->filling_mode & SYMBOL_FILLING_IOC) modes.push_back(ORDER_FILLING_IOC);
        if (info->trade_exemode != SYMBOL_TRADE_EXECUTION_MARKET)
            modes.push_back(ORDER_FILLING_RETURN);
    }
    for (int mode : FILLING_ORDER)
        if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    return modes;
}

enum class SendOutcome { done, refused, unknown };

// Sends `request` in the symbol's filling modes. Only a refusal of the filling mode itself moves
// on to the next one; any other refusal ends the attempt. No answer, a partial fill (10010) or an
// order placed but not yet filled (10008) may have left a position (or a live order) behind, so
// the attempt stops there and the outcome is unknown: the account is read back, nothing is sent
// again. `text`: "retcode=… comment" of the last result, or why the outcome is unknown.
// `detail` gets what the answers said (return code, the fill's price and volume).
SendOutcome send_in_modes(Terminal& t, TradeRequest request, const std::vector<int>& modes,
                          std::string& text, FillDetail& detail) {
    for (int filling : modes) {
        request.type_filling = filling;
        detail.sends += 1;
        const auto result = t.order_send(request);
        if (!result) {
            text = "Nessuna risposta dal terminale";
            detail.retcode.reset();
            return SendOutcome::unknown;
        }
        detail.retcode = result->retcode;
        if (result->retcode == TRADE_RETCODE_DONE) {
            // A backend that leaves them at 0 did not say: no price or volume is made up.
            if (result->price > 0) detail.price_filled = result->price;
            if (result->volume > 0) detail.volume_filled = result->volume;
            return SendOutcome::done;
        }
        text = "retcode=" + std::to_string(result->retcode) + " " + result->comment;
        if (result->retcode == TRADE_RETCODE_DONE_PARTIAL ||
            result->retcode == TRADE_RETCODE_PLACED)
            return SendOutcome::unknown;
        if (result->retcode != TRADE_RETCODE_INVALID_FILL) return SendOutcome::refused;
    }
    return SendOutcome::refused;
}

// What a request's journal line needs of the symbol and the tick it was priced on.
void describe_request(FillDetail& detail, const TradeRequest& request, const Tick& tick,
                      const std::optional<SymbolInfo>& info) {
    if (request.price > 0) detail.price_asked = request.price;
    if (tick.time > 0) detail.server_time = tick.time;
    if (!info || !(info->point > 0)) return;
    detail.point = info->point;
    if (info->trade_tick_value > 0 && info->trade_tick_size > 0)
        detail.point_value = info->trade_tick_value * (info->point / info->trade_tick_size);
}

// The account's open positions, or nothing when they could not be read. A null list is the
// package's answer both for "none" and for a failed call; only the error code tells them apart.
// A list that could not be read is never taken for an empty account.
std::optional<std::vector<Position>> read_positions(Terminal& t) {
    auto positions = t.positions_get();
    if (positions) return positions;
    if (t.last_error().code != RES_S_OK) return std::nullopt;
    return std::vector<Position>{};
}

}  // namespace

Gateway::Gateway(Terminal& terminal, Clock& clock, std::filesystem::path diag_file,
                 std::chrono::milliseconds lock_timeout)
    : gate_(std::make_unique<TerminalGate>(terminal, clock, lock_timeout)),
      lock_timeout_(lock_timeout),
      clock_(clock),
      diag_file_(std::move(diag_file)) {}

Gateway::Gateway(TerminalPool& pool, Clock& clock, std::filesystem::path diag_file,
                 std::chrono::milliseconds lock_timeout)
    : pool_(&pool), lock_timeout_(lock_timeout), clock_(clock), diag_file_(std::move(diag_file)) {}

TerminalGate& Gateway::gate_for(const std::string& path) {
    if (!pool_) return *gate_;
    std::lock_guard hold(gates_lock_);
    auto& gate = gates_[path];
    if (!gate)
        gate = std::make_unique<TerminalGate>(pool_->terminal_for(path), clock_, lock_timeout_);
    return *gate;
}

// ---------------------------------------------------------------------------------------------
// The account each terminal must show

void Gateway::expect_login(const std::string& path, std::optional<std::int64_t> login) {
    {
        std::lock_guard hold(logins_lock_);
        if (login)
            expected_[path] = *login;
        else
            expected_.erase(path);
        refused_.erase(path);
    }
    if (pool_) pool_->expect_login(path, login);
}

std::optional<WrongAccount> Gateway::wrong_account(const std::string& path) {
    std::int64_t expected = 0;
    {
        std::lock_guard hold(logins_lock_);
        const auto e = expected_.find(path);
        if (e == expected_.end()) return std::nullopt;
        if (const auto r = refused_.find(path); r != refused_.end()) return r->second;
        expected = e->second;
    }
    // Over a pool the connection may have refused the terminal before the gateway could read it.
    if (pool_)
        if (const auto shown = pool_->refused_login(path); shown && *shown != expected)
            return WrongAccount{expected, *shown};
    return std::nullopt;
}

bool Gateway::account_matches(const std::string& path, std::int64_t login) {
    std::lock_guard hold(logins_lock_);
    const auto e = expected_.find(path);
    if (e == expected_.end()) return true;
    if (login == e->second) {
        if (refused_.erase(path) > 0)
            log(fmt::format("MetaTrader 5: il terminale mostra di nuovo il conto atteso {} ({})",
                            login, path),
                LogLevel::info);
        return true;
    }
    const WrongAccount wrong{e->second, login};
    const auto r = refused_.find(path);
    if (r == refused_.end() || r->second != wrong)
        log(fmt::format("MetaTrader 5: conto diverso da quello atteso ({}): atteso {}, terminale "
                        "su {}; nessuna lettura né ordine",
                        path, e->second, login),
            LogLevel::error);
    refused_[path] = wrong;
    return false;
}

bool Gateway::account_ok(Terminal& t, const std::string& path) {
    {
        std::lock_guard hold(logins_lock_);
        if (expected_.find(path) == expected_.end()) return true;
    }
    std::optional<AccountInfo> account;
    try {
        account = t.account_info();
    } catch (...) {
        account.reset();
    }
    // An account that cannot be read cannot be shown to be the trader's: nothing acts on it.
    return account && account_matches(path, account->login);
}

// ---------------------------------------------------------------------------------------------
// Lot sizing

bool Gateway::lotto_spec_cached(const std::string& path, const std::string& simbolo) const {
    std::lock_guard hold(spec_cache_lock_);
    return spec_cache_.count({path, simbolo}) != 0;
}

LotResult Gateway::calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                                 double dp, double spread, bool is_prop) {
    const double eff_dp = is_prop ? dp + spread : std::max(dp - spread, 1.0);
    const std::pair<std::string, std::string> key{path, simbolo};

    std::optional<SymbolSpec> cached;
    {
        std::lock_guard hold(spec_cache_lock_);
        if (auto it = spec_cache_.find(key); it != spec_cache_.end()) cached = it->second;
    }
    if (cached) {
        try {
            LotOutcome out = lot_from_spec(*cached, soldi, eff_dp);
            return {out.lot, "cache_hit " + out.debug, out.point_value};
        } catch (...) {
            // Retried against the terminal below, which reports the error if it persists.
        }
    }

    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return {0.01, "no_init", std::nullopt};
    try {
        Terminal& t = gate.terminal();
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto info = t.symbol_info(name);
        const auto tick = t.symbol_info_tick(name);
        if (!info || !tick) return {0.01, "no_info", std::nullopt};

        const double price = tick->ask;
        const double point = info->point != 0.0 ? info->point : 0.00001;
        SymbolSpec spec;
        const auto profit = t.order_calc_profit(ORDER_TYPE_BUY, name, 1.0, price, price + point);
        if (profit && *profit > 0) {
            spec.point_value = *profit;
        } else if (info->trade_tick_value > 0 && info->trade_tick_size > 0) {
            spec.point_value = info->trade_tick_value * (point / info->trade_tick_size);
        } else {
            spec.point_value = 1.0;
        }
        spec.volume_min = info->volume_min != 0.0 ? info->volume_min : 0.01;
        spec.volume_max = info->volume_max != 0.0 ? info->volume_max : 100.0;
        spec.volume_step = info->volume_step != 0.0 ? info->volume_step : 0.01;

        // Computed before storing, so a spec that fails the arithmetic never enters the cache.
        LotOutcome out = lot_from_spec(spec, soldi, eff_dp);
        {
            std::lock_guard cache_hold(spec_cache_lock_);
            spec_cache_.emplace(key, spec);
        }
        return {out.lot, std::move(out.debug), out.point_value};
    } catch (const std::exception& e) {
        log("calcola_lotto " + simbolo + ": " + e.what(), LogLevel::warning);
        return {0.01, error_text(e), std::nullopt};
    } catch (...) {
        return {0.01, "unknown error", std::nullopt};
    }
}

// ---------------------------------------------------------------------------------------------
// Account and history queries

std::optional<AccountSnapshot> Gateway::get_account_info(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const auto account = t.account_info();
        if (!account || !account_matches(path, account->login)) return std::nullopt;
        // A snapshot whose positions are unknown would show a flat account: the guards would
        // close the partner of a live leg, and a close would read back as done.
        const auto positions = read_positions(t);
        if (!positions) {
            log("get_account_info: posizioni non lette (" + path + ")", LogLevel::warning);
            return std::nullopt;
        }

        AccountSnapshot snap;
        snap.balance = num::round_to(account->balance, 2);
        snap.equity = num::round_to(account->equity, 2);
        snap.pnl = num::round_to(account->equity - account->balance, 2);
        double volume = 0.0;
        for (const auto& p : *positions) {
            volume += p.volume;
            if (p.magic == KORVEL_MAGIC)
                snap.marked.push_back({p.ticket, p.symbol, p.type, p.volume, p.magic, p.comment});
        }
        snap.positions = static_cast<int>(positions->size());
        snap.total_volume = num::round_to(volume, 2);
        snap.account = std::to_string(account->login);
        snap.broker = account->company;
        snap.server = account->server;
        return snap;
    } catch (const std::exception& e) {
        log("get_account_info: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

int Gateway::conta_posizioni_live(const std::string& path) {
    try {
        const auto snap = get_account_info(path);
        return snap ? snap->positions : -1;
    } catch (...) {
        return -1;
    }
}

std::optional<int> Gateway::get_spread(const std::string& path, const std::string& simbolo) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto info = t.symbol_info(name);
        if (!info) return std::nullopt;
        return info->spread;
    } catch (const std::exception& e) {
        log("get_spread " + simbolo + ": " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<ClosedTrade> Gateway::get_closed_trades(const std::string& path,
                                                    double from_timestamp) {
    std::vector<ClosedTrade> trades;
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return trades;
    try {
        // A moment without a whole number of seconds in range is an error like any other: it
        // answers the empty list (converting it would be undefined behaviour).
        if (!std::isfinite(from_timestamp) || std::fabs(from_timestamp) >= 9.2e18) return trades;
        Terminal& t = gate.terminal();
        const auto from = static_cast<std::int64_t>(std::trunc(from_timestamp)) - 86400;
        const std::int64_t to = whole_unix_seconds(clock_) + 86400;
        const auto deals = t.history_deals_get(from, to);
        append_closed_trades_diag(diag_file_, clock_, from_timestamp, deals ? deals->size() : 0);
        if (!deals) return trades;

        std::unordered_map<std::uint64_t, std::string> open_times;
        for (const auto& d : *deals) {
            if (static_cast<double>(d.time) < from_timestamp) continue;
            if (d.entry == DEAL_ENTRY_IN)
                open_times[d.position_id] =
                    format_local(static_cast<std::time_t>(d.time), "%d/%m %H:%M");
        }
        for (const auto& d : *deals) {
            if (static_cast<double>(d.time) < from_timestamp) continue;
            if (d.entry != DEAL_ENTRY_OUT) continue;
            ClosedTrade trade;
            const auto when = static_cast<std::time_t>(d.time);
            trade.time = format_local(when, "%d/%m %H:%M");
            const auto it = open_times.find(d.position_id);
            trade.open_time = it != open_times.end() ? it->second : NO_OPEN_TIME;
            trade.date = format_local(when, "%d/%m/%Y");
            trade.symbol = d.symbol;
            trade.type = d.type == DEAL_TYPE_BUY ? "BUY" : "SELL";
            trade.profit = num::round_to(d.profit, 2);
            trade.volume = num::round_to(d.volume, 2);
            trade.position_id = static_cast<std::int64_t>(d.position_id);
            trades.push_back(std::move(trade));
        }
    } catch (const std::exception& e) {
        log("get_closed_trades: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return trades;
}

std::optional<double> Gateway::get_daily_closed_pnl(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        return num::round_to(daily_closed_result(gate, clock_), 2);
    } catch (const std::exception& e) {
        log("get_daily_closed_pnl: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<DealHistory> Gateway::get_deal_history(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const std::int64_t now_unix = whole_unix_seconds(clock_);
        const std::int64_t offset = server_offset_seconds(gate, now_unix);
        auto deals = t.history_deals_get(0, now_unix + offset + 86400);
        if (!deals) {
            const LastError err = t.last_error();
            if (err.code != RES_S_OK) {
                log("get_deal_history: history_deals_get: " + std::to_string(err.code) + " " +
                        err.text,
                    LogLevel::warning);
                return std::nullopt;
            }
            deals.emplace();
        }
        DealHistory out;
        out.server_offset_minutes = static_cast<int>(offset / 60);
        out.deals.reserve(deals->size());
        for (const auto& d : *deals) {
            const bool trade = d.type == DEAL_TYPE_BUY || d.type == DEAL_TYPE_SELL;
            out.deals.push_back({d.time - offset, d.profit + d.swap + d.commission + d.fee,
                                 trade && d.entry == DEAL_ENTRY_IN});
        }
        return out;
    } catch (const std::exception& e) {
        log("get_deal_history: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<double> Gateway::get_daily_pnl(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        double total = daily_closed_result(gate, clock_);
        // Without the open positions the day's result is unknown, not the closed result alone.
        const auto positions = read_positions(gate.terminal());
        if (!positions) return std::nullopt;
        for (const auto& p : *positions) total += p.profit + p.swap;
        return num::round_to(total, 2);
    } catch (const std::exception& e) {
        log("get_daily_pnl: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Orders

OrderResult Gateway::invia_ordine(const std::string& path, const std::string& simbolo, int tipo,
                                  double volume, double punti, bool /*is_prop*/, double sl_ratio,
                                  double tp_ratio) {
    return send_order(path, simbolo, tipo, volume, punti, sl_ratio, tp_ratio, nullptr);
}

OrderResult Gateway::invia_ordine_marcato(const std::string& path, const std::string& simbolo,
                                          int tipo, double volume, double punti, bool /*is_prop*/,
                                          double sl_ratio, double tp_ratio, const OrderTag& tag) {
    return send_order(path, simbolo, tipo, volume, punti, sl_ratio, tp_ratio, &tag);
}

OrderResult Gateway::send_order(const std::string& path, const std::string& simbolo, int tipo,
                                double volume, double punti, double sl_ratio, double tp_ratio,
                                const OrderTag* tag) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return {false, "Connessione fallita"};
    // Nothing is sent to a terminal that shows another account than the trader's.
    if (!account_ok(gate.terminal(), path)) return {false, "Conto diverso da quello atteso"};
    bool sent = false;  // from here an error may have left an order behind
    try {
        Terminal& t = gate.terminal();
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto tick = t.symbol_info_tick(name);
        const auto info = t.symbol_info(name);
        if (!tick || !info) return {false, "Simbolo non trovato: " + simbolo};

        const bool buy = tipo == ORDER_TYPE_BUY;
        const double price = buy ? tick->ask : tick->bid;
        const double stop_distance = punti * sl_ratio * info->point;
        const double target_distance = punti * tp_ratio * info->point;

        TradeRequest request;
        request.action = TRADE_ACTION_DEAL;
        request.symbol = name;
        request.volume = volume;
        request.type = tipo;
        request.price = price;
        // Sent as computed: the broker rounds to its digits, and adding the spread here would
        // move the legs of a hedged pair apart.
        request.sl = buy ? price - stop_distance : price + stop_distance;
        request.tp = buy ? price + target_distance : price - target_distance;
        request.magic = tag ? tag->magic : 0;
        // The server keeps 31 characters; cut here, on a character boundary, rather than let
        // half a character make the request unsendable.
        request.comment = tag ? utf8_head(tag->comment, ORDER_COMMENT_MAX) : "";
        request.deviation = 20;

        const std::string ok_text = "OK @ " + num::shortest(num::round_to(price, 2));
        FillDetail detail;
        describe_request(detail, request, *tick, info);
        sent = true;
        std::string text;
        switch (send_in_modes(t, request, filling_modes_for(info), text, detail)) {
            case SendOutcome::done:
                return {true, ok_text, false, detail};
            case SendOutcome::unknown:
                return {false, text, true, detail};
            case SendOutcome::refused:
                break;
        }
        return {false, text.empty() ? "Fill error" : text, false, detail};
    } catch (const std::exception& e) {
        log("invia_ordine " + simbolo + ": " + error_text(e), LogLevel::warning);
        return {false, error_text(e), sent};
    } catch (...) {
        return {false, "unknown error", sent};
    }
}

std::optional<std::vector<OpenPosition>> Gateway::posizioni_aperte(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const auto positions = read_positions(t);
        if (!positions) return std::nullopt;
        std::vector<OpenPosition> out;
        for (const auto& p : *positions)
            out.push_back({p.ticket, p.symbol, p.type, p.volume, p.magic, p.comment});
        return out;
    } catch (const std::exception& e) {
        log("posizioni_aperte: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

int Gateway::chiudi_posizioni(const std::string& path) {
    return close_positions(path, nullptr, nullptr);
}

int Gateway::chiudi_posizioni_marcate(const std::string& path, const OrderTag& tag) {
    return close_positions(path, &tag, nullptr);
}

CloseReport Gateway::chiudi_posizioni_dettaglio(const std::string& path) {
    CloseReport report;
    report.closed = close_positions(path, nullptr, &report.fills);
    return report;
}

CloseReport Gateway::chiudi_posizioni_marcate_dettaglio(const std::string& path,
                                                        const OrderTag& tag) {
    CloseReport report;
    report.closed = close_positions(path, &tag, &report.fills);
    return report;
}

int Gateway::close_positions(const std::string& path, const OrderTag* only,
                             std::vector<CloseFill>* fills) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return 0;
    int closed = 0;
    try {
        Terminal& t = gate.terminal();
        const auto positions = t.positions_get();
        if (!positions || positions->empty()) return 0;
        // Per symbol, read once per pass: the filling modes and the symbol's data.
        std::map<std::string, std::pair<std::vector<int>, std::optional<SymbolInfo>>> symbols;
        for (const auto& p : *positions) {
            if (only && !carries_mark(p.magic, p.comment, *only)) continue;
            const auto tick = t.symbol_info_tick(p.symbol);
            if (!tick) throw std::runtime_error("nessun tick per " + p.symbol);
            const bool closing_buy = p.type == POSITION_TYPE_BUY;
            TradeRequest request;
            request.action = TRADE_ACTION_DEAL;
            request.position = p.ticket;
            request.symbol = p.symbol;
            request.volume = p.volume;
            request.type = closing_buy ? ORDER_TYPE_SELL : ORDER_TYPE_BUY;
            request.price = closing_buy ? tick->bid : tick->ask;
            request.magic = only ? only->magic : 0;
            request.comment = only ? utf8_head(only->comment, ORDER_COMMENT_MAX) : "";
            request.deviation = 20;
            auto it = symbols.find(p.symbol);
            if (it == symbols.end()) {
                auto info = t.symbol_info(p.symbol);
                auto modes = filling_modes_for(info);
                it = symbols.emplace(p.symbol, std::make_pair(std::move(modes), std::move(info)))
                         .first;
            }
            CloseFill fill;
            fill.symbol = p.symbol;
            fill.type = request.type;
            fill.volume = p.volume;
            describe_request(fill.fill, request, *tick, it->second.second);
            // A close not seen done is not counted: the caller reads the account back.
            std::string ignored;
            fill.done = send_in_modes(t, request, it->second.first, ignored, fill.fill) ==
                        SendOutcome::done;
            if (fill.done) ++closed;
            if (fills) fills->push_back(std::move(fill));
        }
    } catch (const std::exception& e) {
        log("chiudi_posizioni: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return closed;
}

std::optional<LegTrace> Gateway::traccia_ordine_marcato(const std::string& path,
                                                        const OrderTag& tag) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const auto positions = read_positions(t);
        if (!positions) return std::nullopt;
        auto pending = t.orders_get();
        if (!pending) {
            if (t.last_error().code != RES_S_OK) return std::nullopt;
            pending.emplace();
        }
        // Two days either side of now covers any server clock's offset.
        const std::int64_t now = whole_unix_seconds(clock_);
        auto ended = t.history_orders_get(now - 2 * 86400, now + 2 * 86400);
        if (!ended) {
            if (t.last_error().code != RES_S_OK) return std::nullopt;
            ended.emplace();
        }
        LegTrace trace;
        for (const auto& p : *positions)
            if (carries_mark(p.magic, p.comment, tag)) trace.open_volume += p.volume;
        for (const auto& o : *pending) {
            if (!carries_mark(o.magic, o.comment, tag)) continue;
            trace.pending += 1;
            trace.pending_volume += o.volume_current;
        }
        for (const auto& o : *ended)
            if (carries_mark(o.magic, o.comment, tag)) trace.finished += 1;
        trace.open_volume = num::round_to(trace.open_volume, 8);
        trace.pending_volume = num::round_to(trace.pending_volume, 8);
        return trace;
    } catch (const std::exception& e) {
        log("traccia_ordine_marcato: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

int Gateway::annulla_ordini_marcati(const std::string& path, const OrderTag& tag) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return 0;
    int cancelled = 0;
    try {
        Terminal& t = gate.terminal();
        const auto pending = t.orders_get();
        if (!pending) return 0;
        for (const auto& o : *pending) {
            if (!carries_mark(o.magic, o.comment, tag)) continue;
            TradeRequest request;
            request.action = TRADE_ACTION_REMOVE;
            request.order = o.ticket;
            request.symbol = o.symbol;
            request.magic = tag.magic;
            request.comment = tag.comment;
            // Whatever the answer, the caller reads the orders again before it trusts it.
            const auto r = t.order_send(request);
            if (r && r->retcode == TRADE_RETCODE_DONE) ++cancelled;
        }
    } catch (const std::exception& e) {
        log("annulla_ordini_marcati: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return cancelled;
}

}  // namespace korvel::mt5
