// The simulated broker's accounts: balance and equity, open positions valued at the market,
// deals and the history of orders, and the read-only views of them.
#include "mt5/sim/sim_broker.h"

#include <algorithm>

#include "mt5/sim/sim_detail.h"

namespace korvel::mt5::sim {

using namespace detail;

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
    info.trade_allowed = t->config.account.trade_allowed;
    info.trade_expert = t->config.account.trade_expert;
    info.margin_mode = t->config.account.netting ? ACCOUNT_MARGIN_MODE_RETAIL_NETTING
                                                 : ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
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
    info.trade_allowed = t.config.account.trade_allowed;
    info.trade_expert = t.config.account.trade_expert;
    info.margin_mode = t.config.account.netting ? ACCOUNT_MARGIN_MODE_RETAIL_NETTING
                                                : ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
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

}  // namespace korvel::mt5::sim
