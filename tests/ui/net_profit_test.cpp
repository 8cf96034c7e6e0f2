#include "ui/net_profit.h"

#include <gtest/gtest.h>

#include "core/palette.h"

namespace korvel::ui {
namespace {

store::TraderRecord make(const Json& j) {
    return store::TraderRecord(j, std::make_shared<std::mutex>());
}

TEST(TraderCost, CountsTheHedgeLossesOfThePhasesBehind) {
    struct Case {
        const char* name;
        Json record;
        double cost;
    };
    const Json losses = {{"costo_prop", 500}, {"perdita_hedge_f1", 300}, {"perdita_hedge_f2", 200}};
    auto with = [&](const char* fase) {
        Json j = losses;
        j["fase"] = fase;
        return j;
    };
    const Case cases[] = {
        {"fase_1", with("Fase 1"), 500.0},
        {"fase_2", with("Fase 2"), 800.0},
        {"funded", with("Funded"), 1000.0},
        {"unknown_phase", with("Fase 3"), 500.0},
        {"missing_values", Json{{"fase", "Funded"}}, 0.0},
        {"empty_values", Json{{"fase", "Funded"}, {"costo_prop", ""}, {"perdita_hedge_f1", "250"}},
         250.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(trader_cost(make(c.record)), c.cost);
    }
}

TEST(NetProfit, IsHedgeResultsLessCosts) {
    EXPECT_DOUBLE_EQ(net_profit({}), 0.0);
    EXPECT_DOUBLE_EQ(net_profit({{500.0, 1234.5}, {800.0, -100.0}}), 1134.5 - 1300.0);
}

TEST(NetProfitText, SignAndColourFollowTheAmount) {
    struct Case {
        double net;
        const char* text;
        card::Tone tone;
    };
    const Case cases[] = {
        {0.0, "+€0.00", card::Tone::green},
        {1234.5, "+€1,234.50", card::Tone::green},
        {-12.5, "€-12.50", card::Tone::red},
        {-1234567.891, "€-1,234,567.89", card::Tone::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const card::Styled s = net_profit_text(c.net);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.tone, c.tone);
    }
}

}  // namespace
}  // namespace korvel::ui
