#pragma once

// The bridge to real terminals with the stand-in MetaTrader5 package behind it: the simulated
// broker serves the package's calls over a loopback socket, and one worker process per terminal
// path (the shipped worker script, run by python3) imports the stand-in and talks to it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "mt5/bridge_terminal.h"
#include "mt5/sim/package_server.h"

#ifndef KORVEL_TEST_PYTHON
#define KORVEL_TEST_PYTHON "python3"
#endif
#ifndef KORVEL_FAKE_PACKAGE_DIR
#error "KORVEL_FAKE_PACKAGE_DIR must name tests/mt5/bridge/fake_package"
#endif

namespace korvel::test {

// Worker options that reach `server` through the stand-in package, with time limits short
// enough for tests.
inline mt5::BridgeOptions fake_bridge_options(const mt5::sim::PackageServer& server) {
    mt5::BridgeOptions o;
    o.python = KORVEL_TEST_PYTHON;
    o.worker_script = KORVEL_BUILD_WORKER_SCRIPT;
    o.env = {{"PYTHONPATH", KORVEL_FAKE_PACKAGE_DIR},
             {"KORVEL_FAKE_MT5", server.address()},
             {"PYTHONDONTWRITEBYTECODE", "1"}};
    o.attach_wait = std::chrono::milliseconds(5000);
    o.start_timeout = std::chrono::milliseconds(20000);
    o.call_timeout = std::chrono::milliseconds(10000);
    o.order_timeout = std::chrono::milliseconds(10000);
    o.backoff_min = std::chrono::milliseconds(0);
    o.backoff_max = std::chrono::milliseconds(0);
    return o;
}

}  // namespace korvel::test
