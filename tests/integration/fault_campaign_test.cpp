#include <gtest/gtest.h>

#include "integration/fault_campaign.h"

using namespace korvel::test;

// A short run of the campaign (the long one, with its figures, is in docs/benchmarks.md).
TEST(FaultCampaign, ShortRunKeepsEveryRule) {
    CampaignOptions options;
    options.seed = 20241216;
    options.orders = 60;
    const CampaignResult r = run_fault_campaign(options);
    for (const auto& note : r.violation_notes) ADD_FAILURE() << note;
    EXPECT_EQ(r.violations, 0);
    EXPECT_EQ(r.orders, 60);
    EXPECT_GT(r.faults, 0u);  // the run met faults at all
    EXPECT_GT(r.pairs_placed, 0);
    EXPECT_LE(r.longest_lone_leg, LONE_LEG_CYCLE_LIMIT);
}
