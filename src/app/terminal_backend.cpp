#include "app/terminal_backend.h"

#include <memory>
#include <optional>

#include "core/log.h"
#include "core/paths.h"
#include "mt5/gateway.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_pool.h"
#include "mt5/worker_setup.h"

namespace korvel::app {

namespace {

// The gateway refers to its terminals, so the broker, its connections and the gateway live and
// die together (the gateway first).
struct SimBackend {
    SimBackend(mt5::sim::SimConfig config, Clock& clock, const std::filesystem::path& diag_file,
               bool one_gate)
        : sim(std::move(config), clock) {
        if (one_gate) {
            gateway.emplace(sim, clock, diag_file);
        } else {
            // As the real desk: a connection per terminal, with the answer times of a real
            // terminal, so the light watch runs between the cycles as it does there.
            pool = std::make_unique<mt5::sim::SimPool>(sim, clock, mt5::sim::LatencyModel{});
            gateway.emplace(*pool, clock, diag_file);
        }
    }
    mt5::sim::SimBroker sim;
    std::unique_ptr<mt5::sim::SimPool> pool;
    std::optional<mt5::Gateway> gateway;
};

// A terminal package that is not there: nothing attaches.
class AbsentTerminal final : public mt5::Terminal {
  public:
    bool initialize(const std::string&) override { return false; }
    void shutdown() override {}
    std::optional<mt5::TerminalInfo> terminal_info() override { return std::nullopt; }
    std::optional<mt5::AccountInfo> account_info() override { return std::nullopt; }
    std::optional<std::vector<mt5::Position>> positions_get() override { return std::nullopt; }
    bool symbol_select(const std::string&, bool) override { return false; }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get(bool) override { return std::nullopt; }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string&) override { return std::nullopt; }
    std::optional<mt5::Tick> symbol_info_tick(const std::string&) override { return std::nullopt; }
    std::optional<double> order_calc_profit(int, const std::string&, double, double,
                                            double) override {
        return std::nullopt;
    }
    std::optional<mt5::TradeResult> order_send(const mt5::TradeRequest&) override {
        return std::nullopt;
    }
    std::optional<std::vector<mt5::Deal>> history_deals_get(std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
    std::optional<std::vector<mt5::Order>> orders_get() override { return std::nullopt; }
    std::optional<std::vector<mt5::Order>> history_orders_get(std::int64_t, std::int64_t) override {
        return std::nullopt;
    }
    mt5::LastError last_error() override { return {-10003, "MetaTrader 5 client not available"}; }
};

// The pool of workers and the gateway over it live and die together.
struct BridgeBackend {
    BridgeBackend(mt5::BridgeOptions options, Clock& clock, const std::filesystem::path& diag_file)
        : pool(std::move(options)), gateway(pool, clock, diag_file) {}
    mt5::BridgePool pool;
    mt5::Gateway gateway;
};

struct AbsentBackend {
    AbsentBackend(Clock& clock, const std::filesystem::path& diag_file)
        : gateway(terminal, clock, diag_file) {}
    AbsentTerminal terminal;
    mt5::Gateway gateway;
};

// Sets bridge.python, given as the operator's setting (empty: none), to the interpreter found
// as an operator's machine has it (the setting, then "py -3", then "python"); what is missing,
// or empty when the worker is ready.
std::string choose_interpreter(mt5::BridgeOptions& bridge) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bridge.worker_script, ec))
        return "programma di collegamento mancante: " + path_to_utf8(bridge.worker_script);
    const auto choice = mt5::find_interpreter(
        mt5::interpreter_candidates(bridge.python, mt5::THIS_SYSTEM),
        path_to_utf8(bridge.worker_script),
        mt5::process_runner(std::chrono::seconds(30), bridge.env,
                            bridge.log_dir.empty()
                                ? std::filesystem::path()
                                : mt5::prepare_worker_log(bridge.log_dir, "probe")));
    for (const auto& tried : choice.tried) log("interprete Python, " + tried, LogLevel::info);
    if (!choice.python.empty())
        bridge.python = choice.python;
    else if (bridge.python.empty())
        bridge.python = mt5::BridgeOptions{}.python;  // a later start may still find it
    if (choice.problem.empty())
        log("terminal_backend=mt5: MetaTrader 5 via " + choice.label + " (" + bridge.python + ")",
            LogLevel::info);
    return choice.problem;
}

}  // namespace

bool known_terminal_backend(const std::string& backend) {
    return backend == "sim" || backend == SIM_ONE_GATE || backend == "mt5";
}

TerminalBackend make_backend(const std::string& backend, const std::filesystem::path& data_root,
                             const std::filesystem::path& diag_file, Clock& clock,
                             mt5::BridgeOptions bridge, std::string* problem) {
    TerminalBackend out;
    if (backend == "mt5") {
        if (bridge.worker_script.empty())
            bridge.worker_script = executable_dir() / mt5::WORKER_SCRIPT_NAME;
        // Checked once at start, so a missing interpreter or package is one clear message rather
        // than a terminal that silently stays offline.
        const std::string missing = choose_interpreter(bridge);
        auto real = std::make_shared<BridgeBackend>(bridge, clock, diag_file);
        if (!missing.empty()) real->pool.report_problem(missing);
        if (problem) *problem = missing;
        out.trading = std::shared_ptr<mt5::TradingApi>(real, &real->gateway);
        out.gateway = &real->gateway;
        out.kind = mt5::TerminalKind::real;
        return out;
    }
    if (!known_terminal_backend(backend)) {
        const std::string why = "Impostazione terminal_backend sconosciuta: \"" + backend +
                                "\" (valori ammessi: sim, sim_gate, mt5). I terminali restano "
                                "offline.";
        log("terminal_backend=\"" + backend +
                "\" unknown (sim, sim_gate, mt5); terminals stay offline",
            LogLevel::critical);
        if (problem) *problem = why;
        auto absent = std::make_shared<AbsentBackend>(clock, diag_file);
        out.trading = std::shared_ptr<mt5::TradingApi>(absent, &absent->gateway);
        out.gateway = &absent->gateway;
        out.kind = mt5::TerminalKind::real;
        return out;
    }
    auto sim = std::make_shared<SimBackend>(
        mt5::sim::load_sim_config_or_demo(data_root / "simulator.json", DEMO_TRADERS), clock,
        diag_file, backend == SIM_ONE_GATE);
    out.simulated_paths = sim->sim.terminal_paths();
    out.trading = std::shared_ptr<mt5::TradingApi>(sim, &*sim->gateway);
    out.gateway = &*sim->gateway;
    out.kind = mt5::TerminalKind::simulated;
    return out;
}

std::shared_ptr<mt5::TradingApi> make_terminal(const std::string& backend,
                                               const std::filesystem::path& data_root,
                                               const std::filesystem::path& diag_file, Clock& clock,
                                               mt5::BridgeOptions bridge, std::string* problem) {
    return make_backend(backend, data_root, diag_file, clock, std::move(bridge), problem).trading;
}

std::function<std::vector<std::string>()> terminal_search(const TerminalBackend& backend) {
    return [kind = backend.kind, known = backend.simulated_paths] {
        return mt5::picker_list(mt5::picker_search_roots(kind), known);
    };
}

}  // namespace korvel::app
