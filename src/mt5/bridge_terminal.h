#pragma once

// Real MetaTrader 5 terminals through the MetaTrader5 Python package, one worker process per
// terminal path (mt5/worker/korvel_mt5_worker.py), spoken to in JSON lines over its standard
// input and output. The package attaches a process to one terminal at a time; with a process
// per terminal nothing ever switches, and calls to different terminals run side by side.
//
// Each WorkerTerminal starts its worker on the first initialize, keeps it attached, and replaces
// it when it dies or stops answering (after a back-off that doubles up to a limit). Attaching
// never holds a caller for long: initialize waits at most `attach_wait` and otherwise answers
// false (the terminal shows offline) while the worker goes on attaching. Every attach is checked:
// the terminal reached must be the one asked for, and the account's login must be the one expected
// for that path (the login saved with the trader, given by expect_login) or, without one, stay the
// one first seen; a mismatch is an error, never data. Failures of any kind become the
// interface's empty answers with last_error set; nothing throws.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_file.h"
#include "mt5/terminal.h"
#include "mt5/terminal_pool.h"

namespace korvel::platform {
class ChildProcess;
}

namespace korvel::mt5 {

// last_error codes of the bridge itself (the package's own are -1 .. -10005 and >= 0).
inline constexpr int BRIDGE_E_WRONG_TERMINAL = -20001;
inline constexpr int BRIDGE_E_WRONG_ACCOUNT = -20002;
inline constexpr int BRIDGE_E_NO_ACCOUNT = -20003;
inline constexpr int BRIDGE_E_WORKER =
    -20010;  // the worker cannot run (interpreter, package, script)
inline constexpr int BRIDGE_E_ATTACHING = -20011;
inline constexpr int BRIDGE_E_NO_IPC = -10004;
inline constexpr int BRIDGE_E_TIMEOUT = -10005;

struct BridgeOptions {
    // The Python interpreter: a name looked up on PATH or a full path.
#ifdef _WIN32
    std::string python = "python";
#else
    std::string python = "python3";
#endif
    std::filesystem::path worker_script;
    // Added to the worker's environment (tests point it at a stand-in package).
    std::vector<std::pair<std::string, std::string>> env;
    // Each worker's error output goes to its own file here (worker_setup.h); empty: ours.
    std::filesystem::path log_dir;

    std::chrono::milliseconds attach_wait{1500};     // initialize answers within this
    std::chrono::milliseconds start_timeout{30000};  // from start to the worker's "ready"
    // The package's own attach limit (initialize's timeout); an attach still running this long
    // after it, plus a margin for the terminal's start, is hung.
    std::chrono::milliseconds package_timeout{60000};
    std::chrono::milliseconds attach_margin{30000};
    std::chrono::milliseconds call_timeout{15000};   // any query
    std::chrono::milliseconds order_timeout{60000};  // order_send
    std::chrono::milliseconds backoff_min{1000};     // first pause before a restart
    std::chrono::milliseconds backoff_max{60000};
};

// Where the worker script is shipped: beside the executable.
inline constexpr const char* WORKER_SCRIPT_NAME = "korvel_mt5_worker.py";

class WorkerTerminal final : public Terminal {
  public:
    // Told when the worker cannot run at all (path, reason); without it, the reason is logged.
    using ProblemReport = std::function<void(const std::string& path, const std::string& problem)>;

    WorkerTerminal(std::string path, BridgeOptions options, ProblemReport report = {});
    ~WorkerTerminal() override;
    WorkerTerminal(const WorkerTerminal&) = delete;
    WorkerTerminal& operator=(const WorkerTerminal&) = delete;

    bool initialize(const std::string& path) override;
    void shutdown() override;
    std::optional<TerminalInfo> terminal_info() override;
    std::optional<AccountInfo> account_info() override;
    std::optional<std::vector<Position>> positions_get() override;
    bool symbol_select(const std::string& name, bool enable) override;
    std::optional<std::vector<SymbolInfo>> symbols_get(bool selected_only) override;
    std::optional<SymbolInfo> symbol_info(const std::string& name) override;
    std::optional<Tick> symbol_info_tick(const std::string& name) override;
    std::optional<double> order_calc_profit(int order_type, const std::string& symbol,
                                            double volume, double price_open,
                                            double price_close) override;
    std::optional<TradeResult> order_send(const TradeRequest& request) override;
    std::optional<std::vector<Deal>> history_deals_get(std::int64_t from, std::int64_t to) override;
    std::optional<std::vector<Order>> orders_get() override;
    std::optional<std::vector<Order>> history_orders_get(std::int64_t from,
                                                         std::int64_t to) override;
    LastError last_error() override;

    const std::string& path() const { return path_; }
    // The login this path must show: the one expected (expect_login) or else the first seen.
    std::optional<std::int64_t> first_login() const;
    // From now on the terminal must show `login` (nothing: the first account it shows is taken).
    // A worker attached under another expectation attaches again before its next call.
    void expect_login(std::optional<std::int64_t> login);
    // The login the terminal showed when it was last refused for showing another account than
    // the expected one; nothing once an attach or an account read finds the expected one.
    std::optional<std::int64_t> refused_login() const;
    // Why the worker cannot run (missing interpreter, package or script), empty otherwise.
    std::string worker_problem() const;
    // How many workers were started so far (tests and diagnostics).
    int starts() const;

  private:
    using Steady = std::chrono::steady_clock;
    struct Conn;

    // One request and its answer; nothing when the worker is not attached, died or timed out.
    std::optional<Json> call(const char* op, Json args, std::chrono::milliseconds timeout);
    bool start_locked(std::unique_lock<std::mutex>& lock);
    void read_loop(std::shared_ptr<Conn> conn);
    void on_line_locked(Conn& conn, const std::string& line);
    void on_attach_answer_locked(const Json& answer);
    // Ends the worker (if still the current one); its waiters are woken by the reader.
    void retire_locked(const std::string& why);
    void set_error_locked(int code, std::string text);
    void note_problem_locked(const std::string& problem);
    // An answer refused for showing another account carries the login shown; it is kept.
    void note_refused_login_locked(const Json& answer);

    const std::string path_;
    const BridgeOptions options_;
    const ProblemReport report_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::shared_ptr<Conn> conn_;              // the current worker, null when none runs
    std::vector<std::shared_ptr<Conn>> old_;  // retired workers whose readers are still ending
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::optional<Json>>
        answers_;                             // waiting requests of the current worker
    std::optional<std::uint64_t> attach_id_;  // an initialize in flight
    Steady::time_point attach_started_{};
    bool attached_ = false;
    std::optional<std::int64_t> first_login_;
    std::optional<std::int64_t> refused_login_;
    LastError last_error_{BRIDGE_E_NO_IPC, "No IPC connection"};
    Steady::time_point next_start_{};
    std::chrono::milliseconds backoff_{0};
    std::string problem_;      // the worker cannot run at all
    std::string last_logged_;  // the attach failure last logged, so a retry loop logs once
    int starts_ = 0;
};

// One WorkerTerminal per terminal path, created on first use.
class BridgePool final : public TerminalPool {
  public:
    explicit BridgePool(BridgeOptions options);
    Terminal& terminal_for(const std::string& path) override;
    void expect_login(const std::string& path, std::optional<std::int64_t> login) override;
    std::optional<std::int64_t> refused_login(const std::string& path) override;
    // Workers that cannot run, as "path: reason" lines (empty when all is well).
    std::vector<std::string> problems() const;
    // Logs why workers cannot run: each distinct reason once (CRITICAL), whatever the number of
    // terminals that hit it.
    void report_problem(const std::string& problem);

  private:
    WorkerTerminal& worker_for(const std::string& path);
    BridgeOptions options_;
    std::mutex reported_lock_;  // before the workers: their readers report until they end
    std::set<std::string> reported_;
    mutable std::mutex m_;
    std::map<std::string, std::unique_ptr<WorkerTerminal>> workers_;
};

// The operator's next step when the worker cannot run, appended to the logged reason.
inline constexpr const char* WORKER_PROBLEM_HINT =
    "installare Python per Windows e il pacchetto MetaTrader5 (pip install MetaTrader5), oppure "
    "indicare l'interprete in settings.json, chiave \"python_interpreter\"";

// Starts the worker once without a terminal to see whether the interpreter, the script and the
// package are there. Empty when they are, otherwise one sentence saying what is missing.
std::string probe_worker(const BridgeOptions& options, std::chrono::milliseconds timeout);

}  // namespace korvel::mt5
