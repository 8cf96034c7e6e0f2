// Targeting, the parameter push, the trader snapshot and the badge, as plain functions.
#include <gtest/gtest.h>

#include "card/record_read.h"
#include "config/panel_model.h"
#include "server/remote.h"
#include "store/config_store.h"

using namespace korvel;
using namespace korvel::server;

namespace {

using Targets = std::vector<std::size_t>;

// Null (or absent) and -1 mean every card; a card that does not exist is acted on by nobody, so
// a remote order with a stale index never fires on every account.
TEST(Targeting, IndexSelectsOneAllOrNone) {
    struct Case {
        const char* index;
        Targets want;
    };
    const Case cases[] = {
        {"1", {1}},
        {"0", {0}},
        {"2", {2}},
        {"3", {}},
        {"7", {}},
        {"-1", {0, 1, 2}},
        {"\"-1\"", {0, 1, 2}},
        {"-2", {}},
        {"null", {0, 1, 2}},
        {"1.9", {1}},
        {"-0.5", {0}},
        {"\"2\"", {2}},
        {"\" 1 \"", {1}},
        {"\"9\"", {}},
        {"\"99999999999999999999\"", {}},
        {"1e300", {}},
        {"18446744073709551615", {}},
        {"\"abc\"", {}},
        {"\"1.5\"", {}},
        {"\"\"", {}},
        {"true", {}},
        {"[1]", {}},
        {"{\"i\": 1}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(select_targets(Json::parse(c.index), 3), c.want);
    }
    EXPECT_EQ(select_targets(Json(), 0), Targets{});
    EXPECT_EQ(select_targets(Json(0), 0), Targets{});
}

TEST(Targeting, SaysWhyNoCardWasChosen) {
    EXPECT_EQ(no_target_reason(Json(9), 4), "nessuna scheda con indice 9 (schede da 0 a 3)");
    EXPECT_EQ(no_target_reason(Json("-2"), 1), "nessuna scheda con indice -2 (schede da 0 a 0)");
    EXPECT_EQ(no_target_reason(Json(0), 0), "nessuna scheda con indice 0 (nessuna scheda aperta)");
    EXPECT_EQ(no_target_reason(Json(1e300), 3), "indice scheda fuori misura");
    EXPECT_EQ(no_target_reason(Json("tutti"), 3), "indice scheda non valido: \"tutti\"");
}

TEST(Conversions, DecimalWholeTextTruth) {
    EXPECT_EQ(to_decimal(Json(5)), 5.0);
    EXPECT_EQ(to_decimal(Json("2.5")), 2.5);
    EXPECT_EQ(to_decimal(Json(" 1e3 ")), 1000.0);
    for (const char* bad : {"\"abc\"", "\"nan\"", "\"inf\"", "\"\"", "true", "[]", "{}", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(to_decimal(Json::parse(bad)));
    }
    EXPECT_EQ(to_whole(Json(800.7)), 800);
    EXPECT_EQ(to_whole(Json(-800.7)), -800);
    EXPECT_EQ(to_whole(Json("800")), 800);
    for (const char* bad : {"\"800.7\"", "\"8OO\"", "1e300", "\"99999999999999999999\"", "false"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(to_whole(Json::parse(bad)));
    }
    EXPECT_EQ(to_text(Json("XAUUSD")), "XAUUSD");
    EXPECT_EQ(to_text(Json(2)), "2");
    EXPECT_EQ(to_text(Json(2.5)), "2.5");
    EXPECT_FALSE(to_text(Json::array()));
    EXPECT_FALSE(to_text(Json(true)));
}

Json base_record() {
    return Json::parse(R"({"id": "t_abcdef", "prop_firm": "FTMO", "size": 100000, "distanza": 1000,
        "ratio_prop": "1:4", "ratio_hedge": "4:1", "auto_ratio": true,
        "ratio_prop_f1": "1:4", "ratio_hedge_f1": "4:1", "ratio_prop_f2": "1:4", "ratio_hedge_f2": "4:1"})");
}

// A pushed "auto_ratio" reads by the same rule as the stored one: the record gets the boolean the
// card will act on, and "false" as text switches the automatic ratio off.
TEST(ParamPush, AutoRatioReadsByTheStoredFlagRule) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {
        {"false", false}, {"0", false}, {"\"false\"", false}, {"\"0\"", false},  {"\"\"", false},
        {"true", true},   {"1", true},  {"\"true\"", true},   {"\"boh\"", true}, {"[]", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Json rec = base_record();
        const PushOutcome out = apply_param_push(
            rec,
            Json::parse(std::string(R"({"ratio_prop": "1:3", "auto_ratio": )") + c.value + "}"));
        EXPECT_FALSE(out.error);
        EXPECT_EQ(rec["auto_ratio"], c.on);
        EXPECT_EQ(out.auto_ratio, c.on);
        // A manual ratio also becomes both phases' ratio.
        EXPECT_EQ(rec["ratio_prop_f2"] == "1:3", !c.on);
    }
}

TEST(ParamPush, RatiosMirrorAndManualRatioSetsThePhasePairs) {
    struct Case {
        const char* name;
        const char* params;
        const char* ratio_hedge;  // nullptr: the push is refused, as "SALVA" refuses the ratio
        bool phases_changed;
    };
    const Case cases[] = {
        {"auto on", R"({"ratio_prop": "1:3"})", "3:1", false},
        {"manual in the push", R"({"ratio_prop": "1:3", "auto_ratio": false})", "3:1", true},
        {"decimal part kept as written", R"({"ratio_prop": "1:1.5"})", "1.5:1", false},
        {"hedge ignored with a colon", R"({"ratio_prop": "1:3", "ratio_hedge": "9:9"})", "3:1",
         false},
        {"no colon, no hedge", R"({"ratio_prop": "2"})", nullptr, false},
        {"no colon, hedge given", R"({"ratio_prop": "2", "ratio_hedge": "5"})", nullptr, false},
        {"two colons", R"({"ratio_prop": "1:2:3", "ratio_hedge": 7})", nullptr, false},
        {"number ratio", R"({"ratio_prop": 2})", nullptr, false},
        {"zero part", R"({"ratio_prop": "0:4"})", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json rec = base_record();
        const Json params = Json::parse(c.params);
        const PushOutcome out = apply_param_push(rec, params);
        if (!c.ratio_hedge) {
            ASSERT_TRUE(out.error);
            EXPECT_NE(out.error->find("Rapporto SL:TP"), std::string::npos) << *out.error;
            EXPECT_EQ(rec["ratio_prop"], "1:4");
            EXPECT_EQ(rec["ratio_hedge"], "4:1");
            continue;
        }
        EXPECT_FALSE(out.error);
        EXPECT_TRUE(out.lotto_reset);
        EXPECT_EQ(rec["ratio_hedge"], c.ratio_hedge);
        const std::string rp = to_text(params["ratio_prop"]).value();
        EXPECT_EQ(rec["ratio_prop"], rp);
        EXPECT_EQ(rec["ratio_prop_f1"] == rp && rec["ratio_hedge_f2"] == c.ratio_hedge,
                  c.phases_changed);
    }
    Json manual = base_record();
    manual["auto_ratio"] = false;
    apply_param_push(manual, Json::parse(R"({"ratio_prop": "1:3"})"));
    EXPECT_EQ(manual["ratio_prop_f2"], "1:3");
    EXPECT_EQ(manual["ratio_hedge_f1"], "3:1");
    Json missing = base_record();
    missing.erase("auto_ratio");  // a missing value counts as automatic
    apply_param_push(missing, Json::parse(R"({"ratio_prop": "1:3"})"));
    EXPECT_EQ(missing["ratio_prop_f1"], "1:4");
}

TEST(ParamPush, FieldsConvertedInTableOrder) {
    Json rec = base_record();
    const PushOutcome out =
        apply_param_push(rec, Json::parse(R"({"size": "200000", "distanza": 800.7,
        "stop_prop": 750, "fase": "Fase 2", "simbolo_prop": "GOLD", "prop_firm": 5, "auto_ratio": 0,
        "broker_prop_path": "C:/evil/terminal64.exe", "dd_stop_pct": null})"));
    EXPECT_FALSE(out.error);
    EXPECT_EQ(rec["size"], Json(200000.0));
    EXPECT_TRUE(rec["size"].is_number_float());
    EXPECT_EQ(rec["distanza"], Json(800));
    EXPECT_TRUE(rec["distanza"].is_number_integer());
    EXPECT_TRUE(rec["stop_prop"].is_number_float());
    EXPECT_EQ(rec["fase"], "Fase 2");
    EXPECT_EQ(rec["prop_firm"], "5");
    EXPECT_EQ(rec["auto_ratio"], false);
    EXPECT_EQ(out.auto_ratio, false);
    EXPECT_FALSE(rec.contains("broker_prop_path"));  // not a push member
    EXPECT_FALSE(rec.contains("dd_stop_pct"));       // null is absent
}

TEST(ParamPush, BadValueEndsTheUpdateWhereItStands) {
    Json rec = base_record();
    const PushOutcome out = apply_param_push(rec, Json::parse(R"({"simbolo_hedge": "XAUUSD.r",
        "distanza": "ottocento", "costo_prop": 500, "auto_ratio": false, "ratio_prop": "1:3"})"));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("Distanza punti"), std::string::npos) << *out.error;
    EXPECT_EQ(rec["simbolo_hedge"], "XAUUSD.r");  // written before the failure
    EXPECT_EQ(rec["distanza"], 1000);
    EXPECT_FALSE(rec.contains("costo_prop"));
    EXPECT_EQ(rec["auto_ratio"], true);
    EXPECT_EQ(rec["ratio_prop"], "1:4");
    EXPECT_FALSE(out.lotto_reset);
    EXPECT_FALSE(out.auto_ratio);

    for (const char* bad :
         {R"({"size": "NaN"})", R"({"size": [1]})", R"({"fase": {"a": 1}})",
          R"({"ratio_prop": ["1:3"]})", R"({"ratio_prop": "2", "ratio_hedge": {}})"}) {
        SCOPED_TRACE(bad);
        Json r = base_record();
        EXPECT_TRUE(apply_param_push(r, Json::parse(bad)).error);
        EXPECT_EQ(r["ratio_hedge"], "4:1");
    }
}

// A push is held to the panel's own rules: what "SALVA" refuses, a push cannot write. The
// refusal names the field as the panel does.
TEST(ParamPush, RefusedAsTheSaveRefuses) {
    struct Case {
        const char* params;
        const char* named;  // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"size": 0})", "Size Conto PROP ($) 0: inserisci una size maggiore di 0"},
        {R"({"size": "-100000"})", "Size Conto PROP ($)"},
        {R"({"size": 0.01})", nullptr},
        {R"({"distanza": 0})", "Distanza punti 0: deve essere maggiore di 0"},
        {R"({"distanza": 0.9})", "Distanza punti"},  // cut toward zero: 0
        {R"({"distanza": 1})", nullptr},
        {R"({"dd_stop_pct": 0})", "DD STOP Auto (%) 0: deve essere maggiore di 0"},
        {R"({"dd_stop_pct": 0.01})", nullptr},
        {R"({"dd_giornaliero_pct": "0"})", "DD Giornaliero (%)"},
        {R"({"dd_totale_pct": 0.0})", "DD Massimo (%)"},
        {R"({"target_pct": 0})", nullptr},  // a phase may have no target
        {R"({"target_pct": -1})", "Target Profitto (%) -1: il valore non può essere negativo"},
        {R"({"stop_prop": -0.01})", "Stop Loss PROP ($)"},
        {R"({"stop_prop": 0})", nullptr},
        {R"({"target_hedge": -5})", "Target HEDGE (€)"},
        {R"({"costo_prop": -1})", "Costo Prop (€)"},
        {R"({"perdita_hedge_f2": -1})", "Perdita Hedge Fase 2 (€)"},
        {R"({"prop_firm": "  "})", "Nome Prop Firm"},
        {R"({"simbolo_hedge": ""})", "Simbolo HEDGE"},
        {R"({"fase": "Fase 3"})", "Fase \"Fase 3\": fase sconosciuta"},
        {R"({"fase": "Funded"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Json rec = base_record();
        const PushOutcome out = apply_param_push(rec, Json::parse(c.params));
        if (!c.named) {
            EXPECT_FALSE(out.error) << *out.error;
            continue;
        }
        ASSERT_TRUE(out.error);
        EXPECT_NE(out.error->find(c.named), std::string::npos) << *out.error;
        EXPECT_EQ(rec, base_record()) << "a refused member writes nothing";
    }
}

TEST(ParamPush, TheCardsMessageListsTheChanges) {
    EXPECT_EQ(push_message({"distanza 300 → 350", "ratio_prop 1:4 → 1:3", "nuovo_campo — → 1"}),
              "⚙ Parametri dal server: Distanza punti 300 → 350, Rapporto SL:TP 1:4 → 1:3, "
              "nuovo_campo — → 1");
}

TEST(Snapshot, CardBeforeItsFirstRefreshSendsTheFallbacks) {
    const Json s = trader_snapshot(Json::object(), CardFigures{});
    const Json want = Json::parse(R"({"id": "", "prop_firm": "", "size": 0, "fase": "Fase 1",
        "dd_giornaliero_pct": 5.0, "dd_totale_pct": 10.0, "target_pct": 10.0, "simbolo_prop": "",
        "simbolo_hedge": "", "costo_prop": 0.0, "perdita_hedge_f1": 0.0, "perdita_hedge_f2": 0.0,
        "prop_bal": 0.0, "prop_pnl": 0.0, "hedge_bal": 0.0, "hedge_pnl": 0.0, "positions": 0,
        "hedge_pnl_cum": 0.0, "hedge_pnl_day": 0.0, "hedge_lots_cum": 0.0, "prop_account": "",
        "prop_broker": "", "hedge_account": "", "hedge_broker": "", "prop_bal_day_start": 0.0,
        "prop_pnl_day": null, "trades_log": [], "stop_prop": 1000.0, "target_hedge": 100.0,
        "ratio_prop": "1:4", "ratio_hedge": "4:1", "lotto_prop": 0.01, "lotto_hedge": 0.01,
        "auto_ratio": true, "last_status": "", "last_status_color": "", "last_status_ts": ""})");
    EXPECT_EQ(dump_json_line(s), dump_json_line(want));  // order and number forms too
}

// One stored "auto_ratio", one answer: what the heartbeat reports is what the card acts on and
// what the configuration panel's switch shows, whatever form a hand edit left in the file.
TEST(Snapshot, AutoRatioReadsAsTheCardAndThePanelReadIt) {
    struct Case {
        const char* stored;  // JSON; "-" for a missing key
        bool on;
    };
    const Case cases[] = {{"-", true},          {"true", true},       {"false", false},
                          {"1", true},          {"0", false},         {"\"true\"", true},
                          {"\"false\"", false}, {"\"False\"", false}, {"\"1\"", true},
                          {"\"0\"", false},     {"\"\"", false},      {"\"boh\"", true},
                          {"null", true},       {"[]", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Json rec = store::make_default_trader();
        if (std::string(c.stored) != "-") rec["auto_ratio"] = Json::parse(c.stored);
        EXPECT_EQ(trader_snapshot(rec, CardFigures{})["auto_ratio"], c.on);
        EXPECT_EQ(card::rec_bool(rec, store::RecordKey::auto_ratio), c.on);
        const config::PanelModel panel(rec, config::default_prop_firms());
        EXPECT_EQ(panel.values().auto_ratio, c.on);
    }
}

TEST(Snapshot, LiveCardFiguresAndRecordValues) {
    CardFigures f;
    f.prop =
        mt5::AccountSnapshot{100250.5, 100300.5, 50.0, 1, 0.5, "5012345", "FTMO Ltd", "FTMO-Demo"};
    f.hedge = mt5::AccountSnapshot{2000.0, 1980.0, -20.0, 1, 1.2, "777", "IC Markets", "ICM"};
    f.hedge_pnl_cum = 1234.567;
    f.hedge_pnl_day_cache = 2.675;
    f.hedge_lots_cum = 3.456;
    f.balance_start_day = 100000.0;
    f.pnl_day_cache = 250.5;
    f.trades_log.push_back(
        {"08/03 14:05", "08/03 13:00", "08/03/2025", "XAUUSD", "SELL", 25.0, 0.2, 42});
    f.lotto_prop = 0.456;
    f.lotto_hedge = 0.0;
    f.last_status = "✅ ORDINE ESEGUITO";
    f.last_status_color = "green";
    f.last_status_ts = "14:05:09";
    const Json rec = Json::parse(R"({"id": "t_abcdef", "size": 100000.0, "costo_prop": "",
        "stop_prop": 0, "target_hedge": "150", "auto_ratio": "false", "dd_totale_pct": "8"})");
    const Json s = trader_snapshot(rec, f);
    EXPECT_EQ(s["size"].dump(), "100000.0");
    EXPECT_EQ(s["costo_prop"], 0.0);
    EXPECT_EQ(s["stop_prop"], 1000.0);
    EXPECT_EQ(s["target_hedge"], 150.0);
    EXPECT_EQ(s["dd_totale_pct"], 8.0);
    EXPECT_EQ(s["auto_ratio"], false);
    EXPECT_EQ(s["prop_bal"], 100250.5);
    EXPECT_EQ(s["positions"], 1);
    EXPECT_EQ(s["hedge_pnl"], -20.0);
    EXPECT_EQ(s["hedge_pnl_cum"], 1234.57);
    EXPECT_EQ(s["hedge_pnl_day"], 2.67);  // 2.675 is really 2.67499…
    EXPECT_EQ(s["hedge_lots_cum"], 3.46);
    EXPECT_EQ(s["prop_account"], "5012345");
    EXPECT_EQ(s["hedge_broker"], "IC Markets");
    EXPECT_EQ(s["prop_bal_day_start"], 100000.0);
    EXPECT_EQ(s["prop_pnl_day"], 250.5);
    EXPECT_EQ(s["trades_log"][0]["position_id"], 42);
    EXPECT_EQ(s["lotto_prop"], 0.46);
    EXPECT_EQ(s["lotto_hedge"], 0.01);
    EXPECT_EQ(s["last_status_color"], "green");

    f.balance_start_day = 0.0;  // zero falls back to the prop balance
    EXPECT_EQ(trader_snapshot(rec, f)["prop_bal_day_start"], 100250.5);
}

TEST(Badge, QuietAndAlert) {
    EXPECT_EQ(badge_for(0), (BadgeView{"✉", "#94a3b8", "#0d1b35", "", 0}));
    EXPECT_EQ(badge_for(-1).text, "✉");
    EXPECT_EQ(badge_for(3), (BadgeView{"📩 3", "#FFFFFF", "#CC0033", "#FF3355", 2}));
}

TEST(Badge, AtMostOneBlinkCycleAndItEndsWhenAllIsRead) {
    BlinkCycle blink;
    EXPECT_FALSE(blink.start(0));
    EXPECT_TRUE(blink.start(2));
    EXPECT_FALSE(blink.start(2));  // already running: no second cycle
    EXPECT_EQ(blink.tick(2), BlinkPhase::bright);
    EXPECT_EQ(blink.tick(2), BlinkPhase::dim);
    EXPECT_EQ(blink.tick(1), BlinkPhase::bright);
    EXPECT_FALSE(blink.tick(0));
    EXPECT_FALSE(blink.running());
    EXPECT_TRUE(blink.start(1));
}

}  // namespace
