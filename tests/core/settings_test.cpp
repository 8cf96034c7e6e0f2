#include <gtest/gtest.h>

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
    EXPECT_FALSE(s.check_params_password(""));  // an empty entry never becomes the password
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
