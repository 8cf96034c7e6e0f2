#pragma once

// The demo's trader records, as the seeding tool writes them for scripts/run.sh: the firms cycle
// through FTMO (phase 1), The5ers (phase 2) and FundedNext (Funded), each with its own challenge
// cost and hedge losses, wired to the simulated broker's demo terminals. Tests open and save these
// very records, so what the demo shows is what is checked.
#include <vector>

#include "core/json_file.h"

namespace korvel::app {

// `n` records (at least one), slots 0 to n - 1; identifiers fresh.
std::vector<Json> demo_traders(int n);

}  // namespace korvel::app
