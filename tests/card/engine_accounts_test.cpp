// The account each side of a card must show: the first login read is saved with the trader once,
// and a side whose terminal shows another account is unknown (never data) with the refusal on the
// card, no order sent and no guard acting on it.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "store/account_login.h"

using namespace korvel;
using namespace korvel::test;

namespace {

class EngineAccounts : public EngineFixture {
  protected:
    void show_account(const std::string& path, const std::string& login, int positions = 0) {
        api->set_snapshot(path, 100000, 0, positions);
        std::lock_guard lock(api->m);
        api->accounts[path].snapshot->account = login;
    }
    // The record as the file holds it (a store that reads it afresh, as the next start does).
    Json record_on_disk() {
        store::ConfigStore fresh(paths.config_file(), clock);
        return fresh.get_traders().at(0)->snapshot();
    }
    static Json without_logins(Json rec) {
        rec.erase("login_prop");
        rec.erase("login_hedge");
        return rec;
    }
    const card::OfflineView* last_offline(card::Side side) const {
        for (auto it = view.offline.rbegin(); it != view.offline.rend(); ++it)
            if (it->first == side) return &it->second;
        return nullptr;
    }
};

}  // namespace

TEST_F(EngineAccounts, TheFirstLoginReadIsSavedOnceAndOnlyFromAnAccountRead) {
    make_engine();
    const Json before = record->snapshot();
    ASSERT_FALSE(before.contains("login_prop"));
    show_account("H", "7200001");

    struct Step {
        const char* name;
        std::optional<std::string> prop_shows;  // nothing: the prop terminal does not answer
        Json saved;                             // login_prop in the file afterwards (null: none)
        bool refused;                           // the prop side reads as another account
    };
    const Step steps[] = {
        {"no answer", std::nullopt, nullptr, false},
        {"an answer without a login", std::string(""), nullptr, false},
        {"the first login read", std::string("5100001"), 5100001, false},
        {"the same again", std::string("5100001"), 5100001, false},
        {"another account later", std::string("6600066"), 5100001, true},
        {"the first one back", std::string("5100001"), 5100001, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.prop_shows)
            show_account("P", *s.prop_shows);
        else
            api->set_offline("P");
        cycle();
        const Json disk = record_on_disk();
        EXPECT_EQ(disk.value("login_prop", Json()), s.saved);
        EXPECT_EQ(record->snapshot().value("login_prop", Json()), s.saved);
        // Nothing else of the record moved.
        EXPECT_EQ(without_logins(disk), without_logins(before));
        EXPECT_EQ(engine->state().wrong_prop.has_value(), s.refused);
    }
    EXPECT_EQ(record_on_disk().value("login_hedge", Json()), 7200001);
    EXPECT_TRUE(has_message("⛔ CONTO DIVERSO: PROP atteso 5100001, terminale su 6600066"));
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text, "✅ Terminali di nuovo sui conti attesi");
}

TEST_F(EngineAccounts, ARestartOnAnotherAccountIsAnErrorOnTheCardAndNeitherOrderNorGuardActs) {
    // Saved at an earlier run; the prop terminal now shows another account, holding a position,
    // and the hedge account holds a lone leg the partner close would close if prop read as flat.
    make_engine({{"login_prop", 5100001}, {"login_hedge", 7200001}});
    show_account("P", "6600066", 0);
    show_account("H", "7200001", 1);
    api->apart = true;
    cycle();
    cycle();
    cycle();

    EXPECT_TRUE(has_message("⛔ CONTO DIVERSO: PROP atteso 5100001, terminale su 6600066"));
    const card::OfflineView* prop = last_offline(card::Side::prop);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->balance, "---");
    ASSERT_TRUE(prop->status.has_value());
    EXPECT_EQ(prop->status->text, "⛔ CONTO DIVERSO");
    EXPECT_TRUE(view.props.empty());  // the other account's figures are never shown

    EXPECT_FALSE(engine->light_watch(std::chrono::milliseconds(1000)));
    engine->execute_buy_direct();
    settle();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_TRUE(api->closes.empty());
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text,
              "⛔ CONTO DIVERSO: PROP atteso 5100001, terminale su 6600066 — ordine non inviato");
    // The saved logins are the trader's, whatever the terminal shows.
    EXPECT_EQ(record_on_disk().value("login_prop", Json()), 5100001);
}

TEST_F(EngineAccounts, ASavedLoginThatCannotBeReadAcceptsNoAccount) {
    make_engine({{"login_hedge", "abc"}});
    show_account("P", "5100001");
    show_account("H", "7200001");
    cycle();
    EXPECT_TRUE(engine->state().wrong_hedge.has_value());
    EXPECT_TRUE(has_message("⛔ CONTO DIVERSO: HEDGE atteso illeggibile, terminale su 7200001"));
    EXPECT_TRUE(view.hedges.empty());
    // Not replaced by the account shown: only the operator's accept in the panel does that.
    EXPECT_EQ(record_on_disk().value("login_hedge", Json()), "abc");
    engine->execute_buy_direct();
    settle();
    EXPECT_TRUE(api->orders.empty());
}
