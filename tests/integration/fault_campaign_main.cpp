// The long run of the fault campaign:
//   korvel_fault_campaign [orders] [seed] [sequential|concurrent] [trace] [pool|gate|bridge]
//                         [profiles]
// (the words after the seed in any order; the path is the per-terminal pool unless named).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/fault_campaign.h"

// The run is built by parsing the arguments into options, checking the path and running the
// campaign once. Exit 2 means an unknown word or an unavailable path, 1 means at least one
// violation was found, and 0 means a clean run.
int main(int argc, char** argv) {
    korvel::test::CampaignOptions options;
    // std::atoi gives 0 for text that is not a number, so a bad first argument asks for zero
    // orders instead of stopping with an error.
    if (argc > 1) options.orders = std::atoi(argv[1]);
    // std::strtoull reads base 10 and gives 0 for text that is not a number, so such a seed
    // silently becomes seed 0.
    if (argc > 2) options.seed = std::strtoull(argv[2], nullptr, 10);
    using korvel::test::CampaignPath;
    // Later words override earlier ones of the same group: "concurrent sequential" ends
    // sequential, and "gate bridge" ends on the bridge.
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        // "sim" is accepted as a second name for the pool path.
        if (word == "concurrent" || word == "sequential")
            options.concurrent = word == "concurrent";
        else if (word == "trace")
            options.trace = true;
        else if (word == "profiles")
            options.profiles = true;
        else if (word == "pool" || word == "sim")
            options.path = CampaignPath::pool;
        else if (word == "gate")
            options.path = CampaignPath::gate;
        else if (word == "bridge")
            options.path = CampaignPath::bridge;
        else {
            std::fprintf(stderr,
                         "unknown word \"%s\": sequential|concurrent, trace, pool|gate|bridge, "
                         "profiles\n",
                         word.c_str());
            // This is the same code as an unavailable path, which keeps usage problems apart from
            // a run that found violations.
            return 2;
        }
    }
    // This is checked only after every word is read, so the path named last is the one tested.
    if (!korvel::test::campaign_path_available(options.path)) {
        std::fprintf(stderr, "the %s path does not run in this build\n",
                     korvel::test::campaign_path_name(options.path));
        return 2;
    }
    // All the work happens in this one call; everything after it only prints the fields of r.
    const auto r = korvel::test::run_fault_campaign(options);
    std::printf("seed %llu, %s, %s\norders %d (confirmed %d, remote %d), \"eseguito\" shown %d\n",
                static_cast<unsigned long long>(options.seed),
                korvel::test::campaign_path_name(options.path),
                options.concurrent ? "concurrent" : "sequential", r.orders, r.confirmed, r.remote,
                r.pairs_placed);
    std::printf("panics %d, stop/target hits %d, guard closes %d, rebuilds %d, extra commands %d\n",
                r.panics, r.stop_hits, r.guard_closes, r.rebuilds, r.extra_commands);
    std::printf(
        "read-fault spells %d, orders with fills after 75 s %d, new trading days %d, "
        "cycles %d\n",
        r.read_faults, r.late_fill_orders, r.new_days, r.cycles);
    std::printf("faults injected %llu:", static_cast<unsigned long long>(r.faults));
    // The faults are printed one pair per kind, in the map's own order, after their total.
    for (const auto& [name, n] : r.faults_by_kind)
        std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(n));
    std::printf("\nmessages checked against the books %d\n", r.claims_checked);
    std::printf("lone-leg spells (cycles: count):");
    // Each entry reads as a spell length in cycles followed by how many spells had that length.
    for (const auto& [len, n] : r.lone_leg_spells) std::printf(" %d: %d", len, n);
    std::printf("\nlone leg p50 %d, p90 %d, longest %d cycles (limit %d)\n", r.lone_leg_p50,
                r.lone_leg_p90, r.longest_lone_leg, korvel::test::LONE_LEG_CYCLE_LIMIT);
    std::printf(
        "lone-leg time (fake clock, %d spells, and %d of no time): p50 %lld ms, p90 %lld ms, "
        "longest %lld ms\n",
        r.lone_leg_ms_spells, r.lone_leg_ms_instant, static_cast<long long>(r.lone_leg_ms_p50),
        static_cast<long long>(r.lone_leg_ms_p90), static_cast<long long>(r.lone_leg_ms_max));
    std::printf("partner-leg closes by the light watch %d, worker crashes %d\n", r.watch_closes,
                r.worker_crashes);
    std::printf("violations %d", r.violations);
    for (const auto& [rule, n] : r.violations_by_rule) std::printf(" (%s %d)", rule.c_str(), n);
    // Whole milliseconds: no number goes through the C library's locale.
    std::printf("\ntime %lld ms\n", static_cast<long long>(r.seconds * 1000));
    // The notes come after every summary line, indented, one per line.
    for (const auto& note : r.violation_notes) std::printf("  %s\n", note.c_str());
    // Only violations decide the exit status; low counts of faults or events never fail the run
    // here.
    return r.violations == 0 ? 0 : 1;
}
