#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/random_id.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;

TEST(Settings, PersistAcrossInstancesAndKeepUnknownKeys) {
    test::TempDir dir;
    test::FakeClock clock;
    const auto file = dir / "settings.json";
    test::write_text(file, R"({"future_key": {"x": 1}})");
    std::string id;
    {
        Settings s(file, clock);
        EXPECT_FALSE(s.terms_accepted());
        EXPECT_EQ(s.server_url(), "");
        EXPECT_EQ(s.terminal_backend(), "sim");
        EXPECT_EQ(s.python_interpreter(), "");  // the platform's own
        id = s.client_id();
        s.set_terms_accepted();
        s.set_server_url("https://example.invalid");
        s.set_python_interpreter("C:\\Python312\\python.exe");
    }
    Settings again(file, clock);
    EXPECT_TRUE(again.terms_accepted());
    EXPECT_EQ(again.client_id(), id);
    EXPECT_EQ(again.server_url(), "https://example.invalid");
    EXPECT_EQ(again.python_interpreter(), "C:\\Python312\\python.exe");
    EXPECT_EQ(again.snapshot()["future_key"]["x"], 1);
    ASSERT_EQ(id.size(), 12u);
    for (char c : id) EXPECT_NE(CLIENT_ID_ALPHABET.find(c), std::string_view::npos) << c;
}

TEST(Settings, PasswordIsStoredHashedAndChecked) {
    test::TempDir dir;
    test::FakeClock clock;
    Settings s(dir / "settings.json", clock);
    EXPECT_FALSE(s.has_params_password());
    EXPECT_FALSE(s.check_params_password(""));        // an empty entry never becomes the password
    EXPECT_TRUE(s.check_params_password("segreto"));  // first use sets it
    EXPECT_TRUE(s.has_params_password());
    EXPECT_TRUE(s.check_params_password("segreto"));
    EXPECT_FALSE(s.check_params_password("Segreto"));
    const std::string file_text = test::read_text(dir / "settings.json");
    EXPECT_EQ(file_text.find("segreto"), std::string::npos);
    EXPECT_NE(file_text.find("pbkdf2-sha256$"), std::string::npos);
}

TEST(Settings, VerifyRejectsMalformedHashes) {
    const std::string good = hash_password("pw");
    EXPECT_TRUE(verify_password("pw", good));
    for (const char* bad : {"", "pw", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$10$zz$00",
                            "md5$1$00$00", "pbkdf2-sha256$x$00$00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(verify_password("pw", bad));
    }
}

// Hashes made elsewhere (published PBKDF2-HMAC-SHA256 values) check on every system, so a
// settings file moved between machines keeps its password.
TEST(Settings, VerifyAcceptsKnownHashes) {
    struct Case {
        const char* password;
        const char* stored;
    };
    const Case cases[] = {
        {"passwd",
         "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Niccol\xc3\xb2",
         "pbkdf2-sha256$1000$000102030405060708090a0b0c0d0e0f$"
         "88ec58a88c28a8f3b9b6e95a3e507eee38ac3add2f9aa0e35273cd4e133d378d"},
        {"",
         "pbkdf2-sha256$2$00ff$d019ab58f11308c1981f33cf32dd52936cffc37df358fd88624159fb740896bc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_TRUE(verify_password(c.password, c.stored));
        EXPECT_FALSE(verify_password(std::string(c.password) + "x", c.stored));
    }
    const std::string fresh = hash_password("Niccol\xc3\xb2");
    EXPECT_TRUE(verify_password("Niccol\xc3\xb2", fresh));
    EXPECT_NE(fresh, hash_password("Niccol\xc3\xb2"));  // a new salt each time
}

TEST(Settings, CorruptFileIsSetAsideAndDefaultsApply) {
    test::TempDir dir;
    test::FakeClock clock;
    test::write_text(dir / "settings.json", "{not json");
    Settings s(dir / "settings.json", clock);
    EXPECT_FALSE(s.terms_accepted());
    s.set_terms_accepted();
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_EQ(test::read_text(e.path()), "{not json");
        }
    EXPECT_EQ(aside, 1);
}

TEST(RandomId, TraderIdShape) {
    for (int i = 0; i < 50; ++i) {
        const std::string id = new_trader_id();
        ASSERT_EQ(id.size(), 8u);
        EXPECT_EQ(id.substr(0, 2), "t_");
        for (char c : id.substr(2)) EXPECT_TRUE(c >= 'a' && c <= 'z');
    }
}

TEST(Settings, AlertsMuteSwitchReadsOldFilesAndChangesOnlyItsKey) {
    test::TempDir dir;
    test::FakeClock clock;
    const auto file = dir / "settings.json";
    // A file from before the switch existed: the alerts sound, and every key stays as it was.
    const std::string old_text = R"({"server_url": "https://example.invalid", "client_id": )"
                                 R"("ABCDEFGHJKLM", "terms_accepted": true, "future": [1, 2.5]})";
    test::write_text(file, old_text);
    Json before = Json::parse(old_text);
    {
        Settings s(file, clock);
        EXPECT_FALSE(s.alerts_muted());
        s.set_alerts_muted(true);
        EXPECT_TRUE(s.alerts_muted());
    }
    Json after = Json::parse(test::read_text(file));
    EXPECT_EQ(after["alerts_muted"], true);
    after.erase("alerts_muted");
    EXPECT_EQ(after, before);  // same keys, same values, same order
    {
        Settings s(file, clock);
        EXPECT_TRUE(s.alerts_muted());
        s.set_alerts_muted(false);
    }
    EXPECT_FALSE(Settings(file, clock).alerts_muted());

    // Only a stored true mutes; a hand-written text or number leaves the alerts on.
    for (const char* value : {R"("true")", "1", "null", R"({"x": true})"}) {
        SCOPED_TRACE(value);
        test::write_text(file, std::string(R"({"alerts_muted": )") + value + "}");
        EXPECT_FALSE(Settings(file, clock).alerts_muted());
    }
}

// The orders' price deviation: a whole number of points above 0 as the file holds it; anything
// else leaves the gateway's own per symbol.
TEST(Settings, DeviationPointsOnlyFromAWholeNumberAboveZero) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {"missing", R"({})", std::nullopt},
        {"whole", R"({"deviation_points": 50})", 50},
        {"one", R"({"deviation_points": 1})", 1},
        {"zero", R"({"deviation_points": 0})", std::nullopt},
        {"negative", R"({"deviation_points": -5})", std::nullopt},
        {"decimal", R"({"deviation_points": 2.5})", std::nullopt},
        {"text", R"({"deviation_points": "50"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeClock clock;
        test::write_text(dir / "settings.json", c.json);
        EXPECT_EQ(Settings(dir / "settings.json", clock).deviation_points(), c.expected);
    }
}
