/*
 * Tests Logger and the global log helpers. Each write goes to korvel_YYYY-MM-DD.txt in the
 * logger's folder, chosen by the clock's local date at that moment, as a "[local time] LEVEL |
 * text" line. install_logger sets or clears the logger that log() writes through. parse_level maps
 * the five level names in any case and sends every other string to INFO. The fixture pins the zone
 * and starts one second before local midnight, so file names and stamps are known.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;

namespace {

// Local times in these tests are read in a fixed zone so they do not depend on the machine.
class LogTest : public ::testing::Test {
  protected:
    // apply_tz must follow the TZ change so that local time conversions see the new zone. TearDown
    // reverses both steps so later tests get the machine's zone back.
    void SetUp() override {
        test::set_env("TZ", "CET-1");  // UTC+1, no daylight saving
        test::apply_tz();
    }
    void TearDown() override {
        test::unset_env("TZ");
        test::apply_tz();
    }
    // 2025-03-05 23:59:59 CET
    static constexpr std::time_t kBeforeMidnight = 1741215599;
    test::TempDir dir;
    // 1741215599 is 2025-03-05 23:59:59 in the pinned zone, so one more second crosses into the
    // next day's file.
    test::FakeClock clock{kBeforeMidnight};
};

}  // namespace

TEST_F(LogTest, LineFormatAndLevelNames) {
    Logger logger(dir.path(), clock);
    logger.write("hello", parse_level("warning"));
    // An unknown level name is logged as INFO, not rejected.
    logger.write("x", parse_level("nonsense"));
    logger.write("crit", LogLevel::critical);
    const std::string text = test::read_text(dir / "korvel_2025-03-05.txt");
    EXPECT_EQ(text,
              "[2025-03-05 23:59:59] WARNING | hello\n"
              "[2025-03-05 23:59:59] INFO | x\n"
              "[2025-03-05 23:59:59] CRITICAL | crit\n");
}

// Advancing two seconds takes the clock from 23:59:59 to 00:00:01 the next day. The later line
// opens a new file, and the old file keeps only its own line.
TEST_F(LogTest, MidnightSwitchesToANewFile) {
    Logger logger(dir.path(), clock);
    logger.write("before", LogLevel::info);
    clock.advance(std::chrono::seconds(2));  // 00:00:01 next day
    logger.write("after", LogLevel::info);
    EXPECT_EQ(test::read_text(dir / "korvel_2025-03-05.txt"),
              "[2025-03-05 23:59:59] INFO | before\n");
    EXPECT_EQ(test::read_text(dir / "korvel_2025-03-06.txt"),
              "[2025-03-06 00:00:01] INFO | after\n");
}

// 8 threads each write 200 lines of over 100 characters. The file must hold exactly 1600 lines,
// each matching the whole pattern, so no two writes ever mix within one line.
TEST_F(LogTest, ManyThreadsWriteWholeLines) {
    Logger logger(dir.path(), clock);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                logger.write("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 std::string(100, 'x'),
                             LogLevel::debug);
        });
    for (auto& th : threads) th.join();
    std::istringstream in(test::read_text(dir / "korvel_2025-03-05.txt"));
    const std::regex line_re(R"(\[2025-03-05 23:59:59\] DEBUG \| thread \d line \d+x{100})");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count)
        ASSERT_TRUE(std::regex_match(line, line_re)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

// With no logger installed, log() does nothing and does not throw. The "sub" folder exists only
// through the logger, which creates it when it writes there.
TEST_F(LogTest, GlobalLogNeverThrowsAndIsSilentWithoutLogger) {
    install_logger(nullptr);
    EXPECT_NO_THROW(log("nobody listens"));
    auto logger = std::make_shared<Logger>(dir.path() / "sub", clock);
    install_logger(logger);
    log("through the global", "error");
    install_logger(nullptr);
    EXPECT_EQ(test::read_text(dir.path() / "sub" / "korvel_2025-03-05.txt"),
              "[2025-03-05 23:59:59] ERROR | through the global\n");
}

// A file sits where the log folder should be. write swallows the failure and loses the line, while
// open_now reports the same failure by throwing.
TEST_F(LogTest, UnwritableFolderLosesTheRecordQuietly) {
    test::write_text(dir / "blocker", "a file where the folder should be");
    Logger logger(dir / "blocker", clock);
    EXPECT_NO_THROW(logger.write("lost", LogLevel::info));
    EXPECT_THROW(logger.open_now(), std::exception);
}

// Only exact level names match, in any case. Near misses like "warn", "debug " with a trailing
// space, or "ERRORS" fall back to INFO.
TEST_F(LogTest, LevelNamesAreReadWithoutRegardToCase) {
    struct Case {
        const char* given;
        const char* written;
    };
    const Case cases[] = {
        {"DEBUG", "DEBUG"},
        {"debug", "DEBUG"},
        {"Info", "INFO"},
        {"warning", "WARNING"},
        {"WaRnInG", "WARNING"},
        {"error", "ERROR"},
        {"CRITICAL", "CRITICAL"},
        {"critical", "CRITICAL"},
        {"warn", "INFO"},
        {"fatal", "INFO"},
        {"", "INFO"},
        {"debug ", "INFO"},
        {"ERRORS", "INFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(level_name(parse_level(c.given)), c.written);
    }
    auto logger = std::make_shared<Logger>(dir.path(), clock);
    install_logger(logger);
    // log() takes the level as a string and reads it through the same rules, so the file shows the
    // mapped name next to the text as given.
    for (const auto& c : cases) log(std::string("as ") + c.given, c.given);
    install_logger(nullptr);
    std::string expected;
    for (const auto& c : cases)
        expected += std::string("[2025-03-05 23:59:59] ") + c.written + " | as " + c.given + "\n";
    EXPECT_EQ(test::read_text(dir / "korvel_2025-03-05.txt"), expected);
}
