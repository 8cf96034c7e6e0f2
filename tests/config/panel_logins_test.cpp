// The configuration panel and the account each side's terminal must show: what the broker tab
// says under a path, "Accetta conto attuale", and the logins a save carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/list_edit.h"
#include "config/panel_model.h"
#include "core/palette.h"
#include "store/config_store.h"

namespace korvel::config {
namespace {

using store::AccountSide;

const std::string GRAY(palette::GRAY);
const std::string LOGIN_GREEN(palette::GREEN);
const std::string LOGIN_RED(palette::RED);

const char* const PROP_PATH = "C:/MT5 Prop/terminal64.exe";
const char* const HEDGE_PATH = "C:/MT5 Hedge/terminal64.exe";

Json trader(Json login_prop, Json login_hedge) {
    Json r = store::make_default_trader();
    r["id"] = "t_abcdef";
    r["broker_prop_path"] = PROP_PATH;
    r["broker_hedge_path"] = HEDGE_PATH;
    if (!login_prop.is_null()) r["login_prop"] = login_prop;
    if (!login_hedge.is_null()) r["login_hedge"] = login_hedge;
    return r;
}

Json saved(PanelModel& m) {
    const SaveOutcome out = m.save();
    EXPECT_TRUE(out.record) << m.view().status.text;
    return out.record.value_or(Json::object());
}

Json login_in(const Json& rec, const char* key) {
    return rec.value(key, Json());
}

}  // namespace

TEST(PanelLogins, WhatTheOperatorDoesDecidesTheLoginsSaved) {
    struct Case {
        const char* name;
        Json login_prop;                      // in the record opened (null: none)
        std::optional<std::int64_t> shown;    // what the prop terminal shows while refused
        std::string new_prop_path;            // typed into the path field (empty: left alone)
        bool accept;                          // "Accetta conto attuale" pressed
        Tinted note;                          // under the prop path after the actions
        std::optional<std::int64_t> offered;  // before the accept, when pressed
        Json saved_prop;                      // login_prop of the saved record (null: none)
    };
    const Case cases[] = {
        {"nothing seen yet",
         nullptr,
         std::nullopt,
         "",
         false,
         {"Conto: memorizzato al primo collegamento del terminale", GRAY},
         std::nullopt,
         nullptr},
        {"saved, terminal on it",
         5100001,
         std::nullopt,
         "",
         false,
         {"Conto atteso: 5100001", GRAY},
         std::nullopt,
         5100001},
        {"kept in the form the file holds",
         "5100001",
         std::nullopt,
         "",
         false,
         {"Conto atteso: 5100001", GRAY},
         std::nullopt,
         "5100001"},
        {"refused, left alone",
         5100001,
         6600066,
         "",
         false,
         {"⛔ CONTO DIVERSO: atteso 5100001, terminale su 6600066", LOGIN_RED},
         6600066,
         5100001},
        {"refused, accepted",
         5100001,
         6600066,
         "",
         true,
         {"✅ Conto 6600066 accettato — SALVA per confermare", LOGIN_GREEN},
         6600066,
         6600066},
        {"another terminal clears it",
         5100001,
         std::nullopt,
         "D:/Altro MT5/terminal64.exe",
         false,
         {"Conto: memorizzato al primo collegamento del terminale", GRAY},
         std::nullopt,
         nullptr},
        {"another terminal: nothing to accept",
         5100001,
         6600066,
         "D:/Altro/terminal64.exe",
         true,
         {"Conto: memorizzato al primo collegamento del terminale", GRAY},
         std::nullopt,
         nullptr},
        {"blanks around the same path",
         5100001,
         std::nullopt,
         "  C:/MT5 Prop/terminal64.exe ",
         false,
         {"Conto atteso: 5100001", GRAY},
         std::nullopt,
         5100001},
        {"unreadable, nothing shown",
         "abc",
         std::nullopt,
         "",
         true,
         {"⛔ Conto atteso illeggibile nel record", LOGIN_RED},
         std::nullopt,
         "abc"},
        {"unreadable, accepted",
         "abc",
         6600066,
         "",
         true,
         {"✅ Conto 6600066 accettato — SALVA per confermare", LOGIN_GREEN},
         6600066,
         6600066},
        {"shown is the saved one",
         5100001,
         5100001,
         "",
         true,
         {"Conto atteso: 5100001", GRAY},
         std::nullopt,
         5100001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelModel m(trader(c.login_prop, 7200001), default_prop_firms());
        m.set_accounts_shown(c.shown, std::nullopt);
        if (!c.new_prop_path.empty()) m.values().e_bp = c.new_prop_path;
        const LoginNote before = m.login_note(AccountSide::prop);
        if (c.accept) m.accept_shown_account(AccountSide::prop);
        const LoginNote note = m.login_note(AccountSide::prop);
        EXPECT_EQ(note.text, c.note);
        EXPECT_EQ(c.accept ? before.acceptable : note.acceptable, c.offered);
        if (c.accept) EXPECT_EQ(note.acceptable, std::nullopt);  // nothing more to accept
        const Json rec = saved(m);
        EXPECT_EQ(login_in(rec, "login_prop"), c.saved_prop);
        // The other side keeps its own.
        EXPECT_EQ(login_in(rec, "login_hedge"), 7200001);
    }
}

TEST(PanelLogins, ANewTraderSavesNoLoginAndAnEmptyPathSaysNothing) {
    PanelModel m(std::nullopt, default_prop_firms());
    m.set_accounts_shown(6600066, 6600067);
    EXPECT_EQ(m.login_note(AccountSide::prop), LoginNote{});
    m.values().e_firm = "FTMO";
    m.values().e_bp = PROP_PATH;
    EXPECT_EQ(m.login_note(AccountSide::prop).text.text,
              "Conto: memorizzato al primo collegamento del terminale");
    m.accept_shown_account(AccountSide::prop);
    const Json rec = saved(m);
    EXPECT_FALSE(rec.contains("login_prop"));
    EXPECT_FALSE(rec.contains("login_hedge"));
}

// The card saves the first login it reads while the panel may be open on a record without it:
// the panel's save keeps it, unless it gives that side another terminal.
TEST(PanelLogins, ALoginSavedWhileThePanelWasOpenStays) {
    struct Case {
        const char* name;
        std::string new_hedge_path;  // empty: left alone
        Json stored_hedge;           // login_hedge once stored (null: none)
    };
    const Case cases[] = {
        {"same terminal", "", 7200001},
        {"another terminal", "D:/Altro MT5/terminal64.exe", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json opened = trader(5100001, nullptr);
        PanelModel m(opened, default_prop_firms());
        if (!c.new_hedge_path.empty()) m.values().e_bh = c.new_hedge_path;
        Json live = opened;
        live["login_hedge"] = 7200001;  // saved by the card meanwhile
        const PlacedRecord placed = place_saved_record({&live}, saved(m), true);
        ASSERT_EQ(placed.kind, PlacedRecord::Kind::replace);
        EXPECT_EQ(login_in(placed.record, "login_hedge"), c.stored_hedge);
        EXPECT_EQ(login_in(placed.record, "login_prop"), 5100001);
    }
}

}  // namespace korvel::config
