// The execution journal's file: one JSON line per entry, appended whole, read back with damaged
// lines skipped and counted, months oldest first.
#include "store/journal.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/decimal_comma_locale.h"
#include "support/temp_dir.h"

namespace korvel::store {
namespace {

JournalEntry leg_entry(const std::string& trader, const std::string& local, std::int64_t ts) {
    JournalEntry e;
    e.ts_ms = ts;
    e.local = local;
    e.trader = trader;
    e.action = "order";
    e.leg = "prop";
    e.ref = "KVabcdef-1-1P";
    e.symbol = "XAUUSD";
    e.side = "buy";
    e.result = "filled";
    e.vol_asked = 0.26;
    e.vol_filled = 0.26;
    e.price_asked = 2034.5;
    e.price_filled = 2034.62;
    e.slip_points = 12.0;
    e.slip_money = 3.12;
    e.retcode = 10009;
    e.attempts = 1;
    e.refusals = 0;
    e.server = "2026-12-01T12:00:01";
    return e;
}

TEST(JournalLine, RoundTripsEveryKindOfEntry) {
    struct Case {
        const char* name;
        JournalEntry entry;
    };
    JournalEntry close;
    close.ts_ms = 1764590400123;
    close.local = "2026-12-01T13:00:00.123000";
    close.trader = "t_abcdef";
    close.action = "panic";
    close.leg = "hedge";
    close.closed = 0;
    close.result = "not_closed";
    JournalEntry day;
    day.ts_ms = 1764590400000;
    day.local = "2026-12-01T13:00:00";
    day.trader = "t_abcdef";
    day.action = "day";
    day.day = "2026-12-01";
    day.prop_balance = 100250.5;
    day.hedge_balance = 4975.25;
    day.hedge_cum = -24.75;
    day.prop_day = 250.5;
    day.hedge_day = -24.75;
    JournalEntry unicode = leg_entry("t_ü", "2026-12-01T10:00:00", 5);
    unicode.msg = "⛔ retcode=10006 Rifiutato — \"quote\"\nriga";
    unicode.delay_ms = 412;
    const std::vector<Case> cases = {
        {"order leg", leg_entry("t_abcdef", "2026-12-01T10:00:00.5", 1764583200500)},
        {"close without details", close},
        {"day row", day},
        {"text outside ASCII and a line break", unicode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = journal_line(c.entry);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << "ASCII only";
        const auto back = parse_journal_line(line);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.entry);
    }
}

TEST(JournalLine, UnknownFieldsAreLeftOutNotWrittenAsZero) {
    JournalEntry e;
    e.ts_ms = 1;
    e.local = "2026-12-01T10:00:00";
    e.trader = "t_abcdef";
    e.action = "rollback";
    e.leg = "prop";
    e.closed = 1;
    const std::string line = journal_line(e);
    for (const char* key : {"price_asked", "price_filled", "vol_filled", "slip_points",
                            "slip_money", "retcode", "server", "delay_ms", "prop_balance"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(line.find(std::string("\"") + key + "\""), std::string::npos);
    }
    EXPECT_NE(line.find("\"closed\":1"), std::string::npos);
}

TEST(JournalLine, NumbersUseADotUnderADecimalCommaLocale) {
    test::DecimalCommaLocale italian;
    const JournalEntry e = leg_entry("t_abcdef", "2026-12-01T10:00:00", 7);
    const std::string line = journal_line(e);
    EXPECT_NE(line.find("\"price_filled\":2034.62"), std::string::npos) << line;
    EXPECT_NE(line.find("\"vol_asked\":0.26"), std::string::npos) << line;
    const auto back = parse_journal_line(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->price_filled, 2034.62);
    EXPECT_EQ(back->vol_asked, 0.26);
}

TEST(JournalLine, DamagedLinesAreRefused) {
    const std::string whole = journal_line(leg_entry("t_abcdef", "2026-12-01T10:00:00", 9));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"not an object", "[1,2,3]"},
        {"not JSON", "hello"},
        {"no time", R"({"trader":"t_abcdef","action":"order"})"},
        {"time not whole", R"({"ts":1.5,"trader":"t_abcdef","action":"order"})"},
        {"no trader", R"({"ts":1,"action":"order"})"},
        {"no action", R"({"ts":1,"trader":"t_abcdef"})"},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_journal_line(line).has_value());
    }
    // A value of the wrong kind in an optional field is left out, the line is kept.
    const auto odd = parse_journal_line(
        R"({"ts":1,"trader":"t_abcdef","action":"order","price_filled":"abc","retcode":1.5})");
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(odd->price_filled.has_value());
    EXPECT_FALSE(odd->retcode.has_value());
}

TEST(JournalMonth, ComesFromTheLocalTime) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2026-11-30T23:59:59.999", "2026-11"},
        {"2026-12-01T00:00:00", "2026-12"},
        {"", ""},
        {"30/11/2026", ""},
    };
    for (const auto& [local, month] : cases) {
        SCOPED_TRACE(local);
        JournalEntry e;
        e.local = local;
        EXPECT_EQ(journal_month(e), month);
    }
}

TEST(JournalAppend, WritesWholeLinesAndEndsACutLastLineFirst) {
    test::TempDir dir;
    const auto file = dir / "journal" / journal_file_name("2026-12");
    const std::string a = journal_line(leg_entry("t_a", "2026-12-01T10:00:00", 1));
    const std::string b = journal_line(leg_entry("t_b", "2026-12-01T10:00:01", 2));
    std::size_t written = 0;
    ASSERT_TRUE(append_journal_lines(file, {a}, nullptr, &written));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(test::read_text(file), a);

    // A crash left half a line: the next line starts on a line of its own, so only the cut one
    // is lost.
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << b.substr(0, 20);
    }
    ASSERT_TRUE(append_journal_lines(file, {b}));
    EXPECT_EQ(test::read_text(file), a + b.substr(0, 20) + "\n" + b);
    const JournalRead r = read_journal(dir / "journal", "");
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].trader, "t_a");
    EXPECT_EQ(r.entries[1].trader, "t_b");
    EXPECT_EQ(r.damaged, 1);
}

TEST(JournalAppend, ReportsAFolderItCannotWriteIn) {
    test::TempDir dir;
    test::write_text(dir / "journal", "a file where the folder should be");
    std::string error;
    std::size_t written = 7;
    EXPECT_FALSE(append_journal_lines(dir / "journal" / journal_file_name("2026-12"),
                                      {journal_line(leg_entry("t_a", "2026-12-01T10:00", 1))},
                                      &error, &written));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(written, 0u);
}

TEST(JournalRead, SkipsDamagedLinesAndOtherTradersAndKeepsReading) {
    test::TempDir dir;
    const auto jdir = dir / "journal";
    const std::string mine1 = journal_line(leg_entry("t_mine", "2026-11-30T23:59:00", 1));
    const std::string mine2 = journal_line(leg_entry("t_mine", "2026-12-01T00:01:00", 3));
    const std::string other = journal_line(leg_entry("t_other", "2026-12-01T00:00:30", 2));
    test::write_text(jdir / journal_file_name("2026-11"),
                     mine1 + "{\"ts\":5,\"trader\":\"t_mine\",\"act\n" + "garbage\n" + "\n");
    test::write_text(jdir / journal_file_name("2026-12"),
                     other + mine2.substr(0, 30) + "\n" + mine2);
    // Not a month file: never read.
    test::write_text(jdir / "notes.jsonl", mine1);
    test::write_text(jdir / "journal_2026-13x.jsonl", mine1);

    struct Case {
        const char* name;
        std::string trader;
        std::vector<std::int64_t> ts;
        int damaged;
    };
    const std::vector<Case> cases = {
        {"one trader across the month boundary", "t_mine", {1, 3}, 3},
        {"another trader", "t_other", {2}, 3},
        {"every trader", "", {1, 2, 3}, 3},
        {"a trader without lines", "t_none", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalRead r = read_journal(jdir, c.trader);
        std::vector<std::int64_t> ts;
        for (const auto& e : r.entries) ts.push_back(e.ts_ms);
        EXPECT_EQ(ts, c.ts);
        EXPECT_EQ(r.files, 2);
        // Lines that cannot be whole count for every reader; the cut line naming t_mine fails
        // its parse for the readers that parse it, and looks cut to the others.
        EXPECT_EQ(r.damaged, c.damaged);
    }
}

TEST(JournalRead, AMissingOrEmptyFolderReadsAsNothing) {
    test::TempDir dir;
    const JournalRead missing = read_journal(dir / "journal", "t_a");
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.files, 0);
    std::filesystem::create_directories(dir / "journal");
    test::write_text(dir / "journal" / journal_file_name("2026-12"), "");
    const JournalRead empty = read_journal(dir / "journal", "t_a");
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.files, 1);
    EXPECT_EQ(empty.damaged, 0);
}

TEST(JournalFiles, AreTheMonthFilesOldestFirst) {
    test::TempDir dir;
    for (const char* m : {"2027-01", "2026-02", "2026-12"})
        test::write_text(dir / journal_file_name(m), "");
    test::write_text(dir / "journal_latest.jsonl", "");
    const auto files = journal_files(dir.path());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].filename(), journal_file_name("2026-02"));
    EXPECT_EQ(files[1].filename(), journal_file_name("2026-12"));
    EXPECT_EQ(files[2].filename(), journal_file_name("2027-01"));
}

}  // namespace
}  // namespace korvel::store
