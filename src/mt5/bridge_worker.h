#pragma once

// The worker process behind a WorkerTerminal, as its sources share it. Private to the bridge.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mt5/bridge_terminal.h"
#include "platform/child_process.h"

namespace korvel::mt5 {

struct WorkerTerminal::Conn {
    std::unique_ptr<platform::ChildProcess> child;
    std::thread reader;
    Steady::time_point started{};
    bool ready = false;
    bool dead = false;
    std::string fatal;
};

inline std::string seconds_text(std::chrono::milliseconds d) {
    return std::to_string(d.count()) + " ms";
}

}  // namespace korvel::mt5
