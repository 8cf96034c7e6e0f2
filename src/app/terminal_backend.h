#pragma once

// The terminals the program talks to. Today that is the simulated broker behind the gateway
// (the MetaTrader 5 package backend slots in here on Windows).
#include <filesystem>
#include <memory>

#include "core/clock.h"
#include "mt5/trading_api.h"

namespace korvel::app {

// How many demo traders the simulated broker has terminals for when no "simulator.json" exists.
inline constexpr int DEMO_TRADERS = 3;

// The terminal backend of this process: the simulated broker from "simulator.json" in the data
// root (its demo market when the file is missing) wired through the gateway.
// Throws when the simulator's file exists but is not a valid configuration.
std::shared_ptr<mt5::TradingApi> make_terminal(const std::filesystem::path& data_root,
                                               const std::filesystem::path& diag_file, Clock& clock);

}  // namespace korvel::app
