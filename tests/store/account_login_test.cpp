// The login saved with each side of a trader: how the record holds it, the first-seen save, and
// what a file with and without the keys reads back as.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/account_login.h"
#include "store/config_store.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::store;

namespace {

const char* const PROP_PATH = "C:/MT5 Prop/terminal64.exe";
const char* const HEDGE_PATH = "C:/MT5 Hedge/terminal64.exe";

Json trader(const std::string& id) {
    Json r = make_default_trader();
    r["id"] = id;
    r["broker_prop_path"] = PROP_PATH;
    r["broker_hedge_path"] = HEDGE_PATH;
    return r;
}

struct AccountLoginFixture : ::testing::Test {
    test::TempDir dir;
    test::FakeClock clock;
    std::filesystem::path file() const { return dir / "config.json"; }
    Json file_json() const { return Json::parse(test::read_text(file())); }
};

}  // namespace

TEST(AccountLogin, TheRecordsValueReadsAsALoginNothingOrUnreadable) {
    using S = SavedLogin::State;
    struct Case {
        const char* name;
        Json value;  // discarded: the key is missing
        SavedLogin expected;
    };
    const Case cases[] = {
        {"missing", Json::value_t::discarded, {S::none, 0}},
        {"integer", 5100001, {S::login, 5100001}},
        {"whole decimal", 5100001.0, {S::login, 5100001}},
        {"numeric text", "5100001", {S::login, 5100001}},
        {"the largest exact", MAX_LOGIN, {S::login, MAX_LOGIN}},
        {"beyond exact numbers", MAX_LOGIN + 1, {S::unreadable, 0}},
        {"zero", 0, {S::unreadable, 0}},
        {"negative", -5, {S::unreadable, 0}},
        {"fraction", 5100001.5, {S::unreadable, 0}},
        {"text", "abc", {S::unreadable, 0}},
        {"text with blanks", " 5100001", {S::unreadable, 0}},
        {"empty text", "", {S::unreadable, 0}},
        {"null", nullptr, {S::unreadable, 0}},
        {"flag", true, {S::unreadable, 0}},
        {"list", Json::array({5100001}), {S::unreadable, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json r = trader("t_aaaaaa");
        if (!c.value.is_discarded()) r["login_hedge"] = c.value;
        EXPECT_EQ(saved_login(r, AccountSide::hedge), c.expected);
        EXPECT_EQ(saved_login(r, AccountSide::prop), SavedLogin{});
    }
}

TEST(AccountLogin, ASnapshotsLoginTextIsALoginOnlyWhenWholeAndAboveZero) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> login;
    };
    const Case cases[] = {{"5100001", 5100001},  {"1", 1},
                          {"0", std::nullopt},   {"-3", std::nullopt},
                          {"", std::nullopt},    {"12a", std::nullopt},
                          {"1.0", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(login_from_text(c.text), c.login);
    }
}

// A file written before the keys existed reads as before and keeps every byte of its records
// through a save; a file with them keeps them as they stand.
TEST_F(AccountLoginFixture, RecordsRoundTripWithAndWithoutTheKeys) {
    Json old_record = trader("t_oldold");
    Json new_record = trader("t_newnew");
    new_record["login_prop"] = 5100001;
    new_record["login_hedge"] = "7200001";
    const Json cfg = {{"traders", Json::array({old_record, new_record})}, {"other", 1}};
    test::write_text(file(), dump_json(cfg));

    ConfigStore store(file(), clock);
    const auto traders = store.get_traders();
    ASSERT_EQ(traders.size(), 2u);
    EXPECT_EQ(saved_login(traders[0]->snapshot(), AccountSide::prop), SavedLogin{});
    EXPECT_EQ(saved_login(traders[1]->snapshot(), AccountSide::prop),
              (SavedLogin{SavedLogin::State::login, 5100001}));
    EXPECT_EQ(saved_login(traders[1]->snapshot(), AccountSide::hedge),
              (SavedLogin{SavedLogin::State::login, 7200001}));
    store.save_traders(traders);

    const Json back = file_json();
    EXPECT_EQ(back["traders"][0], old_record);
    EXPECT_EQ(back["traders"][1], new_record);
    EXPECT_EQ(dump_json(back["traders"][1]["login_prop"]), "5100001");
    EXPECT_EQ(back["other"], 1);
}

TEST_F(AccountLoginFixture, TheFirstLoginIsSavedOnceAndNothingElseChanges) {
    ConfigStore store(file(), clock);
    store.save_traders(
        {store.make_record(trader("t_aaaaaa")), store.make_record(trader("t_bbbbbb"))});
    const auto traders = store.get_traders();
    const Json before_a = traders[0]->snapshot();
    const Json before_b = traders[1]->snapshot();

    EXPECT_TRUE(save_first_login(store, traders[0], AccountSide::prop, PROP_PATH, 5100001));
    // Once: a later account does not replace it, from this side or through a stale path.
    EXPECT_FALSE(save_first_login(store, traders[0], AccountSide::prop, PROP_PATH, 6600066));
    EXPECT_FALSE(save_first_login(store, traders[0], AccountSide::hedge, "D:/other.exe", 7200001));

    Json expected_a = before_a;
    expected_a["login_prop"] = 5100001;
    const Json back = file_json();
    EXPECT_EQ(back["traders"][0], expected_a);
    EXPECT_EQ(back["traders"][1], before_b);
    EXPECT_EQ(traders[0]->snapshot(), expected_a);

    // A fresh start reads it back.
    ConfigStore again(file(), clock);
    EXPECT_EQ(saved_login(again.get_traders()[0]->snapshot(), AccountSide::prop),
              (SavedLogin{SavedLogin::State::login, 5100001}));
}

TEST_F(AccountLoginFixture, NoSaveForARecordNoLongerListedOrAnUnusableLogin) {
    ConfigStore store(file(), clock);
    store.save_traders({store.make_record(trader("t_aaaaaa"))});
    const auto old_record = store.get_traders()[0];
    // The panel replaced the record: the card that read the login holds the old one.
    store.save_traders({store.make_record(trader("t_aaaaaa"))});
    EXPECT_FALSE(save_first_login(store, old_record, AccountSide::prop, PROP_PATH, 5100001));
    const auto listed = store.get_traders()[0];
    EXPECT_FALSE(save_first_login(store, listed, AccountSide::prop, PROP_PATH, 0));
    EXPECT_FALSE(save_first_login(store, listed, AccountSide::prop, "", 5100001));
    EXPECT_FALSE(file_json()["traders"][0].contains("login_prop"));
}

TEST_F(AccountLoginFixture, AFailedSaveKeepsNothingSoTheNextReadTriesAgain) {
    ConfigStore store(file(), clock);
    store.save_traders({store.make_record(trader("t_aaaaaa"))});
    const auto record = store.get_traders()[0];
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() / "keep");  // the file cannot be replaced
    EXPECT_THROW(save_first_login(store, record, AccountSide::prop, PROP_PATH, 5100001),
                 std::exception);
    EXPECT_FALSE(record->snapshot().contains("login_prop"));
    std::filesystem::remove_all(file());
    EXPECT_TRUE(save_first_login(store, record, AccountSide::prop, PROP_PATH, 5100001));
    EXPECT_EQ(file_json()["traders"][0]["login_prop"], 5100001);
}

TEST(AccountLogin, APanelSaveKeepsALoginOnlyWithItsTerminal) {
    struct Case {
        const char* name;
        Json saved_login;  // in the panel's record (discarded: none)
        std::string saved_path;
        Json expected;  // login_prop after the carry (null: none)
    };
    const Case cases[] = {
        {"same terminal, none in the panel's record", Json::value_t::discarded, PROP_PATH, 5100001},
        {"another terminal", Json::value_t::discarded, "D:/Altro/terminal64.exe", nullptr},
        {"the panel's own value wins", 6600066, PROP_PATH, 6600066},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json live = trader("t_aaaaaa");
        live["login_prop"] = 5100001;
        Json saved = trader("t_aaaaaa");
        saved["broker_prop_path"] = c.saved_path;
        if (!c.saved_login.is_discarded()) saved["login_prop"] = c.saved_login;
        carry_saved_logins(live, saved);
        EXPECT_EQ(saved.value("login_prop", Json()), c.expected);
        EXPECT_FALSE(saved.contains("login_hedge"));
    }
}
