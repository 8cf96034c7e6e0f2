// The program's own scripted trade, offscreen on the simulated broker: BUY clicked on the first
// card and confirmed, both legs open, the card's PANIC clicked, both legs closed. The Windows
// smoke run under Wine drives the same steps (scripts/smoke_windows.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using korvel::test::Child;
using korvel::test::read_text;
using korvel::test::wait_for;

TEST(DemoTradeEndToEnd, ClickedPairIsPlacedAndPanicClosesIt) {
    korvel::test::TempDir dir;
    const auto root = dir / "root";
    ASSERT_EQ(
        std::system((std::string(SEED_BIN) + " '" + root.string() + "' 1 > /dev/null").c_str()), 0);
    const auto out = dir / "app.out";
    Child app(
        {KORVEL_BIN},
        {"KORVEL_DATA_ROOT=" + root.string(), "QT_QPA_PLATFORM=offscreen", "KORVEL_DEMO_TRADE=1"},
        out);
    ASSERT_TRUE(app.started());
    const auto said = [&](const std::string& line) {
        return read_text(out).find("demo trade: " + line) != std::string::npos;
    };
    ASSERT_TRUE(wait_for([&] { return said("done") || said("failed"); }, 120s)) << read_text(out);
    const std::string text = read_text(out);
    EXPECT_FALSE(said("failed")) << text;
    EXPECT_NE(text.find("demo trade: placed: \"🔥 FUOCO! BUY PROP / SELL HEDGE\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("demo trade: closed: \"PANIC: 2 chiuse"), std::string::npos) << text;
}
