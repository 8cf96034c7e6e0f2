#pragma once

// Runs a function on every way out of a scope, an exception included: an order's guard freed, a
// close of both accounts ended, whatever happened in between.
#include <functional>

namespace korvel {

struct OnExit {
    std::function<void()> run;
    ~OnExit() {
        if (run) run();
    }
};

}  // namespace korvel
