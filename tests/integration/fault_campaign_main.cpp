// The long run of the fault campaign: korvel_fault_campaign [orders] [seed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/fault_campaign.h"

int main(int argc, char** argv) {
    korvel::test::CampaignOptions options;
    if (argc > 1) options.orders = std::atoi(argv[1]);
    if (argc > 2) options.seed = std::strtoull(argv[2], nullptr, 10);
    const auto r = korvel::test::run_fault_campaign(options);
    std::printf("seed %llu\norders %d (confirmed %d, remote %d), pairs placed %d\n",
                static_cast<unsigned long long>(options.seed), r.orders, r.confirmed, r.remote,
                r.pairs_placed);
    std::printf("panics %d, stop/target hits %d, guard closes %d, cycles %d\n", r.panics,
                r.stop_hits, r.guard_closes, r.cycles);
    std::printf("faults injected %llu:", static_cast<unsigned long long>(r.faults));
    for (const auto& [name, n] : r.faults_by_kind)
        std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(n));
    std::printf("\nlongest lone leg %d cycles (limit %d)\nviolations %d\n", r.longest_lone_leg,
                korvel::test::LONE_LEG_CYCLE_LIMIT, r.violations);
    for (const auto& note : r.violation_notes) std::printf("  %s\n", note.c_str());
    return r.violations == 0 ? 0 : 1;
}
