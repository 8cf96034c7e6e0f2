/*
 * Serves a newline-delimited JSON protocol on a loopback TCP port that imitates the terminal
 * package, answering each call from the shared SimBroker. The constructor binds a kernel-chosen
 * port and starts an acceptor thread. Each accepted connection gets its own thread and Session,
 * holding the path the client asked for, the broker terminal it really reached and its own latency
 * sampler. handle applies the crash and hang controls under m_, runs the call on the broker under
 * broker_lock_, and then waits the call's latency outside both locks. redirect, relogin, hang and
 * crash_next change what later calls see, and last_request and last_attach report what clients
 * sent.
 */
#include "mt5/sim/package_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvel::mt5::sim {

namespace {

// Errors go over the wire as a [code, text] pair.
Json err_json(const LastError& e) {
    return Json::array({e.code, e.text});
}

Json to_json(const TerminalInfo& t) {
    return {{"name", t.name},
            {"path", t.path},
            {"connected", t.connected},
            {"trade_allowed", t.trade_allowed},
            {"tradeapi_disabled", t.tradeapi_disabled}};
}

Json to_json(const AccountInfo& a) {
    return {{"login", a.login},
            {"balance", a.balance},
            {"equity", a.equity},
            {"company", a.company},
            {"server", a.server},
            {"currency", a.currency},
            {"trade_allowed", a.trade_allowed},
            {"trade_expert", a.trade_expert},
            {"margin_mode", a.margin_mode}};
}

// Records carry every field of the package's, with its names.
Json to_json(const Position& p) {
    return {{"ticket", p.ticket},
            {"time", p.time},
            {"time_msc", p.time_msc},
            {"time_update", p.time_update},
            {"time_update_msc", p.time_update_msc},
            {"type", p.type},
            {"magic", p.magic},
            {"identifier", p.identifier},
            {"reason", p.reason},
            {"volume", p.volume},
            {"price_open", p.price_open},
            {"sl", p.sl},
            {"tp", p.tp},
            {"price_current", p.price_current},
            {"swap", p.swap},
            {"profit", p.profit},
            {"symbol", p.symbol},
            {"comment", p.comment},
            {"external_id", p.external_id}};
}

// The broker keeps selection separately, so the caller passes it in, and both select and visible
// carry it.
Json to_json(const SymbolInfo& s, bool selected) {
    return {{"name", s.name},
            {"point", s.point},
            {"digits", s.digits},
            {"spread", s.spread},
            {"volume_min", s.volume_min},
            {"volume_max", s.volume_max},
            {"volume_step", s.volume_step},
            {"trade_tick_value", s.trade_tick_value},
            {"trade_tick_size", s.trade_tick_size},
            {"filling_mode", s.filling_mode},
            {"trade_exemode", s.trade_exemode},
            {"trade_stops_level", s.trade_stops_level},
            {"trade_freeze_level", s.trade_freeze_level},
            {"select", selected},
            {"visible", selected}};
}

// Ticks carry only whole seconds here, so time_msc is derived as time * 1000.
Json to_json(const Tick& t) {
    return {{"bid", t.bid}, {"ask", t.ask}, {"time", t.time}, {"time_msc", t.time * 1000}};
}

Json to_json(const TradeResult& r) {
    return {{"retcode", r.retcode},
            {"deal", r.deal},
            {"order", r.order},
            {"volume", r.volume},
            {"price", r.price},
            {"bid", r.bid},
            {"ask", r.ask},
            {"comment", r.comment},
            {"request_id", r.request_id},
            {"retcode_external", r.retcode_external}};
}

Json to_json(const Deal& d) {
    return {{"ticket", d.ticket},   {"order", d.order},
            {"time", d.time},       {"time_msc", d.time_msc},
            {"type", d.type},       {"entry", d.entry},
            {"magic", d.magic},     {"position_id", d.position_id},
            {"reason", d.reason},   {"volume", d.volume},
            {"price", d.price},     {"commission", d.commission},
            {"swap", d.swap},       {"profit", d.profit},
            {"fee", d.fee},         {"symbol", d.symbol},
            {"comment", d.comment}, {"external_id", d.external_id}};
}

// Fields the simulator's Order lacks are sent as fixed values, so the record still has every field
// of the package's.
Json to_json(const Order& o) {
    return {{"ticket", o.ticket},
            {"time_setup", o.time_setup},
            {"time_setup_msc", o.time_setup_msc},
            {"time_done", o.time_done},
            {"time_done_msc", o.time_done_msc},
            {"time_expiration", 0},
            {"type", o.type},
            {"type_time", 0},
            {"type_filling", o.type_filling},
            {"state", o.state},
            {"magic", o.magic},
            {"position_id", o.position_id},
            {"position_by_id", 0},
            {"reason", 3},  // ORDER_REASON_EXPERT: placed by a program
            {"volume_initial", o.volume_initial},
            {"volume_current", o.volume_current},
            {"price_open", o.price_open},
            {"sl", o.sl},
            {"tp", o.tp},
            {"price_current", o.price_current},
            {"price_stoplimit", 0.0},
            {"symbol", o.symbol},
            {"comment", o.comment},
            {"external_id", o.external_id}};
}

// A failed broker call (nullopt) becomes JSON null, which stays distinct from an empty array when
// there are no items.
template <typename T>
Json list_json(const std::optional<std::vector<T>>& items) {
    if (!items) return nullptr;
    Json out = Json::array();
    for (const auto& i : *items) out.push_back(to_json(i));
    return out;
}

template <typename T>
Json opt_json(const std::optional<T>& v) {
    if (!v) return nullptr;
    return to_json(*v);
}

// Missing fields take defaults: a market deal, buy, deviation 20 and return filling. sl, tp,
// position and order are set only when present, and otherwise keep the TradeRequest defaults. A
// present field of the wrong type throws, and serve turns that into an invalid-arguments answer.
TradeRequest request_from(const Json& j) {
    TradeRequest r;
    r.action = j.value("action", TRADE_ACTION_DEAL);
    r.symbol = j.value("symbol", std::string());
    r.volume = j.value("volume", 0.0);
    r.type = j.value("type", ORDER_TYPE_BUY);
    r.price = j.value("price", 0.0);
    if (j.contains("sl")) r.sl = j["sl"].get<double>();
    if (j.contains("tp")) r.tp = j["tp"].get<double>();
    r.magic = j.value("magic", std::int64_t{0});
    r.comment = j.value("comment", std::string());
    r.deviation = j.value("deviation", 20);
    r.type_filling = j.value("type_filling", ORDER_FILLING_RETURN);
    if (j.contains("position")) r.position = j["position"].get<std::uint64_t>();
    if (j.contains("order")) r.order = j["order"].get<std::uint64_t>();
    return r;
}

}  // namespace

// Per-connection state, used only by that connection's thread. path is cleared on shutdown, before
// each initialize and when the terminal goes away. Later calls then answer No IPC connection until
// an initialize succeeds.
struct PackageServer::Session {
    explicit Session(std::uint64_t seed, const LatencyModel& model) : sampler(model, seed) {}
    std::optional<std::string> path;  // what the process asked to attach to
    std::string reached;              // the broker terminal it really reached
    LatencySampler sampler;
};

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back into
// port_. On a bind or listen failure the socket is closed before the throw, since the destructor
// will not run. The acceptor starts only once the socket listens.
PackageServer::PackageServer(SimBroker& broker, Clock& clock, LatencyModel latency)
    : broker_(broker), clock_(clock), latency_(latency) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error(std::string("package server: socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("package server: cannot listen on 127.0.0.1: " + why);
    }
    socklen_t len = sizeof(addr);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Stops in order. It sets the flag and shuts the listening socket so accept4 returns. It shuts
// every client socket so blocked reads end, then clears hangs and wakes the waiters in handle.
// servers_ is taken only after the acceptor has joined, so no server thread can be added while
// they are joined.
PackageServer::~PackageServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
        std::lock_guard lock(m_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        hung_.clear();
        cv_.notify_all();
    }
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> servers;
    {
        std::lock_guard lock(m_);
        servers.swap(servers_);
    }
    for (auto& t : servers) t.join();
}

std::string PackageServer::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Wakes every waiting handle, so calls for a released path go on at once.
void PackageServer::hang(const std::string& path, bool hung) {
    std::lock_guard lock(m_);
    if (hung)
        hung_.insert(path);
    else
        hung_.erase(path);
    cv_.notify_all();
}

// Redirecting a path to itself removes the redirect.
void PackageServer::redirect(const std::string& asked, const std::string& reached) {
    std::lock_guard lock(m_);
    if (asked == reached)
        redirects_.erase(asked);
    else
        redirects_[asked] = reached;
}

// Unlike a redirect, this reaches sessions that are already attached, because run_locked looks it
// up by the asked path on every call after initialize.
void PackageServer::relogin(const std::string& asked, const std::string& reached) {
    std::lock_guard lock(m_);
    relogins_[asked] = reached;
}

// An empty op crashes the next call of any kind for that path. Only one entry is kept per path,
// and it is removed when it fires.
void PackageServer::crash_next(const std::string& path, const std::string& op) {
    std::lock_guard lock(m_);
    crash_[path] = op;
}

std::optional<TradeRequest> PackageServer::last_request(const std::string& path) const {
    std::lock_guard lock(m_);
    const auto it = last_requests_.find(path);
    if (it == last_requests_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::int64_t, bool>> PackageServer::last_attach(
    const std::string& path) const {
    std::lock_guard lock(m_);
    const auto it = last_attach_.find(path);
    if (it == last_attach_.end()) return std::nullopt;
    return it->second;
}

// Any accept error other than EINTR ends the loop, which is how shutting listen_fd_ stops it. The
// stopping_ check under m_ closes a connection that raced with the destructor, so no thread is
// added after servers_ has been taken.
void PackageServer::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // shut down
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::lock_guard lock(m_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        fds_.insert(fd);
        servers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Buffers reads and answers each complete newline-ended line in order, while a partial line waits
// for the next read. Any exception from parsing or handling becomes a raised answer with error -2
// and keeps the connection open. A read of 0, a read error or a failed send ends the session. The
// fd leaves fds_ under m_ before it is closed, so the destructor never shuts a closed descriptor.
void PackageServer::serve(int fd) {
    Session session(next_seed_++, latency_);
    std::string buffer;
    char chunk[8192];
    bool open = true;
    while (open && !stopping_) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; open && (nl = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            Json answer;
            try {
                answer = handle(session, Json::parse(line));
            } catch (const std::exception& e) {
                answer = {{"raised", std::string("fake package: ") + e.what()},
                          {"err", Json::array({-2, "Invalid arguments"})}};
            }
            // Compact output with non-ASCII escaped, so each answer is exactly one line for the
            // client to split on.
            const std::string out = answer.dump(-1, ' ', true) + "\n";
            // Loops because send may write only part of the answer.
            for (std::size_t done = 0; done < out.size();) {
                const ssize_t w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    open = false;
                    break;
                }
                done += static_cast<std::size_t>(w);
            }
        }
    }
    std::lock_guard lock(m_);
    fds_.erase(fd);
    ::close(fd);
}

// initialize takes its path from its arguments and every other call from the session, so crash and
// hang can target a path before any attach. A matching crash entry answers exit without running
// the call, and a hung path blocks here until released or until the server stops.
Json PackageServer::handle(Session& s, const Json& request) {
    const std::string op = request.at("op").get<std::string>();
    const Json args = request.value("args", Json::object());
    const std::string path =
        op == "initialize" ? args.value("path", std::string()) : s.path.value_or("");
    {
        std::unique_lock lock(m_);
        if (const auto it = crash_.find(path);
            it != crash_.end() && (it->second.empty() || it->second == op)) {
            crash_.erase(it);
            return {{"exit", true}};
        }
        cv_.wait(lock, [&] { return stopping_ || hung_.count(path) == 0; });
    }
    std::size_t deals = 0;
    bool attach_ok = false;
    Json answer;
    {
        std::lock_guard hold(broker_lock_);
        answer = run_locked(s, op, args, deals, attach_ok);
    }
    // The latency kind follows the op. deals carries the record count of a history call, and a
    // failed initialize costs the failed_attach time.
    CallKind kind = CallKind::query;
    if (op == "initialize")
        kind = attach_ok ? CallKind::attach : CallKind::failed_attach;
    else if (op == "order_send")
        kind = CallKind::order;
    else if (op == "history_deals_get" || op == "history_orders_get")
        kind = CallKind::history;
    // Waited after both locks are released, so a slow call on one connection does not hold up the
    // broker for the others.
    s.sampler.wait(clock_, kind, deals);
    ++calls_;
    return answer;
}

// Must run under broker_lock_, since it may switch the broker's attached terminal. Answers pair
// the value with the broker's last error after the call.
Json PackageServer::run_locked(Session& s, const std::string& op, const Json& args,
                               std::size_t& deals, bool& attach_ok) {
    const auto answer = [](Json value, const LastError& e) {
        return Json{{"value", std::move(value)}, {"err", err_json(e)}};
    };
    const LastError no_ipc{-10004, "No IPC connection"};

    // The redirect decides which broker terminal is reached. The session keeps the asked path, so
    // relogins and the crash and hang controls key on what the client asked for.
    if (op == "initialize") {
        const std::string asked = args.value("path", std::string());
        std::string reached = asked;
        {
            std::lock_guard lock(m_);
            if (auto it = redirects_.find(asked); it != redirects_.end()) reached = it->second;
            last_attach_[asked] = {args.value("timeout", std::int64_t{60000}),
                                   args.value("portable", false)};
        }
        // Cleared first, so a failed attach leaves the session detached even if it was attached
        // before.
        s.path.reset();
        attach_ok = broker_.initialize(reached);
        const LastError e = broker_.last_error();
        if (attach_ok) {
            s.path = asked;
            s.reached = reached;
        }
        return answer(attach_ok, e);
    }
    if (op == "shutdown") {
        s.path.reset();
        return answer(nullptr, LastError{});
    }
    // Any call before a successful initialize answers with no value and error -10004.
    if (!s.path) return answer(nullptr, no_ipc);
    {
        std::lock_guard lock(m_);
        if (auto it = relogins_.find(*s.path); it != relogins_.end()) s.reached = it->second;
    }
    // Checks the terminal actually reached, so a relogin to a closed or stopped terminal also
    // detaches the session.
    if (const Faults f = broker_.faults(s.reached); f.closed || f.stopped) {
        // The terminal went away under this process: the package needs a new initialize.
        s.path.reset();
        return answer(nullptr, no_ipc);
    }
    // The broker has one attached terminal for all sessions, so a call re-attaches when another
    // session last used a different one. If that fails, the session is detached.
    if (broker_.attached_path() != s.reached && !broker_.initialize(s.reached)) {
        s.path.reset();
        return answer(nullptr, no_ipc);
    }

    Json value;
    if (op == "terminal_info")
        value = opt_json(broker_.terminal_info());
    else if (op == "account_info")
        value = opt_json(broker_.account_info());
    else if (op == "positions_get")
        value = list_json(broker_.positions_get());
    else if (op == "symbol_select")
        value =
            broker_.symbol_select(args.at("name").get<std::string>(), args.value("enable", true));
    else if (op == "symbols_get") {
        // Always fetches the full list and marks each symbol from the selected list; the request's
        // own arguments are not read. e is taken right after the first call, so the answer reports
        // that call's error.
        const auto all = broker_.symbols_get(false);
        const LastError e = broker_.last_error();
        if (!all) return answer(nullptr, e);
        const auto selected = broker_.symbols_get(true);
        std::set<std::string> chosen;
        if (selected)
            for (const auto& sym : *selected) chosen.insert(sym.name);
        value = Json::array();
        for (const auto& sym : *all) value.push_back(to_json(sym, chosen.count(sym.name) > 0));
        return answer(std::move(value), e);
    } else if (op == "symbol_info") {
        const auto info = broker_.symbol_info(args.at("name").get<std::string>());
        // A single symbol's info is always reported as selected.
        value = info ? to_json(*info, true) : Json(nullptr);
    } else if (op == "symbol_info_tick")
        value = opt_json(broker_.symbol_info_tick(args.at("name").get<std::string>()));
    else if (op == "order_calc_profit") {
        const auto p = broker_.order_calc_profit(
            args.at("type").get<int>(), args.at("symbol").get<std::string>(),
            args.at("volume").get<double>(), args.at("open").get<double>(),
            args.at("close").get<double>());
        value = p ? Json(*p) : Json(nullptr);
    } else if (op == "order_send") {
        // Recorded before the broker sees it and keyed by the reached terminal, so last_request
        // shows the request even when the send fails.
        const TradeRequest request = request_from(args.at("request"));
        {
            std::lock_guard lock(m_);
            last_requests_[s.reached] = request;
        }
        value = opt_json(broker_.order_send(request));
    } else if (op == "history_deals_get") {
        const auto d = broker_.history_deals_get(args.at("from").get<std::int64_t>(),
                                                 args.at("to").get<std::int64_t>());
        // The record count feeds the history latency charged in handle.
        deals = d ? d->size() : 0;
        value = list_json(d);
    } else if (op == "orders_get") {
        value = list_json(broker_.orders_get());
    } else if (op == "history_orders_get") {
        const auto o = broker_.history_orders_get(args.at("from").get<std::int64_t>(),
                                                  args.at("to").get<std::int64_t>());
        deals = o ? o->size() : 0;
        value = list_json(o);
    } else {
        // An unknown op answers like bad arguments, without calling the broker or reading its last
        // error.
        return Json{{"raised", "unknown package call: " + op},
                    {"err", Json::array({-2, "Invalid arguments"})}};
    }
    return answer(std::move(value), broker_.last_error());
}

}  // namespace korvel::mt5::sim
