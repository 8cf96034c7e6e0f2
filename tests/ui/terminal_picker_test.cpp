// The terminal picker: its search on a held worker, the path buttons, the manual browse dialog.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

#include "ui/terminal_picker.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::wait_until;

// Keeps the search until the test runs it.
class HeldWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run_all() {
        for (auto& t : tasks) t();
        tasks.clear();
    }
    std::vector<std::function<void()>> tasks;
};

const std::string PROP = "C:\\Program Files\\MetaTrader 5\\terminal64.exe";
const std::string HEDGE = "C:\\Program Files (x86)\\MT5 Hedge\\terminal64.exe";
const QString OLD_PATH = QStringLiteral("C:/old/terminal64.exe");

class TerminalPickerTest : public ::testing::Test {
  protected:
    TerminalPickerTest() {
        window_.resize(800, 600);
        entry_ = new QLineEdit(OLD_PATH, &window_);
        window_.show();
    }
    ~TerminalPickerTest() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window_ && w->isVisible()) w->close();
        flush();
    }

    QPointer<TerminalPicker> open(
        std::vector<std::string> found,
        const QString& title = QStringLiteral("Seleziona terminal64.exe")) {
        return pick_mt5_path(
            &window_, entry_, title, [found] { return found; }, workers_);
    }
    // Runs the search and lets its answer reach the UI thread.
    void finish_search() {
        workers_->run_all();
        flush();
    }
    static void flush() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget window_;
    QLineEdit* entry_ = nullptr;
    std::shared_ptr<HeldWorkers> workers_ = std::make_shared<HeldWorkers>();
};

TEST_F(TerminalPickerTest, WindowCentredOnTheScreenAndNotModal) {
    auto picker = open({});
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isWindow());
    EXPECT_EQ(picker->parentWidget(), &window_);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Seleziona terminal64.exe"));
    EXPECT_EQ(picker->windowModality(), Qt::NonModal);
    EXPECT_TRUE(picker->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(picker->size(), QSize(560, 380));
    const QRect screen = picker->screen()->geometry();
    EXPECT_EQ(picker->pos(), QPoint(screen.x() + (screen.width() - 560) / 2,
                                    screen.y() + (screen.height() - 380) / 2));
    EXPECT_EQ(picker->status_label()->text(),
              QStringLiteral("Ricerca installazioni MT5 sul PC..."));
    EXPECT_EQ(picker->browse_button()->text(), QStringLiteral("📂 Sfoglia manualmente..."));
    EXPECT_EQ(picker->cancel_button()->text(), QStringLiteral("✕ Annulla"));
    EXPECT_TRUE(picker->searching());
    picker->close();
    flush();

    auto plain = pick_mt5_path(&window_, entry_, QString(), {}, workers_);
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("Seleziona MT5"));
}

TEST_F(TerminalPickerTest, FoundInstallationsFillTheFieldWhenClicked) {
    auto picker = open({PROP, HEDGE});
    finish_search();
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->searching());
    EXPECT_EQ(picker->status_label()->text(),
              QStringLiteral("✓ Trovate 2 installazioni — clicca per selezionare"));
    ASSERT_EQ(picker->path_buttons().size(), 2u);
    EXPECT_EQ(picker->path_buttons()[0]->text(), QStringLiteral("MetaTrader 5"));
    EXPECT_EQ(picker->path_buttons()[1]->text(), QStringLiteral("MT5 Hedge"));

    picker->path_buttons()[1]->click();
    flush();
    EXPECT_EQ(entry_->text(), QString::fromStdString(HEDGE));
    EXPECT_TRUE(picker.isNull());
}

TEST_F(TerminalPickerTest, NothingFoundLeavesOnlyTheTwoButtonsAndCancelKeepsTheField) {
    auto picker = open({});
    finish_search();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->status_label()->text(),
              QStringLiteral("⚠ Nessuna installazione trovata. Sfoglia manualmente sotto."));
    EXPECT_TRUE(picker->path_buttons().empty());
    picker->cancel_button()->click();
    flush();
    EXPECT_TRUE(picker.isNull());
    EXPECT_EQ(entry_->text(), OLD_PATH);
}

TEST_F(TerminalPickerTest, ClosedBeforeTheSearchEndsNothingHappens) {
    auto picker = open({PROP});
    picker->cancel_button()->click();
    flush();
    ASSERT_TRUE(picker.isNull());
    finish_search();
    EXPECT_EQ(entry_->text(), OLD_PATH);
}

TEST_F(TerminalPickerTest, ManualBrowseTakesTheChosenFileAndACancelKeepsThePickerOpen) {
    auto picker = open({PROP});
    finish_search();
    picker->browse_button()->click();
    QFileDialog* dialog = picker->file_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Seleziona terminal64.exe"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Executable (*.exe)")});
    dialog->reject();
    flush();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(entry_->text(), OLD_PATH);

    picker->browse_button()->click();
    dialog = picker->file_dialog();
    ASSERT_NE(dialog, nullptr);
    emit dialog->fileSelected(QStringLiteral("/mnt/c/MT5/terminal64.exe"));
    flush();
    EXPECT_EQ(entry_->text(), QStringLiteral("/mnt/c/MT5/terminal64.exe"));
    EXPECT_TRUE(picker.isNull());
}

#ifndef _WIN32
TEST_F(TerminalPickerTest, AFileChosenInsideAWinePrefixIsTakenAsItsWindowsPath) {
    auto picker = open({PROP});
    finish_search();
    picker->browse_button()->click();
    QFileDialog* dialog = picker->file_dialog();
    ASSERT_NE(dialog, nullptr);
    emit dialog->fileSelected(
        QStringLiteral("/home/op/.wine/drive_c/Program Files/MT5 José/terminal64.exe"));
    flush();
    EXPECT_EQ(entry_->text(), QStringLiteral("C:\\Program Files\\MT5 José\\terminal64.exe"));
}
#endif

TEST_F(TerminalPickerTest, FieldRemovedMeanwhileIsLeftAlone) {
    auto picker = open({PROP});
    finish_search();
    delete entry_;
    entry_ = nullptr;
    picker->path_buttons()[0]->click();
    flush();
    EXPECT_TRUE(picker.isNull());
}

}  // namespace
}  // namespace korvel::ui
