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

// Two cards on one account: a new trader given another trader's hedge terminal (or a terminal
// logged into its account) saw that trader's hedge leg as a lone leg and closed it, and the other
// card's partner close then closed its prop leg. While the account is shared neither card's guards
// act there and both say so; PANIC still closes; once the account is one card's again, that card
// says so.
TEST_F(EngineAccounts, TwoCardsOnOneAccountCloseNothingThereAndBothSaySo) {
    struct Case {
        const char* name;
        const char* beta_hedge;  // Beta's hedge terminal
        const char* beta_login;  // and the account it shows
        const char* beta_server;
        bool shared;
    };
    const Case cases[] = {
        {"one hedge terminal", "H", "7200001", "Sim-Server", true},
        {"another terminal on the same account", "H2", "7200001", "Sim-Server", true},
        {"the same login on another trade server", "H2", "7200001", "Other-Server", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        accounts = std::make_shared<card::AccountRegistry>();
        api = std::make_shared<FakeTradingApi>();
        api->apart = true;
        view = RecordingView{};
        // Alpha's pair is open.
        show_account("P", "5100001", 1);
        show_account("H", "7200001", 1);
        make_engine({{"prop_firm", "Alpha"}});
        cycle();
        cycle();

        // Beta: a prop account of its own, flat; its hedge terminal shows Alpha's hedge leg.
        show_account("P2", "5100002", 0);
        if (std::string(k.beta_hedge) != "H") {
            show_account(k.beta_hedge, k.beta_login, 1);
            std::lock_guard lock(api->m);
            api->accounts[k.beta_hedge].snapshot->server = k.beta_server;
        }
        Json beta_rec = store::make_default_trader();
        beta_rec["id"] = "t_beta";
        beta_rec["prop_firm"] = "Beta";
        beta_rec["broker_prop_path"] = "P2";
        beta_rec["broker_hedge_path"] = k.beta_hedge;
        RecordingView beta_view;
        auto beta_port = std::make_shared<QueuedPort>(beta_view);
        auto beta = card::CardEngine::create(services, config->make_record(beta_rec), beta_port,
                                             fast_timing());
        beta->prepare();
        // Well past the watchdog's five cycles, the light watch between them.
        for (int i = 0; i < 8; ++i) {
            beta->run_cycle();
            beta_port->run_all();
            EXPECT_EQ(beta->light_watch(std::chrono::milliseconds(1000)), false);
            cycle();
            EXPECT_EQ(engine->light_watch(std::chrono::milliseconds(1000)), false);
            settle();
            beta_port->run_all();
        }
        auto said = [](const RecordingView& v, const std::string& text) {
            for (const auto& m : v.messages)
                if (m.text == text) return true;
            return false;
        };
        const std::vector<std::string> alpha_closes = [&] {
            std::lock_guard lock(api->m);
            std::vector<std::string> out;
            for (const auto& p : api->closes)
                if (p == "P" || p == "H") out.push_back(p);
            return out;
        }();
        EXPECT_TRUE(alpha_closes.empty()) << alpha_closes.size() << " closes on Alpha's accounts";
        EXPECT_EQ(said(view, "⛔ Conto condiviso con Beta: protezioni sospese"), k.shared);
        EXPECT_EQ(said(beta_view, "⛔ Conto condiviso con Alpha: protezioni sospese"), k.shared);
        if (!k.shared) {
            beta->stop();
            engine->stop();
            settle();
            continue;
        }
        EXPECT_FALSE(engine->state().shared_hedge.empty());
        EXPECT_TRUE(engine->state().shared_prop.empty());
        // The shared side's figures are nobody's in particular: shown as unknown, and why.
        const card::OfflineView* hedge = last_offline(card::Side::hedge);
        ASSERT_NE(hedge, nullptr);
        EXPECT_EQ(hedge->balance, "---");
        EXPECT_EQ(hedge->pnl.text, "⛔ CONTO CONDIVISO");
        // Not even decided: no guard of either card took the shared side's count for a lone leg.
        for (const RecordingView* v : {&view, &beta_view})
            for (const auto& m : v->messages)
                EXPECT_EQ(m.text.find("WATCHDOG"), std::string::npos) << m.text;

        auto closes_of = [&](const std::string& path) {
            std::lock_guard lock(api->m);
            return std::count(api->closes.begin(), api->closes.end(), path);
        };

        // No order goes out onto the shared account.
        beta->execute_buy_direct();
        settle();
        beta_port->run_all();
        EXPECT_TRUE(api->orders.empty());
        ASSERT_FALSE(beta_view.messages.empty());
        EXPECT_EQ(beta_view.messages.back().text,
                  "⛔ Conto condiviso con Alpha — ordine non inviato");

        // The operator's PANIC closes both of Beta's accounts all the same.
        beta->panic_trader();
        settle();
        beta_port->run_all();
        EXPECT_EQ(closes_of(k.beta_hedge), 1);
        EXPECT_EQ(closes_of("P2"), 1);
        // Alpha's hedge count may have fallen with it: neither its light watch nor its cycle
        // takes that for its hedge leg gone.
        EXPECT_FALSE(engine->light_watch(std::chrono::milliseconds(1000)));
        cycle();
        settle();
        EXPECT_EQ(closes_of("P"), 0);

        // Alpha's daily stop closes its own prop account and leaves the shared one alone.
        api->acc("P").daily_pnl = -4600.0;
        cycle();
        settle();
        EXPECT_EQ(closes_of("P"), 1);
        EXPECT_TRUE(has_message("⛔ DD STOP — Posizioni chiuse! — HEDGE condiviso, non chiuso"));
        EXPECT_EQ(closes_of("H"), std::string(k.beta_hedge) == "H" ? 1 : 0);  // Beta's PANIC
        EXPECT_EQ(closes_of("H2"), std::string(k.beta_hedge) == "H2" ? 1 : 0);

        // Beta goes (removed, or given its own terminal): Alpha's account is its own again.
        beta->stop();
        settle();
        cycle();
        EXPECT_TRUE(has_message("✅ Conto non più condiviso: protezioni riattivate"));
        EXPECT_TRUE(engine->state().shared_hedge.empty());
        engine->stop();
        settle();
    }
}
