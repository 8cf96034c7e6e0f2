#pragma once

// The values of one monitoring cycle, shared by the engine's source files.
#include <ctime>
#include <optional>
#include <string>

#include "card/engine.h"

namespace korvel::card {

struct CardEngine::Cycle {
    Json rec;  // the record as read at the start of the cycle
    std::string prop_path;
    std::string hedge_path;
    std::optional<mt5::AccountSnapshot> prop;
    std::optional<mt5::AccountSnapshot> hedge;
    int n_prop = 0;
    int n_hedge = 0;
    bool both = false;
    std::time_t now = 0;
    double now_ts = 0.0;
    std::string key;  // trading-day key
    std::string firm;
    std::uint64_t orders_started = 0;  // the desk's mark when the reads began (orders_seen_now)
};

}  // namespace korvel::card
