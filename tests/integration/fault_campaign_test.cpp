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

}  // namespace

// A short run of the campaign (the long one, with its figures, is in docs/benchmarks.md).
TEST(FaultCampaign, ShortRunKeepsEveryRule) {
    CampaignOptions options;
    options.seed = kSeed;
    options.orders = 60;
    const CampaignResult r = run_fault_campaign(options);
    expect_rules_kept(r);
    EXPECT_EQ(r.orders, 60);
    EXPECT_GT(r.faults, 0u);  // the run met faults at all
    EXPECT_GT(r.read_faults, 0);
    EXPECT_GT(r.rebuilds, 0);
    EXPECT_GT(r.pairs_placed, 0);
    EXPECT_GT(r.claims_checked, r.orders);
    EXPECT_LE(r.longest_lone_leg, LONE_LEG_CYCLE_LIMIT);
}

// PANIC, remote commands, lost reads and rebuilds on their own threads during the orders.
TEST(FaultCampaign, ShortConcurrentRunKeepsEveryRule) {
    CampaignOptions options;
    options.seed = kSeed;
    options.orders = 30;
    options.concurrent = true;
    const CampaignResult r = run_fault_campaign(options);
    expect_rules_kept(r);
    EXPECT_EQ(r.orders, 30);
    EXPECT_GT(r.pairs_placed, 0);
    EXPECT_LE(r.longest_lone_leg, LONE_LEG_CYCLE_LIMIT);
}

// The campaign can fail: each planted executor fault is reported, under the rule it breaks.
TEST(FaultCampaign, ReportsEveryPlantedFault) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<korvel::mt5::TradingApi>(
            std::shared_ptr<korvel::mt5::TradingApi>)>
            wrap;
        std::vector<const char*> rules;  // reported under one of these at least
    };
    const std::vector<Case> cases = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CampaignOptions options;
        options.seed = kSeed;
        options.orders = 30;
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
