#pragma once

// A backend that serves each terminal on a connection of its own (one worker process per
// terminal path), so calls to different terminals need not wait for each other. The gateway
// then takes one lock per terminal instead of the one process-wide gate.
#include <cstdint>
#include <optional>
#include <string>

#include "mt5/terminal.h"

namespace korvel::mt5 {

class TerminalPool {
  public:
    virtual ~TerminalPool() = default;
    // The connection that serves `path`, created on first use and kept for the life of the pool.
    // It answers initialize only for `path`.
    virtual Terminal& terminal_for(const std::string& path) = 0;
    // The account `path`'s connection must show (nothing: the first it shows), for backends
    // that check it where the terminal is reached; the gateway checks it again in any case.
    virtual void expect_login(const std::string& path, std::optional<std::int64_t> login) {
        (void)path;
        (void)login;
    }
    // The login `path`'s connection saw when it last refused the terminal for showing another
    // account than the expected one; nothing otherwise.
    virtual std::optional<std::int64_t> refused_login(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
};

}  // namespace korvel::mt5
