// The gateway's construction, its gates, and the account each terminal must show; the account
// snapshot and the open positions. Lots, history and orders are in gateway_lots.cpp,
// gateway_history.cpp and gateway_orders.cpp.
#include "mt5/gateway.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"

#include "mt5/gateway_detail.h"

namespace korvel::mt5 {

using namespace detail;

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
    // Another account behind the path may trade the symbol on other terms.
    drop_specs(path);
    if (pool_) pool_->expect_login(path, login);
}

void Gateway::note_login(const std::string& path, std::int64_t login) {
    bool changed = false;
    {
        std::lock_guard hold(logins_lock_);
        auto [it, first] = seen_login_.try_emplace(path, login);
        changed = !first && it->second != login;
        it->second = login;
    }
    if (changed) drop_specs(path);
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
    if (account) note_login(path, account->login);
    return account && account_matches(path, account->login);
}

// ---------------------------------------------------------------------------------------------
// The account

std::optional<OrderCheck::Cause> trade_block(const std::optional<TerminalInfo>& terminal,
                                             const AccountInfo& account) {
    using Cause = OrderCheck::Cause;
    if (terminal && !terminal->connected) return Cause::not_connected;
    if (terminal && (!terminal->trade_allowed || terminal->tradeapi_disabled))
        return Cause::algo_off;
    if (!account.trade_allowed) return Cause::account_no_trade;
    if (!account.trade_expert) return Cause::server_algo_off;
    // One position per symbol: a hedge, a partner-leg close or a rollback by position would net
    // against what is already there.
    if (account.margin_mode != ACCOUNT_MARGIN_MODE_RETAIL_HEDGING) return Cause::netting;
    return std::nullopt;
}

std::optional<AccountSnapshot> Gateway::get_account_info(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const auto account = t.account_info();
        if (account) note_login(path, account->login);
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
        std::vector<std::uint64_t> identifiers;
        for (const auto& p : *positions) {
            volume += p.volume;
            if (p.magic == KORVEL_MAGIC) {
                snap.marked.push_back({p.ticket, p.symbol, p.type, p.volume, p.magic, p.comment});
                identifiers.push_back(p.identifier);
            }
        }
        restore_marks(path, snap.marked, identifiers);
        snap.positions = static_cast<int>(positions->size());
        snap.total_volume = num::round_to(volume, 2);
        snap.account = std::to_string(account->login);
        snap.broker = account->company;
        snap.server = account->server;
        snap.currency = account->currency;
        // What the terminal says of itself: a terminal that does not answer this says nothing.
        std::optional<TerminalInfo> terminal;
        try {
            terminal = t.terminal_info();
        } catch (...) {
            terminal.reset();
        }
        snap.cannot_trade = trade_block(terminal, *account);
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

std::optional<std::vector<OpenPosition>> Gateway::posizioni_aperte(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const auto positions = read_positions(t);
        if (!positions) return std::nullopt;
        std::vector<OpenPosition> out;
        std::vector<std::uint64_t> identifiers;
        for (const auto& p : *positions) {
            out.push_back({p.ticket, p.symbol, p.type, p.volume, p.magic, p.comment});
            identifiers.push_back(p.identifier);
        }
        restore_marks(path, out, identifiers);
        return out;
    } catch (const std::exception& e) {
        log("posizioni_aperte: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace korvel::mt5
