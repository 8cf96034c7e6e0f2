#include <gtest/gtest.h>

#include "integration/fault_campaign.h"
#include "integration/fault_campaign_doubles.h"

using namespace korvel::test;

namespace {

constexpr std::uint64_t kSeed = 20241216;

void expect_rules_kept(const CampaignResult& r) {
    for (const auto& note : r.violation_notes) ADD_FAILURE() << note;
    for (const auto& [rule, n] : r.violations_by_rule) EXPECT_EQ(n, 0) << rule;
    EXPECT_EQ(r.violations, 0);
}

// A short run on each path, sequential and concurrent (the long ones, with their figures, are
// in docs/benchmarks.md). The bridge's runs are the smallest: each call crosses a process.
struct ShortRun {
    CampaignPath path;
    bool concurrent;
    int orders;
    bool profiles = false;  // the demo market's broker profiles
};

class FaultCampaignRun : public ::testing::TestWithParam<ShortRun> {};

std::string run_name(const ::testing::TestParamInfo<ShortRun>& info) {
    return std::string(campaign_path_name(info.param.path)) +
           (info.param.concurrent ? "Concurrent" : "Sequential") +
           (info.param.profiles ? "Profiles" : "");
}

std::vector<ShortRun> short_runs() {
    std::vector<ShortRun> runs = {
        {CampaignPath::pool, false, 60},       {CampaignPath::pool, true, 30},
        {CampaignPath::gate, false, 60},       {CampaignPath::gate, true, 30},
        {CampaignPath::gate, false, 40, true}, {CampaignPath::pool, true, 20, true}};
    if (campaign_path_available(CampaignPath::bridge)) {
        runs.push_back({CampaignPath::bridge, false, 16});
        runs.push_back({CampaignPath::bridge, true, 10});
        runs.push_back({CampaignPath::bridge, false, 12, true});
    }
    return runs;
}

}  // namespace

TEST_P(FaultCampaignRun, KeepsEveryRule) {
    const ShortRun run = GetParam();
    CampaignOptions options;
    options.seed = kSeed;
    options.orders = run.orders;
    options.path = run.path;
    options.concurrent = run.concurrent;
    options.profiles = run.profiles;
    const CampaignResult r = run_fault_campaign(options);
    expect_rules_kept(r);
    EXPECT_EQ(r.orders, run.orders);
    EXPECT_GT(r.pairs_placed, 0);
    EXPECT_LE(r.longest_lone_leg, LONE_LEG_CYCLE_LIMIT);
    if (!run.concurrent) {
        EXPECT_GT(r.faults, 0u);  // the run met faults at all
        EXPECT_GT(r.read_faults, 0);
        EXPECT_GT(r.claims_checked, r.orders);
    }
    // The light watch runs wherever each terminal has a connection of its own, and only there.
    if (run.path == CampaignPath::gate) {
        EXPECT_EQ(r.watch_closes, 0);
    }
    // The sequential run over the pool meets every kind of event in a short run.
    if (run.path == CampaignPath::pool && !run.concurrent && !run.profiles) {
        EXPECT_GT(r.rebuilds, 0);
        EXPECT_GT(r.panics, 0);
        EXPECT_GT(r.stop_hits, 0);
        EXPECT_GT(r.watch_closes, 0);
        EXPECT_GT(r.lone_leg_ms_spells, 0);
    }
    if (run.path == CampaignPath::bridge && !run.concurrent && !run.profiles) {
        EXPECT_GT(r.worker_crashes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultCampaignRun, ::testing::ValuesIn(short_runs()), run_name);

namespace {

// The campaign can fail: each planted executor fault is reported, under the rule it breaks.
struct PlantedFault {
    const char* name;
    std::function<std::shared_ptr<korvel::mt5::TradingApi>(
        std::shared_ptr<korvel::mt5::TradingApi>)>
        wrap;
    std::vector<const char*> rules;  // reported under one of these at least
};

const std::vector<PlantedFault>& planted_faults() {
    static const std::vector<PlantedFault> cases = {
        {"a re-send after a lost answer",
         [](auto in) { return std::make_shared<ResendAfterLostAnswer>(in); },
         {rule::SEND, rule::VOLUME}},
        {"a rollback that skips one close",
         [](auto in) { return std::make_shared<RollbackSkipsOneClose>(in); },
         {rule::LONE_LEG, rule::LEFT_OPEN, rule::CLAIM}},
        {"a read failure taken as flat",
         [](auto in) { return std::make_shared<ReadFailureTakenAsFlat>(in); },
         {rule::CLAIM, rule::LONE_LEG}},
        {"a success message without read-back",
         [](auto in) { return std::make_shared<SuccessWithoutReadBack>(in); },
         {rule::CLAIM}},
        {"a count read that answers the count before the last change",
         [](auto in) { return std::make_shared<CountsFlapBack>(in); },
         {rule::DOUBLE_CLOSE}},
    };
    return cases;
}

void expect_planted_faults_reported(CampaignPath path, int orders) {
    for (const PlantedFault& c : planted_faults()) {
        // Only the light watch reads the counts alone: behind the one gate it does not run.
        if (path == CampaignPath::gate && c.rules.front() == rule::DOUBLE_CLOSE) continue;
        SCOPED_TRACE(c.name);
        CampaignOptions options;
        options.seed = kSeed;
        options.orders = orders;
        options.path = path;
        options.wrap_api = c.wrap;
        const CampaignResult r = run_fault_campaign(options);
        int caught = 0;
        for (const char* rule : c.rules) {
            const auto it = r.violations_by_rule.find(rule);
            if (it != r.violations_by_rule.end()) caught += it->second;
        }
        EXPECT_GT(caught, 0) << r.violations << " violations in all";
    }
}

}  // namespace

TEST(FaultCampaign, ReportsEveryPlantedFault) {
    expect_planted_faults_reported(CampaignPath::pool, 30);
}

TEST(FaultCampaign, ReportsEveryPlantedFaultBehindTheOneGate) {
    expect_planted_faults_reported(CampaignPath::gate, 30);
}

TEST(FaultCampaign, ReportsEveryPlantedFaultOverTheBridge) {
    if (!campaign_path_available(CampaignPath::bridge)) GTEST_SKIP() << "no bridge in this build";
#ifdef __SANITIZE_THREAD__
    // The checks are the same on every path and the bridge's runs are the slow ones: under
    // ThreadSanitizer its short runs above are what looks for races.
    GTEST_SKIP() << "the planted faults over the bridge run in the native build";
#endif
    expect_planted_faults_reported(CampaignPath::bridge, 12);
}
