#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal_backend.h"
#include "mt5/sim/sim_config.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;

// A misspelt backend keeps every terminal offline: it never falls back to simulated accounts
// that would look live.
TEST(TerminalBackend, OnlyTheSimulatorAnswersAndAMisspeltNameStaysOffline) {
    test::TempDir root;
    test::FakeClock clock;
    struct Case {
        std::string backend;
        bool known;
        bool answers;
    };
    const std::vector<Case> cases = {
        {"sim", true, true},   {"sim_gate", true, true}, {"simm", false, false},
        {"SIM", false, false}, {"mt 5", false, false},   {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        EXPECT_EQ(app::known_terminal_backend(c.backend), c.known);
        std::string problem;
        auto api =
            app::make_terminal(c.backend, root.path(), root / "diag.txt", clock, {}, &problem);
        ASSERT_TRUE(api);
        EXPECT_EQ(problem.empty(), c.known);  // told to the operator at start
        // The demo market's first prop terminal.
        const auto info = api->get_account_info(mt5::sim::demo_prop_path(1));
        EXPECT_EQ(info.has_value(), c.answers);
    }
}

// The simulator runs as the real desk does (a connection per terminal, so the cards' light watch
// runs between cycles); the one gate is there for whoever asks for it.
TEST(TerminalBackend, TheSimulatorGivesEachTerminalAConnectionUnlessTheOneGateIsAsked) {
    test::TempDir root;
    test::FakeClock clock;
    const auto apart = app::make_terminal("sim", root.path(), root / "diag.txt", clock);
    const auto gate = app::make_terminal("sim_gate", root.path(), root / "diag.txt", clock);
    EXPECT_TRUE(apart->terminals_apart());
    EXPECT_FALSE(gate->terminals_apart());
    // Both reach the same demo market.
    for (const auto& api : {apart, gate}) {
        const auto info = api->get_account_info(mt5::sim::demo_hedge_path(2));
        ASSERT_TRUE(info.has_value());
        EXPECT_GT(info->balance, 0.0);
    }
}
