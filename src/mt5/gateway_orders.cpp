// Orders: one market leg with its stops, the closes of an account's positions, and the trace
// and cancellation of a marked leg's orders.
#include "mt5/gateway.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>

#include "core/log.h"
#include "core/numfmt.h"
#include "core/on_exit.h"
#include "mt5/symbol_rules.h"

#include "mt5/gateway_detail.h"

namespace korvel::mt5 {

using namespace detail;

namespace {

// The filling modes when a symbol says nothing usable about them.
constexpr std::array<int, 3> FILLING_ORDER = {ORDER_FILLING_RETURN, ORDER_FILLING_FOK,
                                              ORDER_FILLING_IOC};

// The filling modes to try for a symbol, best first: those its flags allow (FOK, then IOC), then
// RETURN where the execution mode allows it (any but market execution); the rest follow, tried
// only if the broker refuses the mode itself (10030), as a broker whose symbol data misled us.
// FOK first: a market leg should fill whole or not at all; RETURN last, as its unfilled rest
// stays on the book as a live order. Instant execution fills a market order whole at the quoted
// price or not at all: FOK there even when the symbol's flags say nothing. (Request execution is
// the mode 0 of a record that says nothing, so it keeps the flags' order.)
std::vector<int> filling_modes_for(const std::optional<SymbolInfo>& info) {
    std::vector<int> modes;
    if (info) {
        if ((info->filling_mode & SYMBOL_FILLING_FOK) ||
            info->trade_exemode == SYMBOL_TRADE_EXECUTION_INSTANT)
            modes.push_back(ORDER_FILLING_FOK);
        if (info->filling_mode & SYMBOL_FILLING_IOC) modes.push_back(ORDER_FILLING_IOC);
        if (info->trade_exemode != SYMBOL_TRADE_EXECUTION_MARKET)
            modes.push_back(ORDER_FILLING_RETURN);
    }
    for (int mode : FILLING_ORDER)
        if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    return modes;
}

enum class SendOutcome { done, refused, unknown };

// How many times one request is sent again with a fresh price after a requote, a price that
// changed or no quote (10004, 10020, 10021), before it counts as refused.
constexpr int REQUOTE_RETRIES = 3;

// Volumes closer than this are the same volume.
constexpr double FILL_VOLUME_EPS = 1e-8;

bool is_requote(int retcode) {
    return retcode == TRADE_RETCODE_REQUOTE || retcode == TRADE_RETCODE_PRICE_CHANGED ||
           retcode == TRADE_RETCODE_PRICE_OFF;
}

// Reprices a request from a fresh tick (false: no tick); stops keep their distance.
using Reprice = std::function<bool(TradeRequest&)>;

// Sends `request` in the symbol's filling modes. Only a refusal of the filling mode itself moves
// on to the next one; a requote sends the same request again at a fresh price, a bounded number
// of times; any other refusal ends the attempt. No answer, a partial fill (10010, or a 10009
// whose volume is short of the request's) or an order
// placed but not yet filled (10008) may have left a position (or a live order) behind, so the
// attempt stops there and the outcome is unknown: the account is read back, nothing is sent
// again. Algorithmic trading switched off (10027, or the package's own -8 with no answer) is a
// refusal: nothing reached the server. `text`: "retcode=… comment" of the last result, or why.
// `detail` gets what the answers said (return code, the fill's price and volume).
SendOutcome send_in_modes(Terminal& t, TradeRequest request, const std::vector<int>& modes,
                          std::string& text, FillDetail& detail, const Reprice& reprice) {
    for (int filling : modes) {
        request.type_filling = filling;
        for (int requotes = 0;; ++requotes) {
            detail.sends += 1;
            const auto result = t.order_send(request);
            if (!result) {
                detail.retcode.reset();
                if (t.last_error().code == RES_E_AUTO_TRADING_DISABLED) {
                    text = "Trading algoritmico disattivato nel terminale (-8)";
                    return SendOutcome::refused;
                }
                text = "Nessuna risposta dal terminale";
                return SendOutcome::unknown;
            }
            detail.retcode = result->retcode;
            if (result->order > 0) detail.order_ticket = result->order;
            const bool filled = result->retcode == TRADE_RETCODE_DONE ||
                                result->retcode == TRADE_RETCODE_DONE_PARTIAL;
            // A backend that leaves them at 0 did not say: no price or volume is made up.
            if (filled && result->price > 0) detail.price_filled = result->price;
            if (filled && result->volume > 0) detail.volume_filled = result->volume;
            // Some brokers answer a fill-and-cancel order that filled in part as done, with the
            // volume that filled: that is a partial fill, never the whole request.
            const bool short_fill =
                result->volume > 0 && result->volume < request.volume - FILL_VOLUME_EPS;
            if (result->retcode == TRADE_RETCODE_DONE && !short_fill) return SendOutcome::done;
            text = "retcode=" + std::to_string(result->retcode) + " " + result->comment;
            if (filled && short_fill) {
                text = "Eseguito in parte: " + num::shortest(result->volume) + "/" +
                       num::shortest(request.volume) + " lotti (" + text + ")";
                return SendOutcome::unknown;
            }
            if (result->retcode == TRADE_RETCODE_CLIENT_DISABLES_AT) {
                text = "Trading algoritmico disattivato nel terminale (10027)";
                return SendOutcome::refused;
            }
            if (result->retcode == TRADE_RETCODE_DONE_PARTIAL ||
                result->retcode == TRADE_RETCODE_PLACED)
                return SendOutcome::unknown;
            if (is_requote(result->retcode) && requotes < REQUOTE_RETRIES && reprice &&
                reprice(request)) {
                if (request.price > 0) detail.price_asked = request.price;
                continue;
            }
            if (result->retcode != TRADE_RETCODE_INVALID_FILL) return SendOutcome::refused;
            break;
        }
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

// A market leg's prices on the symbol's grid, and how far its stops lie from the price the broker
// compares each with (the bid for a buy's stops, the ask for a sell's), in points.
struct LegPlan {
    double price = 0.0;
    double sl = 0.0;
    double tp = 0.0;
    std::optional<double> sl_points;
    std::optional<double> tp_points;
};

LegPlan plan_leg(const SymbolInfo& info, const Tick& tick, int tipo, double punti, double sl_ratio,
                 double tp_ratio) {
    const SymbolRules rules = rules_from(info);
    const bool buy = tipo == ORDER_TYPE_BUY;
    LegPlan plan;
    plan.price = on_price_grid(buy ? tick.ask : tick.bid, rules);
    const double stop_distance = punti * sl_ratio * info.point;
    const double target_distance = punti * tp_ratio * info.point;
    plan.sl = on_price_grid(buy ? plan.price - stop_distance : plan.price + stop_distance, rules);
    plan.tp =
        on_price_grid(buy ? plan.price + target_distance : plan.price - target_distance, rules);
    if (info.point > 0) {
        const double trigger = buy ? tick.bid : tick.ask;
        plan.sl_points = (buy ? trigger - plan.sl : plan.sl - trigger) / info.point;
        plan.tp_points = (buy ? plan.tp - trigger : trigger - plan.tp) / info.point;
    }
    return plan;
}

// The plan with stops already chosen (those of the part of the leg that is open), and their
// distances from the price each is compared with.
void keep_stops(LegPlan& plan, const SymbolInfo& info, const Tick& tick, int tipo, double sl,
                double tp) {
    const bool buy = tipo == ORDER_TYPE_BUY;
    const double trigger = buy ? tick.bid : tick.ask;
    if (sl > 0) {
        plan.sl = sl;
        if (info.point > 0) plan.sl_points = (buy ? trigger - sl : sl - trigger) / info.point;
    }
    if (tp > 0) {
        plan.tp = tp;
        if (info.point > 0) plan.tp_points = (buy ? tp - trigger : trigger - tp) / info.point;
    }
}

// Why the broker would refuse this leg as planned (volume or stops), or nothing.
std::optional<std::pair<OrderCheck::Cause, std::string>> leg_refusal(const SymbolInfo& info,
                                                                     const LegPlan& plan,
                                                                     double volume) {
    const SymbolRules rules = rules_from(info);
    if (auto why = volume_refusal(volume, rules))
        return std::make_pair(OrderCheck::Cause::volume, *why);
    if (auto why = stops_refusal(plan.sl_points, plan.tp_points, rules))
        return std::make_pair(OrderCheck::Cause::stops, *why);
    return std::nullopt;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Orders

void Gateway::set_deviation_points(std::optional<int> points) {
    deviation_points_ = points && *points > 0 ? points : std::nullopt;
}

int Gateway::deviation_for(const SymbolInfo& info) const {
    if (deviation_points_) return *deviation_points_;
    // Twice the symbol's spread, at least 20 points: the same price room whatever the digits
    // (2 digits: 50 points of a 25-point spread; 3 digits: 500 of 250, both 0.50 on gold).
    return std::max(20, 2 * info.spread);
}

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

        // Prices on the symbol's grid (a tick size may be coarser than the point); no spread is
        // added, as that would move the legs of a hedged pair apart.
        LegPlan plan = plan_leg(*info, *tick, tipo, punti, sl_ratio, tp_ratio);
        // The rest of a leg that filled in part takes the stops of the part that is open: one
        // leg closes at one price, whole, and its pair stays in proportion.
        std::optional<std::pair<double, double>> leg_stops;
        if (tag && leg_sent_before(path, *tag))
            if (const auto open = read_positions(t))
                for (const auto& p : *open)
                    if (p.symbol == name &&
                        leg_owns(path, *tag, p.magic, p.comment, p.identifier, true)) {
                        leg_stops = std::make_pair(p.sl, p.tp);
                        break;
                    }
        if (leg_stops) keep_stops(plan, *info, *tick, tipo, leg_stops->first, leg_stops->second);
        // A request the broker would refuse is not sent: the refusal names the figure.
        if (const auto why = leg_refusal(*info, plan, volume)) return {false, why->second};
        const double price = plan.price;

        TradeRequest request;
        request.action = TRADE_ACTION_DEAL;
        request.symbol = name;
        request.volume = volume;
        request.type = tipo;
        request.price = price;
        request.sl = plan.sl;
        request.tp = plan.tp;
        request.magic = tag ? tag->magic : 0;
        // The server keeps 31 characters; cut here, on a character boundary, rather than let
        // half a character make the request unsendable.
        request.comment = tag ? utf8_head(tag->comment, ORDER_COMMENT_MAX) : "";
        request.deviation = deviation_for(*info);

        FillDetail detail;
        describe_request(detail, request, *tick, info);
        // What the broker keeps of the leg whatever it does to the comment: its magic number,
        // the order's symbol and direction from this moment, and the tickets answered.
        if (tag) note_leg_sent(path, *tag, name, tipo, tick->time);
        const OnExit note_ids{[&] {
            if (tag && detail.order_ticket)
                note_leg_ids(path, *tag, *detail.order_ticket, *detail.order_ticket);
        }};
        sent = true;
        std::string text;
        // After a requote: the price of a fresh tick, the stops moved with it.
        const Reprice reprice = [&](TradeRequest& r) {
            const auto fresh = t.symbol_info_tick(name);
            if (!fresh) return false;
            LegPlan again = plan_leg(*info, *fresh, tipo, punti, sl_ratio, tp_ratio);
            if (leg_stops)
                keep_stops(again, *info, *fresh, tipo, leg_stops->first, leg_stops->second);
            r.price = again.price;
            r.sl = again.sl;
            r.tp = again.tp;
            return true;
        };
        switch (send_in_modes(t, request, filling_modes_for(info), text, detail, reprice)) {
            case SendOutcome::done:
                return {
                    true,
                    "OK @ " + num::shortest(num::round_to(detail.price_asked.value_or(price), 2)),
                    false, detail};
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

int Gateway::chiudi_posizioni(const std::string& path) {
    return close_positions(path, nullptr, nullptr);
}

int Gateway::chiudi_posizioni_marcate(const std::string& path, const OrderTag& tag) {
    return close_positions(path, &tag, nullptr);
}

CloseReport Gateway::chiudi_posizioni_dettaglio(const std::string& path) {
    CloseReport report;
    report.closed = close_positions(path, nullptr, &report.fills, std::nullopt, &report.found_flat);
    return report;
}

CloseReport Gateway::chiudi_posizioni_marcate_dettaglio(const std::string& path,
                                                        const OrderTag& tag) {
    CloseReport report;
    report.closed = close_positions(path, &tag, &report.fills, std::nullopt, &report.found_flat);
    return report;
}

CloseReport Gateway::riduci_posizioni_marcate(const std::string& path, const OrderTag& tag,
                                              double volume) {
    CloseReport report;
    if (!(volume > FILL_VOLUME_EPS)) return report;
    report.closed = close_positions(path, &tag, &report.fills, volume);
    return report;
}

int Gateway::close_positions(const std::string& path, const OrderTag* only,
                             std::vector<CloseFill>* fills, std::optional<double> at_most,
                             bool* found_flat) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return 0;
    int closed = 0;
    try {
        Terminal& t = gate.terminal();
        const auto positions = t.positions_get();
        if (!positions) return 0;
        // Read, and nothing of what was asked is open: there was nothing to close.
        if (found_flat)
            *found_flat = std::none_of(positions->begin(), positions->end(), [&](const auto& p) {
                return !only || leg_owns(path, *only, p.magic, p.comment, p.identifier, true);
            });
        if (positions->empty()) return 0;
        // Per symbol, read once per pass: the filling modes and the symbol's data.
        std::map<std::string, std::pair<std::vector<int>, std::optional<SymbolInfo>>> symbols;
        double left = at_most.value_or(0.0);  // lots still to close of a reduction
        for (const auto& p : *positions) {
            if (at_most && left <= FILL_VOLUME_EPS) break;
            if (only && !leg_owns(path, *only, p.magic, p.comment, p.identifier, true)) continue;
            const double volume = at_most ? num::round_to(std::min(p.volume, left), 8) : p.volume;
            const auto tick = t.symbol_info_tick(p.symbol);
            if (!tick) throw std::runtime_error("nessun tick per " + p.symbol);
            const bool closing_buy = p.type == POSITION_TYPE_BUY;
            TradeRequest request;
            request.action = TRADE_ACTION_DEAL;
            request.position = p.ticket;
            request.symbol = p.symbol;
            request.volume = volume;
            request.type = closing_buy ? ORDER_TYPE_SELL : ORDER_TYPE_BUY;
            request.price = closing_buy ? tick->bid : tick->ask;
            request.magic = only ? only->magic : 0;
            request.comment = only ? utf8_head(only->comment, ORDER_COMMENT_MAX) : "";
            auto it = symbols.find(p.symbol);
            if (it == symbols.end()) {
                auto info = t.symbol_info(p.symbol);
                auto modes = filling_modes_for(info);
                it = symbols.emplace(p.symbol, std::make_pair(std::move(modes), std::move(info)))
                         .first;
            }
            request.deviation = it->second.second ? deviation_for(*it->second.second)
                                                  : deviation_points_.value_or(20);
            CloseFill fill;
            fill.symbol = p.symbol;
            fill.type = request.type;
            fill.volume = volume;
            fill.position = p.ticket;
            describe_request(fill.fill, request, *tick, it->second.second);
            // A close not seen done is not counted: the caller reads the account back.
            std::string ignored;
            const Reprice reprice = [&](TradeRequest& r) {
                const auto fresh = t.symbol_info_tick(p.symbol);
                if (!fresh) return false;
                r.price = closing_buy ? fresh->bid : fresh->ask;
                return true;
            };
            fill.done = send_in_modes(t, request, it->second.first, ignored, fill.fill, reprice) ==
                        SendOutcome::done;
            if (fill.done) ++closed;
            const bool done = fill.done;
            if (fills) fills->push_back(std::move(fill));
            if (at_most) {
                // A reduction goes no further than what was seen done: the caller reads back.
                if (!done) break;
                left = num::round_to(left - volume, 8);
            }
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
        // A leg whose answer was lost is found by what the broker keeps of it.
        find_leg_orders(path, tag, *ended);
        find_leg_orders(path, tag, *pending);
        LegTrace trace;
        for (const auto& p : *positions)
            if (leg_owns(path, tag, p.magic, p.comment, p.identifier, true))
                trace.open_volume += p.volume;
        for (const auto& o : *pending) {
            if (!leg_owns(path, tag, o.magic, o.comment, o.ticket, false)) continue;
            trace.pending += 1;
            trace.pending_volume += o.volume_current;
        }
        for (const auto& o : *ended)
            if (leg_owns(path, tag, o.magic, o.comment, o.ticket, false)) trace.finished += 1;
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
            if (!leg_owns(path, tag, o.magic, o.comment, o.ticket, false)) continue;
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

OrderCheck Gateway::verifica_ordine(const std::string& path, const std::string& simbolo, int tipo,
                                    double volume, double punti, double sl_ratio, double tp_ratio) {
    using Verdict = OrderCheck::Verdict;
    using Cause = OrderCheck::Cause;
    OrderCheck check;
    const auto refuse = [&](Cause cause, std::string detail = {}) {
        check.verdict = Verdict::refused;
        check.cause = cause;
        check.detail = std::move(detail);
        return check;
    };
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold) return check;  // unknown: unreachable
    try {
        Terminal& t = gate.terminal();
        if (!account_ok(t, path)) return refuse(Cause::wrong_account);
        const auto terminal = t.terminal_info();
        if (!terminal) return check;
        if (!terminal->connected) return refuse(Cause::not_connected);
        if (!terminal->trade_allowed || terminal->tradeapi_disabled) return refuse(Cause::algo_off);
        const auto account = t.account_info();
        if (!account) return check;
        if (!account->trade_allowed) return refuse(Cause::account_no_trade);
        if (!account->trade_expert) return refuse(Cause::server_algo_off);
        // One position per symbol: a hedge, a partner-leg close or a rollback by position would
        // net against what is already there.
        if (account->margin_mode != ACCOUNT_MARGIN_MODE_RETAIL_HEDGING)
            return refuse(Cause::netting);
        const std::string name = gate.trova_simbolo(simbolo);
        t.symbol_select(name, true);
        const auto tick = t.symbol_info_tick(name);
        const auto info = t.symbol_info(name);
        if (!tick || !info) return refuse(Cause::no_symbol, simbolo);
        check.symbol = name;
        if (info->point > 0) check.point = info->point;
        check.rules = rules_from(*info);
        const LegPlan plan = plan_leg(*info, *tick, tipo, punti, sl_ratio, tp_ratio);
        if (const auto why = leg_refusal(*info, plan, volume))
            return refuse(why->first, why->second);
        check.verdict = Verdict::ok;
        check.cause = Cause::none;
        return check;
    } catch (const std::exception& e) {
        log("verifica_ordine " + simbolo + ": " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    check.verdict = Verdict::unknown;
    check.cause = Cause::unreachable;
    return check;
}

}  // namespace korvel::mt5
