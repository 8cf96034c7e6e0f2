#pragma once

// A backend that serves each terminal on a connection of its own (one worker process per
// terminal path), so calls to different terminals need not wait for each other. The gateway
// then takes one lock per terminal instead of the one process-wide gate.
#include <string>

#include "mt5/terminal.h"

namespace korvel::mt5 {

class TerminalPool {
  public:
    virtual ~TerminalPool() = default;
    // The connection that serves `path`, created on first use and kept for the life of the pool.
    // It answers initialize only for `path`.
    virtual Terminal& terminal_for(const std::string& path) = 0;
};

}  // namespace korvel::mt5
