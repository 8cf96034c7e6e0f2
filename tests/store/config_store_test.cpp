#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "store/config_store.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::store;
namespace fs = std::filesystem;

namespace {

struct ConfigFixture : ::testing::Test {
    test::TempDir dir;
    test::FakeClock clock;
    fs::path file() const { return dir / "config.json"; }
    Json file_json() const { return Json::parse(test::read_text(file())); }
};

}  // namespace

TEST_F(ConfigFixture, DefaultRecordHasFixedKeysOrderAndNumberForms) {
    const Json t = make_default_trader();
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "prop_firm",
                                              "prop_color",
                                              "simbolo_prop",
                                              "simbolo_hedge",
                                              "size",
                                              "stop_prop",
                                              "target_hedge",
                                              "size_hedge",
                                              "distanza",
                                              "distanza_f1",
                                              "distanza_f2",
                                              "fase",
                                              "dd_giornaliero_pct",
                                              "dd_totale_pct",
                                              "dd_stop_pct",
                                              "target_pct",
                                              "ratio_prop",
                                              "ratio_hedge",
                                              "ratio_prop_f1",
                                              "ratio_hedge_f1",
                                              "ratio_prop_f2",
                                              "ratio_hedge_f2",
                                              "broker_prop_path",
                                              "broker_hedge_path",
                                              "scenario_preset"}));
    const std::string text = dump_json(t);
    EXPECT_NE(text.find("\"size\": 100000,"), std::string::npos);
    EXPECT_NE(text.find("\"dd_giornaliero_pct\": 5.0,"), std::string::npos);
    EXPECT_NE(text.find("\"scenario_preset\": \"100K - Pro+ (120/1000)\""), std::string::npos);
}

TEST_F(ConfigFixture, EmptyMissingOrNullTradersYieldOneSavedDefault) {
    for (const char* content : {"", "{}", R"({"traders": []})", R"({"traders": null})"}) {
        SCOPED_TRACE(content);
        if (*content)
            test::write_text(file(), content);
        else
            fs::remove(file());
        ConfigStore store(file(), clock);
        const auto traders = store.get_traders();
        ASSERT_EQ(traders.size(), 1u);
        EXPECT_EQ(traders[0]->id().substr(0, 2), "t_");
        const Json saved = file_json();
        ASSERT_EQ(saved["traders"].size(), 1u);
        EXPECT_EQ(saved["traders"][0]["id"], traders[0]->id());
        EXPECT_EQ(store.get_traders()[0], traders[0]);  // same shared object on later calls
    }
}

TEST_F(ConfigFixture, UnknownKeysAndNumberFormsSurviveASave) {
    test::write_text(file(), R"({"version": 3, "traders": [{"id": "t_abcdef", "size": 100000.0,
        "distanza": 2000, "custom": {"a": [1, 2]}, "broker_prop_path": "C:\\Città\\terminal64.exe"}],
        "extra": "kept"})");
    ConfigStore store(file(), clock);
    auto traders = store.get_traders();
    traders[0]->set("prop_firm", "FTMO");
    store.save_traders(traders);
    const std::string text = test::read_text(file());
    EXPECT_NE(text.find("\"size\": 100000.0"), std::string::npos);
    EXPECT_NE(text.find("\"distanza\": 2000,"), std::string::npos);
    EXPECT_NE(text.find("Citt\\u00e0"), std::string::npos);
    for (unsigned char c : text) ASSERT_LT(c, 0x80);
    const Json saved = Json::parse(text);
    EXPECT_EQ(saved["version"], 3);
    EXPECT_EQ(saved["extra"], "kept");
    EXPECT_EQ(saved["traders"][0]["custom"]["a"][1], 2);
    EXPECT_EQ(saved["traders"][0]["broker_prop_path"], "C:\\Città\\terminal64.exe");
    // key order of the top level is as it was
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "traders", "extra"}));
}

TEST_F(ConfigFixture, ReadersAcceptIntegerDecimalAndText) {
    ConfigStore store(file(), clock);
    auto r = store.make_record(
        Json::parse(R"({"a": 100000, "b": 100000.0, "c": "4.6", "d": "x", "e": true})"));
    EXPECT_EQ(r->number("a", 0), 100000.0);
    EXPECT_EQ(r->number("b", 0), 100000.0);
    EXPECT_EQ(r->number("c", 0), 4.6);
    EXPECT_EQ(r->number("d", 7), 7.0);
    EXPECT_EQ(r->number("missing", 5.0), 5.0);
    EXPECT_EQ(r->integer("b", 0), 100000);
    EXPECT_TRUE(r->boolean("e", false));
    EXPECT_TRUE(r->boolean("missing", true));
}

TEST_F(ConfigFixture, CorruptFileIsSetAsideBeforeTheDefaultReplacesIt) {
    test::write_text(file(), R"({"traders": [{"id": "t_keepme", )");
    ConfigStore store(file(), clock);
    ASSERT_EQ(store.get_traders().size(), 1u);
    bool found = false;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) {
            found = true;
            EXPECT_NE(test::read_text(e.path()).find("t_keepme"), std::string::npos);
        }
    EXPECT_TRUE(found);
}

TEST_F(ConfigFixture, MalformedTradersValueIsCopiedAsideAndOtherKeysKept) {
    test::write_text(file(), R"({"traders": {"not": "a list"}, "other": 1})");
    ConfigStore store(file(), clock);
    ASSERT_EQ(store.get_traders().size(), 1u);
    EXPECT_EQ(file_json()["other"], 1);
    int aside = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_NE(test::read_text(e.path()).find("a list"), std::string::npos);
        }
    EXPECT_EQ(aside, 1);
}

TEST_F(ConfigFixture, ReplacedRecordCanStillBeReadByItsHolder) {
    ConfigStore store(file(), clock);
    auto old_record = store.get_traders()[0];
    auto replacement = store.make_record(make_default_trader());
    store.save_traders({replacement});
    EXPECT_EQ(old_record->text("prop_firm", ""), "Prop Number One");
    EXPECT_EQ(store.get_traders()[0], replacement);
}

TEST_F(ConfigFixture, SaveFailureRaisesAndCacheKeepsNewList) {
    ConfigStore store(dir / "missing-folder" / "sub" / "config.json", clock);
    auto traders = store.get_traders();  // write fails silently here: no folder... it is created
    fs::remove_all(dir / "missing-folder");
    test::write_text(dir / "missing-folder", "a file blocks the folder");
    auto extra = store.make_record(make_default_trader());
    traders.push_back(extra);
    EXPECT_THROW(store.save_traders(traders), std::exception);
    EXPECT_EQ(store.get_traders().size(), 2u);
}

TEST_F(ConfigFixture, ConcurrentReadersAndSavesAreSafe) {
    ConfigStore store(file(), clock);
    auto record = store.get_traders()[0];
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const double v = record->number("stop_prop", 0);
            ASSERT_TRUE(v == 4000.0 || v == 3000.0);
        }
    });
    for (int i = 0; i < 50; ++i) {
        record->set("stop_prop", i % 2 ? 3000 : 4000);
        store.save_traders(store.get_traders());
    }
    stop = true;
    reader.join();
}

TEST_F(ConfigFixture, WholeNumberReadersFallBackWhenThereIsNone) {
    ConfigStore store(file(), clock);
    struct Case {
        const char* name;
        const char* json;
        long long integer;              // integer("v", -7)
        std::optional<long long> slot;  // the same value under "slot" (whole, 0 to MAX_SLOT)
    };
    const Case cases[] = {
        {"integer", "2000", 2000, std::nullopt},  // a slot that far down is absurd
        {"small integer", "20", 20, 20},
        {"decimal drops its fraction", "2000.9", 2000, std::nullopt},
        {"whole decimal", "20.0", 20, 20},
        {"fraction slot", "20.5", 20, std::nullopt},
        {"numeric text", "\"1500\"", 1500, std::nullopt},
        {"huge decimal", "1e300", -7, std::nullopt},
        {"huge negative decimal", "-1e300", -7, std::nullopt},
        {"text infinity", "\"inf\"", -7, std::nullopt},
        {"text not a number", "\"nan\"", -7, std::nullopt},
        {"negative slot", "-1", -1, std::nullopt},
        {"negative fraction slot", "-0.5", 0, std::nullopt},
        {"not a number at all", "\"x\"", -7, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json v = Json::parse(c.json);
        auto r = store.make_record(Json{{"v", v}, {"slot", v}});
        EXPECT_EQ(r->integer("v", -7), c.integer);
        EXPECT_EQ(r->slot(), c.slot);
    }
}

TEST_F(ConfigFixture, RemoveTraderTakesTheFirstMatchAndSaves) {
    ConfigStore store(file(), clock);
    auto a = store.make_record(Json{{"id", "t_aaaaaa"}});
    auto b = store.make_record(Json{{"id", "t_bbbbbb"}});
    store.save_traders({a, b});
    EXPECT_TRUE(store.remove_trader("t_aaaaaa"));
    EXPECT_FALSE(store.remove_trader("t_zzzzzz"));
    ASSERT_EQ(store.get_traders().size(), 1u);
    EXPECT_EQ(file_json()["traders"][0]["id"], "t_bbbbbb");
}

TEST_F(ConfigFixture, UpdateTradersKeepsConcurrentEditsAndRollsBackOnRefusal) {
    ConfigStore store(file(), clock);
    Json cfg = Json::object();
    cfg["traders"] = Json::array();
    for (int i = 0; i < 40; ++i) {
        Json t = make_default_trader();
        t["id"] = "t_" + std::string(6, static_cast<char>('a' + i % 26)) + std::to_string(i);
        cfg["traders"].push_back(t);
    }
    store.save_config(cfg);

    // Twenty threads each drop one record at the same moment: all twenty removals survive.
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&store, i] {
            store.update_traders([i](std::vector<RecordPtr>& list) {
                const std::string victim =
                    "t_" + std::string(6, static_cast<char>('a' + i % 26)) + std::to_string(i);
                std::erase_if(list, [&](const RecordPtr& r) {
                    return ConfigStore::fields_locked(*r).value("id", "") == victim;
                });
                return true;
            });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(file_json()["traders"].size(), 20u);
    EXPECT_EQ(store.get_traders().size(), 20u);

    // A change that answers false saves nothing and undoes in-place edits.
    const std::string before = test::read_text(file());
    EXPECT_FALSE(store.update_traders([](std::vector<RecordPtr>& list) {
        ConfigStore::fields_locked(*list.front())["size"] = 1;
        list.clear();
        return false;
    }));
    EXPECT_EQ(test::read_text(file()), before);
    EXPECT_EQ(store.get_traders().front()->number("size", 0), 100000);
}

TEST(ConfigStore, SlotIsAWholeNumberInRangeOrMissing) {
    struct Case {
        Json value;
        std::optional<long long> slot;
    };
    const std::vector<Case> cases = {
        {0, 0},
        {5, 5},
        {5.0, 5},
        {store::MAX_SLOT, store::MAX_SLOT},
        {store::MAX_SLOT + 1, std::nullopt},
        {3000000000LL, std::nullopt},
        {Json(18446744073709551615ULL), std::nullopt},
        {1e300, std::nullopt},
        {-1, std::nullopt},
        {-0.5, std::nullopt},
        {1.5, std::nullopt},
        {"3", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(store::slot_of(Json{{"slot", c.value}}), c.slot);
    }
    EXPECT_EQ(store::slot_of(Json::object()), std::nullopt);
}

TEST(ConfigStore, RemoveTraderWhoseSaveFailsLeavesTheListAsItWas) {
    test::TempDir dir;
    test::FakeClock clock;
    store::ConfigStore store(dir / "config.json", clock);
    Json a = store::make_default_trader(), b = store::make_default_trader();
    a["id"] = "t_aaaaaa";
    b["id"] = "t_bbbbbb";
    store.save_traders({store.make_record(a), store.make_record(b)});
    std::filesystem::remove(dir / "config.json");
    std::filesystem::create_directories(dir / "config.json" / "keep");
    EXPECT_THROW(store.remove_trader("t_aaaaaa"), std::exception);
    const auto traders = store.get_traders();
    ASSERT_EQ(traders.size(), 2u);
    EXPECT_EQ(traders[0]->id(), "t_aaaaaa");
}

// A text that is not valid UTF-8 (a path found on disk) never makes the saves fail.
TEST(ConfigStore, InvalidUtf8InARecordDoesNotBreakSaving) {
    test::TempDir dir;
    test::FakeClock clock;
    store::ConfigStore store(dir / "config.json", clock);
    auto traders = store.get_traders();
    traders[0]->set("broker_prop_path", std::string("/mnt/Citt\xE0/terminal64.exe"));
    EXPECT_NO_THROW(store.save_traders(traders));
    EXPECT_NO_THROW(store.save_traders(store.get_traders()));
    const Json saved = Json::parse(test::read_text(dir / "config.json"));
    EXPECT_EQ(saved["traders"][0]["broker_prop_path"], "/mnt/Citt\xEF\xBF\xBD/terminal64.exe");
}
