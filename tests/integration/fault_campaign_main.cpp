// The long run of the fault campaign: korvel_fault_campaign [orders] [seed] [concurrent] [trace]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/fault_campaign.h"

int main(int argc, char** argv) {
    korvel::test::CampaignOptions options;
    if (argc > 1) options.orders = std::atoi(argv[1]);
    if (argc > 2) options.seed = std::strtoull(argv[2], nullptr, 10);
    if (argc > 3) options.concurrent = std::string(argv[3]) == "concurrent";
    if (argc > 4) options.trace = std::string(argv[4]) == "trace";
    const auto r = korvel::test::run_fault_campaign(options);
    std::printf("seed %llu, %s\norders %d (confirmed %d, remote %d), \"eseguito\" shown %d\n",
                static_cast<unsigned long long>(options.seed),
                options.concurrent ? "concurrent" : "sequential", r.orders, r.confirmed, r.remote,
                r.pairs_placed);
    std::printf("panics %d, stop/target hits %d, guard closes %d, rebuilds %d, extra commands %d\n",
                r.panics, r.stop_hits, r.guard_closes, r.rebuilds, r.extra_commands);
    std::printf(
        "read-fault spells %d, orders with fills after 75 s %d, new trading days %d, "
        "cycles %d\n",
        r.read_faults, r.late_fill_orders, r.new_days, r.cycles);
    std::printf("faults injected %llu:", static_cast<unsigned long long>(r.faults));
    for (const auto& [name, n] : r.faults_by_kind)
        std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(n));
    std::printf("\nmessages checked against the books %d\n", r.claims_checked);
    std::printf("lone-leg spells (cycles: count):");
    for (const auto& [len, n] : r.lone_leg_spells) std::printf(" %d: %d", len, n);
    std::printf("\nlone leg p50 %d, p90 %d, longest %d cycles (limit %d)\n", r.lone_leg_p50,
                r.lone_leg_p90, r.longest_lone_leg, korvel::test::LONE_LEG_CYCLE_LIMIT);
    std::printf("violations %d", r.violations);
    for (const auto& [rule, n] : r.violations_by_rule) std::printf(" (%s %d)", rule.c_str(), n);
    // Whole milliseconds: no number goes through the C library's locale.
    std::printf("\ntime %lld ms\n", static_cast<long long>(r.seconds * 1000));
    for (const auto& note : r.violation_notes) std::printf("  %s\n", note.c_str());
    return r.violations == 0 ? 0 : 1;
}
