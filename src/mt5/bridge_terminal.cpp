// A WorkerTerminal as a terminal: attaching and checking who answered (the terminal asked for,
// the account first seen), the package's operations over the worker, and the pool.
#include "mt5/bridge_terminal.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/log.h"
#include "mt5/bridge_records.h"
#include "mt5/bridge_worker.h"

namespace korvel::mt5 {

using namespace bridge_records;

void WorkerTerminal::on_attach_answer_locked(const Json& answer) {
    attach_id_.reset();
    attached_ = false;
    LastError err{BRIDGE_E_NO_IPC, "No IPC connection"};
    try {
        if (const auto e = answer.find("err"); e != answer.end() && e->is_array() && e->size() >= 2)
            err = LastError{(*e)[0].get<int>(), (*e)[1].get<std::string>()};
        note_refused_login_locked(answer);
        const auto value = answer.find("value");
        if (value != answer.end() && value->is_object()) {
            const std::int64_t login = whole(*value, "login");
            if (first_login_ && *first_login_ != login) {
                err = LastError{BRIDGE_E_WRONG_ACCOUNT,
                                fmt::format("account {} instead of {}", login, *first_login_)};
                refused_login_ = login;
            } else {
                if (!first_login_) first_login_ = login;
                refused_login_.reset();
                attached_ = true;
                backoff_ = std::chrono::milliseconds(0);
                last_logged_.clear();
                set_error_locked(RES_S_OK, "Success");
                return;
            }
        } else if (answer.contains("raised")) {
            err = LastError{err.code == RES_S_OK ? -1 : err.code,
                            answer.value("raised", std::string())};
        }
    } catch (const std::exception& e) {
        err = LastError{-1, std::string("bad attach answer: ") + e.what()};
    }
    set_error_locked(err.code, err.text);
    const std::string what = fmt::format("{} {}", err.code, err.text);
    if (what != last_logged_) {
        last_logged_ = what;
        const bool identity =
            err.code == BRIDGE_E_WRONG_ACCOUNT || err.code == BRIDGE_E_WRONG_TERMINAL;
        log("MetaTrader 5: collegamento rifiutato (" + path_ + "): " + what,
            identity ? LogLevel::error : LogLevel::warning);
    }
}

bool WorkerTerminal::initialize(const std::string& path) {
    std::unique_lock lock(m_);
    if (path != path_) {
        set_error_locked(-10003, "IPC initialize failed: this connection serves " + path_);
        return false;
    }
    const auto deadline = Steady::now() + options_.attach_wait;
    if (!conn_ && !start_locked(lock)) return false;
    const auto conn = conn_;
    if (!conn->ready) {
        cv_.wait_until(lock, deadline, [&] { return conn->ready || conn->dead; });
        if (conn->dead) {
            set_error_locked(problem_.empty() ? BRIDGE_E_NO_IPC : BRIDGE_E_WORKER,
                             problem_.empty() ? "No IPC connection" : problem_);
            return false;
        }
        if (!conn->ready) {
            if (Steady::now() - conn->started > options_.start_timeout) {
                retire_locked("nessuna risposta all'avvio dopo " +
                              seconds_text(options_.start_timeout));
                set_error_locked(BRIDGE_E_TIMEOUT, "IPC timeout");
            } else {
                set_error_locked(BRIDGE_E_ATTACHING, "worker starting");
            }
            return false;
        }
    }
    if (!attach_id_) {
        const std::uint64_t id = next_id_++;
        Json args = Json::object();
        if (first_login_) args["login"] = *first_login_;
        args["timeout"] = options_.package_timeout.count();
        const Json request = {{"id", id}, {"op", "initialize"}, {"args", args}};
        attached_ = false;
        if (!conn->child->write_line(request.dump(-1, ' ', true))) {
            retire_locked("scrittura fallita");
            set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
            return false;
        }
        attach_id_ = id;
        attach_started_ = Steady::now();
    } else if (Steady::now() - attach_started_ >
               options_.package_timeout + options_.attach_margin) {
        retire_locked("collegamento al terminale senza risposta dopo " +
                      seconds_text(options_.package_timeout + options_.attach_margin));
        set_error_locked(BRIDGE_E_TIMEOUT, "IPC timeout");
        return false;
    }
    cv_.wait_until(lock, deadline, [&] { return !attach_id_ || conn->dead; });
    if (conn->dead || conn_ != conn) {
        if (last_error_.code == RES_S_OK) set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return false;
    }
    if (attach_id_) {
        // Still attaching (a terminal that is starting, or the package's long time-out): the
        // caller sees the terminal offline and the attach goes on in the background.
        set_error_locked(BRIDGE_E_ATTACHING, "attaching to the terminal");
        return false;
    }
    return attached_;
}

namespace {

// Decodes a worker's value; a value that does not decode is reported and answers empty.
template <typename T, typename F>
std::optional<T> decode(const std::optional<Json>& value, const std::string& path, const char* op,
                        F&& f, LastError& error, std::mutex& m) {
    if (!value || value->is_null()) return std::nullopt;
    try {
        return f(*value);
    } catch (const std::exception& e) {
        log(fmt::format("MetaTrader 5: risposta non valida a {} ({}): {}", op, path, e.what()),
            LogLevel::warning);
        std::lock_guard lock(m);
        error = LastError{-1, std::string("bad answer: ") + e.what()};
        return std::nullopt;
    }
}

template <typename T, typename F>
std::vector<T> decode_list(const Json& j, F&& f) {
    std::vector<T> out;
    for (const auto& item : list(j)) out.push_back(f(item));
    return out;
}

}  // namespace

void WorkerTerminal::shutdown() {
    call("shutdown", Json::object(), options_.call_timeout);
    std::lock_guard lock(m_);
    attached_ = false;
}

std::optional<TerminalInfo> WorkerTerminal::terminal_info() {
    return decode<TerminalInfo>(call("terminal_info", Json::object(), options_.call_timeout), path_,
                                "terminal_info", terminal_info_from, last_error_, m_);
}

std::optional<AccountInfo> WorkerTerminal::account_info() {
    return decode<AccountInfo>(call("account_info", Json::object(), options_.call_timeout), path_,
                               "account_info", account_from, last_error_, m_);
}

std::optional<std::vector<Position>> WorkerTerminal::positions_get() {
    return decode<std::vector<Position>>(
        call("positions_get", Json::object(), options_.call_timeout), path_, "positions_get",
        [](const Json& j) { return decode_list<Position>(j, position_from); }, last_error_, m_);
}

bool WorkerTerminal::symbol_select(const std::string& name, bool enable) {
    const auto v =
        call("symbol_select", {{"name", name}, {"enable", enable}}, options_.call_timeout);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::vector<SymbolInfo>> WorkerTerminal::symbols_get(bool selected_only) {
    return decode<std::vector<SymbolInfo>>(
        call("symbols_get", {{"selected_only", selected_only}}, options_.call_timeout), path_,
        "symbols_get", [](const Json& j) { return decode_list<SymbolInfo>(j, symbol_from); },
        last_error_, m_);
}

std::optional<SymbolInfo> WorkerTerminal::symbol_info(const std::string& name) {
    return decode<SymbolInfo>(call("symbol_info", {{"name", name}}, options_.call_timeout), path_,
                              "symbol_info", symbol_from, last_error_, m_);
}

std::optional<Tick> WorkerTerminal::symbol_info_tick(const std::string& name) {
    return decode<Tick>(call("symbol_info_tick", {{"name", name}}, options_.call_timeout), path_,
                        "symbol_info_tick", tick_from, last_error_, m_);
}

std::optional<double> WorkerTerminal::order_calc_profit(int order_type, const std::string& symbol,
                                                        double volume, double price_open,
                                                        double price_close) {
    return decode<double>(
        call("order_calc_profit",
             {{"type", order_type},
              {"symbol", symbol},
              {"volume", volume},
              {"open", price_open},
              {"close", price_close}},
             options_.call_timeout),
        path_, "order_calc_profit",
        [](const Json& j) {
            if (!j.is_number()) throw std::runtime_error("not a number");
            return j.get<double>();
        },
        last_error_, m_);
}

std::optional<TradeResult> WorkerTerminal::order_send(const TradeRequest& request) {
    return decode<TradeResult>(
        call("order_send", {{"request", request_json(request)}}, options_.order_timeout), path_,
        "order_send", result_from, last_error_, m_);
}

std::optional<std::vector<Deal>> WorkerTerminal::history_deals_get(std::int64_t from,
                                                                   std::int64_t to) {
    return decode<std::vector<Deal>>(
        call("history_deals_get", {{"from", from}, {"to", to}}, options_.call_timeout), path_,
        "history_deals_get", [](const Json& j) { return decode_list<Deal>(j, deal_from); },
        last_error_, m_);
}

std::optional<std::vector<Order>> WorkerTerminal::orders_get() {
    return decode<std::vector<Order>>(
        call("orders_get", Json::object(), options_.call_timeout), path_, "orders_get",
        [](const Json& j) { return decode_list<Order>(j, order_from); }, last_error_, m_);
}

std::optional<std::vector<Order>> WorkerTerminal::history_orders_get(std::int64_t from,
                                                                     std::int64_t to) {
    return decode<std::vector<Order>>(
        call("history_orders_get", {{"from", from}, {"to", to}}, options_.call_timeout), path_,
        "history_orders_get", [](const Json& j) { return decode_list<Order>(j, order_from); },
        last_error_, m_);
}

LastError WorkerTerminal::last_error() {
    std::lock_guard lock(m_);
    return last_error_;
}

// ---------------------------------------------------------------------------------------------

BridgePool::BridgePool(BridgeOptions options) : options_(std::move(options)) {}

Terminal& BridgePool::terminal_for(const std::string& path) {
    return worker_for(path);
}

void BridgePool::expect_login(const std::string& path, std::optional<std::int64_t> login) {
    worker_for(path).expect_login(login);
}

std::optional<std::int64_t> BridgePool::refused_login(const std::string& path) {
    return worker_for(path).refused_login();
}

WorkerTerminal& BridgePool::worker_for(const std::string& path) {
    std::lock_guard lock(m_);
    auto& slot = workers_[path];
    if (!slot)
        slot = std::make_unique<WorkerTerminal>(
            path, options_,
            [this](const std::string&, const std::string& problem) { report_problem(problem); });
    return *slot;
}

void BridgePool::report_problem(const std::string& problem) {
    std::lock_guard lock(reported_lock_);
    if (!reported_.insert(problem).second) return;
    log("MetaTrader 5 non disponibile: " + problem + ". Soluzione: " + WORKER_PROBLEM_HINT,
        LogLevel::critical);
}

std::vector<std::string> BridgePool::problems() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [path, worker] : workers_)
        if (auto p = worker->worker_problem(); !p.empty()) out.push_back(path + ": " + p);
    return out;
}

}  // namespace korvel::mt5
