#pragma once

// The simulated broker as the back end of the stand-in MetaTrader5 Python package
// (tests/mt5/bridge/fake_package). Each process that imports the stand-in opens one connection
// here and sends one JSON line per package call, {"op": ..., "args": {...}}; the answer is
// {"value": ..., "err": [code, text]}. Every connection is a process of its own with its own
// attached terminal, as with the real package, while all of them share one market: the broker
// is switched to a connection's terminal for each of its calls, at no cost. The latency model is
// charged per connection, outside any lock, so calls to different terminals overlap in time.
//
// Listens on 127.0.0.1 only, on a port the system picks. POSIX only (tests and benchmarks).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json_file.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/sim_broker.h"

namespace korvel::mt5::sim {

class PackageServer {
  public:
    // Throws std::runtime_error when it cannot listen.
    PackageServer(SimBroker& broker, Clock& clock, LatencyModel latency = LatencyModel::zero());
    ~PackageServer();
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    // "127.0.0.1:port", for the stand-in package's KORVEL_FAKE_MT5.
    std::string address() const;

    // --- Faults a real terminal shows and the broker cannot -----------------------------------
    // Calls of connections attached (or attaching) to `path` block until released.
    void hang(const std::string& path, bool hung);
    // initialize(asked) reaches the terminal `reached` instead (another terminal answering first).
    void redirect(const std::string& asked, const std::string& reached);
    // Connections attached to `asked` reach the terminal `reached` from their next call on (the
    // terminal was logged into another account under them); `asked` == `reached` undoes it.
    void relogin(const std::string& asked, const std::string& reached);
    // The next call of a connection attached to `path` (the next `op` call, when given, such as
    // "order_send": the request then never reaches the terminal) makes its process end at once.
    void crash_next(const std::string& path, const std::string& op = {});
    // The last order request that reached `path`'s terminal, as the package passed it on.
    std::optional<TradeRequest> last_request(const std::string& path) const;
    // What the last initialize for `path` passed besides the path: its timeout (ms) and portable.
    std::optional<std::pair<std::int64_t, bool>> last_attach(const std::string& path) const;
    // Calls answered so far (all connections).
    std::uint64_t calls() const { return calls_.load(); }

  private:
    struct Session;
    void accept_loop();
    void serve(int fd);
    Json handle(Session& s, const Json& request);
    Json run_locked(Session& s, const std::string& op, const Json& args, std::size_t& deals,
                    bool& attach_ok);

    SimBroker& broker_;
    Clock& clock_;
    LatencyModel latency_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::uint64_t> next_seed_{1};

    std::mutex broker_lock_;  // one call at a time reaches the broker, with its attachment switched
    mutable std::mutex m_;    // everything below
    std::condition_variable cv_;
    std::set<std::string> hung_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> relogins_;
    std::map<std::string, std::string> crash_;  // path -> the call that crashes ("": any)
    std::set<int> fds_;
    std::map<std::string, TradeRequest> last_requests_;
    std::map<std::string, std::pair<std::int64_t, bool>> last_attach_;
    std::vector<std::thread> servers_;
};

}  // namespace korvel::mt5::sim
