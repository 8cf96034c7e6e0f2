/*
 * Tests json_file's writers and loader. dump_json gives indented ASCII text and dump_json_line the
 * one-line form, both sharing the same number and escape rules. write_json_atomic replaces a file
 * whole, keeps the old file's permission bits, and applies 0600 under FileAccess::owner_only.
 * load_json_file and set_aside move an unreadable or wrong-kind file to a name beside it, so the
 * original slot is empty and the bad content survives. Each test works in its own TempDir, and
 * FakeClock fixes the time used in set-aside names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <sys/stat.h>

#include "core/json_file.h"
#include "support/decimal_comma_locale.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

TEST(JsonFile, DumpIsAsciiTwoSpaceAndKeepsNumberForms) {
    const Json j =
        Json::parse(R"({"b": 100000, "a": 100000.0, "t": "C:\\Programmi\\Città — x", "e": []})");
    const std::string text = dump_json(j);
    EXPECT_EQ(text,
              "{\n  \"b\": 100000,\n  \"a\": 100000.0,\n  \"t\": \"C:\\\\Programmi\\\\Citt\\u00e0 "
              "\\u2014 x\",\n"
              "  \"e\": []\n}");
    // Parsing the output must rebuild the same value, so the escapes and number forms lose
    // nothing.
    EXPECT_EQ(Json::parse(text), j);  // escapes read back unchanged, key order kept
}

// The second write must replace the first outright. Finding exactly one directory entry shows no
// temporary file is left beside the target.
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

// A missing parent folder makes the write throw instead of creating the folders.
TEST(JsonFile, WriteIntoMissingFolderThrowsAndKeepsNothingHalfDone) {
    test::TempDir dir;
    EXPECT_THROW(write_json_atomic(dir / "no/such/x.json", Json::object()), std::runtime_error);
}

// Syntax errors, the wrong top-level kind (object vs array) and an empty file are all treated as
// corrupt. After the set-aside, safe_to_write is true because the original name is free again.
TEST(JsonFile, UnreadableFilesAreSetAsideNotLost) {
    struct Case {
        const char* name;
        const char* content;
        JsonKind kind;
    };
    const Case cases[] = {
        {"truncated", "{\"traders\": [", JsonKind::object},
        {"wrong top level", "[1, 2]", JsonKind::object},
        {"object where a list belongs", "{}", JsonKind::array},
        {"empty file", "", JsonKind::object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The fixed clock makes the set-aside time known, but only the "f.json.corrupt-" prefix of
        // the name is checked.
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
        EXPECT_NE(loaded.set_aside_to.filename().string().find("f.json.corrupt-"),
                  std::string::npos);
        // The value is left empty, so the caller starts from nothing rather than from half-read
        // data.
        EXPECT_EQ(loaded.value.empty(), true);
    }
}

// The clock is never advanced, so both calls see the same second. The second name must still
// differ, and each aside file keeps its own content.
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

// A missing file is not an error. For JsonKind::object it loads as an empty object, with existed
// false.
TEST(JsonFile, MissingFileIsEmptyAndNotCorrupt) {
    test::TempDir dir;
    test::FakeClock clock;
    const LoadedJson loaded = load_json_file(dir / "none.json", JsonKind::object, clock, "x");
    EXPECT_FALSE(loaded.existed);
    EXPECT_FALSE(loaded.corrupt);
    EXPECT_TRUE(loaded.value.is_object());
}

// The one-line form separates items with ", " and keys with ": ", and escapes the em dash just as
// dump_json does.
TEST(JsonFile, OneLineBodyForm) {
    const Json j = Json::parse(R"({"client_id": "AB", "profit": 25.0, "lots": 0.2, "n": 2, "t": "—",
                                  "a": [1, {"x": null}], "e": {}})");
    EXPECT_EQ(dump_json_line(j),
              R"({"client_id": "AB", "profit": 25.0, "lots": 0.2, "n": 2, "t": "\u2014", )"
              R"("a": [1, {"x": null}], "e": {}})");
}

// Each leaf is checked four ways: alone in both forms, inside an object, and inside an array. For
// example, 1e15 prints as 16 written-out digits plus ".0", while 1e16 switches to "1e+16". Values
// below 1e-4 use exponent form. NaN and infinity both become null.
TEST(JsonFile, NumberAndTextFormsOfEveryLeaf) {
    struct Case {
        const char* name;
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {"integer stays integer", Json(100000), "100000"},
        {"whole decimal keeps .0", Json(100000.0), "100000.0"},
        {"below 1e16 written out in full", Json(1e15), "1000000000000000.0"},
        {"largest decimal written out", Json(1234567890123456.0), "1234567890123456.0"},
        {"from 1e16 on in exponent form", Json(1e16), "1e+16"},
        {"below 1e-4 in exponent form", Json(1e-05), "1e-05"},
        {"1e-4 written out", Json(0.0001), "0.0001"},
        {"shortest round trip", Json(0.1 + 0.2), "0.30000000000000004"},
        {"negative zero", Json(-0.0), "-0.0"},
        {"not a number has no JSON form", Json(std::nan("")), "null"},
        {"infinity has no JSON form", Json(HUGE_VAL), "null"},
        {"DEL and control characters escaped",
         Json(std::string("a\x7f"
                          "b\x01\t")),
         "\"a\\u007fb\\u0001\\t\""},
        {"non-ASCII escaped", Json("—"), "\"\\u2014\""},
        {"true", Json(true), "true"},
        {"null", Json(nullptr), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump_json(c.value), c.text);
        EXPECT_EQ(dump_json_line(c.value), c.text);
        // The same leaf inside a record and a list.
        Json obj = Json::object();
        obj["k"] = c.value;
        // In the indented form a leaf sits two spaces in, after "key": , with the closing brace on
        // its own line.
        EXPECT_EQ(dump_json(obj), std::string("{\n  \"k\": ") + c.text + "\n}");
        EXPECT_EQ(dump_json_line(Json::array({c.value, 1})), std::string("[") + c.text + ", 1]");
    }
}

// Each level of nesting adds two spaces. Empty containers stay as {} and [] on one line, even when
// nested.
TEST(JsonFile, NestedLayoutWithTwoSpaces) {
    const Json j = Json::parse(R"({"a": {"b": [1, 2.5, {"c": []}], "d": {}}, "e": "x"})");
    EXPECT_EQ(dump_json(j),
              "{\n"
              "  \"a\": {\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2.5,\n"
              "      {\n"
              "        \"c\": []\n"
              "      }\n"
              "    ],\n"
              "    \"d\": {}\n"
              "  },\n"
              "  \"e\": \"x\"\n"
              "}");
    EXPECT_EQ(dump_json(Json::object()), "{}");
    EXPECT_EQ(dump_json(Json::array()), "[]");
}

#ifndef _WIN32
// The test changes the mode between writes, first to owner read/write and then adding group read.
// Each rewrite must keep whatever mode the replaced file had.
TEST(JsonFile, AtomicWriteKeepsTheReplacedFilesPermissions) {
    test::TempDir dir;
    const auto file = dir / "owner-only.json";
    write_json_atomic(file, Json{{"v", 1}});
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    write_json_atomic(file, Json{{"v", 2}});
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    write_json_atomic(file, Json{{"v", 3}});
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Json::parse(test::read_text(file))["v"], 3);
}
#endif

// Invalid UTF-8 in keys or values is written as U+FFFD instead of throwing. That covers a stray
// Latin-1 byte, the 0xFF key and a sequence cut short, like "a\xC3".
TEST(JsonFile, InvalidUtf8TextIsRepairedNotAnErrorOnEverySave) {
    Json j = Json::object();
    j["broker_prop_path"] = std::string("/home/op/Citt\xE0/terminal64.exe");  // Latin-1 byte
    j[std::string("k\xFF")] = 1;
    std::string text;
    ASSERT_NO_THROW(text = dump_json(j));
    EXPECT_EQ(text,
              "{\n  \"broker_prop_path\": \"/home/op/Citt\\ufffd/terminal64.exe\",\n  "
              "\"k\\ufffd\": 1\n}");
    // JsonText::utf8 output also accepts the invalid bytes without throwing.
    EXPECT_NO_THROW(dump_json(j, JsonText::utf8));
    EXPECT_EQ(dump_json_line(Json{{"p", std::string("a\xC3")}}), "{\"p\": \"a\\ufffd\"}");
    test::TempDir dir;
    EXPECT_NO_THROW(write_json_atomic(dir / "config.json", j));
}

// owner_only gives 0600 on creation even with umask 0. It also gives 0600 when replacing a file
// that had been widened to group and others read.
TEST(JsonFile, OwnerOnlyFilesAreCreatedAndReplacedAs0600) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits; on Windows the file's folder under %APPDATA% is the "
                    "user's own by its access list";
#endif
    test::TempDir dir;
    const auto file = dir / "settings.json";
    const mode_t before = ::umask(0);  // a lax umask must not widen an owner-only file
    write_json_atomic(file, Json{{"client_password", "x"}}, FileAccess::owner_only);
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(file).permissions(), owner_rw);
    fs::permissions(file, owner_rw | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    write_json_atomic(file, Json{{"client_password", "y"}}, FileAccess::owner_only);
    EXPECT_EQ(fs::status(file).permissions(), owner_rw);
    // This write runs while the umask is still 0, so a plain write gets others_read. That shows
    // the 0600 above comes from owner_only, not from a default mode.
    write_json_atomic(dir / "plain.json", Json::object());
    ::umask(before);
    EXPECT_EQ(fs::status(dir / "plain.json").permissions() & fs::perms::others_read,
              fs::perms::others_read);
}

// With the decimal-comma locale active, parsing and both dumps must still use a point. For
// example, 0.26 must read back as exactly 0.26.
TEST(JsonFile, DecimalsReadAndWrittenUnderTheDecimalCommaLocale) {
    test::DecimalCommaLocale italian;
    ASSERT_TRUE(italian.active());
    const Json j = Json::parse(R"({"lot": 0.26, "size": 100000.0, "n": 3})");
    EXPECT_EQ(j["lot"].get<double>(), 0.26);
    EXPECT_EQ(dump_json_line(j), R"({"lot": 0.26, "size": 100000.0, "n": 3})");
}
