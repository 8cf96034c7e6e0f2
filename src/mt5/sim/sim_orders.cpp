// The simulated broker's orders: a request executed, refused or left on the book, positions
// opened and closed, the pending orders and their history.
#include "mt5/sim/sim_broker.h"

#include <algorithm>
#include <cmath>

#include "mt5/sim/sim_detail.h"

namespace korvel::mt5::sim {

using namespace detail;

namespace {

// What the broker keeps of a request's comment on the orders, deals and positions it makes.
std::string kept_comment(CommentPolicy policy, const std::string& comment) {
    switch (policy) {
        case CommentPolicy::keep:
            return comment;
        case CommentPolicy::wipe:
            return {};
        case CommentPolicy::rewrite:
            return comment.empty() ? comment : "api order";
    }
    return comment;
}

}  // namespace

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
        d.comment = kept_comment(t.config.comments, request->comment);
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

std::optional<TradeResult> SimBroker::order_send(const TradeRequest& request) {
    delay(nullptr);
    std::lock_guard lock(mutex_);
    advance_locked();
    TerminalState* t = attached_locked();
    if (!t) return std::nullopt;
    if (t->config.tradeapi_disabled) {
        // The package itself refuses: nothing reaches the terminal.
        fail(RES_E_AUTO_TRADING_DISABLED, "AutoTrading disabled");
        return std::nullopt;
    }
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
    const auto now_ms = duration_cast<milliseconds>(clock_.now().time_since_epoch()).count();
    return now_ms + server_offset_at(t.config, floor_div(now_ms, 1000)) * 1000;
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
    o.comment = kept_comment(t.config.comments, request.comment);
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
    const bool filled = r.retcode == TRADE_RETCODE_DONE || r.retcode == TRADE_RETCODE_DONE_PARTIAL;
    if (filled && r.volume < request.volume - VOLUME_EPS) {
        // A thin book filled part of it: with RETURN the rest waits on the book as the same
        // order, otherwise (IOC) the rest is cancelled and the order ends.
        const double rest = std::round((request.volume - r.volume) * 1e8) / 1e8;
        place_locked(t, request, ORDER_STATE_PARTIAL, rest, r.order);
        t.orders.back().position_id = request.position.value_or(r.order);
        if (request.type_filling != ORDER_FILLING_RETURN)
            end_order_locked(t, t.orders.size() - 1, ORDER_STATE_CANCELED);
        return r;
    }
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
    if (!t.config.algo_trading)
        return answer(TRADE_RETCODE_CLIENT_DISABLES_AT, "AutoTrading disabled by client");
    if (!t.config.account.trade_allowed)
        return answer(TRADE_RETCODE_TRADE_DISABLED, "Trade disabled");
    if (!t.config.account.trade_expert)
        return answer(TRADE_RETCODE_SERVER_DISABLES_AT, "AutoTrading disabled by server");
    if (auto& rej = t.config.faults.reject_orders) {
        TradeResult r = answer(rej->retcode, rej->comment);
        if (rej->count > 0 && --rej->count == 0) rej.reset();
        return r;
    }
    // A request of the book executed late is past any requote.
    if (auto& rq = t.config.faults.requotes; order == 0 && rq && rq->count != 0) {
        if (rq->count > 0) --rq->count;
        // The price moved: the request's is no longer on offer.
        InstrumentState& ins = instruments_[t.instrument_of[si]];
        ins.bid_points += std::llround(rq->move_points * s.point / ins.params.point);
        if (rq->count == 0) rq.reset();
        const Tick moved = quote_locked(t, si);
        TradeResult r = answer(TRADE_RETCODE_REQUOTE, "Requote");
        r.bid = moved.bid;
        r.ask = moved.ask;
        return r;
    }
    // The volume grid starts at the minimum: 0.25, 0.5, 0.75 ... on a 0.25 step from 0.25.
    if (request.volume < s.volume_min - VOLUME_EPS || request.volume > s.volume_max + VOLUME_EPS ||
        !on_step(request.volume - s.volume_min, s.volume_step))
        return answer(TRADE_RETCODE_INVALID_VOLUME, "Invalid volume");
    // A broker that requotes now and then: the price moves a few points first.
    if (order == 0 && t.config.requote_odds > 0.0 &&
        (execution_locked(t) == SYMBOL_TRADE_EXECUTION_INSTANT ||
         execution_locked(t) == SYMBOL_TRADE_EXECUTION_REQUEST) &&
        plan_.chance(t.config.path, t.config.requote_odds)) {
        InstrumentState& ins = instruments_[t.instrument_of[si]];
        ins.bid_points +=
            std::llround(3.0 * std::max(1, s.spread / 10) * s.point / ins.params.point);
        const Tick moved = quote_locked(t, si);
        TradeResult r = answer(TRADE_RETCODE_REQUOTE, "Requote");
        r.bid = moved.bid;
        r.ask = moved.ask;
        return r;
    }
    // The book holds liquidity_lots at the price: a larger request fills that much with IOC
    // or RETURN, and not at all when it must fill whole (FOK).
    double volume = request.volume;
    const double depth = t.config.liquidity_lots;
    if (order == 0 && depth > 0.0 && request.volume > depth + VOLUME_EPS) {
        if (request.type_filling == ORDER_FILLING_FOK)
            return answer(TRADE_RETCODE_REJECT, "Request rejected");
        volume = std::floor((depth - s.volume_min) / s.volume_step + 1e-6) * s.volume_step +
                 s.volume_min;
        volume = std::round(volume * 1e8) / 1e8;
        if (volume < s.volume_min - VOLUME_EPS)
            return answer(TRADE_RETCODE_REJECT, "Request rejected");
    }
    const bool short_fill = volume < request.volume - VOLUME_EPS;
    const Tick q = quote_locked(t, si);
    const double price = request.type == ORDER_TYPE_BUY ? q.ask : q.bid;
    const std::int64_t now = server_now_locked(t);
    // What the broker answers for a fill: done, or done in part (10010, or 10009 with the
    // smaller volume on a broker that answers so).
    const auto done = [&](std::uint64_t order_ticket, std::uint64_t deal, double filled) {
        TradeResult r = answer(TRADE_RETCODE_DONE, "Request executed");
        if (short_fill && t.config.partial_answer == PartialAnswer::done_partial) {
            r.retcode = TRADE_RETCODE_DONE_PARTIAL;
            r.comment = "Request executed partially";
        }
        r.order = order_ticket;
        r.deal = deal;
        r.volume = filled;
        r.price = price;
        r.bid = q.bid;
        r.ask = q.ask;
        return r;
    };
    // Instant and request execution fill at the request's price or not at all: a price that
    // moved beyond the request's deviation is requoted.
    // (Only a terminal configured so: one whose mode is derived from its filling modes fills at
    // the market, as the simulator always did.)
    const int execution = t.config.execution;
    if (order == 0 &&
        (execution == SYMBOL_TRADE_EXECUTION_INSTANT ||
         execution == SYMBOL_TRADE_EXECUTION_REQUEST) &&
        request.price > 0 && std::abs(request.price - price) > request.deviation * s.point + 1e-9) {
        TradeResult r = answer(TRADE_RETCODE_REQUOTE, "Requote");
        r.bid = q.bid;
        r.ask = q.ask;
        return r;
    }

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
        // Within the freeze level of one of its stops a position is the server's to close.
        const double frozen = s.freeze_level * s.point;
        const double trigger = pit->type == POSITION_TYPE_BUY ? q.bid : q.ask;
        if (s.freeze_level > 0 &&
            ((pit->sl > 0.0 && std::abs(trigger - pit->sl) <= frozen + 1e-9) ||
             (pit->tp > 0.0 && std::abs(pit->tp - trigger) <= frozen + 1e-9)))
            return answer(TRADE_RETCODE_FROZEN, "Trade frozen");
        if (order == 0) order = t.next_ticket++;
        const std::uint64_t deal =
            close_locked(t, static_cast<std::size_t>(pit - t.positions.begin()), volume, price, now,
                         &request, order);
        return done(order, deal, volume);
    }

    const double sl = request.sl && *request.sl > 0.0 ? round_to(*request.sl, s.digits) : 0.0;
    const double tp = request.tp && *request.tp > 0.0 ? round_to(*request.tp, s.digits) : 0.0;
    // A stop on the wrong side of the price it is compared with would fill at once.
    const bool buy = request.type == ORDER_TYPE_BUY;
    const double trigger = buy ? q.bid : q.ask;
    if ((sl > 0.0 && (buy ? sl >= trigger : sl <= trigger)) ||
        (tp > 0.0 && (buy ? tp <= trigger : tp >= trigger)))
        return answer(TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
    // Stops off the symbol's price grid, or nearer the price than its stops level.
    if ((sl > 0.0 && !on_step(sl, s.tick_size)) || (tp > 0.0 && !on_step(tp, s.tick_size)))
        return answer(TRADE_RETCODE_INVALID_STOPS, "Invalid stops");
    const double least = s.stops_level * s.point - 1e-9;
    if ((sl > 0.0 && std::abs(trigger - sl) < least) ||
        (tp > 0.0 && std::abs(tp - trigger) < least))
        return answer(TRADE_RETCODE_INVALID_STOPS, "Invalid stops");

    // The deal that opens `volume` (or adds it) at the price, into position `position`.
    const auto entry_deal = [&](std::uint64_t position, std::uint64_t order_ticket,
                                std::int64_t time_msc) {
        Deal d;
        d.time = now;
        d.entry = DEAL_ENTRY_IN;
        d.type = buy ? DEAL_TYPE_BUY : DEAL_TYPE_SELL;
        d.position_id = position;
        d.symbol = s.name;
        d.volume = volume;
        d.price = price;
        d.commission = -money(t.config.commission_per_lot * volume);
        d.time_msc = time_msc;
        d.order = order_ticket;
        d.magic = request.magic;
        d.comment = kept_comment(t.config.comments, request.comment);
        d.reason = REASON_EXPERT;
        return d;
    };
    // A netting account holds one position per symbol: an order the other way closes it (and
    // what exceeds it opens the other way), an order the same way adds to it.
    double netted = 0.0;  // closed by the order before the rest opens the other way
    if (t.config.account.netting) {
        const auto pit = std::find_if(t.positions.begin(), t.positions.end(),
                                      [&](const Position& x) { return x.symbol == s.name; });
        if (pit != t.positions.end()) {
            if (order == 0) order = t.next_ticket++;
            const bool same_way = (pit->type == POSITION_TYPE_BUY) == buy;
            if (same_way) {
                const double total = round_to(pit->volume + volume, 8);
                pit->price_open =
                    round_to((pit->price_open * pit->volume + price * volume) / total, s.digits);
                pit->volume = total;
                if (sl > 0.0) pit->sl = sl;
                if (tp > 0.0) pit->tp = tp;
                pit->time_update = now;
                pit->time_update_msc = server_now_msc_locked(t);
                add_deal_locked(t, entry_deal(pit->ticket, order, pit->time_update_msc));
                return done(order, t.deals.back().ticket, volume);
            }
            const double closing = std::min(volume, pit->volume);
            const std::uint64_t deal =
                close_locked(t, static_cast<std::size_t>(pit - t.positions.begin()), closing, price,
                             now, &request, order);
            volume = round_to(volume - closing, 8);
            netted = closing;
            if (volume <= VOLUME_EPS) {
                return done(order, deal, closing);
            }
            // The rest opens the other way, below, under the same order.
        }
    }

    Position p;
    p.ticket = order != 0 ? order : t.next_ticket++;
    p.symbol = s.name;
    p.type = buy ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
    p.volume = volume;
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
    p.comment = kept_comment(t.config.comments, request.comment);
    t.positions.push_back(p);

    add_deal_locked(t, entry_deal(p.ticket, p.ticket, p.time_msc));
    return done(p.ticket, t.deals.back().ticket, round_to(volume + netted, 8));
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

}  // namespace korvel::mt5::sim
