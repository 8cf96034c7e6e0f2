#include <gtest/gtest.h>

#include <filesystem>

#include "store/state_files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::store;
namespace fs = std::filesystem;

namespace {

struct StateFixture : ::testing::Test {
    test::TempDir dir;
    test::FakeClock clock;
    Paths paths = make_paths(dir.path(), dir.path());
    void SetUp() override { ensure_dirs(paths); }
};

TradeRow row(int i) {
    return TradeRow{"HEDGE", "—", "05/03 10:00", "05/03/2025", "SELL", static_cast<double>(i), 0.2};
}

}  // namespace

TEST_F(StateFixture, AbsentIdsGiveEmptyValues) {
    StateFiles s(paths, clock);
    EXPECT_EQ(s.load_hedge_cum("t_none"), 0.0);
    EXPECT_EQ(s.load_hedge_lots("t_none"), 0.0);
    EXPECT_TRUE(s.load_trades_history("t_none").empty());
    EXPECT_TRUE(s.load_trading_days("t_none").empty());
}

TEST_F(StateFixture, TradeRowsKeepTheLast500InOrder) {
    StateFiles s(paths, clock);
    std::vector<TradeRow> rows;
    for (int i = 0; i < 600; ++i) rows.push_back(row(i));
    s.save_trades_history("t_a", rows);
    StateFiles reread(paths, clock);
    const auto loaded = reread.load_trades_history("t_a");
    ASSERT_EQ(loaded.size(), 500u);
    EXPECT_EQ(loaded.front().profit, 100.0);
    EXPECT_EQ(loaded.back().profit, 599.0);
    EXPECT_EQ(loaded.front(), row(100));
    // the dash is stored escaped
    EXPECT_NE(test::read_text(paths.trades_history_file()).find("\\u2014"), std::string::npos);
}

TEST_F(StateFixture, DaysAreStoredSortedAsText) {
    StateFiles s(paths, clock);
    s.save_trading_days("t_a", {"15/03/2025", "01/04/2025"});
    const Json j = Json::parse(test::read_text(paths.trading_days_file()));
    EXPECT_EQ(j["t_a"], Json::parse(R"(["01/04/2025", "15/03/2025"])"));
}

TEST_F(StateFixture, SavingOneTraderKeepsOthersAndInsertionOrder) {
    test::write_text(paths.hedge_cum_file(), R"({"t_z": 12.5, "t_a": -3})");
    StateFiles s(paths, clock);
    s.save_hedge_cum("t_m", 1.25);
    s.save_hedge_cum("t_z", 13.0);
    EXPECT_EQ(test::read_text(paths.hedge_cum_file()),
              "{\n  \"t_z\": 13.0,\n  \"t_a\": -3,\n  \"t_m\": 1.25\n}");
    EXPECT_EQ(s.load_hedge_cum("t_a"), -3.0);
}

TEST_F(StateFixture, FileIsReadOnceAndHandEditsAreOverwritten) {
    StateFiles s(paths, clock);
    s.save_hedge_lots("t_a", 1.0);
    test::write_text(paths.hedge_lots_file(), R"({"t_a": 99})");
    EXPECT_EQ(s.load_hedge_lots("t_a"), 1.0);
    s.save_hedge_lots("t_b", 2.0);
    EXPECT_EQ(Json::parse(test::read_text(paths.hedge_lots_file()))["t_a"], 1.0);
}

TEST_F(StateFixture, CorruptFileIsSetAsideWithOtherTradersEntries) {
    test::write_text(paths.hedge_cum_file(), R"({"t_other": 500.0, )");
    StateFiles s(paths, clock);
    EXPECT_EQ(s.load_hedge_cum("t_other"), 0.0);
    s.save_hedge_cum("t_a", 1.0);
    bool kept = false;
    for (auto& e : fs::directory_iterator(paths.data_dir))
        if (e.path().filename().string().rfind("hedge_cum.json.corrupt-", 0) == 0)
            kept = test::read_text(e.path()).find("t_other") != std::string::npos;
    EXPECT_TRUE(kept);
}

TEST_F(StateFixture, WriteFailureKeepsMemoryAheadUntilNextSave) {
    StateFiles s(paths, clock);
    fs::create_directories(paths.hedge_cum_file());  // a folder where the file should go
    s.save_hedge_cum("t_a", 5.0);
    EXPECT_EQ(s.load_hedge_cum("t_a"), 5.0);
    fs::remove(paths.hedge_cum_file());
    s.save_hedge_cum("t_b", 6.0);
    const Json j = Json::parse(test::read_text(paths.hedge_cum_file()));
    EXPECT_EQ(j["t_a"], 5.0);
    EXPECT_EQ(j["t_b"], 6.0);
}

// A trailing rule's high-water mark is kept with the account it was seen on: a mark of another
// account (the next phase's), a missing file or an entry of the wrong shape is none.
TEST_F(StateFixture, HighWaterMarkBelongsToItsAccount) {
    {
        StateFiles s(paths, clock);
        EXPECT_EQ(s.load_high_water_mark("t_a", "1001"), std::nullopt);
        s.save_high_water_mark("t_a", "1001", 106000.5);
    }
    StateFiles s(paths, clock);
    EXPECT_EQ(s.load_high_water_mark("t_a", "1001"), 106000.5);
    EXPECT_EQ(s.load_high_water_mark("t_a", "2002"), std::nullopt);
    EXPECT_EQ(s.load_high_water_mark("t_b", "1001"), std::nullopt);
    EXPECT_TRUE(fs::exists(paths.high_water_marks_file()));

    write_json_atomic(paths.high_water_marks_file(),
                      Json::parse(R"({"t_a": {"account": "1001", "mark": "106000"},
                                      "t_b": [1], "t_c": {"account": 1001, "mark": 5}})"));
    StateFiles again(paths, clock);
    EXPECT_EQ(again.load_high_water_mark("t_a", "1001"), std::nullopt);
    EXPECT_EQ(again.load_high_water_mark("t_b", "1001"), std::nullopt);
    EXPECT_EQ(again.load_high_water_mark("t_c", "1001"), std::nullopt);
}
