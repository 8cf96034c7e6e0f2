#pragma once

// The fault campaign: hedged orders (confirmed and remote, with PANICs and guard closes mixed in)
// placed by a card engine through the real gateway on the simulated broker, with outcome faults
// drawn from a seed, all on a fake clock. After every step it checks the rules an operator
// relies on: no leg doubled, no lone leg past the watchdog's time, no "chiuse" while a position
// is open, the order guard free once an order ended.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

struct CampaignOptions {
    std::uint64_t seed = 1;
    int orders = 1000;
};

struct CampaignResult {
    int orders = 0;            // orders started
    int confirmed = 0;         // of which through the confirmation dialog
    int remote = 0;            // of which as remote commands
    int pairs_placed = 0;      // ended with both legs open
    int panics = 0;            // PANIC presses (during an order or while legs were open)
    int stop_hits = 0;         // market moves through a leg's stop or target
    int guard_closes = 0;      // partner-leg, watchdog and late-fill closes the card started
    std::uint64_t faults = 0;  // outcome faults the simulator injected
    std::vector<std::pair<std::string, std::uint64_t>> faults_by_kind;
    int cycles = 0;
    int longest_lone_leg = 0;  // cycles, counted like the watchdog does
    int violations = 0;
    std::vector<std::string> violation_notes;  // the first few, for the report
};

CampaignResult run_fault_campaign(const CampaignOptions& options);

// The watchdog closes a lone leg after five unbalanced cycles; its close and one retry of a
// refused close take two more.
inline constexpr int LONE_LEG_CYCLE_LIMIT = 8;

}  // namespace korvel::test
