// The configuration panel's values and handlers, driven without widgets.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/demo_traders.h"
#include "config/list_edit.h"
#include "config/panel_model.h"
#include "core/palette.h"
#include "store/config_store.h"
#include "store/record_flag.h"
#include "support/record_diff.h"

namespace korvel::config {
namespace {

const std::string GOLD(palette::GOLD);
const std::string GREEN(palette::GREEN);
const std::string RED(palette::RED);
const std::string BLUE(palette::BLUE);

}  // namespace

void PrintTo(const Tinted& t, std::ostream* os) {
    *os << '"' << t.text << "\" in " << t.colour;
}

namespace {

PanelModel new_panel() {
    return PanelModel(std::nullopt, default_prop_firms());
}

// A record as the store's default makes it, with some fields changed.
Json record(std::initializer_list<std::pair<const char*, Json>> changes) {
    Json r = store::make_default_trader();
    r["id"] = "t_abcdef";
    for (const auto& [k, v] : changes) {
        if (v.is_null())
            r.erase(k);
        else
            r[k] = v;
    }
    return r;
}

struct Params {
    std::string size, stop, target, distance;
    bool operator==(const Params&) const = default;
};
Params params(const PanelModel& m) {
    const auto& v = m.values();
    return {v.e_size, v.e_stop, v.e_target_h, v.e_distanza};
}
std::ostream& operator<<(std::ostream& os, const Params& p) {
    return os << p.size << " / " << p.stop << " / " << p.target << " / " << p.distance;
}

std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// ----- a new trader ---------------------------------------------------------------------------

TEST(PanelModel, NewTraderOpensOnThe100KPresetInPhase1) {
    PanelModel m = new_panel();
    EXPECT_EQ(m.values().size_var, "100000");
    EXPECT_EQ(m.values().fase_var, "Fase 1");
    EXPECT_EQ(m.values().scenario_var, "100K - Pro+ (120/1000)");
    EXPECT_EQ(params(m), (Params{"1200", "4000", "480", "2000"}));
    EXPECT_EQ(m.values().e_costo_prop, "500");
    EXPECT_EQ(m.values().ratio_prop_var, "1:4");
    EXPECT_EQ(m.view().lbl_ratio_hedge, "4:1");
    EXPECT_EQ(m.view().box_heading, "— FASE 1 (Rapporto: 120/1000) —");
    EXPECT_EQ(m.view().box_amount, "€ 1,300.00");
    EXPECT_EQ(m.view().box_title, "DA CARICARE SU CONTO HEDGE\n(Investimento Totale: 6400€)");
    EXPECT_FALSE(m.view().loss_f1_shown);
    EXPECT_FALSE(m.view().loss_f2_shown);
    EXPECT_TRUE(m.view().params_locked);
    EXPECT_EQ(m.values().sel_color, "#1A3A6B");
    // The automatic ratio is on, so the manual ratio menu waits.
    EXPECT_EQ(m.view().lbl_auto_ratio, (Tinted{"ON", GREEN}));
    EXPECT_FALSE(m.view().ratio_menu_enabled);
}

// ----- presets per size and phase -------------------------------------------------------------

TEST(PanelModel, PresetFillAndScenarioBoxPerSizeAndPhase) {
    struct Case {
        const char* size;
        const char* fase;
        Params fields;
        const char* heading;
        const char* amount;
        std::string colour;
    };
    const Case cases[] = {
        {"50000",
         "Fase 1",
         {"700", "2000", "280", "2000"},
         "— FASE 1 (Rapporto: 70/500) —",
         "€ 800.00",
         GOLD},
        {"50000",
         "Fase 2",
         {"1400", "1700", "400", "2000"},
         "— FASE 2 (Rapporto: 400/1700) —",
         "€ 800.00",
         BLUE},
        {"50000",
         "Funded",
         {"2050", "1000", "150", "1200"},
         "— FUNDED (FASE 3) (Rapporto: 205/500) —",
         "€ 2,400.00",
         GREEN},
        {"100000",
         "Fase 1",
         {"1200", "4000", "480", "2000"},
         "— FASE 1 (Rapporto: 120/1000) —",
         "€ 1,300.00",
         GOLD},
        {"100000",
         "Fase 2",
         {"2400", "3500", "800", "2000"},
         "— FASE 2 (Rapporto: 800/3500) —",
         "€ 1,300.00",
         BLUE},
        {"100000",
         "Funded",
         {"3250", "2000", "250", "1200"},
         "— FUNDED (FASE 3) (Rapporto: 325/1000) —",
         "€ 3,300.00",
         GREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.fase);
        PanelModel m = new_panel();
        m.choose_size(c.size);
        m.choose_phase(c.fase);
        EXPECT_EQ(params(m), c.fields);
        EXPECT_EQ(m.view().box_heading, c.heading);
        EXPECT_EQ(m.view().box_amount, c.amount);
        EXPECT_EQ(m.view().box_colour, c.colour);
        EXPECT_EQ(m.values().e_costo_prop, std::string(c.size) == "50000" ? "300" : "500");
        EXPECT_EQ(m.values().ratio_prop_var, "1:4");
        const char* total = std::string(c.size) == "50000" ? "4300" : "6400";
        EXPECT_EQ(m.view().box_title,
                  std::string("DA CARICARE SU CONTO HEDGE\n(Investimento Totale: ") + total + "€)");
    }
}

TEST(PanelModel, ManualAmountsWithoutAPreset) {
    struct Case {
        const char* cost;
        const char* fase;
        const char* heading;
        const char* amount;
    };
    const Case cases[] = {
        {"500", "Fase 1", "— FASE 1 —", "€ 1,150.00"},
        {"500", "Fase 2", "— FASE 2 —", "€ 1,185.00"},
        {"500", "Funded", "— FUNDED (FASE 3) —", "€ 3,525.50"},
        {"300", "Fase 1", "— FASE 1 —", "€ 730.00"},
        {"300", "Fase 2", "— FASE 2 —", "€ 751.00"},
        {"300", "Funded", "— FUNDED (FASE 3) —", "€ 2,155.30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cost) + " " + c.fase);
        PanelModel m = new_panel();
        m.choose_size("Personalizzato");
        m.type_custom_size("25000");
        m.values().e_costo_prop = c.cost;
        m.choose_phase(c.fase);
        EXPECT_EQ(m.values().scenario_var, "Nessuno (Manuale)");
        EXPECT_EQ(m.view().box_heading, c.heading);
        EXPECT_EQ(m.view().box_amount, c.amount);
        EXPECT_EQ(m.view().box_title, "DA CARICARE SU CONTO HEDGE");
    }
}

TEST(PanelModel, CustomSizeWithAnEmptyFieldDropsThePresetAndKeepsTheFields) {
    PanelModel m = new_panel();
    m.choose_size("Personalizzato");
    EXPECT_EQ(m.values().scenario_var, "Nessuno (Manuale)");
    EXPECT_TRUE(m.view().custom_size_enabled);
    EXPECT_EQ(params(m), (Params{"1200", "4000", "480", "2000"}));
    EXPECT_EQ(m.values().e_costo_prop, "500");
    EXPECT_EQ(m.view().box_amount, "€ 1,150.00");
    EXPECT_EQ(m.view().box_heading, "— FASE 1 —");
}

TEST(PanelModel, TypingAPresetSizeSelectsItsPresetAndKeepsTheCustomText) {
    PanelModel m = new_panel();
    m.choose_size("Personalizzato");
    m.choose_phase("Fase 2");
    for (const char* typed : {"1", "10", "100", "1000", "10000", "100000"})
        m.type_custom_size(typed);
    EXPECT_EQ(m.values().scenario_var, "100K - Pro+ (120/1000)");
    EXPECT_EQ(m.values().size_var, "100000");
    EXPECT_EQ(m.values().e_custom_size, "100000");
    EXPECT_TRUE(m.view().custom_size_enabled);
    EXPECT_EQ(params(m), (Params{"2400", "3500", "800", "2000"}));
}

TEST(PanelModel, UnreadableOrOddSizesGiveNoPreset) {
    for (const char* typed : {"abc", "-100000", "1e300", "50000.9", "100,000"}) {
        SCOPED_TRACE(typed);
        PanelModel m = new_panel();
        m.choose_size("Personalizzato");
        m.type_custom_size(typed);
        // 50000.9 has the integer part 50000, so it takes that preset; the rest none.
        EXPECT_EQ(m.values().scenario_var,
                  std::string(typed) == "50000.9" ? "50K - Pro (70/500)" : "Nessuno (Manuale)");
    }
}

TEST(PanelModel, ChoosingAPresetSizeEmptiesAndDisablesTheCustomField) {
    PanelModel m = new_panel();
    m.choose_size("Personalizzato");
    m.type_custom_size("25000");
    m.choose_size("50000");
    EXPECT_EQ(m.values().e_custom_size, "");
    EXPECT_FALSE(m.view().custom_size_enabled);
    EXPECT_EQ(m.values().scenario_var, "50K - Pro (70/500)");
}

TEST(PanelModel, ChoosingAPresetInTheMenuSetsItsSize) {
    PanelModel m = new_panel();
    m.choose_size("Personalizzato");
    m.type_custom_size("25000");
    m.choose_scenario("50K - Pro (70/500)");
    EXPECT_EQ(m.values().size_var, "50000");
    EXPECT_EQ(m.values().scenario_var, "50K - Pro (70/500)");
    EXPECT_EQ(params(m), (Params{"700", "2000", "280", "2000"}));
    EXPECT_EQ(m.view().box_amount, "€ 800.00");
}

// ----- phase switch and memory ----------------------------------------------------------------

TEST(PanelModel, LossRowsFollowThePhase) {
    struct Case {
        const char* fase;
        bool f1, f2;
    };
    for (const Case& c :
         {Case{"Fase 1", false, false}, Case{"Fase 2", true, false}, Case{"Funded", true, true}}) {
        SCOPED_TRACE(c.fase);
        PanelModel m = new_panel();
        m.choose_phase(c.fase);
        EXPECT_EQ(m.view().loss_f1_shown, c.f1);
        EXPECT_EQ(m.view().loss_f2_shown, c.f2);
    }
}

TEST(PanelModel, PhaseSwitchRestoresEachPhasesDistanceAndRatio) {
    PanelModel m(record({{"size", 25000.0},
                         {"scenario_preset", "Nessuno (Manuale)"},
                         {"distanza", 1500},
                         {"distanza_f1", 1500},
                         {"distanza_f2", 1700},
                         {"ratio_prop_f1", "1:2"},
                         {"ratio_prop_f2", "1:3"}}),
                 default_prop_firms());
    struct Step {
        const char* fase;
        const char* distance;
        const char* ratio;
        Tinted label;
    };
    const Step steps[] = {
        {"Fase 2", "1700", "1:3", {"● Parametri Fase 2", BLUE}},
        {"Fase 1", "1500", "1:2", {"● Parametri Fase 1", GOLD}},
        {"Funded", "1500", "1:2", {"● Parametri Funded", GREEN}},
        {"Fase 2", "1700", "1:3", {"● Parametri Fase 2", BLUE}},
    };
    EXPECT_EQ(m.values().e_distanza, "1500");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fase);
        m.values().e_distanza = "999";  // typed, not remembered
        m.choose_phase(s.fase);
        EXPECT_EQ(m.values().e_distanza, s.distance);
        EXPECT_EQ(m.values().ratio_prop_var, s.ratio);
        EXPECT_EQ(m.view().lbl_ratio_hedge, std::string(s.ratio).substr(2) + ":1");
        EXPECT_EQ(m.view().lbl_fase_params, s.label);
    }
}

TEST(PanelModel, APhaseNeverRememberedShows750) {
    PanelModel m = new_panel();
    m.choose_size("Personalizzato");
    m.choose_phase("Fase 2");
    EXPECT_EQ(m.values().e_distanza, "750");
    m.choose_phase("Fase 1");
    EXPECT_EQ(m.values().e_distanza, "2000");  // remembered by the 100K preset at build
}

TEST(PanelModel, WithTheAutomaticRatioOffThePhaseSwitchKeepsTheChosenRatio) {
    PanelModel m(record({{"size", 25000.0},
                         {"auto_ratio", false},
                         {"ratio_prop", "1:2"},
                         {"ratio_prop_f2", "1:3"}}),
                 default_prop_firms());
    EXPECT_EQ(m.values().ratio_prop_var, "1:2");
    m.choose_phase("Fase 2");
    EXPECT_EQ(m.values().ratio_prop_var, "1:2");
    EXPECT_EQ(m.view().lbl_auto_ratio, (Tinted{"OFF", RED}));
    EXPECT_TRUE(m.view().ratio_menu_enabled);
}

// The Funded phase keeps its distance and ratio in phase 1's slot in every place, so a Funded
// trader's saved distance is the one the panel shows when it opens again.
TEST(PanelModel, FundedUsesPhaseOnesSlotForSaveCalculationAndReopening) {
    Json start = record({{"size", 25000.0},
                         {"fase", "Funded"},
                         {"scenario_preset", "Nessuno (Manuale)"},
                         {"distanza", 1100},
                         {"distanza_f1", 1100},
                         {"distanza_f2", 1700},
                         {"ratio_prop_f1", "1:2"},
                         {"ratio_prop_f2", "1:3"}});
    PanelModel m(start, default_prop_firms());
    EXPECT_EQ(m.values().e_distanza, "1100");
    EXPECT_EQ(m.values().ratio_prop_var, "1:2");
    m.values().e_distanza = "1300";
    m.choose_ratio("1:1.5");
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record) << m.view().status.text;
    EXPECT_EQ((*saved.record)["distanza"], 1300);
    EXPECT_EQ((*saved.record)["distanza_f1"], 1300);
    EXPECT_EQ((*saved.record)["distanza_f2"], 1700);
    EXPECT_EQ((*saved.record)["ratio_prop_f1"], "1:1.5");
    EXPECT_EQ((*saved.record)["ratio_hedge_f1"], "1.5:1");
    EXPECT_EQ((*saved.record)["ratio_prop_f2"], "1:3");

    PanelModel reopened(*saved.record, default_prop_firms());
    EXPECT_EQ(reopened.values().e_distanza, "1300");
    EXPECT_EQ(reopened.values().ratio_prop_var, "1:1.5");

    reopened.values().e_costo_prop = "100";
    reopened.type_custom_size("10000");
    reopened.calcola_parametri_auto();
    EXPECT_EQ(reopened.memory().dist_f1, "1200");
    EXPECT_EQ(reopened.memory().dist_f2, "1700");
    reopened.choose_phase("Funded");
    EXPECT_EQ(reopened.values().e_distanza, "1200");
}

// ----- automatic calculation ------------------------------------------------------------------

TEST(PanelModel, AutomaticCalculationWorkedValues) {
    struct Case {
        const char* cost;
        const char* size;  // a menu choice, or a custom size
        const char* fase;
        Params fields;
    };
    const Case cases[] = {
        {"500", "100000", "Fase 1", {"1000.0", "1000.0", "100.0", "1000"}},
        {"500", "100000", "Fase 2", {"1000.0", "1000.0", "200.0", "1000"}},
        {"300", "25000", "Fase 1", {"600.0", "250.0", "60.0", "1000"}},
        {"100", "10000", "Funded", {"200.0", "100.0", "20.0", "1200"}},
        {"333.33", "50000", "Fase 2", {"666.66", "500.0", "133.33", "1000"}},
        {" 300 ", "", "Fase 1", {"600.0", "0.0", "60.0", "1000"}},  // empty custom size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cost) + " " + c.size + " " + c.fase);
        PanelModel m = new_panel();
        const std::string size = c.size;
        if (size == "100000" || size == "50000") {
            m.choose_size(size);
        } else {
            m.choose_size("Personalizzato");
            m.type_custom_size(size);
        }
        m.choose_phase(c.fase);
        m.values().e_costo_prop = c.cost;
        m.calcola_parametri_auto();
        EXPECT_EQ(params(m), c.fields);
        EXPECT_EQ(m.view().status, (Tinted{"✅ Parametri calcolati!", GREEN}));
    }
}

TEST(PanelModel, AutomaticCalculationRefusesAMissingOrUnreadableCost) {
    struct Case {
        const char* cost;
        const char* custom_size;
        const char* message;
    };
    const Case cases[] = {
        {"", "25000", "Inserisci il costo prop"},
        {"   ", "25000", "Inserisci il costo prop"},
        {"500,5", "25000", "Err input: numero non valido: '500,5'"},
        {"500", "25k", "Err input: numero non valido: '25k'"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghij", "25000",
         "Err input: numero non valido: 'abcdefghijklmnopqrst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cost);
        PanelModel m = new_panel();
        m.choose_size("Personalizzato");
        m.type_custom_size(c.custom_size);
        const Params before = params(m);
        m.values().e_costo_prop = c.cost;
        m.calcola_parametri_auto();
        EXPECT_EQ(m.view().status, (Tinted{c.message, RED}));
        EXPECT_EQ(params(m), before);
    }
}

// ----- hedge ratio ----------------------------------------------------------------------------

TEST(PanelModel, RatioMirrorAndTheImmediateWriteOfAManualChoice) {
    struct Case {
        const char* name;
        std::optional<Json> trader;
        bool auto_on;
        const char* choice;
        const char* mirror;
        bool written;
    };
    const Json manual =
        record({{"auto_ratio", false}, {"ratio_prop", "1:2"}, {"ratio_hedge", "2:1"}});
    const Case cases[] = {
        {"edited, manual", manual, false, "1:4", "4:1", true},
        {"edited, manual, decimal", manual, false, "1:1.5", "1.5:1", true},
        {"edited, automatic", record({}), true, "1:3", "3:1", false},
        {"new trader, manual", std::nullopt, false, "1:2", "2:1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> writes;
        PanelModel m(
            c.trader, default_prop_firms(),
            [&](const std::string& p, const std::string& h) { writes.emplace_back(p, h); });
        // Opening the panel (prefill, preset fill, phase switch) writes nothing.
        EXPECT_TRUE(writes.empty());
        m.toggle_auto_ratio(c.auto_on);
        m.choose_ratio(c.choice);
        EXPECT_EQ(m.view().lbl_ratio_hedge, c.mirror);
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0], (std::pair<std::string, std::string>{c.choice, c.mirror}));
        } else {
            EXPECT_TRUE(writes.empty());
        }
    }
}

TEST(PanelModel, AutomaticRatioSwitchShowsItsStateAndWritesNothing) {
    int writes = 0;
    PanelModel m(record({}), default_prop_firms(),
                 [&](const std::string&, const std::string&) { ++writes; });
    m.toggle_auto_ratio(false);
    EXPECT_EQ(m.view().lbl_auto_ratio, (Tinted{"OFF", RED}));
    EXPECT_TRUE(m.view().ratio_menu_enabled);
    m.toggle_auto_ratio(true);
    EXPECT_EQ(m.view().lbl_auto_ratio, (Tinted{"ON", GREEN}));
    EXPECT_FALSE(m.view().ratio_menu_enabled);
    EXPECT_EQ(writes, 0);
}

// ----- prefill --------------------------------------------------------------------------------

TEST(PanelModel, EditingA25000TraderShowsTheRecordsOwnValues) {
    PanelModel m(record({{"size", 25000.0},
                         {"prop_firm", "FTMO"},
                         {"scenario_preset", "Nessuno (Manuale)"},
                         {"stop_prop", 250.0},
                         {"target_hedge", 60.5},
                         {"size_hedge", 600},
                         {"distanza", 1000},
                         {"distanza_f1", 1000},
                         {"costo_prop", 300.0}}),
                 default_prop_firms());
    EXPECT_EQ(m.values().size_var, "Personalizzato");
    EXPECT_EQ(m.values().e_custom_size, "25000");
    EXPECT_TRUE(m.view().custom_size_enabled);
    EXPECT_EQ(m.values().scenario_var, "Nessuno (Manuale)");
    EXPECT_EQ(params(m), (Params{"600", "250.0", "60.5", "1000"}));
    EXPECT_EQ(m.values().e_costo_prop, "300.0");
    EXPECT_EQ(m.values().prop_var, "FTMO");
    EXPECT_EQ(m.view().box_amount, "€ 730.00");
}

// Opening a trader of a preset's size shows the record's own parameters and cost: the preset
// fills the fields only when the operator picks a size, a phase or a prop firm.
TEST(PanelModel, EditingAPresetSizedTraderShowsTheRecordsOwnValues) {
    PanelModel m(record({{"fase", "Fase 2"},
                         {"stop_prop", 1234.0},
                         {"distanza", 900},
                         {"distanza_f2", 1700},
                         {"costo_prop", 540}}),
                 default_prop_firms());
    EXPECT_EQ(m.values().size_var, "100000");
    EXPECT_FALSE(m.view().custom_size_enabled);
    EXPECT_EQ(m.values().scenario_var, "100K - Pro+ (120/1000)");
    EXPECT_EQ(params(m), (Params{"1200", "1234.0", "480", "900"}));
    EXPECT_EQ(m.values().e_costo_prop, "540");
    EXPECT_EQ(m.memory().dist_f2, "1700");
    EXPECT_EQ(m.view().box_heading, "— FASE 2 (Rapporto: 800/3500) —");
    EXPECT_EQ(m.view().box_colour, BLUE);
    EXPECT_EQ(m.view().lbl_fase_params, (Tinted{"● Parametri Fase 2", BLUE}));
    EXPECT_TRUE(m.view().loss_f1_shown);
    EXPECT_FALSE(m.view().loss_f2_shown);

    // The operator's phase pick is what brings the preset in.
    m.choose_phase("Fase 1");
    EXPECT_EQ(params(m), (Params{"1200", "4000", "480", "2000"}));
    EXPECT_EQ(m.values().e_costo_prop, "500");
}

TEST(PanelModel, PrefillShowsPercentagesAsTheRecordHoldsThemAndKeepsOtherTexts) {
    PanelModel m(record({{"dd_giornaliero_pct", 4.5},
                         {"dd_totale_pct", 8},
                         {"target_pct", "9.9"},
                         {"dd_stop_pct", 4.25},
                         {"size_hedge", 0},
                         {"prop_color", "#4A1A6B"},
                         {"broker_prop_path", "C:\\Città\\terminal64.exe"},
                         {"perdita_hedge_f1", nullptr},
                         {"simbolo_hedge", nullptr}}),
                 default_prop_firms());
    // A limit the guards use as 4.5 is shown as 4.5, not as 4.
    EXPECT_EQ(m.values().dd_day_var, "4.5");
    EXPECT_EQ(m.values().dd_tot_var, "8");
    EXPECT_EQ(m.values().tgt_var, "9.9");
    EXPECT_EQ(m.values().e_dd_stop, "4.25");
    EXPECT_EQ(m.values().sel_color, "#4A1A6B");
    EXPECT_EQ(m.values().e_bp, "C:\\Città\\terminal64.exe");
    EXPECT_EQ(m.values().e_perdita_f1, "0");
    EXPECT_EQ(m.values().e_simbolo_h, "");
    // The prop-firm menu only shows firms of its table.
    EXPECT_EQ(m.values().prop_var, "Prop Number One");
    PanelModel other(record({{"prop_firm", "Nuova Prop"}}), default_prop_firms());
    EXPECT_EQ(other.values().prop_var, "Seleziona...");
}

TEST(PanelModel, PrefillSkipsAStepItCannotConvertAndRunsTheRest) {
    PanelModel m(record({{"size", "tanti"}, {"dd_giornaliero_pct", "x"}, {"fase", "Fase 2"}}),
                 default_prop_firms());
    EXPECT_EQ(m.values().size_var, "100000");  // as built
    EXPECT_EQ(m.values().dd_day_var, "5");
    EXPECT_EQ(m.values().fase_var, "Fase 2");
}

// ----- an edit changes only what the operator changed -------------------------------------------

// What the window stores for a panel save: the saved record in the old one's place, with its slot.
Json stored_after_save(const Json& original, PanelModel& m) {
    const SaveOutcome out = m.save();
    EXPECT_TRUE(out.record) << m.view().status.text << (out.dialog ? *out.dialog : "");
    if (!out.record) return original;
    const PlacedRecord placed = place_saved_record({&original}, *out.record, true);
    EXPECT_EQ(placed.kind, PlacedRecord::Kind::replace);
    return placed.record;
}

std::string listed(const std::set<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out.empty() ? "(none)" : out;
}

// Records unlike any preset: what the operator set by hand must survive an open and a save.
std::vector<std::pair<std::string, Json>> hand_set_records() {
    std::vector<std::pair<std::string, Json>> out;
    int i = 0;
    for (const Json& demo : app::demo_traders(6))
        out.emplace_back("demo " + std::to_string(++i) + " " + demo["prop_firm"].get<std::string>(),
                         demo);
    out.emplace_back("default record", record({}));
    out.emplace_back("custom size, hand-set cost, distances, manual ratios, colour, paths",
                     record({{"size", 25000.0},
                             {"scenario_preset", "Nessuno (Manuale)"},
                             {"costo_prop", 321.5},
                             {"perdita_hedge_f1", 150.25},
                             {"stop_prop", 250.0},
                             {"target_hedge", 60.5},
                             {"size_hedge", 600},
                             {"distanza", 1500},
                             {"distanza_f1", 1500},
                             {"distanza_f2", 1700},
                             {"auto_ratio", false},
                             {"ratio_prop", "1:2"},
                             {"ratio_hedge", "2:1"},
                             {"ratio_prop_f1", "1:2"},
                             {"ratio_hedge_f1", "2:1"},
                             {"ratio_prop_f2", "1:3"},
                             {"ratio_hedge_f2", "3:1"},
                             {"prop_color", "#123456"},
                             {"broker_prop_path", "C:\\Città\\MT5 Prop\\terminal64.exe"},
                             {"broker_hedge_path", "D:/MT5 Hedge/terminal64.exe"},
                             {"login_prop", 5100001},
                             {"login_hedge", "7200001"},
                             {"slot", 7}}));
    out.emplace_back("50000 in phase 2 with its own parameters",
                     record({{"size", 50000},
                             {"scenario_preset", "50K - Pro (70/500)"},
                             {"fase", "Fase 2"},
                             {"costo_prop", 310},
                             {"size_hedge", 0},
                             {"stop_prop", 1234.5},
                             {"target_hedge", 77},
                             {"distanza", 1900},
                             {"distanza_f1", 2100},
                             {"distanza_f2", 1800},
                             {"ratio_prop_f2", "1:1.5"},
                             {"ratio_hedge_f2", "1.5:1"}}));
    out.emplace_back("Funded, a distance apart from its memory, a pushed ratio",
                     record({{"fase", "Funded"},
                             {"distanza", 1300},
                             {"distanza_f1", 1100},
                             {"distanza_f2", 1700},
                             {"ratio_prop", "1:1.5"},
                             {"ratio_hedge", "1.5:1"},
                             {"ratio_prop_f1", "1:2"},
                             {"ratio_hedge_f1", "2:1"}}));
    out.emplace_back("limits with decimals, a firm outside the rules, texts a hand edit left",
                     record({{"prop_firm", " Nuova Prop "},
                             {"dd_giornaliero_pct", 4.5},
                             {"dd_totale_pct", 8.5},
                             {"target_pct", "9.9"},
                             {"dd_stop_pct", 4.25},
                             {"stop_prop", "3500"},
                             {"auto_ratio", "false"},
                             {"simbolo_hedge", ""},
                             {"size", "100000"}}));
    out.emplace_back("a preset name that does not go with the size",
                     record({{"size", 30000.5}, {"scenario_preset", "100K - Pro+ (120/1000)"}}));
    return out;
}

TEST(PanelModel, OpeningATraderAndSavingChangesNoValue) {
    for (const auto& [name, original] : hand_set_records()) {
        SCOPED_TRACE(name);
        PanelModel m(original, default_prop_firms());
        const Json stored = stored_after_save(original, m);
        EXPECT_EQ(listed(test::changed_keys(original, stored)), "(none)");
        EXPECT_EQ(stored["id"], original["id"]);
    }
}

// The issue as the operator met it: the FTMO demo card's own challenge cost, 540, is what the
// panel shows and what a save without a change keeps.
TEST(PanelModel, TheDemoFtmoTraderKeepsItsCost) {
    const Json ftmo = app::demo_traders(1).at(0);
    PanelModel m(ftmo, default_prop_firms());
    EXPECT_EQ(m.values().e_costo_prop, "540.0");
    EXPECT_EQ(m.values().e_perdita_f1, "380");
    EXPECT_EQ(m.values().e_simbolo_h, "XAUUSD.r");
    EXPECT_EQ(m.values().prop_var, "FTMO");
    const Json stored = stored_after_save(ftmo, m);
    EXPECT_EQ(dump_json(stored["costo_prop"]), "540.0");
}

TEST(PanelModel, ASingleEditChangesThatFieldAndWhatTheRulesDeriveFromIt) {
    using Set = std::set<std::string>;
    const Json ftmo = app::demo_traders(1).at(0);  // 100000, phase 1, cost 540, automatic ratio
    const Json manual = record({{"size", 25000.0},
                                {"scenario_preset", "Nessuno (Manuale)"},
                                {"costo_prop", 321.5},
                                {"distanza", 1500},
                                {"distanza_f1", 1500},
                                {"distanza_f2", 1700},
                                {"auto_ratio", false},
                                {"ratio_prop", "1:2"},
                                {"ratio_hedge", "2:1"},
                                {"ratio_prop_f1", "1:2"},
                                {"ratio_hedge_f1", "2:1"},
                                {"ratio_prop_f2", "1:2"},
                                {"ratio_hedge_f2", "2:1"}});
    struct Case {
        const char* name;
        const Json& trader;
        std::function<void(PanelModel&)> edit;
        Set changed;
    };
    const Case cases[] = {
        {"firm name", ftmo, [](PanelModel& m) { m.values().e_firm = "FTMO Swing"; }, {"prop_firm"}},
        {"colour", ftmo, [](PanelModel& m) { m.set_color("#6B1A1A"); }, {"prop_color"}},
        {"prop symbol",
         ftmo,
         [](PanelModel& m) { m.values().e_simbolo_p = "GOLD"; },
         {"simbolo_prop"}},
        {"hedge symbol",
         ftmo,
         [](PanelModel& m) { m.values().e_simbolo_h = "XAUUSD"; },
         {"simbolo_hedge"}},
        {"daily drawdown",
         ftmo,
         [](PanelModel& m) { m.values().dd_day_var = "4"; },
         {"dd_giornaliero_pct"}},
        {"total drawdown",
         ftmo,
         [](PanelModel& m) { m.values().dd_tot_var = "8"; },
         {"dd_totale_pct"}},
        {"target", ftmo, [](PanelModel& m) { m.values().tgt_var = "8"; }, {"target_pct"}},
        {"daily stop", ftmo, [](PanelModel& m) { m.values().e_dd_stop = "4.2"; }, {"dd_stop_pct"}},
        {"cost", ftmo, [](PanelModel& m) { m.values().e_costo_prop = "600"; }, {"costo_prop"}},
        {"phase 1 loss",
         ftmo,
         [](PanelModel& m) { m.values().e_perdita_f1 = "400"; },
         {"perdita_hedge_f1"}},
        {"phase 2 loss",
         ftmo,
         [](PanelModel& m) { m.values().e_perdita_f2 = "0"; },
         {"perdita_hedge_f2"}},
        {"hedge size", ftmo, [](PanelModel& m) { m.values().e_size = "1300"; }, {"size_hedge"}},
        {"prop stop", ftmo, [](PanelModel& m) { m.values().e_stop = "3900"; }, {"stop_prop"}},
        {"hedge target",
         ftmo,
         [](PanelModel& m) { m.values().e_target_h = "470"; },
         {"target_hedge"}},
        {"distance in phase 1",
         ftmo,
         [](PanelModel& m) { m.values().e_distanza = "1800"; },
         {"distanza", "distanza_f1"}},
        {"prop terminal",
         ftmo,
         [](PanelModel& m) { m.values().e_bp = "D:/MT5/terminal64.exe"; },
         {"broker_prop_path"}},
        {"hedge terminal",
         ftmo,
         [](PanelModel& m) { m.values().e_bh = ""; },
         {"broker_hedge_path"}},
        {"automatic ratio off",
         ftmo,
         [](PanelModel& m) { m.toggle_auto_ratio(false); },
         {"auto_ratio"}},
        // A size, a phase or a prop firm picked by the operator brings the preset in.
        {"size 50000",
         ftmo,
         [](PanelModel& m) { m.choose_size("50000"); },
         {"size", "scenario_preset", "size_hedge", "stop_prop", "target_hedge", "costo_prop"}},
        {"phase 2 under the preset",
         ftmo,
         [](PanelModel& m) { m.choose_phase("Fase 2"); },
         {"fase", "size_hedge", "stop_prop", "target_hedge", "costo_prop"}},
        {"prop firm Apex",
         ftmo,
         [](PanelModel& m) { m.choose_prop_firm("Apex"); },
         {"prop_firm", "dd_giornaliero_pct", "dd_totale_pct", "target_pct", "dd_stop_pct",
          "costo_prop"}},
        // Without a preset.
        {"custom size", manual, [](PanelModel& m) { m.type_custom_size("30000"); }, {"size"}},
        {"cost without a preset",
         manual,
         [](PanelModel& m) { m.values().e_costo_prop = "350"; },
         {"costo_prop"}},
        {"manual ratio",
         manual,
         [](PanelModel& m) { m.choose_ratio("1:3"); },
         {"ratio_prop", "ratio_hedge", "ratio_prop_f1", "ratio_hedge_f1", "ratio_prop_f2",
          "ratio_hedge_f2"}},
        {"phase 2 restores its distance",
         manual,
         [](PanelModel& m) { m.choose_phase("Fase 2"); },
         {"fase", "distanza"}},
        {"distance in phase 1, manual",
         manual,
         [](PanelModel& m) { m.values().e_distanza = "1600"; },
         {"distanza", "distanza_f1"}},
        {"automatic ratio on",
         manual,
         [](PanelModel& m) { m.toggle_auto_ratio(true); },
         {"auto_ratio"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelModel m(c.trader, default_prop_firms());
        c.edit(m);
        const Json stored = stored_after_save(c.trader, m);
        EXPECT_EQ(listed(test::changed_keys(c.trader, stored)), listed(c.changed));
    }
}

// The switch reads a stored flag by the same rule as the card and the heartbeat's snapshot.
TEST(PanelModel, TheAutomaticRatioSwitchReadsAStoredFlagByTheOneRule) {
    for (const char* stored : {"true", "false", "1", "0", "\"true\"", "\"false\"", "\"False\"",
                               "\"0\"", "\"1\"", "\"\"", "\"boh\"", "null"}) {
        SCOPED_TRACE(stored);
        const Json r = record({{"auto_ratio", Json::parse(stored)}});
        PanelModel m(r, default_prop_firms());
        const bool expected = store::record_flag(r, store::RecordKey::auto_ratio);
        EXPECT_EQ(m.values().auto_ratio, expected);
        EXPECT_EQ(m.view().lbl_auto_ratio.text, expected ? "ON" : "OFF");
        EXPECT_EQ(m.view().ratio_menu_enabled, !expected);
    }
    PanelModel missing(record({{"auto_ratio", nullptr}}), default_prop_firms());
    EXPECT_TRUE(missing.values().auto_ratio);
}

// ----- the prop-firm menu ------------------------------------------------------------------------

TEST(PanelModel, ThePropFirmMenuOffersOnlyFirmsOfTheRules) {
    PanelModel m(record({{"prop_firm", "FTMO"}}), default_prop_firms());
    EXPECT_EQ(
        m.prop_menu_choices(),
        (std::vector<std::string>{"Seleziona...", "FTMO", "Funded Next", "Prop Number One",
                                  "The Funded Trader", "True Forex Funds", "Apex", "FTMO 1-Step",
                                  "The5ers High Stakes", "FundingPips 2-Step", "E8 One", "Altro"}));
    EXPECT_EQ(m.values().prop_var, "FTMO");
    EXPECT_TRUE(m.prop_var_offered());

    // The rules editor deletes FTMO: the menu keeps showing the name, but does not offer it.
    m.set_prop_firms({{"Apex", 3.0, 6.0, 9.0}, {"Altro", 5.0, 10.0, 10.0}});
    EXPECT_EQ(m.prop_menu_choices(), (std::vector<std::string>{"Seleziona...", "Apex", "Altro"}));
    EXPECT_EQ(m.values().prop_var, "FTMO");
    EXPECT_FALSE(m.prop_var_offered());
    EXPECT_EQ(m.values().e_firm, "FTMO");
    // Picking it is no longer possible; the record keeps its name.
    const Json stored = stored_after_save(record({{"prop_firm", "FTMO"}}), m);
    EXPECT_EQ(stored["prop_firm"], "FTMO");

    // A record naming a firm the rules do not hold: the name stays in its field, not in the menu.
    PanelModel gone(record({{"prop_firm", "Chiusa Prop"}}), default_prop_firms());
    EXPECT_EQ(gone.values().prop_var, "Seleziona...");
    EXPECT_TRUE(gone.prop_var_offered());
    EXPECT_EQ(gone.values().e_firm, "Chiusa Prop");
    const auto choices = gone.prop_menu_choices();
    EXPECT_EQ(std::count(choices.begin(), choices.end(), "Chiusa Prop"), 0);
}

TEST(PanelModel, AFirmNamedTwiceInTheRulesIsOfferedOnce) {
    PanelModel m(std::nullopt, {{"Mia", 1.0, 2.0, 3.0}, {"Mia", 4.0, 5.0, 6.0}, {"Altro"}});
    EXPECT_EQ(m.prop_menu_choices(), (std::vector<std::string>{"Seleziona...", "Mia", "Altro"}));
}

// ----- prop firm ------------------------------------------------------------------------------

TEST(PanelModel, ChoosingAPropFirmFillsItsNameAndLimits) {
    PanelModel m = new_panel();
    m.choose_prop_firm("Apex");
    EXPECT_EQ(m.values().e_firm, "Apex");
    EXPECT_EQ(m.values().dd_day_var, "3");
    EXPECT_EQ(m.values().dd_tot_var, "6");
    EXPECT_EQ(m.values().tgt_var, "9");
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record);
    EXPECT_EQ(dump_json((*saved.record)["dd_giornaliero_pct"]), "3.0");
    EXPECT_EQ(dump_json((*saved.record)["dd_totale_pct"]), "6.0");
    EXPECT_EQ(dump_json((*saved.record)["target_pct"]), "9.0");

    m.choose_prop_firm("Altro");
    EXPECT_EQ(m.values().e_firm, "Apex");
    EXPECT_EQ(m.values().tgt_var, "9");
}

// Picking a firm sets the automatic daily stop below the firm's daily limit; the operator can
// still change it, and "Altro" leaves it alone.
TEST(PanelModel, ChoosingAPropFirmSetsTheStopBelowItsDailyLimit) {
    struct Case {
        const char* firm;
        const char* stop;
    };
    const Case cases[] = {{"FTMO", "4.6"}, {"FTMO 1-Step", "2.6"}, {"Apex", "2.6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firm);
        PanelModel m = new_panel();
        m.values().e_dd_stop = "4.9";
        m.choose_prop_firm(c.firm);
        EXPECT_EQ(m.values().e_dd_stop, c.stop);
        const SaveOutcome saved = m.save();
        ASSERT_TRUE(saved.record);
        EXPECT_EQ(dump_json((*saved.record)["dd_stop_pct"]), c.stop);
        m.values().e_dd_stop = "1.5";
        m.choose_prop_firm("Altro");
        const SaveOutcome changed = m.save();
        ASSERT_TRUE(changed.record);
        EXPECT_EQ(dump_json((*changed.record)["dd_stop_pct"]), "1.5");
    }
}

// ----- save -----------------------------------------------------------------------------------

TEST(PanelModel, SaveOfANewTraderWritesEveryKeyInOrderWithItsNumberForm) {
    PanelModel m = new_panel();
    m.values().e_firm = "  FTMO  ";
    m.values().e_simbolo_h = " ";
    m.values().e_bp = " C:/MT5 PROP/terminal64.exe ";
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record);
    const Json& r = *saved.record;
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"id",
                                                    "prop_firm",
                                                    "prop_color",
                                                    "simbolo_prop",
                                                    "simbolo_hedge",
                                                    "size",
                                                    "size_hedge",
                                                    "stop_prop",
                                                    "target_hedge",
                                                    "distanza",
                                                    "distanza_f1",
                                                    "distanza_f2",
                                                    "costo_prop",
                                                    "perdita_hedge_f1",
                                                    "perdita_hedge_f2",
                                                    "scenario_preset",
                                                    "fase",
                                                    "dd_giornaliero_pct",
                                                    "dd_stop_pct",
                                                    "dd_totale_pct",
                                                    "target_pct",
                                                    "ratio_prop",
                                                    "ratio_hedge",
                                                    "ratio_prop_f1",
                                                    "ratio_hedge_f1",
                                                    "ratio_prop_f2",
                                                    "ratio_hedge_f2",
                                                    "auto_ratio",
                                                    "broker_prop_path",
                                                    "broker_hedge_path"}));
    EXPECT_EQ(r["id"].get<std::string>().size(), 8u);
    EXPECT_EQ(r["id"].get<std::string>().substr(0, 2), "t_");
    Json rest = r;
    rest.erase("id");
    EXPECT_EQ(
        dump_json_line(rest),
        "{\"prop_firm\": \"FTMO\", \"prop_color\": \"#1A3A6B\", \"simbolo_prop\": \"XAUUSD\", "
        "\"simbolo_hedge\": \"XAUUSD\", \"size\": 100000.0, \"size_hedge\": 1200.0, \"stop_prop\": "
        "4000.0, "
        "\"target_hedge\": 480.0, \"distanza\": 2000, \"distanza_f1\": 2000, \"distanza_f2\": "
        "1000, "
        "\"costo_prop\": 500.0, \"perdita_hedge_f1\": 0.0, \"perdita_hedge_f2\": 0.0, "
        "\"scenario_preset\": \"100K - Pro+ (120/1000)\", \"fase\": \"Fase 1\", "
        "\"dd_giornaliero_pct\": 5.0, "
        "\"dd_stop_pct\": 4.6, \"dd_totale_pct\": 10.0, \"target_pct\": 10.0, \"ratio_prop\": "
        "\"1:4\", "
        "\"ratio_hedge\": \"4:1\", \"ratio_prop_f1\": \"1:4\", \"ratio_hedge_f1\": \"4:1\", "
        "\"ratio_prop_f2\": \"1:4\", \"ratio_hedge_f2\": \"4:1\", \"auto_ratio\": true, "
        "\"broker_prop_path\": \"C:/MT5 PROP/terminal64.exe\", \"broker_hedge_path\": \"\"}");
}

TEST(PanelModel, SaveDefaultsForEmptyFields) {
    PanelModel m = new_panel();
    m.values().e_firm = "X";
    m.choose_size("Personalizzato");
    m.type_custom_size("25000");
    for (std::string* f :
         {&m.values().e_size, &m.values().e_stop, &m.values().e_target_h, &m.values().e_costo_prop,
          &m.values().e_perdita_f1, &m.values().e_dd_stop})
        f->clear();
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record) << m.view().status.text;
    const Json& r = *saved.record;
    EXPECT_EQ(dump_json(r["size"]), "25000.0");
    EXPECT_EQ(dump_json(r["size_hedge"]), "0");
    EXPECT_EQ(dump_json(r["stop_prop"]), "1000.0");
    EXPECT_EQ(dump_json(r["target_hedge"]), "300.0");
    EXPECT_EQ(dump_json(r["costo_prop"]), "0.0");
    EXPECT_EQ(dump_json(r["perdita_hedge_f1"]), "0.0");
    EXPECT_EQ(dump_json(r["dd_stop_pct"]), "4.6");
    EXPECT_EQ(r["scenario_preset"], "Nessuno (Manuale)");
}

TEST(PanelModel, SaveOfAnEditedTraderKeepsItsIdAndValuesAndDropsKeysThePanelDoesNotWrite) {
    PanelModel m(
        record({{"slot", 4}, {"custom", "x"}, {"dd_giornaliero_pct", 4.5}, {"dd_stop_pct", 4.25}}),
        default_prop_firms());
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record);
    EXPECT_EQ((*saved.record)["id"], "t_abcdef");
    EXPECT_FALSE(saved.record->contains("slot"));
    EXPECT_FALSE(saved.record->contains("custom"));
    EXPECT_EQ(dump_json((*saved.record)["dd_giornaliero_pct"]), "4.5");
    EXPECT_EQ(dump_json((*saved.record)["dd_stop_pct"]), "4.25");
}

TEST(PanelModel, ManualRatioIsStoredForBothPhases) {
    PanelModel m(record({{"size", 25000.0}, {"auto_ratio", false}, {"ratio_prop", "1:2"}}),
                 default_prop_firms());
    m.choose_ratio("1:3");
    const SaveOutcome saved = m.save();
    ASSERT_TRUE(saved.record);
    for (const char* k : {"ratio_prop", "ratio_prop_f1", "ratio_prop_f2"})
        EXPECT_EQ((*saved.record)[k], "1:3") << k;
    for (const char* k : {"ratio_hedge", "ratio_hedge_f1", "ratio_hedge_f2"})
        EXPECT_EQ((*saved.record)[k], "3:1") << k;
    EXPECT_EQ((*saved.record)["auto_ratio"], false);
}

TEST(PanelModel, SaveRefusesBadInputWithAClearMessageAndHandsNothingBack) {
    struct Case {
        const char* name;
        std::function<void(PanelValues&)> change;
        std::optional<Json> trader;
        const char* message;  // status line, in red
    };
    const Case cases[] = {
        {"letters in a money field", [](PanelValues& v) { v.e_stop = "mille"; }, std::nullopt,
         "❌ Stop Loss PROP ($): \"mille\" non è un numero"},
        {"a comma that may separate thousands", [](PanelValues& v) { v.e_target_h = "1,000"; },
         std::nullopt,
         "❌ Target HEDGE (€): \"1,000\" è ambiguo: scrivi il numero senza separatore delle "
         "migliaia (es. 1000 oppure 1.5)"},
        {"two commas", [](PanelValues& v) { v.e_stop = "4,5,0"; }, std::nullopt,
         "❌ Stop Loss PROP ($): \"4,5,0\" non è un numero"},
        {"negative hedge size", [](PanelValues& v) { v.e_size = "-1200"; }, std::nullopt,
         "❌ Size HEDGE (€): il valore non può essere negativo"},
        {"negative account size",
         [](PanelValues& v) {
             v.size_var = "Personalizzato";
             v.e_custom_size = "-25000";
         },
         std::nullopt, "❌ Size Conto PROP ($): inserisci una size maggiore di 0"},
        {"empty custom size",
         [](PanelValues& v) {
             v.size_var = "Personalizzato";
             v.e_custom_size = "";
         },
         std::nullopt, "❌ Size Conto PROP ($): inserisci una size maggiore di 0"},
        {"unreadable custom size",
         [](PanelValues& v) {
             v.size_var = "Personalizzato";
             v.e_custom_size = "25k";
         },
         std::nullopt, "❌ Size Conto PROP ($): \"25k\" non è un numero"},
        {"empty distance", [](PanelValues& v) { v.e_distanza = " "; }, std::nullopt,
         "❌ Distanza punti: inserisci la distanza in punti"},
        {"distance of 0", [](PanelValues& v) { v.e_distanza = "0"; }, std::nullopt,
         "❌ Distanza punti: deve essere maggiore di 0"},
        {"distance not whole", [](PanelValues& v) { v.e_distanza = "2000.5"; }, std::nullopt,
         "❌ Distanza punti: \"2000.5\" non è un numero intero"},
        {"ratio without a colon", [](PanelValues&) {},
         record({{"size", 25000.0}, {"auto_ratio", false}, {"ratio_prop", "14"}}),
         "❌ Rapporto SL:TP non valido: \"14\" (scrivi due numeri con \":\", es. 1:4)"},
        // A 0 % loss limit or stop would close a flat account at its first cycle.
        {"daily stop of 0", [](PanelValues& v) { v.e_dd_stop = "0"; }, std::nullopt,
         "❌ DD STOP Auto (%): deve essere maggiore di 0"},
        {"daily limit of 0", [](PanelValues& v) { v.dd_day_var = "0,0"; }, std::nullopt,
         "❌ DD Giornaliero (%): deve essere maggiore di 0"},
        {"total limit of 0", [](PanelValues& v) { v.dd_tot_var = "0"; }, std::nullopt,
         "❌ DD Massimo (%): deve essere maggiore di 0"},
        {"negative target", [](PanelValues& v) { v.tgt_var = "-8"; }, std::nullopt,
         "❌ Target Profitto (%): il valore non può essere negativo"},
        {"letters in a loss", [](PanelValues& v) { v.e_perdita_f2 = "abc"; }, std::nullopt,
         "❌ Perdita Hedge Fase 2 (€): \"abc\" non è un numero"},
        {"first of several",
         [](PanelValues& v) {
             v.e_stop = "x";
             v.e_distanza = "0";
         },
         std::nullopt, "❌ Stop Loss PROP ($): \"x\" non è un numero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelModel m(c.trader, default_prop_firms());
        m.values().e_firm = "FTMO";
        c.change(m.values());
        const SaveOutcome out = m.save();
        EXPECT_FALSE(out.record);
        EXPECT_FALSE(out.dialog);
        EXPECT_EQ(m.view().status, (Tinted{c.message, RED}));
    }
}

// A decimal comma is read as the operator meant it, in every number field.
TEST(PanelModel, ADecimalCommaIsReadAsTheOperatorMeantIt) {
    PanelModel m(std::nullopt, default_prop_firms());
    m.values().e_firm = "FTMO";
    m.values().e_target_h = "480,5";
    m.values().e_stop = " 4000,25 ";
    m.values().e_costo_prop = "99,9";
    m.values().e_distanza = "2000,0";
    const SaveOutcome out = m.save();
    ASSERT_TRUE(out.record) << m.view().status.text;
    EXPECT_EQ((*out.record)["target_hedge"], 480.5);
    EXPECT_EQ((*out.record)["stop_prop"], 4000.25);
    EXPECT_EQ((*out.record)["costo_prop"], 99.9);
    EXPECT_EQ((*out.record)["distanza"], 2000);
}

TEST(PanelModel, SaveWithoutANameRefusesInAnErrorBox) {
    for (const char* name : {"", "   "}) {
        PanelModel m = new_panel();
        m.values().e_firm = name;
        const SaveOutcome out = m.save();
        EXPECT_FALSE(out.record);
        EXPECT_EQ(out.dialog, "Inserisci il nome della Prop Firm!");
    }
}

TEST(PanelModel, EdgeValuesThatAreAccepted) {
    struct Case {
        const char* name;
        std::function<void(PanelValues&)> change;
        const char* key;
        const char* saved;
    };
    const Case cases[] = {
        {"distance of 1", [](PanelValues& v) { v.e_distanza = "1"; }, "distanza", "1"},
        {"whole decimal distance", [](PanelValues& v) { v.e_distanza = " 2000.0 "; }, "distanza",
         "2000"},
        {"zero stop", [](PanelValues& v) { v.e_stop = "0"; }, "stop_prop", "0.0"},
        {"plus sign", [](PanelValues& v) { v.e_target_h = "+480.5"; }, "target_hedge", "480.5"},
        {"smallest custom size",
         [](PanelValues& v) {
             v.size_var = "Personalizzato";
             v.e_custom_size = "0.01";
         },
         "size", "0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelModel m = new_panel();
        m.values().e_firm = "FTMO";
        c.change(m.values());
        const SaveOutcome out = m.save();
        ASSERT_TRUE(out.record) << m.view().status.text;
        EXPECT_EQ(dump_json((*out.record)[c.key]), c.saved);
    }
}

// ----- parameters lock ------------------------------------------------------------------------

TEST(PanelModel, ParametersLock) {
    struct Case {
        UnlockAnswer answer;
        bool locked;
        Tinted status;
    };
    const Case cases[] = {
        {UnlockAnswer::wrong, true, {"Password errata", RED}},
        {UnlockAnswer::right, false, {"🔓 Parametri sbloccati", GREEN}},
        {UnlockAnswer::first_set,
         false,
         {"🔓 Password impostata: da ora serve questa per aprire i parametri", GREEN}},
    };
    for (const Case& c : cases) {
        PanelModel m = new_panel();
        m.values().e_params_pw = "  segreta ";
        const auto pw = m.begin_unlock();
        ASSERT_EQ(pw, "segreta");
        EXPECT_FALSE(m.begin_unlock()) << "a second check waits for the first";
        m.finish_unlock(c.answer);
        EXPECT_EQ(m.view().params_locked, c.locked);
        EXPECT_EQ(m.view().status, c.status);
        EXPECT_EQ(m.values().e_params_pw, "  segreta ");
        EXPECT_EQ(m.begin_unlock().has_value(), c.locked);
    }
}

// What the card will measure, where the fields alone do not say it.
TEST(PanelModel, FirmNoteSaysWhatTheCardMeasures) {
    PanelModel m(std::nullopt, default_prop_firms());
    EXPECT_EQ(m.firm_note().text, "");
    m.values().e_firm = "FTMO";
    EXPECT_EQ(m.firm_note().text, "");  // phase 1: the fields say it
    m.choose_phase("Fase 2");
    EXPECT_EQ(m.firm_note(),
              (Tinted{"ℹ Fase 2: FTMO usa un target del 5% (il campo Target resta quello della "
                      "Fase 1)",
                      GOLD}));
    m.choose_phase("Funded");
    EXPECT_EQ(m.firm_note().text,
              "ℹ Funded: FTMO non ha target (il campo Target resta quello della Fase 1)");
    m.values().e_firm = " Prop Sconosciuta ";
    EXPECT_EQ(m.firm_note().text,
              "ℹ «Prop Sconosciuta» non è nella tabella delle prop: la scheda usa le regole "
              "generiche (limiti fissi sulla size, giorno dalle 22:00 UTC)");
    m.values().e_firm = "Altro";
    EXPECT_EQ(m.firm_note().text, "");
}

// No password set yet: the first one is typed twice before it becomes the lock's, and the panel
// says what it protects; nothing is checked (nor stored) before.
TEST(PanelModel, FirstPasswordIsAskedTwice) {
    PanelModel m = new_panel();
    m.set_password_set(false);
    m.values().e_params_pw = " ";
    EXPECT_FALSE(m.begin_unlock());
    EXPECT_EQ(m.view().status.text, "Scrivi la password che proteggerà i parametri");

    m.values().e_params_pw = "segreta";
    EXPECT_FALSE(m.begin_unlock());
    EXPECT_EQ(m.values().e_params_pw, "");
    EXPECT_EQ(m.view().status,
              (Tinted{"🔐 Nuova password dei PARAMETRI (size, limiti e stop di ogni scheda): "
                      "riscrivila per confermarla",
                      GOLD}));
    m.values().e_params_pw = "segreto";
    EXPECT_FALSE(m.begin_unlock());
    EXPECT_EQ(m.view().status, (Tinted{"Le due password non coincidono: scrivila di nuovo", RED}));

    m.values().e_params_pw = "segreta";
    EXPECT_FALSE(m.begin_unlock());  // asked again from the start
    m.values().e_params_pw = " segreta ";
    EXPECT_EQ(m.begin_unlock(), "segreta");
    m.finish_unlock(UnlockAnswer::first_set);
    EXPECT_FALSE(m.view().params_locked);
}

}  // namespace
}  // namespace korvel::config
