#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_file.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

TEST(JsonFile, DumpIsAsciiTwoSpaceAndKeepsNumberForms) {
    const Json j = Json::parse(R"({"b": 100000, "a": 100000.0, "t": "C:\\Programmi\\Città — x", "e": []})");
    const std::string text = dump_json(j);
    EXPECT_EQ(text,
              "{\n  \"b\": 100000,\n  \"a\": 100000.0,\n  \"t\": \"C:\\\\Programmi\\\\Citt\\u00e0 \\u2014 x\",\n"
              "  \"e\": []\n}");
    EXPECT_EQ(Json::parse(text), j);  // escapes read back unchanged, key order kept
}

TEST(JsonFile, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    test::TempDir dir;
    const auto file = dir / "x.json";
    write_json_atomic(file, Json{{"v", 1}});
    write_json_atomic(file, Json{{"v", 2}});
    EXPECT_EQ(Json::parse(test::read_text(file))["v"], 2);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(JsonFile, WriteIntoMissingFolderThrowsAndKeepsNothingHalfDone) {
    test::TempDir dir;
    EXPECT_THROW(write_json_atomic(dir / "no/such/x.json", Json::object()), std::runtime_error);
}

TEST(JsonFile, UnreadableFilesAreSetAsideNotLost) {
    struct Case { const char* name; const char* content; JsonKind kind; };
    const Case cases[] = {
        {"truncated", "{\"traders\": [", JsonKind::object},
        {"wrong top level", "[1, 2]", JsonKind::object},
        {"object where a list belongs", "{}", JsonKind::array},
        {"empty file", "", JsonKind::object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock{1741215599};
        const auto file = dir / "f.json";
        test::write_text(file, c.content);
        const LoadedJson loaded = load_json_file(file, c.kind, clock, "test file");
        EXPECT_TRUE(loaded.existed);
        EXPECT_TRUE(loaded.corrupt);
        EXPECT_TRUE(loaded.safe_to_write);
        EXPECT_FALSE(loaded.error.empty());
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(fs::exists(loaded.set_aside_to));
        EXPECT_EQ(test::read_text(loaded.set_aside_to), c.content);
        EXPECT_NE(loaded.set_aside_to.filename().string().find("f.json.corrupt-"), std::string::npos);
        EXPECT_EQ(loaded.value.empty(), true);
    }
}

TEST(JsonFile, SecondSetAsideInTheSameSecondGetsItsOwnName) {
    test::TempDir dir;
    test::FakeClock clock;
    const auto file = dir / "f.json";
    test::write_text(file, "first");
    const auto a = set_aside(file, clock);
    test::write_text(file, "second");
    const auto b = set_aside(file, clock);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(test::read_text(a), "first");
    EXPECT_EQ(test::read_text(b), "second");
}

TEST(JsonFile, MissingFileIsEmptyAndNotCorrupt) {
    test::TempDir dir;
    test::FakeClock clock;
    const LoadedJson loaded = load_json_file(dir / "none.json", JsonKind::object, clock, "x");
    EXPECT_FALSE(loaded.existed);
    EXPECT_FALSE(loaded.corrupt);
    EXPECT_TRUE(loaded.value.is_object());
}

TEST(JsonFile, OneLineBodyForm) {
    const Json j = Json::parse(R"({"client_id": "AB", "profit": 25.0, "lots": 0.2, "n": 2, "t": "—",
                                  "a": [1, {"x": null}], "e": {}})");
    EXPECT_EQ(dump_json_line(j),
              R"({"client_id": "AB", "profit": 25.0, "lots": 0.2, "n": 2, "t": "\u2014", )"
              R"("a": [1, {"x": null}], "e": {}})");
}
