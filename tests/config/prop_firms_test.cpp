#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/prop_firms.h"
#include "rules/firm_rules.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::config;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<PropFirmRule>& table) {
    std::vector<std::string> out;
    for (const auto& r : table) out.push_back(r.name);
    return out;
}

// NaN compares unequal to itself; limits are compared as their editor texts instead.
std::vector<EditorRow> rows_of(const std::vector<PropFirmRule>& table) {
    std::vector<EditorRow> out;
    for (const auto& r : table) out.push_back(editor_row(r));
    return out;
}

std::vector<fs::path> corrupt_copies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos)
            out.push_back(e.path());
    return out;
}

const std::vector<std::string> DEFAULT_NAMES = {
    "FTMO", "Funded Next", "Prop Number One",     "The Funded Trader",  "True Forex Funds",
    "Apex", "FTMO 1-Step", "The5ers High Stakes", "FundingPips 2-Step", "E8 One",
    "Altro"};

struct StoreFixture : ::testing::Test {
    test::TempDir dir;
    test::FakeClock clock;
    fs::path program = dir / "program";
    fs::path data = dir / "data";
    void SetUp() override {
        fs::create_directories(program);
        fs::create_directories(data);
    }
    PropFirmsStore store_at(fs::path write_to, fs::path read_after = {}) {
        return PropFirmsStore({std::move(write_to), std::move(read_after)}, clock);
    }
};

}  // namespace

TEST(PropFirmsTable, BuiltInRulesInMenuOrder) {
    const auto table = default_prop_firms();
    EXPECT_EQ(names_of(table), DEFAULT_NAMES);
    EXPECT_EQ(rows_of(table)[5], (EditorRow{"Apex", "3.0", "6.0", "9.0"}));
    EXPECT_EQ(rows_of(table)[2], (EditorRow{"Prop Number One", "4.0", "8.0", "8.0"}));
    EXPECT_EQ(rows_of(table)[1], (EditorRow{"Funded Next", "5.0", "10.0", "8.0"}));
}

TEST(PropFirmsTable, HandWrittenEntriesKeepWhatIsReadable) {
    const Json file = Json::parse(R"({
        "Zeta": {"dd_day": 4.5, "dd_tot": 9, "target": "8.5"},
        "NoKeys": {},
        "Texts": {"dd_day": "abc", "dd_tot": "4,5", "target": true},
        "NotAnObject": 5,
        "Zeta": {"dd_day": 1.0, "dd_tot": 2.0, "target": 3.0}
    })");
    // The file's order and names as they are: not merged with the built-in rules, no "Altro" added.
    EXPECT_EQ(rows_of(prop_firms_from_json(file)),
              (std::vector<EditorRow>{{"Zeta", "1.0", "2.0", "3.0"},
                                      {"NoKeys", "", "", ""},
                                      {"Texts", "", "", ""},
                                      {"NotAnObject", "", "", ""}}));
    EXPECT_EQ(rows_of(prop_firms_from_json(
                  Json::parse(R"({"A": {"dd_day": 4.5, "dd_tot": 9, "target": "8.5"}})"))),
              (std::vector<EditorRow>{{"A", "4.5", "9.0", "8.5"}}));
    EXPECT_TRUE(prop_firms_from_json(Json::array()).empty());
}

TEST(PropFirmsTable, LimitTexts) {
    EXPECT_EQ(limit_text(5.0), "5.0");
    EXPECT_EQ(limit_text(4.5), "4.5");
    EXPECT_EQ(limit_text(0.1), "0.1");
    EXPECT_EQ(limit_text(std::nan("")), "");
}

TEST(PropFirmsEditor, SaveRules) {
    struct Case {
        const char* name;
        std::vector<EditorRow> rows;
        std::vector<EditorRow> saved;
    };
    const std::vector<Case> cases = {
        {"rows kept in order, Altro appended when missing",
         {{"B", "1", "2", "3"}, {"A", "4.5", "9", "8"}},
         {{"B", "1.0", "2.0", "3.0"},
          {"A", "4.5", "9.0", "8.0"},
          {"Altro", "5.0", "10.0", "10.0"}}},
        {"empty and blank names dropped",
         {{"", "1", "2", "3"}, {"   ", "1", "2", "3"}, {"Altro", "5", "10", "10"}},
         {{"Altro", "5.0", "10.0", "10.0"}}},
        {"name trimmed",
         {{"  FTMO \t", "5", "10", "10"}, {"Altro", "5", "10", "10"}},
         {{"FTMO", "5.0", "10.0", "10.0"}, {"Altro", "5.0", "10.0", "10.0"}}},
        {"empty limits count as 5, 10 and 10",
         {{"X", "", " ", ""}, {"Altro", "1", "2", "3"}},
         {{"X", "5.0", "10.0", "10.0"}, {"Altro", "1.0", "2.0", "3.0"}}},
        {"a row with an unreadable limit is dropped whole",
         {{"Comma", "4,5", "10", "10"},
          {"Word", "5", "dieci", "10"},
          {"NaN", "5", "10", "nan"},
          {"Inf", "inf", "10", "10"},
          {"Ok", " 2.5 ", "+6", "1e1"},
          {"Altro", "5", "10", "10"}},
         {{"Ok", "2.5", "6.0", "10.0"}, {"Altro", "5.0", "10.0", "10.0"}}},
        {"duplicates merged at the first place with the last values",
         {{"A", "1", "1", "1"},
          {"B", "2", "2", "2"},
          {"A", "3", "3", "3"},
          {"A", "4", "4", "4"},
          {"Altro", "5", "10", "10"}},
         {{"A", "4.0", "4.0", "4.0"},
          {"B", "2.0", "2.0", "2.0"},
          {"Altro", "5.0", "10.0", "10.0"}}},
        {"a dropped later duplicate leaves the earlier values",
         {{"A", "1", "1", "1"}, {"A", "x", "3", "3"}},
         {{"A", "1.0", "1.0", "1.0"}, {"Altro", "5.0", "10.0", "10.0"}}},
        {"a duplicate whose first row was dropped takes the later place",
         {{"A", "x", "1", "1"}, {"B", "2", "2", "2"}, {"A", "3", "3", "3"}},
         {{"B", "2.0", "2.0", "2.0"},
          {"A", "3.0", "3.0", "3.0"},
          {"Altro", "5.0", "10.0", "10.0"}}},
        {"Altro with an unreadable limit is dropped and appended at the end",
         {{"Altro", "5", "abc", "10"}, {"FTMO", "5", "10", "10"}},
         {{"FTMO", "5.0", "10.0", "10.0"}, {"Altro", "5.0", "10.0", "10.0"}}},
        {"Altro keeps its place and values when kept",
         {{"Altro", "1", "2", "3"}, {"FTMO", "5", "10", "10"}},
         {{"Altro", "1.0", "2.0", "3.0"}, {"FTMO", "5.0", "10.0", "10.0"}}},
        {"no rows at all", {}, {{"Altro", "5.0", "10.0", "10.0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(table_from_rows(c.rows)), c.saved);
    }
}

TEST(PropFirmsEditor, OnlyAltroIsLocked) {
    EXPECT_TRUE(is_locked_row("Altro"));
    EXPECT_FALSE(is_locked_row("altro"));
    EXPECT_FALSE(is_locked_row(" Altro"));
    EXPECT_FALSE(is_locked_row("FTMO"));
}

TEST(PropFirmsSelection, IntegerPartsOfTheRule) {
    auto table = default_prop_firms();
    table.push_back({"Half", 4.5, 9.99, 7.5});
    table.push_back({"Broken", std::nan(""), 8.0, std::nan("")});
    struct Case {
        const char* name;
        PropSelection expected;
    };
    const std::vector<Case> cases = {
        {"Apex", {"Apex", "3", "6", "9"}},
        {"Prop Number One", {"Prop Number One", "4", "8", "8"}},
        {"Half", {"Half", "4", "9", "7"}},
        {"Broken", {"Broken", std::nullopt, "8", std::nullopt}},
        {"Altro", {}},
        {"Unknown", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prop_selection(table, c.name), c.expected);
    }
}

// Picking a firm sets the automatic daily stop 0.4 points below the firm's daily limit, or at half
// a limit of 0.8 % or less: both rules give 0.4 at 0.8.
TEST(PropFirmsSelection, TheStopBelowTheFirmsDailyLimit) {
    struct Case {
        double daily_pct;
        std::optional<double> stop;
    };
    const Case cases[] = {
        {5.0, 4.6},           {4.5, 4.1},
        {4.0, 3.6},           {3.0, 2.6},
        {0.9, 0.5},           {0.8, 0.4},
        {0.6, 0.3},           {0.0, std::nullopt},
        {-1.0, std::nullopt}, {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daily_pct);
        EXPECT_EQ(stop_below_limit(c.daily_pct), c.stop);
    }
    auto table = default_prop_firms();
    table.push_back({"Broken", std::nan(""), 8.0, 10.0});
    struct Pick {
        const char* name;
        std::optional<std::string> stop;
    };
    const Pick picks[] = {{"FTMO", "4.6"},         {"FTMO 1-Step", "2.6"},
                          {"E8 One", "2.6"},       {"Prop Number One", "3.6"},
                          {"Altro", std::nullopt}, {"Unknown", std::nullopt},
                          {"Broken", std::nullopt}};
    for (const auto& p : picks) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(prop_selection_stop(table, p.name), p.stop);
    }
}

TEST(PropFirmsSelection, AClosedFirmIsMarkedInTheMenu) {
    const auto table = default_prop_firms();
    EXPECT_EQ(prop_menu_label(table, "True Forex Funds"), "True Forex Funds (chiusa)");
    EXPECT_EQ(prop_menu_label(table, "FTMO"), "FTMO");
    EXPECT_EQ(prop_menu_label(table, "Not in the table"), "Not in the table");
}

// What the card measures for a trader's firm: the firm's kinds and phase values, the record's
// first-phase percentages; nothing for "Altro" or a firm the table does not know.
TEST(PropFirmsSelection, TheCardsRulesForAFirm) {
    const auto table = default_prop_firms();
    const auto ftmo = firm_rules_for(table, "FTMO", 4.0, 8.0, 9.0);
    ASSERT_TRUE(ftmo);
    EXPECT_EQ(ftmo->fase1.daily.pct, 4.0);
    EXPECT_EQ(ftmo->fase1.max_loss.pct, 8.0);
    EXPECT_EQ(ftmo->fase1.target_pct, 9.0);
    EXPECT_EQ(ftmo->fase1.days.minimum, 4);
    EXPECT_EQ(ftmo->fase1.daily.reset.zone.kind, rules::ZoneKind::prague);
    EXPECT_EQ(ftmo->fase2.target_pct, 5.0);  // the firm's own second-phase target
    EXPECT_EQ(ftmo->fase2.daily.pct, 4.0);
    EXPECT_FALSE(ftmo->funded.target_pct.has_value());
    const auto one_step = firm_rules_for(table, "FTMO 1-Step", 3.0, 10.0, 10.0);
    ASSERT_TRUE(one_step);
    EXPECT_EQ(one_step->fase1.max_loss.kind, rules::MaxLossKind::trailing_end_of_day_balance);
    EXPECT_FALSE(firm_rules_for(table, "Altro", 5.0, 10.0, 10.0));
    EXPECT_FALSE(firm_rules_for(table, "Unknown", 5.0, 10.0, 10.0));
}

// The editor's section: every rule of a firm round-trips through its texts, and a text that
// cannot be read is named and changes nothing.
TEST(PropFirmsDetails, EveryRuleRoundTripsThroughTheSection) {
    for (const auto& rule : default_prop_firms()) {
        SCOPED_TRACE(rule.name);
        const auto back = apply_details(rule, rule_details(rule));
        EXPECT_TRUE(back.problems.empty());
        EXPECT_EQ(firm_rules_of(back.rule), firm_rules_of(rule));
        EXPECT_EQ(back.rule.closed, rule.closed);
    }
}

TEST(PropFirmsDetails, EditedValuesAndUnreadableTexts) {
    PropFirmRule rule("Mia", 5.0, 10.0, 10.0);
    RuleDetails d = rule_details(rule);
    EXPECT_EQ(d.reset, "22:00");
    EXPECT_EQ(d.zone, "UTC");
    EXPECT_EQ(d.best_day_pct, "");
    d.daily_base = "day_start_high";
    d.zone = "Europe/Prague";
    d.reset = "00:00";
    d.max_loss = "trailing_high";
    d.lock_at_initial = true;
    d.min_days = "4";
    d.day_count = "profit_day";
    d.profit_day_pct = "0.5";
    d.best_day_pct = "50";
    d.fase2.target = "5";
    d.funded.target = "nessuno";
    d.closed = true;
    const auto edited = apply_details(rule, d);
    EXPECT_TRUE(edited.problems.empty());
    const auto r = firm_rules_of(edited.rule);
    EXPECT_EQ(r.fase1.daily.base, rules::DailyBase::day_start_high);
    EXPECT_EQ(r.fase1.daily.reset, (rules::DayReset{0, {rules::ZoneKind::prague, 0}}));
    EXPECT_EQ(r.fase1.max_loss.kind, rules::MaxLossKind::trailing_high);
    EXPECT_TRUE(r.fase1.max_loss.lock_at_initial);
    EXPECT_EQ(r.fase1.days.minimum, 4);
    EXPECT_EQ(r.fase1.days.profit_pct, 0.5);
    EXPECT_EQ(r.fase1.best_day_pct, 50.0);
    EXPECT_EQ(r.fase2.target_pct, 5.0);
    EXPECT_EQ(r.funded.target_pct, std::nullopt);
    EXPECT_TRUE(edited.rule.closed);

    struct Bad {
        const char* what;
        std::function<void(RuleDetails&)> spoil;
    };
    const Bad bad[] = {
        {"zone", [](RuleDetails& x) { x.zone = "Mars/Olympus"; }},
        {"reset", [](RuleDetails& x) { x.reset = "24:00"; }},
        {"kind", [](RuleDetails& x) { x.max_loss = "trailing"; }},
        {"days", [](RuleDetails& x) { x.min_days = "2.5"; }},
        {"best day", [](RuleDetails& x) { x.best_day_pct = "101"; }},
        {"decimal comma", [](RuleDetails& x) { x.profit_day_pct = "0,5"; }},
        {"phase target", [](RuleDetails& x) { x.fase2.target = "cinque"; }},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        RuleDetails spoilt = rule_details(rule);
        b.spoil(spoilt);
        const auto out = apply_details(rule, spoilt);
        EXPECT_EQ(out.problems.size(), 1u);
        EXPECT_EQ(firm_rules_of(out.rule), firm_rules_of(rule));
    }
}

TEST_F(StoreFixture, WithoutAFileTheBuiltInRules) {
    auto store = store_at(program / PROP_FIRMS_FILE_NAME, data / PROP_FIRMS_FILE_NAME);
    const auto loaded = store.load();
    EXPECT_EQ(names_of(loaded.table), DEFAULT_NAMES);
    EXPECT_TRUE(loaded.source.empty());
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(names_of(store.table()), DEFAULT_NAMES);
    EXPECT_FALSE(fs::exists(program / PROP_FIRMS_FILE_NAME));  // reading writes nothing
}

TEST_F(StoreFixture, ReadOrderWritePlaceFirst) {
    const fs::path first = program / PROP_FIRMS_FILE_NAME;
    const fs::path second = data / PROP_FIRMS_FILE_NAME;
    test::write_text(second, R"({"Second": {"dd_day": 1, "dd_tot": 2, "target": 3}})");
    auto store = store_at(first, second);
    EXPECT_EQ(names_of(store.load().table), std::vector<std::string>{"Second"});

    test::write_text(first, R"({"First": {"dd_day": 1, "dd_tot": 2, "target": 3}})");
    const auto loaded = store.load();
    EXPECT_EQ(names_of(loaded.table), std::vector<std::string>{"First"});
    EXPECT_EQ(loaded.source, first);
}

TEST_F(StoreFixture, UnreadableFileSetAsideReportedAndNextPlaceRead) {
    struct Case {
        const char* name;
        const char* content;
    };
    const std::vector<Case> cases = {
        {"bad JSON", "{\"FTMO\": {\"dd_day\": 5,"},
        {"a list", "[1, 2]"},
        {"a number", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path first = folder / "program" / PROP_FIRMS_FILE_NAME;
        const fs::path second = folder / "data" / PROP_FIRMS_FILE_NAME;
        test::write_text(first, c.content);
        auto store = store_at(first, second);

        auto loaded = store.load();
        EXPECT_EQ(names_of(loaded.table), DEFAULT_NAMES);
        ASSERT_EQ(loaded.problems.size(), 1u);
        EXPECT_NE(loaded.problems[0].find("conservato come prop_firms.json.corrupt-"),
                  std::string::npos);
        EXPECT_EQ(store.take_problems(), loaded.problems);
        EXPECT_TRUE(store.take_problems().empty());
        EXPECT_FALSE(fs::exists(first));
        const auto aside = corrupt_copies(first.parent_path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::read_text(aside[0]), c.content);  // nothing the operator wrote is lost

        // With the unreadable file out of the way, the other place is read.
        test::write_text(first, c.content);
        test::write_text(second, R"({"Kept": {"dd_day": 1, "dd_tot": 2, "target": 3}})");
        loaded = store.load();
        EXPECT_EQ(names_of(loaded.table), std::vector<std::string>{"Kept"});
        EXPECT_EQ(corrupt_copies(first.parent_path()).size(), 2u);
    }
}

TEST_F(StoreFixture, SaveWritesTheWholeTableAndReadsBack) {
    const fs::path file = program / PROP_FIRMS_FILE_NAME;
    auto store = store_at(file, data / PROP_FIRMS_FILE_NAME);
    std::vector<PropFirmRule> table = {{"Caffè", 4.5, 9.0, 8.0}, {"Apex", 3.0, 6.0, 9.0}};
    ASSERT_EQ(store.save(table), std::nullopt);
    EXPECT_EQ(test::read_text(file),
              "{\n"
              "  \"Caff\\u00e8\": {\n"
              "    \"dd_day\": 4.5,\n"
              "    \"dd_tot\": 9.0,\n"
              "    \"target\": 8.0\n"
              "  },\n"
              "  \"Apex\": {\n"
              "    \"dd_day\": 3.0,\n"
              "    \"dd_tot\": 6.0,\n"
              "    \"target\": 9.0\n"
              "  }\n"
              "}");
    EXPECT_FALSE(fs::exists(data / PROP_FIRMS_FILE_NAME));

    auto again = store_at(file, data / PROP_FIRMS_FILE_NAME);
    EXPECT_EQ(rows_of(again.load().table), rows_of(table));
}

TEST_F(StoreFixture, ResetWritesTheBuiltInRules) {
    const fs::path file = data / PROP_FIRMS_FILE_NAME;
    test::write_text(file, R"({"Mine": {"dd_day": 1, "dd_tot": 2, "target": 3}})");
    auto store = store_at(file);
    store.load();
    ASSERT_EQ(store.reset(), std::nullopt);
    EXPECT_EQ(names_of(store.table()), DEFAULT_NAMES);
    EXPECT_EQ(names_of(store.load().table), DEFAULT_NAMES);
}

TEST_F(StoreFixture, FailedWriteKeepsTheNewTableInMemoryAndTheFileAsItWas) {
    // The write place lies under a regular file, so no folder can be made there.
    test::write_text(dir / "blocker", "x");
    auto store = store_at(dir / "blocker" / PROP_FIRMS_FILE_NAME);
    store.load();
    const auto error = store.save({{"New", 1.0, 2.0, 3.0}});
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Impossibile salvare le prop firm"), std::string::npos);
    EXPECT_EQ(names_of(store.table()), std::vector<std::string>{"New"});
    // Reading again brings back what the disk holds: here the built-in rules.
    EXPECT_EQ(names_of(store.load().table), DEFAULT_NAMES);
    EXPECT_EQ(test::read_text(dir / "blocker"), "x");
}

TEST_F(StoreFixture, SaveSetsAnUnreadableFileAsideBeforeReplacingIt) {
    const fs::path file = program / PROP_FIRMS_FILE_NAME;
    auto store = store_at(file);
    store.load();
    test::write_text(file, "{ hand edited, broken");
    ASSERT_EQ(store.save(default_prop_firms()), std::nullopt);
    const auto aside = corrupt_copies(program);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_text(aside[0]), "{ hand edited, broken");
    EXPECT_EQ(store.take_problems().size(), 1u);
    EXPECT_EQ(names_of(store.load().table), DEFAULT_NAMES);
}

TEST_F(StoreFixture, PlaceBesideTheProgramWhenWritableElseDataFolder) {
    const auto writable = prop_firms_locations(program, data);
    EXPECT_EQ(writable.write_to, program / PROP_FIRMS_FILE_NAME);
    EXPECT_EQ(writable.read_after, data / PROP_FIRMS_FILE_NAME);
    EXPECT_TRUE(fs::is_empty(program));  // the probe leaves nothing behind

    const auto missing = prop_firms_locations(dir / "no such folder", data);
    EXPECT_EQ(missing.write_to, data / PROP_FIRMS_FILE_NAME);
    EXPECT_EQ(missing.read_after, dir / "no such folder" / PROP_FIRMS_FILE_NAME);

    const auto unknown = prop_firms_locations({}, data);
    EXPECT_EQ(unknown.write_to, data / PROP_FIRMS_FILE_NAME);
    EXPECT_TRUE(unknown.read_after.empty());

    EXPECT_FALSE(folder_writable(dir / "no such folder"));
    test::write_text(dir / "plain file", "x");
    EXPECT_FALSE(folder_writable(dir / "plain file"));
}

// ----- the firms' own kinds in the file
// ------------------------------------------------------------

TEST(PropFirmsKinds, AnOldEntryIsTheOlderKindAndWritesBackAsItWas) {
    // Limits are written as decimals, as they always were.
    const Json file = Json::parse(R"({"Mia": {"dd_day": 4.5, "dd_tot": 9.0, "target": 8.5}})");
    const auto table = prop_firms_from_json(file);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(table[0].problems.empty());
    EXPECT_FALSE(table[0].closed);
    EXPECT_EQ(firm_rules_of(table[0]), rules::legacy_firm_rules(4.5, 9.0, 8.5));
    // One target for every phase, as before.
    EXPECT_EQ(firm_rules_of(table[0]).of(rules::Phase::funded).target_pct, 8.5);
    EXPECT_EQ(prop_firms_to_json(table).dump(), file.dump());
}

TEST(PropFirmsKinds, EveryMemberRead) {
    const Json file = Json::parse(R"({"Full": {
        "dd_day": 4, "dd_tot": 6, "target": 10,
        "daily": {"base": "day_start_high", "amount_of": "base", "reset": "17:00",
                  "zone": "America/New_York"},
        "max_loss": {"kind": "trailing_high", "lock_at_initial": true},
        "trading_days": {"minimum": 3, "count": "profit_day", "profit_pct": 0.5},
        "best_day_pct": 40,
        "phases": {"Fase 2": {"target": 5, "min_days": 2},
                   "Funded": {"target": null, "best_day_pct": null, "dd_day": 3}},
        "closed": true,
        "note": "kept as written"
    }})");
    const auto table = prop_firms_from_json(file);
    ASSERT_EQ(table.size(), 1u);
    const PropFirmRule& r = table[0];
    EXPECT_TRUE(r.problems.empty());
    EXPECT_TRUE(r.closed);
    const rules::FirmRules f = firm_rules_of(r);
    rules::PhaseRules first;
    first.daily = {4.0,
                   rules::DailyBase::day_start_high,
                   rules::DailyAmountOf::base,
                   {17 * 60, rules::Zone{rules::ZoneKind::new_york, 0}}};
    first.max_loss = {6.0, rules::MaxLossKind::trailing_high, true};
    first.target_pct = 10.0;
    first.days = {3, rules::DayCount::profit_day, 0.5};
    first.best_day_pct = 40.0;
    rules::PhaseRules second = first;
    second.target_pct = 5.0;
    second.days.minimum = 2;
    rules::PhaseRules funded = first;
    funded.target_pct = std::nullopt;
    funded.best_day_pct = std::nullopt;
    funded.daily.pct = 3.0;
    EXPECT_EQ(f.fase1, first);
    EXPECT_EQ(f.fase2, second);
    EXPECT_EQ(f.funded, funded);
    // Written back: the same members, the unknown one kept.
    const Json written = prop_firms_to_json(table);
    EXPECT_EQ(written["Full"]["note"], "kept as written");
    EXPECT_EQ(firm_rules_of(prop_firms_from_json(written)[0]), f);
    EXPECT_EQ(prop_firms_to_json(prop_firms_from_json(written)).dump(), written.dump());
}

TEST(PropFirmsKinds, BuiltInTableRoundTrips) {
    const auto table = default_prop_firms();
    const Json written = prop_firms_to_json(table);
    const auto again = prop_firms_from_json(written);
    ASSERT_EQ(again.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(again[i].name, table[i].name);
        EXPECT_EQ(again[i].closed, table[i].closed);
        EXPECT_TRUE(again[i].problems.empty());
        EXPECT_EQ(firm_rules_of(again[i]), firm_rules_of(table[i]));
    }
    EXPECT_EQ(prop_firms_to_json(again).dump(), written.dump());
    // The entries of the older list that keep the older kind still write the three limits only.
    EXPECT_EQ(written["Apex"].dump(), R"({"dd_day":3.0,"dd_tot":6.0,"target":9.0})");
    EXPECT_EQ(written["Altro"].dump(), R"({"dd_day":5.0,"dd_tot":10.0,"target":10.0})");
    EXPECT_TRUE(again[4].closed);  // True Forex Funds
}

TEST(PropFirmsKinds, BadValuesAreReportedAndKeptAsWritten) {
    struct Case {
        const char* name;
        const char* member;
        const char* value;  // the member's JSON
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"unknown daily base", "daily", R"({"base": "equity"})",
         R"(X: daily.base è un tipo sconosciuto ("equity"))"},
        {"reset hour out of range", "daily", R"({"reset": "24:00"})",
         R"(X: daily.reset è un tipo sconosciuto ("24:00"))"},
        {"unknown zone", "daily", R"({"zone": "CET"})",
         R"(X: daily.zone è un tipo sconosciuto ("CET"))"},
        {"unknown daily key", "daily", R"({"bse": "initial"})",
         R"(X: daily.bse non è previsto ("initial"))"},
        {"daily not an object", "daily", R"("initial")",
         R"(X: daily non è un oggetto ("initial"))"},
        {"unknown max loss kind", "max_loss", R"({"kind": "trailing"})",
         R"(X: max_loss.kind è un tipo sconosciuto ("trailing"))"},
        {"lock not a flag", "max_loss", R"({"lock_at_initial": "yes"})",
         R"(X: max_loss.lock_at_initial non è true o false ("yes"))"},
        {"negative minimum days", "trading_days", R"({"minimum": -1})",
         R"(X: trading_days.minimum non è un numero intero di giorni (-1))"},
        {"fractional minimum days", "trading_days", R"({"minimum": 2.5})",
         R"(X: trading_days.minimum non è un numero intero di giorni (2.5))"},
        {"unknown day count", "trading_days", R"({"count": "any"})",
         R"(X: trading_days.count è un tipo sconosciuto ("any"))"},
        {"best day above 100", "best_day_pct", "100.5",
         R"(X: best_day_pct non è una percentuale da 0 a 100 (100.5))"},
        {"best day as text", "best_day_pct", R"("50")",
         R"(X: best_day_pct non è una percentuale da 0 a 100 ("50"))"},
        {"unknown phase", "phases", R"({"Fase 3": {}})",
         R"(X: phases.Fase 3 non è una fase ("Fase 2" o "Funded") ({}))"},
        {"negative phase target", "phases", R"({"Fase 2": {"target": -5}})",
         R"(X: phases.Fase 2.target non è una percentuale da 0 a 100 (-5))"},
        {"closed not a flag", "closed", "1", R"(X: closed non è true o false (1))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = Json::parse(R"({"dd_day": 4, "dd_tot": 8, "target": 8,
                                     "max_loss": {"kind": "trailing_high"}})");
        entry[c.member] = Json::parse(c.value);
        Json file = Json::object();
        file["X"] = entry;
        const auto table = prop_firms_from_json(file);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].problems, std::vector<std::string>{c.problem});
        EXPECT_EQ(table_problems(table), std::vector<std::string>{c.problem});
        // Nothing is lost: the member goes back to the file as it was written.
        EXPECT_EQ(prop_firms_to_json(table)["X"][c.member].dump(), Json::parse(c.value).dump());
        // The member counts as absent: its values stay the older kind's.
        const rules::FirmRules f = firm_rules_of(table[0]);
        const PropFirmRule older;
        if (std::string(c.member) == "daily") {
            EXPECT_EQ(f.fase1.daily.base, older.daily_base);
            EXPECT_EQ(f.fase1.daily.reset, older.daily_reset);
        }
        if (std::string(c.member) == "max_loss")
            EXPECT_EQ(f.fase1.max_loss.kind, rules::MaxLossKind::static_initial);
        else
            EXPECT_EQ(f.fase1.max_loss.kind, rules::MaxLossKind::trailing_high);
        EXPECT_EQ(f.fase1.daily.pct, 4.0);
    }
}

TEST(PropFirmsKinds, EditorSaveKeepsEachFirmsOtherRules) {
    const auto previous = prop_firms_from_json(Json::parse(R"({
        "Trail": {"dd_day": 3, "dd_tot": 6, "target": 8,
                  "max_loss": {"kind": "trailing_eod_balance", "lock_at_initial": true},
                  "daily": {"zone": "Mars/Olympus"}}})"));
    const auto table = table_from_rows(
        {{"Trail", "2.5", "6", "9"}, {"New", "5", "10", "10"}, {"Altro", "5", "10", "10"}},
        previous);
    ASSERT_EQ(names_of(table), (std::vector<std::string>{"Trail", "New", "Altro"}));
    const rules::FirmRules f = firm_rules_of(table[0]);
    EXPECT_EQ(f.fase1.daily.pct, 2.5);
    EXPECT_EQ(f.fase1.target_pct, 9.0);
    EXPECT_EQ(f.fase1.max_loss.kind, rules::MaxLossKind::trailing_end_of_day_balance);
    EXPECT_TRUE(f.fase1.max_loss.lock_at_initial);
    EXPECT_EQ(firm_rules_of(table[1]), rules::legacy_firm_rules(5, 10, 10));
    const Json written = prop_firms_to_json(table);
    EXPECT_EQ(written["Trail"]["daily"].dump(), R"({"zone":"Mars/Olympus"})");
    EXPECT_EQ(written["Trail"]["max_loss"]["kind"], "trailing_eod_balance");
    EXPECT_EQ(written["New"].dump(), R"({"dd_day":5.0,"dd_tot":10.0,"target":10.0})");
}

TEST_F(StoreFixture, AFileWithABadRuleIsReadReportedAndNeverLost) {
    const fs::path file = data / PROP_FIRMS_FILE_NAME;
    const std::string text =
        R"({"Mia": {"dd_day": 4, "dd_tot": 8, "target": 8, "max_loss": {"kind": "weekly"}}})";
    test::write_text(file, text);
    auto store = store_at(file);
    const PropFirmsLoad loaded = store.load();
    EXPECT_EQ(loaded.source, file);
    EXPECT_EQ(names_of(loaded.table), std::vector<std::string>{"Mia"});
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_NE(loaded.problems[0].find("Mia: max_loss.kind è un tipo sconosciuto (\"weekly\")"),
              std::string::npos);
    EXPECT_TRUE(corrupt_copies(data).empty());  // not an unreadable file: nothing set aside
    EXPECT_EQ(store.take_problems(), loaded.problems);
    // An editor save of the same rows writes the bad member back as it was.
    ASSERT_EQ(store.save(table_from_rows({{"Mia", "4", "8", "8"}}, store.table())), std::nullopt);
    EXPECT_EQ(Json::parse(test::read_text(file))["Mia"]["max_loss"].dump(), R"({"kind":"weekly"})");
    EXPECT_EQ(store.load().problems.size(), 1u);
}
