#pragma once

// The terminals the program talks to. Today that is the simulated broker behind the gateway
// (the MetaTrader 5 package backend slots in here on Windows).
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.h"
#include "mt5/trading_api.h"

namespace korvel::app {

// How many demo traders the simulated broker has terminals for when no "simulator.json" exists.
inline constexpr int DEMO_TRADERS = 12;

// The terminal backend of this process, by the "terminal_backend" setting:
//   "sim" (default): the simulated broker from "simulator.json" in the data root (its demo market
//          when the file is missing) wired through the gateway. Throws when the file exists but
//          is not a valid configuration.
//   "mt5": the MetaTrader 5 client, which this build does not include: every terminal then
//          refuses to attach, so cards show their accounts offline rather than trading on
//          simulated ones by mistake.
std::shared_ptr<mt5::TradingApi> make_terminal(const std::string& backend,
                                               const std::filesystem::path& data_root,
                                               const std::filesystem::path& diag_file, Clock& clock);

}  // namespace korvel::app
