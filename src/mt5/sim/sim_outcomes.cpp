// Outcome faults of the simulated broker: what a real terminal does to an order when the line
// between the program and the trade server is unreliable. Kept apart from the broker's market
// and order book so the faults can be read (and changed) on their own.
#include <algorithm>
#include <cmath>

#include "mt5/sim/sim_broker.h"

namespace korvel::mt5::sim {

namespace {

// Half the volume, on the symbol's step; zero when the volume cannot be split.
double half_on_step(double volume, const SimSymbol& s) {
    const double steps = std::floor(volume / s.volume_step / 2.0 + 1e-9);
    const double half = std::round(steps * s.volume_step * 1e8) / 1e8;
    if (half < s.volume_min - 1e-9 || volume - half < s.volume_min - 1e-9) return 0.0;
    return half;
}

}  // namespace

void SimBroker::set_outcome_faults(const std::string& path, const OutcomeFaults& faults) {
    validate_outcome_faults(faults, path);
    std::lock_guard lock(mutex_);
    terminal_for(path).config.faults.outcomes = faults;
}

FaultPlan::Counts SimBroker::outcome_faults_injected() const {
    std::lock_guard lock(mutex_);
    return plan_.injected();
}

std::size_t SimBroker::late_orders_pending() const {
    std::lock_guard lock(mutex_);
    return late_orders_.size();
}

std::optional<std::optional<TradeResult>> SimBroker::outcome_fault_locked(
    std::size_t terminal, const TradeRequest& request) {
    TerminalState& t = terminals_[terminal];
    const OutcomeFaults& faults = t.config.faults.outcomes;
    if (!faults.any()) return std::nullopt;
    const OrderKind kind = request.position ? OrderKind::close : OrderKind::open;
    const OutcomeFault fault = plan_.draw(t.config.path, kind, faults);
    const SysTime now = clock_.now();
    const auto lost = [this] {
        fail(RES_E_INTERNAL_FAIL_RECEIVE, "IPC recv failed");
        return std::optional<std::optional<TradeResult>>(std::optional<TradeResult>());
    };
    switch (fault) {
        case OutcomeFault::none:
            return std::nullopt;
        case OutcomeFault::lost_answer:
            plan_.note(fault);
            execute_locked(t, request);
            return lost();
        case OutcomeFault::late_answer: {
            plan_.note(fault);
            const std::uint64_t ticket =
                place_locked(t, request, ORDER_STATE_STARTED, request.volume);
            late_orders_.push_back({terminal, request, now + faults.late_by, ticket});
            return lost();
        }
        case OutcomeFault::partial_fill: {
            const auto sit = t.symbol_index.find(request.symbol);
            if (sit == t.symbol_index.end()) return std::nullopt;
            const double filled = half_on_step(request.volume, t.config.symbols[sit->second]);
            if (filled <= 0.0) return std::nullopt;  // nothing to split: a normal fill
            plan_.note(fault);
            TradeRequest part = request;
            part.volume = filled;
            const std::uint64_t ticket = t.next_ticket++;
            TradeResult r = send_locked(t, part, ticket);
            if (r.retcode == TRADE_RETCODE_DONE) {
                r.retcode = TRADE_RETCODE_DONE_PARTIAL;
                r.comment = "Request executed partially";
                // The rest stays on the book as the same order, partly filled, until cancelled.
                place_locked(t, request, ORDER_STATE_PARTIAL,
                             std::round((request.volume - filled) * 1e8) / 1e8, ticket);
                t.orders.back().position_id = request.position.value_or(ticket);
            }
            return std::optional<TradeResult>(r);
        }
        case OutcomeFault::placed_later:
        case OutcomeFault::placed_never: {
            plan_.note(fault);
            const std::uint64_t ticket =
                place_locked(t, request, ORDER_STATE_PLACED, request.volume);
            if (fault == OutcomeFault::placed_later)
                late_orders_.push_back({terminal, request, now + faults.late_by, ticket});
            TradeResult r;
            r.retcode = TRADE_RETCODE_PLACED;
            r.comment = "Order placed";
            r.order = ticket;
            r.volume = 0.0;
            return std::optional<TradeResult>(r);
        }
        case OutcomeFault::refused: {
            plan_.note(fault);
            TradeResult r;
            r.retcode = TRADE_RETCODE_REJECT;
            r.comment = "Request rejected";
            return std::optional<TradeResult>(r);
        }
        case OutcomeFault::stop_answering:
            plan_.note(fault);
            if (plan_.coin(t.config.path)) execute_locked(t, request);
            set_closed_locked(t, true);
            reopen_at_[terminal] = now + faults.silence;
            return lost();
    }
    return std::nullopt;
}

void SimBroker::run_due_outcomes_locked() {
    if (late_orders_.empty() && reopen_at_.empty()) return;
    const SysTime now = clock_.now();
    for (auto it = reopen_at_.begin(); it != reopen_at_.end();) {
        if (it->second <= now) {
            set_closed_locked(terminals_[it->first], false);
            it = reopen_at_.erase(it);
        } else {
            ++it;
        }
    }
    // In the order they were sent; a late order that can no longer execute (a position already
    // closed, stops now on the wrong side, a closed market) ends rejected. The position it opens
    // carries the order's ticket, as the terminal's do.
    for (std::size_t i = 0; i < late_orders_.size();) {
        if (late_orders_[i].due <= now) {
            const LateOrder late = late_orders_[i];
            late_orders_.erase(late_orders_.begin() + static_cast<std::ptrdiff_t>(i));
            TerminalState& t = terminals_[late.terminal];
            const auto pending = [&] {
                return std::find_if(t.orders.begin(), t.orders.end(),
                                    [&](const Order& o) { return o.ticket == late.order; });
            };
            if (pending() == t.orders.end()) continue;  // cancelled meanwhile
            int state = ORDER_STATE_REJECTED;
            if (!t.config.faults.market_closed &&
                send_locked(t, late.request, late.order).retcode == TRADE_RETCODE_DONE)
                state = ORDER_STATE_FILLED;
            const std::uint64_t position =
                state == ORDER_STATE_FILLED ? late.request.position.value_or(late.order) : 0;
            end_order_locked(t, static_cast<std::size_t>(pending() - t.orders.begin()), state,
                             position);
        } else {
            ++i;
        }
    }
}

}  // namespace korvel::mt5::sim
