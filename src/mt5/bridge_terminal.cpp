#include "mt5/bridge_terminal.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "mt5/worker_setup.h"
#include "platform/child_process.h"

namespace korvel::mt5 {

namespace {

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
    return TerminalInfo{text(j, "name"), text(j, "path"), flag(j, "connected", true)};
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

std::string seconds_text(std::chrono::milliseconds d) {
    return fmt::format("{} ms", d.count());
}

}  // namespace

struct WorkerTerminal::Conn {
    std::unique_ptr<platform::ChildProcess> child;
    std::thread reader;
    Steady::time_point started{};
    bool ready = false;
    bool dead = false;
    std::string fatal;
};

WorkerTerminal::WorkerTerminal(std::string path, BridgeOptions options, ProblemReport report)
    : path_(std::move(path)), options_(std::move(options)), report_(std::move(report)) {}

WorkerTerminal::~WorkerTerminal() {
    std::vector<std::shared_ptr<Conn>> all;
    {
        std::lock_guard lock(m_);
        if (conn_) all.push_back(conn_);
        all.insert(all.end(), old_.begin(), old_.end());
        for (auto& c : all) c->child->kill();
    }
    for (auto& c : all)
        if (c->reader.joinable()) c->reader.join();
    std::lock_guard lock(m_);
    conn_.reset();
    old_.clear();
}

void WorkerTerminal::set_error_locked(int code, std::string text) {
    last_error_ = LastError{code, std::move(text)};
}

void WorkerTerminal::note_problem_locked(const std::string& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    if (problem.empty()) return;
    if (report_)
        report_(path_, problem);
    else
        log("MetaTrader 5 non disponibile: " + problem + " (" + path_ + ")", LogLevel::critical);
}

std::optional<std::int64_t> WorkerTerminal::first_login() const {
    std::lock_guard lock(m_);
    return first_login_;
}

std::string WorkerTerminal::worker_problem() const {
    std::lock_guard lock(m_);
    return problem_;
}

int WorkerTerminal::starts() const {
    std::lock_guard lock(m_);
    return starts_;
}

bool WorkerTerminal::start_locked(std::unique_lock<std::mutex>&) {
    const auto now = Steady::now();
    if (now < next_start_) {
        if (problem_.empty())
            set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection (worker restarting)");
        else
            set_error_locked(BRIDGE_E_WORKER, problem_);
        return false;
    }
    // Readers of retired workers that have ended can be joined now without waiting.
    for (auto it = old_.begin(); it != old_.end();) {
        if ((*it)->dead) {
            if ((*it)->reader.joinable()) (*it)->reader.join();
            it = old_.erase(it);
        } else {
            ++it;
        }
    }
    auto schedule_retry = [&] {
        backoff_ = backoff_.count() == 0 ? options_.backoff_min
                                         : std::min(backoff_ * 2, options_.backoff_max);
        next_start_ = now + backoff_;
    };
    std::error_code ec;
    if (options_.worker_script.empty() ||
        !std::filesystem::is_regular_file(options_.worker_script, ec)) {
        note_problem_locked("programma di collegamento mancante: " +
                            path_to_utf8(options_.worker_script));
        set_error_locked(BRIDGE_E_WORKER, problem_);
        schedule_retry();
        return false;
    }
    std::string error;
    const platform::ChildProcess::Options child_options{
        options_.env, options_.log_dir.empty() ? std::filesystem::path()
                                               : prepare_worker_log(options_.log_dir, path_)};
    auto child = platform::ChildProcess::start(
        {options_.python, path_to_utf8(options_.worker_script), "--path", path_}, child_options,
        error);
    ++starts_;
    if (!child) {
        note_problem_locked("interprete Python non avviabile (" + options_.python + "): " + error);
        set_error_locked(BRIDGE_E_WORKER, problem_);
        schedule_retry();
        return false;
    }
    auto conn = std::make_shared<Conn>();
    conn->child = std::move(child);
    conn->started = now;
    conn_ = conn;
    attached_ = false;
    attach_id_.reset();
    conn->reader = std::thread([this, conn] { read_loop(conn); });
    return true;
}

void WorkerTerminal::read_loop(std::shared_ptr<Conn> conn) {
    for (;;) {
        auto line = conn->child->read_line();
        std::lock_guard lock(m_);
        if (!line) {
            conn->dead = true;
            if (conn_ == conn) {
                // Died on its own (a crash, a missing package): restart later, with a back-off.
                if (!conn->fatal.empty())
                    note_problem_locked(conn->fatal);
                else if (!conn->ready)
                    note_problem_locked(
                        "l'interprete Python (" + options_.python +
                        ") si è chiuso prima di avviare il programma di collegamento");
                else
                    log("MetaTrader 5: il collegamento con il terminale si è interrotto (" + path_ +
                            ")",
                        LogLevel::warning);
                old_.push_back(conn_);
                conn_.reset();
                attached_ = false;
                attach_id_.reset();
                backoff_ = backoff_.count() == 0 ? options_.backoff_min
                                                 : std::min(backoff_ * 2, options_.backoff_max);
                next_start_ = Steady::now() + backoff_;
            }
            cv_.notify_all();
            return;
        }
        if (conn_ == conn) on_line_locked(*conn, *line);
        cv_.notify_all();
    }
}

void WorkerTerminal::on_line_locked(Conn& conn, const std::string& line) {
    Json j;
    try {
        j = Json::parse(line);
    } catch (const std::exception&) {
        log("MetaTrader 5: risposta illeggibile dal collegamento (" + path_ +
                "): " + line.substr(0, 200),
            LogLevel::warning);
        return;
    }
    if (!j.is_object()) return;
    if (const auto ev = j.find("event"); ev != j.end() && ev->is_string()) {
        if (*ev == "ready") {
            conn.ready = true;
            note_problem_locked("");
        } else if (*ev == "fatal") {
            conn.fatal = j.value("error", std::string("worker failed"));
        }
        return;
    }
    const auto id = j.find("id");
    if (id == j.end() || !id->is_number_unsigned()) return;
    const auto n = id->get<std::uint64_t>();
    if (attach_id_ && *attach_id_ == n) {
        on_attach_answer_locked(j);
        return;
    }
    if (auto it = answers_.find(n); it != answers_.end()) it->second = std::move(j);
}

void WorkerTerminal::on_attach_answer_locked(const Json& answer) {
    attach_id_.reset();
    attached_ = false;
    LastError err{BRIDGE_E_NO_IPC, "No IPC connection"};
    try {
        if (const auto e = answer.find("err"); e != answer.end() && e->is_array() && e->size() == 2)
            err = LastError{(*e)[0].get<int>(), (*e)[1].get<std::string>()};
        const auto value = answer.find("value");
        if (value != answer.end() && value->is_object()) {
            const std::int64_t login = whole(*value, "login");
            if (first_login_ && *first_login_ != login) {
                err = LastError{BRIDGE_E_WRONG_ACCOUNT,
                                fmt::format("account {} instead of {}", login, *first_login_)};
            } else {
                if (!first_login_) first_login_ = login;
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

void WorkerTerminal::retire_locked(const std::string& why) {
    if (!conn_) return;
    log("MetaTrader 5: collegamento sostituito (" + path_ + "): " + why, LogLevel::warning);
    conn_->child->kill();
    old_.push_back(conn_);
    conn_.reset();
    attached_ = false;
    attach_id_.reset();
    backoff_ =
        backoff_.count() == 0 ? options_.backoff_min : std::min(backoff_ * 2, options_.backoff_max);
    next_start_ = Steady::now() + backoff_;
    cv_.notify_all();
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

std::optional<Json> WorkerTerminal::call(const char* op, Json args,
                                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!conn_ || !attached_ || attach_id_) {
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    const auto conn = conn_;
    const std::uint64_t id = next_id_++;
    answers_[id] = std::nullopt;
    const Json request = {{"id", id}, {"op", op}, {"args", std::move(args)}};
    if (!conn->child->write_line(request.dump(-1, ' ', true))) {
        answers_.erase(id);
        retire_locked("scrittura fallita");
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    const bool answered = cv_.wait_for(lock, timeout, [&] {
        const auto it = answers_.find(id);
        return conn->dead || conn_ != conn || (it != answers_.end() && it->second.has_value());
    });
    auto node = answers_.extract(id);
    if (!answered) {
        retire_locked(fmt::format("{} senza risposta dopo {}", op, seconds_text(timeout)));
        set_error_locked(BRIDGE_E_TIMEOUT, "IPC timeout");
        return std::nullopt;
    }
    if (node.empty() || !node.mapped()) {
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    const Json& answer = *node.mapped();
    try {
        if (const auto e = answer.find("err"); e != answer.end() && e->is_array() && e->size() == 2)
            set_error_locked((*e)[0].get<int>(), (*e)[1].get<std::string>());
        if (const auto raised = answer.find("raised"); raised != answer.end()) {
            const std::string what =
                raised->is_string() ? raised->get<std::string>() : raised->dump();
            log(fmt::format("MetaTrader 5: {} ha sollevato un errore ({}): {}", op, path_, what),
                LogLevel::warning);
            if (last_error_.code == RES_S_OK) set_error_locked(-1, what);
            return std::nullopt;
        }
        const auto value = answer.find("value");
        if (value == answer.end()) throw std::runtime_error("answer without value");
        return *value;
    } catch (const std::exception& e) {
        set_error_locked(-1, std::string("bad answer: ") + e.what());
        return std::nullopt;
    }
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

std::string probe_worker(const BridgeOptions& options, std::chrono::milliseconds timeout) {
    std::error_code ec;
    if (options.worker_script.empty() ||
        !std::filesystem::is_regular_file(options.worker_script, ec))
        return "programma di collegamento mancante: " + path_to_utf8(options.worker_script);
    std::string error;
    const platform::ChildProcess::Options child_options{
        options.env, options.log_dir.empty() ? std::filesystem::path()
                                             : prepare_worker_log(options.log_dir, "probe")};
    auto child = platform::ChildProcess::start(
        {options.python, path_to_utf8(options.worker_script), "--probe"}, child_options, error);
    if (!child) return "interprete Python non avviabile (" + options.python + "): " + error;
    // The first line decides; a reader thread bounds the wait.
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> first;
    bool done = false;
    std::thread reader([&] {
        auto line = child->read_line();
        std::lock_guard lock(m);
        first = std::move(line);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, timeout, [&] { return done; })) child->kill();
        cv.wait(lock, [&] { return done; });
    }
    reader.join();
    if (!first)
        return "l'interprete Python (" + options.python +
               ") non ha avviato il programma di collegamento";
    try {
        const Json j = Json::parse(*first);
        if (j.value("event", std::string()) == "ready") return {};
        if (j.value("event", std::string()) == "fatal")
            return j.value("error", std::string("errore sconosciuto"));
    } catch (const std::exception&) {
    }
    return "risposta inattesa dal programma di collegamento: " + first->substr(0, 200);
}

}  // namespace korvel::mt5
