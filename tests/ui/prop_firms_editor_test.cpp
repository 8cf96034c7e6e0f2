// The prop-firm rules editor over a window, with its store on a temporary folder.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/message_boxes.h"
#include "ui/prop_firms_editor.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

std::vector<std::string> names_of(const std::vector<config::PropFirmRule>& table) {
    std::vector<std::string> out;
    for (const auto& r : table) out.push_back(r.name);
    return out;
}

const std::vector<std::string> DEFAULT_NAMES = {
    "FTMO", "Funded Next", "Prop Number One",     "The Funded Trader",  "True Forex Funds",
    "Apex", "FTMO 1-Step", "The5ers High Stakes", "FundingPips 2-Step", "E8 One",
    "Altro"};

QPushButton* button(QWidget* in, const char* name) {
    return in->findChild<QPushButton*>(QString::fromLatin1(name));
}

class PropFirmsEditorTest : public ::testing::Test {
  protected:
    PropFirmsEditorTest() {
        MessageBoxes::clear_history();
        window_.resize(1000, 700);
        window_.show();
        store_ = make_store(dir_ / "prop_firms.json");
    }
    ~PropFirmsEditorTest() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window_ && w->isVisible()) w->close();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    std::shared_ptr<config::PropFirmsStore> make_store(fs::path file) {
        auto store = std::make_shared<config::PropFirmsStore>(
            config::PropFirmsLocations{std::move(file), {}}, clock_);
        store->load();
        return store;
    }

    QPointer<PropFirmsEditor> open(std::function<void()> on_close = {}) {
        return open_prop_firms_editor(&window_, store_, std::move(on_close));
    }

    static bool gone(const QPointer<PropFirmsEditor>& e) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return e.isNull();
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    QWidget window_;
    std::shared_ptr<config::PropFirmsStore> store_;
};

TEST_F(PropFirmsEditorTest, ShowsTheRulesWithAltroLockedOverTheWindowWithoutBlockingIt) {
    auto editor = open();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->isWindow());
    EXPECT_EQ(editor->parentWidget(), &window_);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Centred over the window.
    EXPECT_NEAR(editor->geometry().center().x(), window_.rect().center().x(), 1);
    EXPECT_NEAR(editor->geometry().center().y(), window_.rect().center().y(), 1);

    const auto rows = editor->row_texts();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0], (config::EditorRow{"FTMO", "5.0", "10.0", "10.0"}));
    EXPECT_EQ(rows[5], (config::EditorRow{"Apex", "3.0", "6.0", "9.0"}));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const bool altro = rows[i].name == "Altro";
        EXPECT_EQ(editor->rows()[i].name->isEnabled(), !altro);
        EXPECT_EQ(editor->rows()[i].del == nullptr, altro);
        EXPECT_TRUE(editor->rows()[i].target->isEnabled());
    }
}

TEST_F(PropFirmsEditorTest, SaveWritesTheRowsAndCloses) {
    int closes = 0;
    auto editor = open([&] { ++closes; });
    // Delete "Funded Next", rename FTMO's duplicate, add a row.
    editor->rows()[1].del->click();
    ASSERT_EQ(editor->rows().size(), 10u);
    button(editor, "btnEditorAdd")->click();
    ASSERT_EQ(editor->rows().size(), 11u);
    EXPECT_EQ(editor->row_texts().back(), (config::EditorRow{"", "5.0", "10.0", "10.0"}));
    editor->rows().back().name->setText(QStringLiteral(" FTMO "));
    editor->rows().back().dd_day->setText(QStringLiteral("4.5"));
    editor->rows()[0].target->setText(QStringLiteral("abc"));  // the first FTMO row is dropped

    button(editor, "btnEditorSave")->click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(gone(editor));
    const auto table = store_->table();
    EXPECT_EQ(names_of(table),
              (std::vector<std::string>{"Prop Number One", "The Funded Trader", "True Forex Funds",
                                        "Apex", "FTMO 1-Step", "The5ers High Stakes",
                                        "FundingPips 2-Step", "E8 One", "Altro", "FTMO"}));
    EXPECT_EQ(table.back().dd_day, 4.5);
    EXPECT_EQ(names_of(make_store(dir_ / "prop_firms.json")->table()), names_of(table));
    EXPECT_TRUE(MessageBoxes::history().empty());
}

TEST_F(PropFirmsEditorTest, ResetWritesTheBuiltInRulesAndStaysOpen) {
    ASSERT_EQ(store_->save({{"Mine", 1.0, 2.0, 3.0}, {"Altro", 5.0, 10.0, 10.0}}), std::nullopt);
    int closes = 0;
    auto editor = open([&] { ++closes; });
    ASSERT_EQ(editor->rows().size(), 2u);
    button(editor, "btnEditorReset")->click();
    EXPECT_EQ(editor->rows().size(), 11u);
    EXPECT_EQ(editor->row_texts()[0].name, "FTMO");
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(names_of(make_store(dir_ / "prop_firms.json")->table()), DEFAULT_NAMES);

    button(editor, "btnEditorClose")->click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(gone(editor));
}

TEST_F(PropFirmsEditorTest, FailedWriteIsShownAndTheEditorKeepsItsRows) {
    test::write_text(dir_ / "blocker", "x");
    store_ = make_store(dir_ / "blocker" / "prop_firms.json");
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    auto editor = open([this] { store_->load(); });
    editor->rows()[0].name->setText(QStringLiteral("Nuova"));
    button(editor, "btnEditorSave")->click();

    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_EQ(MessageBoxes::history()[0].kind, BoxKind::error);
    EXPECT_EQ(MessageBoxes::history()[0].title, QStringLiteral("Errore"));
    EXPECT_TRUE(MessageBoxes::history()[0].text.startsWith(
        QStringLiteral("Impossibile salvare le prop firm")));
    ASSERT_FALSE(gone(editor));
    EXPECT_EQ(editor->row_texts()[0].name, "Nuova");
    // Until the editor closes the new table is the one in use; closing reads the disk again.
    EXPECT_EQ(store_->table()[0].name, "Nuova");
    button(editor, "btnEditorClose")->click();
    EXPECT_EQ(names_of(store_->table()), DEFAULT_NAMES);
}

TEST_F(PropFirmsEditorTest, SeveralEditorsEachWithTheirOwnRows) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    first->rows()[0].name->setText(QStringLiteral("Uno"));
    EXPECT_EQ(second->row_texts()[0].name, "FTMO");
    button(second, "btnEditorAdd")->click();
    EXPECT_EQ(first->rows().size(), 11u);
    EXPECT_EQ(second->rows().size(), 12u);
    button(first, "btnEditorSave")->click();
    EXPECT_TRUE(gone(first));
    EXPECT_FALSE(gone(second));
    EXPECT_EQ(second->row_texts()[0].name, "FTMO");
}

TEST_F(PropFirmsEditorTest, RemovedEvenWhenItsCloseCallbackFails) {
    auto editor = open([] { throw std::runtime_error("panel gone"); });
    button(editor, "btnEditorClose")->click();
    EXPECT_TRUE(gone(editor));
}

TEST_F(PropFirmsEditorTest, UnreadableFileIsReportedOnce) {
    test::write_text(dir_ / "prop_firms.json", "{ broken");
    store_ = make_store(dir_ / "prop_firms.json");
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    report_prop_firms_problems(&window_, *store_);
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_NE(MessageBoxes::history()[0].text.indexOf(
                  QStringLiteral("conservato come prop_firms.json.corrupt-")),
              -1);
    report_prop_firms_problems(&window_, *store_);
    EXPECT_EQ(MessageBoxes::history().size(), 1u);
}

}  // namespace
}  // namespace korvel::ui

namespace korvel::ui {
namespace {

QLineEdit* det_entry(QWidget* in, const char* name) {
    return in->findChild<QLineEdit*>(QString::fromLatin1(name));
}

// A row's "⚙" shows the firm's other rules below the rows; what is edited there is saved with
// the row (and written to the file), and a text that cannot be read keeps the editor open with
// the problem shown.
TEST_F(PropFirmsEditorTest, TheOtherRulesOfARowAreEditedInTheirOwnSection) {
    auto editor = open();
    ASSERT_TRUE(editor);
    auto* details = editor->findChild<QWidget*>(QStringLiteral("editorDetails"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isVisible());

    const auto& rows = editor->rows();
    const auto apex = std::find_if(rows.begin(), rows.end(),
                                   [](const auto& r) { return r.name->text() == "Apex"; });
    ASSERT_NE(apex, rows.end());
    apex->rules->click();
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(det_entry(editor, "detZone")->text(), QStringLiteral("UTC"));
    EXPECT_EQ(det_entry(editor, "detReset")->text(), QStringLiteral("22:00"));

    det_entry(editor, "detZone")->setText(QStringLiteral("Europe/Prague"));
    det_entry(editor, "detReset")->setText(QStringLiteral("00:00"));
    det_entry(editor, "detMinDays")->setText(QStringLiteral("4"));
    det_entry(editor, "detF2Target")->setText(QStringLiteral("5"));
    det_entry(editor, "detFuTarget")->setText(QStringLiteral("nessuno"));
    auto* max_loss = editor->findChild<QComboBox*>(QStringLiteral("detMaxLoss"));
    max_loss->setCurrentIndex(max_loss->findData(QStringLiteral("trailing_eod_balance")));
    editor->findChild<QCheckBox*>(QStringLiteral("detClosed"))->setChecked(true);

    // An unreadable text: the editor stays open and names it.
    det_entry(editor, "detBestDay")->setText(QStringLiteral("cinquanta"));
    button(editor, "btnEditorSave")->click();
    EXPECT_FALSE(gone(editor));
    auto* problems = editor->findChild<QLabel*>(QStringLiteral("editorProblems"));
    ASSERT_NE(problems, nullptr);
    EXPECT_TRUE(problems->isVisible());
    EXPECT_TRUE(problems->text().contains(QStringLiteral("Apex: miglior giorno %")));

    det_entry(editor, "detBestDay")->setText(QString());
    button(editor, "btnEditorSave")->click();
    EXPECT_TRUE(gone(editor));

    auto reread = make_store(dir_ / "prop_firms.json");
    const auto table = reread->table();
    const auto saved =
        std::find_if(table.begin(), table.end(), [](const auto& r) { return r.name == "Apex"; });
    ASSERT_NE(saved, table.end());
    EXPECT_TRUE(saved->closed);
    EXPECT_EQ(saved->min_days, 4);
    const auto r = config::firm_rules_of(*saved);
    EXPECT_EQ(r.fase1.daily.reset, (rules::DayReset{0, {rules::ZoneKind::prague, 0}}));
    EXPECT_EQ(r.fase1.max_loss.kind, rules::MaxLossKind::trailing_end_of_day_balance);
    EXPECT_EQ(r.fase2.target_pct, 5.0);
    EXPECT_EQ(r.funded.target_pct, std::nullopt);
    EXPECT_EQ(saved->dd_day, 3.0);  // the simple three stay in the row
}

// A file entry with a value that cannot be read: the editor lists it, and saving keeps it.
TEST_F(PropFirmsEditorTest, TheFilesProblemsAreShown) {
    write_json_atomic(dir_ / "prop_firms.json",
                      Json::parse(R"({"Mia": {"dd_day": 4, "dd_tot": 8, "target": 8,
                                              "daily": {"zone": "Mars"}}, "Altro": {}})"));
    store_ = make_store(dir_ / "prop_firms.json");
    auto editor = open();
    ASSERT_TRUE(editor);
    auto* problems = editor->findChild<QLabel*>(QStringLiteral("editorProblems"));
    ASSERT_NE(problems, nullptr);
    EXPECT_TRUE(problems->isVisible());
    EXPECT_TRUE(problems->text().contains(QStringLiteral("Mia: daily.zone")));
}

}  // namespace
}  // namespace korvel::ui
