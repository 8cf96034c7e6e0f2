// The configuration panel over the main window, driven the way an operator drives it: each flow
// is a list of steps (type, click, choose, check) on widgets found by name.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <map>
#include <variant>

#include "app/demo_traders.h"
#include "config/list_edit.h"
#include "store/first_run.h"
#include "support/fake_clock.h"
#include "support/record_diff.h"
#include "support/temp_dir.h"
#include "ui/config_panel.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::wait_until;

class FakeCard final : public CardHandle {
  public:
    explicit FakeCard(store::RecordPtr record) : record_(std::move(record)) {}
    store::RecordPtr record() const override { return record_; }
    double hedge_result() const override { return 0.0; }
    std::optional<card::CarriedState> carried() const override {
        card::CarriedState c;
        c.hedge_pnl_cum = 77.0;
        return c;
    }
    void stop() override {}

  private:
    store::RecordPtr record_;
};

class FakeFactory final : public CardFactory {
  public:
    std::shared_ptr<CardHandle> attach(TraderCardWidget&, store::RecordPtr record,
                                       const std::optional<card::CarriedState>& carried) override {
        carried_by_id[record->id()] = carried;
        return std::make_shared<FakeCard>(record);
    }
    std::map<std::string, std::optional<card::CarriedState>> carried_by_id;
};

class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

enum class Do {
    type,            // replaces the text of an entry as typed
    press_return,    // Return in an entry
    click,           // a button, radio button, tab or swatch
    choose,          // a choice in an option menu
    answer_ok,       // the next message box is answered OK
    pick_colour,     // the system colour chooser returns `text`
    expect_text,     // an entry shows `text`
    expect_menu,     // an option menu shows `text`
    expect_checked,  // a radio button is selected
    expect_label,    // a label shows `text`
    expect_status,   // the status line shows `text`
    expect_dialog,   // the last message box was "Errore" with `text`
    expect_page,     // the parameters tab shows its lock ("params_lock") or its content
    expect_fill,     // the colour preview is filled with `text`
    expect_unsaved,  // the panel is still open and config.json did not change
    expect_saved,    // the panel closed and the cards were rebuilt
    expect_slot,     // the card at slot `widget` shows the title `text`
    expect_field,    // saved record at slot `widget`: field=value, as written in config.json
    expect_live,     // the edited record object (the one its card holds): field=value
    expect_carried,  // the edited trader's new card got its carried fields
    expect_closed,   // the panel closed and nothing was saved
};

struct Step {
    Do what;
    std::string widget;
    std::string text;
};

struct Flow {
    const char* name;
    std::optional<Json> trader;  // edited (at slot 2), or a new trader
    std::string password;        // stored parameters password; "" for none yet
    std::vector<Step> steps;
    Json first = Json::object();  // changes to the trader at slot 0
};

Json trader(std::initializer_list<std::pair<const char*, Json>> changes) {
    Json r = store::make_default_trader();
    r["id"] = "t_edited";
    r["prop_firm"] = "Firm B";
    for (const auto& [k, v] : changes) r[k] = v;
    return r;
}

class ConfigPanelFlows : public ::testing::Test {
  protected:
    ConfigPanelFlows() {
        MessageBoxes::clear_history();
        paths_ = make_paths(dir_.path(), dir_.path() / "root");
        ensure_dirs(paths_);
        store::mark_first_run_done(paths_.first_run_file(), clock_);
    }
    ~ConfigPanelFlows() override {
        app_.reset();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    void run(const Flow& flow) {
        SCOPED_TRACE(flow.name);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        Json first = store::make_default_trader();
        first["id"] = "t_first";
        first["prop_firm"] = "Firm A";
        first["slot"] = 0;
        for (auto it = flow.first.begin(); it != flow.first.end(); ++it) first[it.key()] = *it;
        Json second = flow.trader ? *flow.trader : trader({});
        second["slot"] = 2;
        config_->save_traders({config_->make_record(first), config_->make_record(second)});
        stored_password_ = flow.password;

        AppServices s;
        s.config = config_;
        s.workers = std::make_shared<InlineWorkers>();
        s.cards = factory_;
        s.paths = paths_;
        s.clock = &clock_;
        s.client_id = "ABCDEFGHJKLM";
        s.screen = ScreenSize{1920, 1080};
        s.panel.check_password = [this](const std::string& pw) {
            if (stored_password_.empty()) {
                stored_password_ = pw;
                return config::UnlockAnswer::first_set;
            }
            return pw == stored_password_ ? config::UnlockAnswer::right
                                          : config::UnlockAnswer::wrong;
        };
        app_ = std::make_unique<KorvelApp>(s);
        app_->show();
        QObject::connect(app_.get(), &KorvelApp::cardsRebuilt, app_.get(), [this] { ++rebuilds_; });
        ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 2; }));
        const int rebuilds_at_start = rebuilds_;
        const std::string file_at_start = test::read_text(paths_.config_file());
        store::RecordPtr edited;
        if (flow.trader) {
            edited = app_->cards()[1].record;
            app_->show_edit_panel(edited);
        } else {
            app_->show_add_panel();
        }
        QPointer<ConfigPanel> panel = app_->overlay();
        ASSERT_TRUE(panel);
        // Centred over the window at 55 % of its width and 88 % of its height.
        EXPECT_LE((panel->geometry().center() - app_->rect().center()).manhattanLength(), 2);
        EXPECT_EQ(panel->height(), app_->height() * 88 / 100);

        for (const Step& step : flow.steps) {
            SCOPED_TRACE(step.widget + " " + step.text);
            auto find = [&]<class T>(T*) -> T* {
                T* w = panel ? panel->findChild<T*>(QString::fromStdString(step.widget)) : nullptr;
                EXPECT_NE(w, nullptr) << "no widget " << step.widget;
                return w;
            };
            const QString text = QString::fromStdString(step.text);
            switch (step.what) {
                case Do::type: {
                    auto* e = find((QLineEdit*)nullptr);
                    if (!e) return;
                    e->setFocus();
                    if (!e->text().isEmpty()) {
                        e->selectAll();
                        QTest::keyClick(e, Qt::Key_Backspace);
                    }
                    QTest::keyClicks(e, text);
                    break;
                }
                case Do::press_return:
                    if (auto* e = find((QLineEdit*)nullptr)) QTest::keyClick(e, Qt::Key_Return);
                    break;
                case Do::click:
                    if (auto* b = find((QAbstractButton*)nullptr)) b->click();
                    break;
                case Do::choose: {
                    auto* m = find((QComboBox*)nullptr);
                    if (!m) return;
                    const int i = m->findText(text);
                    ASSERT_GE(i, 0) << "no choice " << step.text;
                    ASSERT_TRUE(m->isEnabled());
                    m->setCurrentIndex(i);
                    emit m->activated(i);
                    break;
                }
                case Do::answer_ok:
                    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
                    break;
                case Do::pick_colour: {
                    QColorDialog* d = nullptr;
                    ASSERT_TRUE(wait_until([&] {
                        return (
                            d = panel->findChild<QColorDialog*>(QStringLiteral("colourChooser")));
                    }));
                    EXPECT_EQ(d->windowTitle(), QStringLiteral("Scegli colore"));
                    d->setCurrentColor(QColor(text));
                    d->accept();
                    break;
                }
                case Do::expect_text:
                    if (auto* e = find((QLineEdit*)nullptr)) {
                        EXPECT_EQ(e->text().toStdString(), step.text);
                    }
                    break;
                case Do::expect_menu:
                    if (auto* m = find((QComboBox*)nullptr)) {
                        EXPECT_EQ(m->currentText().toStdString(), step.text);
                    }
                    break;
                case Do::expect_checked:
                    if (auto* b = find((QAbstractButton*)nullptr)) {
                        EXPECT_TRUE(b->isChecked());
                    }
                    break;
                case Do::expect_label:
                    if (auto* l = find((QLabel*)nullptr)) {
                        EXPECT_EQ(l->text().toStdString(), step.text);
                    }
                    break;
                case Do::expect_status: {
                    // A save that went through closes the panel meanwhile.
                    auto status = [&]() -> QLabel* {
                        return panel ? panel->findChild<QLabel*>(QStringLiteral("lbl_status"))
                                     : nullptr;
                    };
                    ASSERT_TRUE(wait_until([&] { return status() && status()->text() == text; }))
                        << (status() ? status()->text().toStdString() : "the panel closed");
                    break;
                }
                case Do::expect_dialog:
                    ASSERT_FALSE(MessageBoxes::history().empty());
                    EXPECT_EQ(MessageBoxes::history().back().title, QStringLiteral("Errore"));
                    EXPECT_EQ(MessageBoxes::history().back().text.toStdString(), step.text);
                    break;
                case Do::expect_page: {
                    auto* stack = find((QStackedWidget*)nullptr);
                    if (!stack) return;
                    // The password is checked on a worker; its answer comes back through the event
                    // loop.
                    EXPECT_TRUE(wait_until([&] {
                        return stack->currentWidget()->objectName() == text;
                    })) << stack->currentWidget()->objectName().toStdString();
                    break;
                }
                case Do::expect_fill:
                    if (auto* f = find((RoundedFrame*)nullptr)) {
                        EXPECT_EQ(f->fillColour(), QColor(text));
                    }
                    break;
                case Do::expect_unsaved:
                    QTest::qWait(30);
                    EXPECT_TRUE(panel) << "the panel stays open";
                    EXPECT_EQ(test::read_text(paths_.config_file()), file_at_start);
                    EXPECT_EQ(rebuilds_, rebuilds_at_start);
                    break;
                case Do::expect_saved:
                    ASSERT_TRUE(wait_until([&] { return rebuilds_ > rebuilds_at_start; }));
                    EXPECT_FALSE(app_->overlay());
                    EXPECT_TRUE(wait_until([&] { return !panel; })) << "the panel is gone";
                    break;
                case Do::expect_slot: {
                    const long long slot = std::stoll(step.widget);
                    TraderCardWidget* card = nullptr;
                    for (const auto& c : app_->cards())
                        if (c.record->slot() == slot) card = c.widget;
                    ASSERT_NE(card, nullptr) << "no card at slot " << slot;
                    EXPECT_EQ(
                        card->findChild<QLabel*>(QStringLiteral("lbl_title"))->text().toStdString(),
                        step.text);
                    break;
                }
                case Do::expect_field: {
                    const Json saved = Json::parse(test::read_text(paths_.config_file()));
                    const auto eq = step.text.find('=');
                    const std::string key = step.text.substr(0, eq);
                    bool found = false;
                    for (const auto& r : saved["traders"]) {
                        if (config::slot_of(r) != std::stoll(step.widget)) continue;
                        found = true;
                        ASSERT_TRUE(r.contains(key)) << key;
                        EXPECT_EQ(dump_json(r[key]), step.text.substr(eq + 1)) << key;
                    }
                    EXPECT_TRUE(found) << "no saved record at slot " << step.widget;
                    break;
                }
                case Do::expect_live: {
                    ASSERT_TRUE(edited);
                    const auto eq = step.text.find('=');
                    EXPECT_EQ(dump_json(edited->snapshot()[step.text.substr(0, eq)]),
                              step.text.substr(eq + 1));
                    break;
                }
                case Do::expect_carried:
                    ASSERT_TRUE(factory_->carried_by_id["t_edited"].has_value());
                    EXPECT_EQ(factory_->carried_by_id["t_edited"]->hedge_pnl_cum, 77.0);
                    break;
                case Do::expect_closed:
                    EXPECT_TRUE(wait_until([&] { return !panel; }));
                    EXPECT_FALSE(app_->overlay());
                    EXPECT_EQ(test::read_text(paths_.config_file()), file_at_start);
                    EXPECT_EQ(rebuilds_, rebuilds_at_start);
                    break;
            }
        }
        app_.reset();
        QCoreApplication::processEvents();
    }

    korvel::test::TempDir dir_;
    korvel::test::FakeClock clock_;
    Paths paths_;
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    std::unique_ptr<KorvelApp> app_;
    std::string stored_password_;
    int rebuilds_ = 0;
};

const Json CUSTOM_SIZED = trader({{"size", 25000.0},
                                  {"scenario_preset", "Nessuno (Manuale)"},
                                  {"stop_prop", 250.0},
                                  {"target_hedge", 60.0},
                                  {"distanza", 1500},
                                  {"distanza_f1", 1500},
                                  {"distanza_f2", 1700},
                                  {"ratio_prop_f1", "1:2"},
                                  {"ratio_prop_f2", "1:3"}});

TEST_F(ConfigPanelFlows, OperatorFlows) {
    const std::vector<Flow> flows = {
        {"a new trader opens on 100000 in phase 1 with the preset's parameters",
         std::nullopt,
         "segreta",
         {{Do::expect_menu, "size_var", "100000"},
          {Do::expect_checked, "fase_Fase_1", ""},
          {Do::expect_menu, "scenario_var", "100K - Pro+ (120/1000)"},
          {Do::expect_text, "e_size", "1200"},
          {Do::expect_text, "e_stop", "4000"},
          {Do::expect_text, "e_target_h", "480"},
          {Do::expect_text, "e_distanza", "2000"},
          {Do::expect_label, "lbl_scenario_importo", "€ 1,300.00"},
          {Do::expect_page, "params_stack", "params_lock"}}},
        {"SALVA without a name refuses with the error box",
         std::nullopt,
         "segreta",
         {{Do::answer_ok, "", ""},
          {Do::click, "btn_salva", ""},
          {Do::expect_dialog, "", "Inserisci il nome della Prop Firm!"},
          {Do::expect_unsaved, "", ""}}},
        {"editing a 25000 trader shows Personalizzato and the record's values",
         CUSTOM_SIZED,
         "segreta",
         {{Do::expect_menu, "size_var", "Personalizzato"},
          {Do::expect_text, "e_custom_size", "25000"},
          {Do::expect_menu, "scenario_var", "Nessuno (Manuale)"},
          {Do::expect_text, "e_stop", "250.0"},
          {Do::expect_text, "e_target_h", "60.0"},
          {Do::expect_text, "e_distanza", "1500"},
          {Do::expect_text, "e_firm", "Firm B"}}},
        {"the phase switch Fase 1 → Fase 2 → Fase 1 restores distances and ratios",
         CUSTOM_SIZED,
         "segreta",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "segreta"},
          {Do::click, "btn_sblocca", ""},
          {Do::expect_page, "params_stack", "params_content"},
          {Do::click, "fase_Fase_2", ""},
          {Do::expect_text, "e_distanza", "1700"},
          {Do::expect_menu, "ratio_prop_var", "1:3"},
          {Do::expect_label, "lbl_ratio_hedge", "3:1"},
          {Do::expect_label, "lbl_fase_params", "● Parametri Fase 2"},
          {Do::type, "e_distanza", "999"},
          {Do::click, "fase_Fase_1", ""},
          {Do::expect_text, "e_distanza", "1500"},
          {Do::expect_menu, "ratio_prop_var", "1:2"},
          {Do::expect_label, "lbl_ratio_hedge", "2:1"}}},
        {"a wrong password leaves the parameters locked",
         std::nullopt,
         "segreta",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "sbagliata"},
          {Do::click, "btn_sblocca", ""},
          {Do::expect_status, "", "Password errata"},
          {Do::expect_page, "params_stack", "params_lock"},
          {Do::expect_text, "e_params_pw", "sbagliata"}}},
        {"the right password with blanks opens the lock on Return",
         std::nullopt,
         "segreta",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "  segreta "},
          {Do::press_return, "e_params_pw", ""},
          {Do::expect_status, "", "🔓 Parametri sbloccati"},
          {Do::expect_page, "params_stack", "params_content"}}},
        {"without a password the first one entered becomes it",
         std::nullopt,
         "",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "nuova"},
          {Do::click, "btn_sblocca", ""},
          {Do::expect_status, "",
           "🔓 Password impostata: da ora serve questa per aprire i parametri"},
          {Do::expect_page, "params_stack", "params_content"}}},
        {"a saved new trader's card appears in the lowest free slot with its figures",
         std::nullopt,
         "segreta",
         {{Do::type, "e_firm", "Nuova Prop"},
          {Do::choose, "size_var", "50000"},
          {Do::click, "fase_Fase_2", ""},
          {Do::click, "swatch_#4A1A6B", ""},
          {Do::click, "tab_broker", ""},
          {Do::type, "e_bp", "C:\\SimBroker\\Prop4\\terminal64.exe"},
          {Do::click, "btn_salva", ""},
          {Do::expect_saved, "", ""},
          {Do::expect_slot, "1", "Nuova Prop  $50K"},
          {Do::expect_field, "1", "size=50000.0"},
          {Do::expect_field, "1", "stop_prop=1700.0"},
          {Do::expect_field, "1", "target_hedge=400.0"},
          {Do::expect_field, "1", "size_hedge=1400.0"},
          {Do::expect_field, "1", "distanza_f2=2000"},
          {Do::expect_field, "1", "fase=\"Fase 2\""},
          {Do::expect_field, "1", "prop_color=\"#4A1A6B\""},
          {Do::expect_field, "1",
           "broker_prop_path=\"C:\\\\SimBroker\\\\Prop4\\\\terminal64.exe\""},
          {Do::expect_slot, "2", "Firm B  $100K"}}},
        {"an edited trader keeps its slot and its card's carried fields",
         CUSTOM_SIZED,
         "segreta",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "segreta"},
          {Do::click, "btn_sblocca", ""},
          {Do::type, "e_stop", "300"},
          {Do::click, "tab_config", ""},
          {Do::type, "e_firm", "Firm B2"},
          {Do::click, "btn_salva", ""},
          {Do::expect_saved, "", ""},
          {Do::expect_slot, "2", "Firm B2  $25K"},
          {Do::expect_field, "2", "stop_prop=300.0"},
          {Do::expect_field, "2", "id=\"t_edited\""},
          {Do::expect_carried, "", ""}}},
        {"a distance of 0 is refused in the status line and nothing is saved",
         CUSTOM_SIZED,
         "segreta",
         {{Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "segreta"},
          {Do::click, "btn_sblocca", ""},
          {Do::type, "e_distanza", "0"},
          {Do::click, "btn_salva", ""},
          {Do::expect_status, "", "❌ Distanza punti: deve essere maggiore di 0"},
          {Do::expect_unsaved, "", ""}}},
        {"letters in a money field are refused and nothing is saved",
         CUSTOM_SIZED,
         "segreta",
         {{Do::type, "e_costo_prop", "cinquecento"},
          {Do::click, "btn_salva", ""},
          {Do::expect_status, "", "❌ Costo Prop (€): \"cinquecento\" non è un numero"},
          {Do::expect_unsaved, "", ""}}},
        {"a terminal another trader holds is refused at SALVA, naming that trader, and nothing "
         "is saved",
         trader({}),
         "",
         {{Do::click, "tab_broker", ""},
          {Do::type, "e_bh", "C:\\MT5 Firm A\\terminal64.exe"},
          {Do::click, "btn_salva", ""},
          {Do::expect_status, "",
           "❌ Il terminale HEDGE C:\\MT5 Firm A\\terminal64.exe è già usato da Firm A"},
          {Do::expect_unsaved, "", ""}},
         {{"broker_hedge_path", "C:\\MT5 Firm A\\terminal64.exe"}}},
        {"ANNULLA closes the panel and saves nothing",
         CUSTOM_SIZED,
         "segreta",
         {{Do::type, "e_firm", "Cambiata"},
          {Do::click, "btn_annulla", ""},
          {Do::expect_closed, "", ""}}},
        {"a manual ratio chosen by the operator reaches the live record at once",
         trader({{"size", 25000.0},
                 {"auto_ratio", false},
                 {"ratio_prop", "1:2"},
                 {"ratio_hedge", "2:1"}}),
         "segreta",
         {{Do::expect_live, "", "ratio_prop=\"1:2\""},
          {Do::click, "tab_params", ""},
          {Do::type, "e_params_pw", "segreta"},
          {Do::click, "btn_sblocca", ""},
          {Do::expect_label, "lbl_auto_ratio", "OFF"},
          {Do::choose, "ratio_prop_var", "1:4"},
          {Do::expect_label, "lbl_ratio_hedge", "4:1"},
          {Do::expect_live, "", "ratio_prop=\"1:4\""},
          {Do::expect_live, "", "ratio_hedge=\"4:1\""},
          {Do::click, "btn_annulla", ""},
          {Do::expect_closed, "", ""},
          {Do::expect_live, "", "ratio_prop=\"1:4\""}}},
        {"the automatic calculation fills the parameters from the cost",
         CUSTOM_SIZED,
         "segreta",
         {{Do::type, "e_costo_prop", "300"},
          {Do::click, "btn_calcola", ""},
          {Do::expect_status, "", "✅ Parametri calcolati!"},
          {Do::expect_text, "e_size", "600.0"},
          {Do::expect_text, "e_stop", "250.0"},
          {Do::expect_text, "e_target_h", "60.0"},
          {Do::expect_text, "e_distanza", "1000"},
          {Do::click, "btn_calcola", ""},
          {Do::type, "e_costo_prop", ""},
          {Do::click, "btn_calcola", ""},
          {Do::expect_status, "", "Inserisci il costo prop"}}},
        {"a custom colour from the system chooser",
         std::nullopt,
         "segreta",
         {{Do::expect_fill, "colour_preview", "#1A3A6B"},
          {Do::click, "btn_custom_colour", ""},
          {Do::pick_colour, "", "#123456"},
          {Do::expect_fill, "colour_preview", "#123456"},
          {Do::type, "e_firm", "Colorata"},
          {Do::click, "btn_salva", ""},
          {Do::expect_saved, "", ""},
          {Do::expect_field, "1", "prop_color=\"#123456\""}}},
        {"a custom size typed as 100000 selects its preset",
         std::nullopt,
         "segreta",
         {{Do::choose, "size_var", "Personalizzato"},
          {Do::expect_menu, "scenario_var", "Nessuno (Manuale)"},
          {Do::type, "e_custom_size", "100000"},
          {Do::expect_menu, "size_var", "100000"},
          {Do::expect_menu, "scenario_var", "100K - Pro+ (120/1000)"},
          {Do::expect_text, "e_custom_size", "100000"}}},
    };
    for (const Flow& f : flows) {
        run(f);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ConfigPanelFlows, TheWelcomeOpensTheAddPanelAndANewPanelReplacesTheOld) {
    std::filesystem::remove(paths_.first_run_file());
    config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = factory_;
    s.paths = paths_;
    s.clock = &clock_;
    s.screen = ScreenSize{1920, 1080};
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    ASSERT_TRUE(wait_until([&] { return app_->overlay() != nullptr; }, 3000));
    QPointer<ConfigPanel> first = app_->overlay();
    EXPECT_EQ(first->trader(), nullptr);
    EXPECT_EQ(first->current_tab(), QStringLiteral("config"));
    EXPECT_EQ(MessageBoxes::history().back().title, QStringLiteral("Benvenuto in KORVEL"));

    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    app_->show_edit_panel(app_->cards()[0].record, QStringLiteral("parametri"));
    ASSERT_TRUE(wait_until([&] { return first.isNull(); }));
    ASSERT_NE(app_->overlay(), nullptr);
    EXPECT_EQ(app_->overlay()->current_tab(), QStringLiteral("params"));
    EXPECT_EQ(app_->overlay()->trader(), app_->cards()[0].record);
}

TEST_F(ConfigPanelFlows, AFailedSaveBringsThePanelBackWithItsValuesAndRebuildsNothing) {
    // A plain file where the configuration's folder should be: nothing can be written there.
    const fs::path blocker = dir_.path() / "blocker";
    test::write_text(blocker, "x");
    config_ = std::make_shared<store::ConfigStore>(blocker / "config.json", clock_);
    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = factory_;
    s.paths = paths_;
    s.clock = &clock_;
    s.screen = ScreenSize{1920, 1080};
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    QObject::connect(app_.get(), &KorvelApp::cardsRebuilt, app_.get(), [this] { ++rebuilds_; });
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    const int rebuilds = rebuilds_;
    app_->show_add_panel();
    QPointer<ConfigPanel> panel = app_->overlay();
    ASSERT_TRUE(panel);
    auto* firm = panel->findChild<QLineEdit*>(QStringLiteral("e_firm"));
    QTest::keyClicks(firm, QStringLiteral("Da non perdere"));
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    panel->findChild<QAbstractButton*>(QStringLiteral("btn_salva"))->click();
    ASSERT_TRUE(wait_until([&] { return !MessageBoxes::history().empty(); }));
    const BoxRecord& box = MessageBoxes::history().back();
    EXPECT_EQ(box.kind, BoxKind::error);
    EXPECT_EQ(box.title, QStringLiteral("Errore"));
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Salvataggio della scheda non riuscito:\n")))
        << box.text.toStdString();
    ASSERT_TRUE(panel);
    EXPECT_EQ(app_->overlay(), panel.data());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(firm->text(), QStringLiteral("Da non perdere"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("lbl_status"))->text(),
              QStringLiteral("❌ Salvataggio non riuscito"));
    QTest::qWait(30);
    EXPECT_EQ(rebuilds_, rebuilds);
    EXPECT_EQ(config_->get_traders().size(), 1u) << "the cached list is as it was";
}

TEST_F(ConfigPanelFlows, TheBrowseButtonsAndThePencilAreHooksForThePickerAndTheRulesEditor) {
    config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = factory_;
    s.paths = paths_;
    s.clock = &clock_;
    s.screen = ScreenSize{1920, 1080};
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    QObject::connect(app_.get(), &KorvelApp::cardsRebuilt, app_.get(), [this] { ++rebuilds_; });
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    const int rebuilds = rebuilds_;
    app_->show_add_panel();
    ConfigPanel* panel = app_->overlay();
    ASSERT_TRUE(panel);

    QString picker_title;
    panel->set_path_picker([&](QWidget* over, QLineEdit* entry, const QString& title) {
        EXPECT_EQ(over, app_.get());
        picker_title = title;
        entry->setText(QStringLiteral("C:/MT5 HEDGE/terminal64.exe"));
    });
    int editors = 0;
    panel->set_prop_editor_opener([&](ConfigPanel& p) {
        EXPECT_EQ(&p, panel);
        ++editors;
    });
    panel->findChild<QAbstractButton*>(QStringLiteral("btn_prop_editor"))->click();
    EXPECT_EQ(editors, 1);
    panel->findChild<QAbstractButton*>(QStringLiteral("btn_browse_hedge"))->click();
    EXPECT_EQ(picker_title, QStringLiteral("Seleziona terminal64.exe"));
    EXPECT_EQ(panel->model().values().e_bh, "C:/MT5 HEDGE/terminal64.exe");

    QTest::keyClicks(panel->findChild<QLineEdit*>(QStringLiteral("e_firm")),
                     QStringLiteral("Con terminale"));
    panel->findChild<QAbstractButton*>(QStringLiteral("btn_salva"))->click();
    ASSERT_TRUE(wait_until([&] { return rebuilds_ > rebuilds; }));
    const Json saved = Json::parse(test::read_text(paths_.config_file()));
    ASSERT_EQ(saved["traders"].size(), 2u);
    EXPECT_EQ(saved["traders"][1]["broker_hedge_path"], "C:/MT5 HEDGE/terminal64.exe");
    EXPECT_EQ(saved["traders"][1]["slot"], 1);
}

// A terminal refused for showing another account: the broker tab says so under its path and
// "Accetta conto attuale" saves the account shown; another path for the other side drops its login.
TEST_F(ConfigPanelFlows, TheBrokerTabAcceptsTheAccountShownAndANewPathDropsTheLogin) {
    config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
    const std::string prop_path = "C:/MT5 Prop/terminal64.exe";
    config_->save_traders({config_->make_record(trader({{"broker_prop_path", prop_path},
                                                        {"broker_hedge_path", "C:/H/t.exe"},
                                                        {"login_prop", 5100001},
                                                        {"login_hedge", 7200001},
                                                        {"slot", 0}}))});
    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = factory_;
    s.paths = paths_;
    s.clock = &clock_;
    s.screen = ScreenSize{1920, 1080};
    s.panel.account_shown = [prop_path](const std::string& path) -> std::optional<std::int64_t> {
        if (path == prop_path) return 6600066;
        return std::nullopt;
    };
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    QObject::connect(app_.get(), &KorvelApp::cardsRebuilt, app_.get(), [this] { ++rebuilds_; });
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    const int rebuilds = rebuilds_;
    app_->show_edit_panel(app_->cards()[0].record);
    ConfigPanel* panel = app_->overlay();
    ASSERT_TRUE(panel);
    panel->findChild<QAbstractButton*>(QStringLiteral("tab_broker"))->click();

    auto* note_prop = panel->findChild<QLabel*>(QStringLiteral("lbl_login_prop"));
    auto* note_hedge = panel->findChild<QLabel*>(QStringLiteral("lbl_login_hedge"));
    auto* accept_prop = panel->findChild<QAbstractButton*>(QStringLiteral("btn_accept_prop"));
    auto* accept_hedge = panel->findChild<QAbstractButton*>(QStringLiteral("btn_accept_hedge"));
    ASSERT_TRUE(note_prop && note_hedge && accept_prop && accept_hedge);
    EXPECT_EQ(note_prop->text(),
              QStringLiteral("⛔ CONTO DIVERSO: atteso 5100001, terminale su 6600066"));
    EXPECT_TRUE(accept_prop->isVisible());
    EXPECT_EQ(note_hedge->text(), QStringLiteral("Conto atteso: 7200001"));
    EXPECT_FALSE(accept_hedge->isVisible());

    accept_prop->click();
    EXPECT_EQ(note_prop->text(),
              QStringLiteral("✅ Conto 6600066 accettato — SALVA per confermare"));
    EXPECT_FALSE(accept_prop->isVisible());
    auto* e_bh = panel->findChild<QLineEdit*>(QStringLiteral("e_bh"));
    e_bh->selectAll();
    QTest::keyClicks(e_bh, QStringLiteral("D:/Altro/terminal64.exe"));
    EXPECT_EQ(note_hedge->text(),
              QStringLiteral("Conto: memorizzato al primo collegamento del terminale"));

    panel->findChild<QAbstractButton*>(QStringLiteral("btn_salva"))->click();
    ASSERT_TRUE(wait_until([&] { return rebuilds_ > rebuilds; }));
    const Json saved = Json::parse(test::read_text(paths_.config_file()));
    ASSERT_EQ(saved["traders"].size(), 1u);
    EXPECT_EQ(saved["traders"][0]["login_prop"], 6600066);
    EXPECT_FALSE(saved["traders"][0].contains("login_hedge"));
    EXPECT_EQ(saved["traders"][0]["broker_hedge_path"], "D:/Altro/terminal64.exe");
    EXPECT_EQ(saved["traders"][0]["broker_prop_path"], prop_path);
}

// The operator's way in: "⚙ PARAMETRI" on each demo card, then "SALVA" without touching anything.
// Every value of every record stays as it was (the FTMO card's own cost of 540 included).
TEST_F(ConfigPanelFlows, ParametriThenSalvaOnEveryDemoCardChangesNoValue) {
    config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
    std::vector<store::RecordPtr> demo;
    for (const Json& t : app::demo_traders(3)) demo.push_back(config_->make_record(t));
    config_->save_traders(demo);
    const Json before = Json::parse(test::read_text(paths_.config_file()));

    AppServices s;
    s.config = config_;
    s.workers = std::make_shared<InlineWorkers>();
    s.cards = factory_;
    s.paths = paths_;
    s.clock = &clock_;
    s.screen = ScreenSize{1920, 1080};
    app_ = std::make_unique<KorvelApp>(s);
    app_->show();
    QObject::connect(app_.get(), &KorvelApp::cardsRebuilt, app_.get(), [this] { ++rebuilds_; });
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 3; }));

    for (const Json& original : before["traders"]) {
        const std::string id = original["id"].get<std::string>();
        SCOPED_TRACE(id + " " + original["prop_firm"].get<std::string>());
        TraderCardWidget* card = nullptr;
        for (const auto& c : app_->cards())
            if (c.record->id() == id) card = c.widget;
        ASSERT_NE(card, nullptr);
        card->findChild<QAbstractButton*>(QStringLiteral("btn_parametri"))->click();
        QPointer<ConfigPanel> panel = app_->overlay();
        ASSERT_TRUE(panel);
        EXPECT_EQ(
            panel->findChild<QLineEdit*>(QStringLiteral("e_costo_prop"))->text().toStdString(),
            dump_json(original["costo_prop"]));
        const int rebuilds = rebuilds_;
        panel->findChild<QAbstractButton*>(QStringLiteral("btn_salva"))->click();
        ASSERT_TRUE(wait_until([&] { return rebuilds_ > rebuilds && !panel; }));
    }

    const Json after = Json::parse(test::read_text(paths_.config_file()));
    ASSERT_EQ(after["traders"].size(), before["traders"].size());
    for (std::size_t i = 0; i < before["traders"].size(); ++i) {
        SCOPED_TRACE(before["traders"][i]["prop_firm"].get<std::string>());
        EXPECT_EQ(test::changed_keys(before["traders"][i], after["traders"][i]),
                  std::set<std::string>{});
    }
    EXPECT_EQ(dump_json(after["traders"][0]["costo_prop"]), "540.0");
}

}  // namespace
}  // namespace korvel::ui
