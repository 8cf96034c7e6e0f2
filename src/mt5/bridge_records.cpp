// Mapping the worker's records to the terminal interface (see bridge_records.h).
#include "mt5/bridge_records.h"

#include <stdexcept>

#include <fmt/format.h>

namespace korvel::mt5::bridge_records {

// Tolerant readers of the worker's records: a missing or null field reads as its default, a
// field of the wrong kind is a bad answer (the caller reports it and answers empty).
double number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0.0;
    if (!it->is_number()) throw std::runtime_error(fmt::format("field {} is not a number", key));
    return it->get<double>();
}

std::int64_t whole(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    throw std::runtime_error(fmt::format("field {} is not a whole number", key));
}

std::string text(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(fmt::format("field {} is not a text", key));
    return it->get<std::string>();
}

bool flag(const Json& j, const char* key, bool fallback) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    throw std::runtime_error(fmt::format("field {} is not a boolean", key));
}

const Json& object(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("record is not an object");
    return j;
}

const Json& list(const Json& j) {
    if (!j.is_array()) throw std::runtime_error("answer is not a list");
    return j;
}

TerminalInfo terminal_info_from(const Json& j) {
    object(j);
    TerminalInfo t;
    t.name = text(j, "name");
    t.path = text(j, "path");
    t.connected = flag(j, "connected", true);
    // A package too old to say counts as allowing: the order's own answer still tells.
    t.trade_allowed = flag(j, "trade_allowed", true);
    t.tradeapi_disabled = flag(j, "tradeapi_disabled", false);
    return t;
}

AccountInfo account_from(const Json& j) {
    object(j);
    AccountInfo a;
    a.login = whole(j, "login");
    a.balance = number(j, "balance");
    a.equity = number(j, "equity");
    a.company = text(j, "company");
    a.server = text(j, "server");
    a.currency = text(j, "currency");
    a.trade_allowed = flag(j, "trade_allowed", true);
    a.trade_expert = flag(j, "trade_expert", true);
    if (const auto it = j.find("margin_mode"); it != j.end() && !it->is_null())
        a.margin_mode = static_cast<int>(whole(j, "margin_mode"));
    return a;
}

Position position_from(const Json& j) {
    object(j);
    Position p;
    p.ticket = static_cast<std::uint64_t>(whole(j, "ticket"));
    p.symbol = text(j, "symbol");
    p.type = static_cast<int>(whole(j, "type"));
    p.volume = number(j, "volume");
    p.price_open = number(j, "price_open");
    p.sl = number(j, "sl");
    p.tp = number(j, "tp");
    p.price_current = number(j, "price_current");
    p.profit = number(j, "profit");
    p.swap = number(j, "swap");
    p.time = whole(j, "time");
    p.time_msc = whole(j, "time_msc");
    p.time_update = whole(j, "time_update");
    p.time_update_msc = whole(j, "time_update_msc");
    p.magic = whole(j, "magic");
    p.identifier = static_cast<std::uint64_t>(whole(j, "identifier"));
    p.reason = static_cast<int>(whole(j, "reason"));
    p.comment = text(j, "comment");
    p.external_id = text(j, "external_id");
    return p;
}

SymbolInfo symbol_from(const Json& j) {
    object(j);
    SymbolInfo s;
    s.name = text(j, "name");
    s.point = number(j, "point");
    s.digits = static_cast<int>(whole(j, "digits"));
    s.spread = static_cast<int>(whole(j, "spread"));
    s.volume_min = number(j, "volume_min");
    s.volume_max = number(j, "volume_max");
    s.volume_step = number(j, "volume_step");
    s.trade_tick_value = number(j, "trade_tick_value");
    s.trade_tick_size = number(j, "trade_tick_size");
    s.filling_mode = static_cast<int>(whole(j, "filling_mode"));
    s.trade_exemode = static_cast<int>(whole(j, "trade_exemode"));
    s.trade_stops_level = static_cast<int>(whole(j, "trade_stops_level"));
    s.trade_freeze_level = static_cast<int>(whole(j, "trade_freeze_level"));
    return s;
}

Tick tick_from(const Json& j) {
    object(j);
    return Tick{number(j, "bid"), number(j, "ask"), whole(j, "time")};
}

TradeResult result_from(const Json& j) {
    object(j);
    TradeResult r;
    r.retcode = static_cast<int>(whole(j, "retcode"));
    r.comment = text(j, "comment");
    r.order = static_cast<std::uint64_t>(whole(j, "order"));
    r.deal = static_cast<std::uint64_t>(whole(j, "deal"));
    r.volume = number(j, "volume");
    r.price = number(j, "price");
    r.bid = number(j, "bid");
    r.ask = number(j, "ask");
    r.request_id = static_cast<std::uint64_t>(whole(j, "request_id"));
    r.retcode_external = static_cast<int>(whole(j, "retcode_external"));
    return r;
}

Deal deal_from(const Json& j) {
    object(j);
    Deal d;
    d.ticket = static_cast<std::uint64_t>(whole(j, "ticket"));
    d.order = static_cast<std::uint64_t>(whole(j, "order"));
    d.time = whole(j, "time");
    d.time_msc = whole(j, "time_msc");
    d.entry = static_cast<int>(whole(j, "entry"));
    d.type = static_cast<int>(whole(j, "type"));
    d.magic = whole(j, "magic");
    d.position_id = static_cast<std::uint64_t>(whole(j, "position_id"));
    d.reason = static_cast<int>(whole(j, "reason"));
    d.symbol = text(j, "symbol");
    d.volume = number(j, "volume");
    d.price = number(j, "price");
    d.profit = number(j, "profit");
    d.swap = number(j, "swap");
    d.commission = number(j, "commission");
    d.fee = number(j, "fee");
    d.comment = text(j, "comment");
    d.external_id = text(j, "external_id");
    return d;
}

Order order_from(const Json& j) {
    object(j);
    Order o;
    o.ticket = static_cast<std::uint64_t>(whole(j, "ticket"));
    o.time_setup = whole(j, "time_setup");
    o.time_setup_msc = whole(j, "time_setup_msc");
    o.time_done = whole(j, "time_done");
    o.time_done_msc = whole(j, "time_done_msc");
    o.type = static_cast<int>(whole(j, "type"));
    o.type_filling = static_cast<int>(whole(j, "type_filling"));
    o.state = static_cast<int>(whole(j, "state"));
    o.magic = whole(j, "magic");
    o.position_id = static_cast<std::uint64_t>(whole(j, "position_id"));
    o.volume_initial = number(j, "volume_initial");
    o.volume_current = number(j, "volume_current");
    o.price_open = number(j, "price_open");
    o.sl = number(j, "sl");
    o.tp = number(j, "tp");
    o.price_current = number(j, "price_current");
    o.symbol = text(j, "symbol");
    o.comment = text(j, "comment");
    o.external_id = text(j, "external_id");
    return o;
}

Json request_json(const TradeRequest& r) {
    Json j = Json::object();
    j["action"] = r.action;
    j["symbol"] = r.symbol;
    j["volume"] = r.volume;
    j["type"] = r.type;
    j["price"] = r.price;
    if (r.sl) j["sl"] = *r.sl;
    if (r.tp) j["tp"] = *r.tp;
    j["deviation"] = r.deviation;
    j["magic"] = r.magic;
    j["comment"] = r.comment;
    j["type_filling"] = r.type_filling;
    if (r.position) j["position"] = *r.position;
    if (r.order) j["order"] = *r.order;
    return j;
}

}  // namespace korvel::mt5::bridge_records
