// The prop-firm rules and the terminal picker as the configuration panel uses them: the
// "Seleziona Prop" menu, the "✏" editor and the browse buttons of the broker tab.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <string>
#include <vector>

#include "store/first_run.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/config_panel.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/prop_firms_editor.h"
#include "ui/terminal_picker.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::find_top_level;
using test::wait_until;

class NoCard final : public CardHandle {
  public:
    explicit NoCard(store::RecordPtr record) : record_(std::move(record)) {}
    store::RecordPtr record() const override { return record_; }
    double hedge_result() const override { return 0.0; }
    std::optional<card::CarriedState> carried() const override { return std::nullopt; }
    void stop() override {}

  private:
    store::RecordPtr record_;
};

class NoCards final : public CardFactory {
  public:
    std::shared_ptr<CardHandle> attach(TraderCardWidget&, store::RecordPtr record,
                                       const std::optional<card::CarriedState>&) override {
        return std::make_shared<NoCard>(record);
    }
};

class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

const std::string PROP_PATH = "C:\\Program Files\\MT5 Prop\\terminal64.exe";
const std::string SIM_PATH = "C:\\SimBroker\\Hedge1\\terminal64.exe";

QStringList choices(QComboBox* menu) {
    QStringList out;
    for (int i = 0; i < menu->count(); ++i) out << menu->itemText(i);
    return out;
}

class PropFirmsInPanel : public ::testing::Test {
  protected:
    PropFirmsInPanel() {
        MessageBoxes::clear_history();
        paths_ = make_paths(dir_.path() / "program", dir_.path() / "root");
        ensure_dirs(paths_);
        fs::create_directories(paths_.base_dir);
        store::mark_first_run_done(paths_.first_run_file(), clock_);
        rules_ = std::make_shared<config::PropFirmsStore>(
            config::prop_firms_locations(paths_.base_dir, paths_.data_dir), clock_);
        rules_->load();

        AppServices s;
        s.config = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        s.workers = std::make_shared<InlineWorkers>();
        s.cards = std::make_shared<NoCards>();
        s.paths = paths_;
        s.clock = &clock_;
        s.client_id = "ABCDEFGHJKLM";
        s.screen = ScreenSize{1920, 1080};
        s.prop_firms = rules_;
        s.terminal_search = [] { return std::vector<std::string>{PROP_PATH, SIM_PATH}; };
        config_ = s.config;
        app_ = std::make_unique<KorvelApp>(s);
        app_->show();
        QCoreApplication::processEvents();
    }
    ~PropFirmsInPanel() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != app_.get() && w->isVisible()) w->close();
        app_.reset();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    ConfigPanel* open_add_panel() {
        app_->show_add_panel();
        return app_->overlay();
    }
    template <class T>
    T* in_panel(const char* name) {
        T* w =
            app_->overlay() ? app_->overlay()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void choose(const char* menu, const QString& text) {
        auto* m = in_panel<QComboBox>(menu);
        const int i = m->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        m->setCurrentIndex(i);
        emit m->activated(i);
    }
    PropFirmsEditor* editor() const {
        return app_->findChild<PropFirmsEditor*>(QStringLiteral("propFirmsEditor"));
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    Paths paths_;
    std::shared_ptr<config::PropFirmsStore> rules_;
    std::shared_ptr<store::ConfigStore> config_;
    std::unique_ptr<KorvelApp> app_;
};

TEST_F(PropFirmsInPanel, WithoutAFileTheMenuListsTheBuiltInFirmsInOrder) {
    ASSERT_TRUE(open_add_panel());
    EXPECT_EQ(choices(in_panel<QComboBox>("prop_var")),
              (QStringList{"Seleziona...", "FTMO", "Funded Next", "Prop Number One",
                           "The Funded Trader", "True Forex Funds (chiusa)", "Apex", "FTMO 1-Step",
                           "The5ers High Stakes", "FundingPips 2-Step", "E8 One", "Altro"}));
}

TEST_F(PropFirmsInPanel, PickingApexFillsThreeSixNineAndTheSaveStoresThem) {
    ASSERT_TRUE(open_add_panel());
    in_panel<QLineEdit>("e_firm")->setText(QStringLiteral("Mia"));
    choose("prop_var", QStringLiteral("Altro"));
    // "Altro" changes neither the name nor the limits.
    EXPECT_EQ(in_panel<QLineEdit>("e_firm")->text(), QStringLiteral("Mia"));
    EXPECT_EQ(in_panel<QComboBox>("tgt_var")->currentText(), QStringLiteral("10"));

    choose("prop_var", QStringLiteral("Apex"));
    EXPECT_EQ(in_panel<QLineEdit>("e_firm")->text(), QStringLiteral("Apex"));
    EXPECT_EQ(in_panel<QComboBox>("dd_day_var")->currentText(), QStringLiteral("3"));
    EXPECT_EQ(in_panel<QComboBox>("dd_tot_var")->currentText(), QStringLiteral("6"));
    EXPECT_EQ(in_panel<QComboBox>("tgt_var")->currentText(),
              QStringLiteral("9"));  // not one of its choices

    in_panel<QPushButton>("btn_salva")->click();
    // The window starts with its one default trader; the new one joins it.
    const auto saved_apex = [&] {
        const Json cfg = Json::parse(test::read_text(paths_.config_file()), nullptr, false);
        if (!cfg.is_object() || !cfg.contains("traders")) return Json();
        for (const auto& r : cfg["traders"])
            if (r.value("prop_firm", std::string()) == "Apex") return r;
        return Json();
    };
    ASSERT_TRUE(wait_until([&] { return !saved_apex().is_null(); }));
    const Json saved = saved_apex();
    EXPECT_EQ(dump_json(saved["prop_firm"]), "\"Apex\"");
    EXPECT_EQ(dump_json(saved["dd_giornaliero_pct"]), "3.0");
    EXPECT_EQ(dump_json(saved["dd_totale_pct"]), "6.0");
    EXPECT_EQ(dump_json(saved["target_pct"]), "9.0");
}

TEST_F(PropFirmsInPanel, TheEditorSavedFromThePanelRefreshesItsMenu) {
    QPointer<ConfigPanel> panel = open_add_panel();
    in_panel<QPushButton>("btn_prop_editor")->click();
    PropFirmsEditor* e = editor();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->isWindow());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Over the panel, and the panel still takes input.
    EXPECT_GT(app_->children().indexOf(e), app_->children().indexOf(panel.data()));
    EXPECT_TRUE(panel->isEnabled());

    e->findChild<QPushButton*>(QStringLiteral("btnEditorAdd"))->click();
    e->rows().back().name->setText(QStringLiteral("Nuova"));
    e->rows().back().dd_day->setText(QStringLiteral("4.5"));
    e->rows().back().dd_tot->setText(QStringLiteral("9"));
    e->rows().back().target->setText(QStringLiteral("7"));
    e->findChild<QPushButton*>(QStringLiteral("btnEditorSave"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(fs::exists(paths_.base_dir / "prop_firms.json"));

    EXPECT_EQ(choices(in_panel<QComboBox>("prop_var")).last(), QStringLiteral("Nuova"));
    choose("prop_var", QStringLiteral("Nuova"));
    EXPECT_EQ(in_panel<QLineEdit>("e_firm")->text(), QStringLiteral("Nuova"));
    EXPECT_EQ(in_panel<QComboBox>("dd_day_var")->currentText(), QStringLiteral("4"));
    EXPECT_EQ(in_panel<QComboBox>("dd_tot_var")->currentText(), QStringLiteral("9"));
    EXPECT_EQ(in_panel<QComboBox>("tgt_var")->currentText(), QStringLiteral("7"));
}

TEST_F(PropFirmsInPanel, AResetShowsInTheMenuOnlyOnceTheEditorCloses) {
    ASSERT_EQ(rules_->save({{"Mia", 1.0, 2.0, 3.0}, {"Altro", 5.0, 10.0, 10.0}}), std::nullopt);
    ASSERT_TRUE(open_add_panel());
    EXPECT_EQ(choices(in_panel<QComboBox>("prop_var")),
              (QStringList{"Seleziona...", "Mia", "Altro"}));
    in_panel<QPushButton>("btn_prop_editor")->click();
    editor()->findChild<QPushButton*>(QStringLiteral("btnEditorReset"))->click();
    EXPECT_EQ(choices(in_panel<QComboBox>("prop_var")).size(), 3);
    editor()->findChild<QPushButton*>(QStringLiteral("btnEditorClose"))->click();
    EXPECT_EQ(choices(in_panel<QComboBox>("prop_var")).size(),
              static_cast<qsizetype>(config::default_prop_firms().size() + 1));
}

TEST_F(PropFirmsInPanel, AnEditorOutlivingItsPanelClosesQuietly) {
    ASSERT_TRUE(open_add_panel());
    in_panel<QPushButton>("btn_prop_editor")->click();
    QPointer<PropFirmsEditor> e = editor();
    in_panel<QPushButton>("btn_annulla")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(app_->overlay(), nullptr);
    ASSERT_TRUE(e);
    e->rows()[0].name->setText(QStringLiteral("Dopo"));
    e->findChild<QPushButton*>(QStringLiteral("btnEditorSave"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(e.isNull());
    EXPECT_EQ(rules_->table()[0].name, "Dopo");
}

// The rules editor deletes the firm the open panel shows: the menu no longer offers it (its name
// stays as the menu's text and in the name field), redraws do not bring it back, and the saved
// trader keeps the name.
TEST_F(PropFirmsInPanel, AFirmDeletedInTheEditorIsNoLongerOffered) {
    ASSERT_TRUE(open_add_panel());
    choose("prop_var", QStringLiteral("FTMO"));
    EXPECT_EQ(in_panel<QComboBox>("prop_var")->currentText(), QStringLiteral("FTMO"));

    in_panel<QPushButton>("btn_prop_editor")->click();
    PropFirmsEditor* e = editor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->rows()[0].name->text(), QStringLiteral("FTMO"));
    e->rows()[0].del->click();
    e->findChild<QPushButton*>(QStringLiteral("btnEditorSave"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(editor(), nullptr);

    const QStringList without_ftmo{"Seleziona...",
                                   "Funded Next",
                                   "Prop Number One",
                                   "The Funded Trader",
                                   "True Forex Funds (chiusa)",
                                   "Apex",
                                   "FTMO 1-Step",
                                   "The5ers High Stakes",
                                   "FundingPips 2-Step",
                                   "E8 One",
                                   "Altro"};
    auto* menu = in_panel<QComboBox>("prop_var");
    EXPECT_EQ(choices(menu), without_ftmo);
    EXPECT_EQ(menu->currentIndex(), -1);
    EXPECT_EQ(menu->placeholderText(), QStringLiteral("FTMO"));
    EXPECT_EQ(in_panel<QLineEdit>("e_firm")->text(), QStringLiteral("FTMO"));

    // A redraw after another choice does not add it back.
    in_panel<QRadioButton>("fase_Fase_2")->click();
    EXPECT_EQ(choices(menu), without_ftmo);
    EXPECT_EQ(menu->currentIndex(), -1);

    in_panel<QPushButton>("btn_salva")->click();
    ASSERT_TRUE(wait_until([&] { return app_->overlay() == nullptr; }));
    const Json cfg = Json::parse(test::read_text(paths_.config_file()));
    ASSERT_EQ(cfg["traders"].size(), 2u);
    EXPECT_EQ(cfg["traders"][1]["prop_firm"], "FTMO");
}

// A trader whose firm the rules no longer hold keeps its name in the name field; the menu waits
// on "Seleziona..." and does not offer the name.
TEST_F(PropFirmsInPanel, ATraderOfAFirmNoLongerInTheRulesKeepsItsNameAsText) {
    ASSERT_EQ(rules_->save({{"FTMO", 5.0, 10.0, 10.0}, {"Altro", 5.0, 10.0, 10.0}}), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return app_->cards().size() == 1; }));
    const store::RecordPtr trader = app_->cards()[0].record;
    ASSERT_EQ(trader->snapshot()["prop_firm"], "Prop Number One");
    app_->show_edit_panel(trader);
    ASSERT_TRUE(app_->overlay());
    auto* menu = in_panel<QComboBox>("prop_var");
    EXPECT_EQ(choices(menu), (QStringList{"Seleziona...", "FTMO", "Altro"}));
    EXPECT_EQ(menu->currentText(), QStringLiteral("Seleziona..."));
    EXPECT_EQ(in_panel<QLineEdit>("e_firm")->text(), QStringLiteral("Prop Number One"));
}

TEST_F(PropFirmsInPanel, BrowseButtonsOpenThePickerForTheirField) {
    ASSERT_TRUE(open_add_panel());
    in_panel<QLineEdit>("e_bh")->setText(QStringLiteral("C:/keep/terminal64.exe"));

    in_panel<QPushButton>("btn_browse_prop")->click();
    QPointer<TerminalPicker> picker =
        find_top_level<TerminalPicker>(QStringLiteral("terminalPicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Seleziona terminal64.exe"));
    ASSERT_TRUE(wait_until([&] { return picker->path_buttons().size() == 2; }));
    EXPECT_EQ(picker->path_buttons()[1]->text(), QStringLiteral("C:\\SimBroker\\Hedge1"));
    picker->path_buttons()[0]->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(picker.isNull());
    EXPECT_EQ(in_panel<QLineEdit>("e_bp")->text(), QString::fromStdString(PROP_PATH));

    in_panel<QPushButton>("btn_browse_hedge")->click();
    picker = find_top_level<TerminalPicker>(QStringLiteral("terminalPicker"));
    ASSERT_TRUE(picker);
    picker->cancel_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(picker.isNull());
    EXPECT_EQ(in_panel<QLineEdit>("e_bh")->text(), QStringLiteral("C:/keep/terminal64.exe"));
}

}  // namespace
}  // namespace korvel::ui
