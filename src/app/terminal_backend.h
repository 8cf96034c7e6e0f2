#pragma once

// The terminals the program talks to. Today that is the simulated broker behind the gateway
// (the MetaTrader 5 package backend slots in here on Windows).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mt5/bridge_terminal.h"
#include "mt5/discovery.h"
#include "mt5/gateway.h"
#include "mt5/trading_api.h"

namespace korvel::app {

// How many demo traders the simulated broker has terminals for when no "simulator.json" exists.
inline constexpr int DEMO_TRADERS = 12;
// The "terminal_backend" value of the simulated broker behind the one gate.
inline constexpr const char* SIM_ONE_GATE = "sim_gate";

// The terminal backend of this process, by the "terminal_backend" setting:
//   "sim" (default): the simulated broker from "simulator.json" in the data root (its demo market
//          when the file is missing) wired through the gateway as the real terminals are: each
//          terminal on a connection of its own, answering in a real terminal's times (the
//          latency model), so the cards' light watch runs as on the desk. Throws when the file
//          exists but is not a valid configuration.
//   "sim_gate": the same broker attached one terminal at a time through the one gate, without
//          the latency model (what a single attachment to the package does; no light watch).
//   "mt5": real MetaTrader 5 terminals through the MetaTrader5 Python package, one worker process
//          per terminal and one lock per terminal in the gateway. `bridge.python` is the
//          operator's "python_interpreter" setting (empty: none): it is tried first, then the
//          "py -3" launcher and "python" on Windows ("python3" elsewhere), passing over the
//          Microsoft Store alias (mt5/worker_setup.h). An empty worker script means the one
//          shipped beside the executable. When Python, the package or the script is missing,
//          the reason (with each interpreter tried) is logged once (CRITICAL) and put in
//          `problem`; the terminals then stay offline, never simulated.
//   anything else: a misspelling; logged at CRITICAL, told in `problem`, and every terminal stays
//          offline: a misspelt name never trades simulated accounts that look live.
// True for the names make_terminal knows: "sim", "sim_gate" and "mt5".
bool known_terminal_backend(const std::string& backend);

std::shared_ptr<mt5::TradingApi> make_terminal(const std::string& backend,
                                               const std::filesystem::path& data_root,
                                               const std::filesystem::path& diag_file, Clock& clock,
                                               mt5::BridgeOptions bridge = {},
                                               std::string* problem = nullptr);

struct TerminalBackend {
    std::shared_ptr<mt5::TradingApi> trading;
    mt5::TerminalKind kind = mt5::TerminalKind::simulated;
    // The simulated broker's terminal paths, so the picker can offer them; empty otherwise.
    std::vector<std::string> simulated_paths;
    // The gateway behind `trading`, for its settings before it is shared.
    mt5::Gateway* gateway = nullptr;
};

// make_terminal, with what the terminal picker needs to know of the backend.
TerminalBackend make_backend(const std::string& backend, const std::filesystem::path& data_root,
                             const std::filesystem::path& diag_file, Clock& clock,
                             mt5::BridgeOptions bridge = {}, std::string* problem = nullptr);

// The terminal picker's search for `backend` (run on a worker): the installations on this
// computer (with real terminals outside Windows, inside the Wine prefixes too), then the
// simulated broker's terminals.
std::function<std::vector<std::string>()> terminal_search(const TerminalBackend& backend);

}  // namespace korvel::app
