// The order confirmation, the question and warning boxes, and the terms window.
#include <gtest/gtest.h>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest/QTest>
#include <vector>

#include "core/palette.h"
#include "ui/message_boxes.h"
#include "ui/order_dialog.h"
#include "ui/terms_window.h"
#include "ui/theme.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::find_top_level;
using test::wait_until;

// Builds a buy confirmation with six rows. The dialog names each row's value label by its index,
// so "$300" (row 1) becomes value1 and "$1200" (row 2) becomes value2. The tone colours are
// checked against value1, value2 and value3.
card::OrderConfirmation buy_figures() {
    card::OrderConfirmation f;
    f.side = card::OrderSide::buy;
    f.heading = "▲ CONFERMA BUY";
    f.heading_tone = card::Tone::green;
    f.firm = "FTMO";
    f.ratio_text = "1:4";
    f.rows = {{"PROP — Lotti", "0.26", card::Tone::green},
              {"PROP — SL", "$300", card::Tone::pale_red},
              {"PROP — TP", "$1200", card::Tone::green},
              {"HEDGE — Lotti", "0.04", card::Tone::pale_blue},
              {"HEDGE — TP", "$100", card::Tone::green},
              {"HEDGE — SL", "$400", card::Tone::pale_red}};
    return f;
}

// Each test gets a shown card of 425 by 615 and an empty message-box history. answers_ is declared
// before card_, so it is destroyed after card_, and a callback that fires while the card is being
// destroyed still has a vector to write to.
class Dialogs : public ::testing::Test {
  protected:
    Dialogs() {
        MessageBoxes::clear_history();
        CardHeader h{QStringLiteral("FTMO  $100K"), QStringLiteral("Fase 1"),
                     QColor(QStringLiteral("#1A3A6B")), "t_x"};
        card_ = std::make_unique<TraderCardWidget>(h, CardSize{425, 615});
        card_->show();
    }
    // Teardown closes every visible dialog left open. Closing one answers its caller, and the
    // recorded history is cleared again so the next test starts from nothing.
    ~Dialogs() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
        // Lets any answers or deletions queued by the closes run now, while the fixture's members
        // still exist.
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    // The answers live in the fixture: a dialog left open is closed (and answers) in teardown.
    OrderConfirmDialog* open_confirmation() {
        // Each answer the card reports is appended, so a vector of one element means the caller
        // heard exactly once. The dialog is looked up afterwards by object name and may be null if
        // none opened.
        card_->ask_order_confirmation(buy_figures(), [this](bool ok) { answers_.push_back(ok); });
        return find_top_level<OrderConfirmDialog>(QStringLiteral("orderConfirmDialog"));
    }

    std::vector<bool> answers_;
    std::unique_ptr<TraderCardWidget> card_;
};

TEST_F(Dialogs, ConfirmationShowsTheFigures) {
    // A const view of answers_ keeps the test from changing what the callback recorded.
    const std::vector<bool>& answers = answers_;
    OrderConfirmDialog* d = open_confirmation();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Conferma Ordine"));
    EXPECT_EQ(d->size(), QSize(400, 410));
    // The dialog does not block the rest of the program; NoBoxBlocksTheWindow checks the same
    // thing with all three kinds open at once.
    EXPECT_EQ(d->windowModality(), Qt::NonModal);
    EXPECT_EQ(d->palette().color(QPalette::Window), QColor(QStringLiteral("#0a0f1a")));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("heading"))->text(),
              QStringLiteral("▲ CONFERMA BUY"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("ratio"))->text(), QStringLiteral("Ratio: 1:4"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("value1"))->text(), QStringLiteral("$300"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("value2"))->text(), QStringLiteral("$1200"));
    // The tones as the dialog draws them.
    const auto text_colour = [d](const char* name) {
        return d->findChild<QLabel*>(QLatin1String(name))->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(text_colour("heading"), QColor(QStringLiteral("#00ff88")));
    EXPECT_EQ(text_colour("value1"), QColor(QStringLiteral("#FF6B6B")));
    EXPECT_EQ(text_colour("value2"), QColor(QStringLiteral("#00ff88")));
    EXPECT_EQ(text_colour("value3"), QColor(QStringLiteral("#4fc3f7")));
    EXPECT_EQ(d->confirm_button()->text(), QStringLiteral("✅ CONFERMA"));
    EXPECT_EQ(d->cancel_button()->text(), QStringLiteral("✕ ANNULLA"));
    // Opening the dialog answers nothing; only a button, a close or a withdrawal does.
    EXPECT_TRUE(answers.empty());
    // A screenshot is saved only when the snapshot directory variable is set; otherwise the test
    // checks and draws nothing more.
    const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty())
        d->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/order_dialog.png"));
}

// The risk rows and a stop beyond its room: every line is drawn inside the dialog, the warning in
// the loss colour, the dialog as tall as it needs.
TEST_F(Dialogs, ConfirmationShowsTheRiskAndItsWarnings) {
    card::OrderConfirmation f = buy_figures();
    // The three risk rows follow the six base rows, so they become value6, value7 and value8.
    f.rows.push_back({"Rischio PROP / DD oggi", "$300 su $4,200", card::Tone::green});
    f.rows.push_back({"Rischio PROP / DD totale", "$300 su $9,000", card::Tone::green});
    f.rows.push_back({"Rischio HEDGE / saldo", "€1,920 su €1,200", card::Tone::red});
    // Each warning gets a label named warning plus its index, so this first one is warning0.
    f.warnings = {"⚠ SL HEDGE €1,920 oltre il saldo del conto HEDGE (€1,200)"};
    card_->ask_order_confirmation(f, [this](bool ok) { answers_.push_back(ok); });
    auto* d = find_top_level<OrderConfirmDialog>(QStringLiteral("orderConfirmDialog"));
    ASSERT_NE(d, nullptr);
    // Lets the layout settle so that the size and the child positions below reflect the added
    // rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(d->width(), 400);
    // The width stays fixed at 400 while the height grows from 410 to fit the extra rows and the
    // warning.
    EXPECT_GE(d->height(), 410);
    auto* warning = d->findChild<QLabel*>(QStringLiteral("warning0"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QString::fromStdString(f.warnings[0]));
    // The warning's colour comes from the theme's loss role rather than from a fixed value, so the
    // test follows any change to the palette.
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), theme::colour(palette::Role::loss));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("value8"))->text(),
              QStringLiteral("€1,920 su €1,200"));
    // Nothing is cut off: the warning and the buttons lie inside the dialog, the warning above
    // the buttons.
    const QRect inside = d->rect();
    // Each child's rectangle is mapped into the dialog's coordinates so it can be compared with
    // the dialog's own rect.
    const QRect w = QRect(warning->mapTo(d, QPoint(0, 0)), warning->size());
    const QRect b = QRect(d->confirm_button()->mapTo(d, QPoint(0, 0)), d->confirm_button()->size());
    // On failure, the stream prints the warning's top and height against the dialog's height to
    // show how far it overflows.
    EXPECT_TRUE(inside.contains(w)) << w.y() << "+" << w.height() << " in " << inside.height();
    EXPECT_TRUE(inside.contains(b));
    // The warning ends no lower than the row where the buttons begin.
    EXPECT_LE(w.bottom(), b.top());
    const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty())
        d->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/order_dialog_risk.png"));
}

// Both legs' ratios, and a burnt card's stamp above the legs.
TEST_F(Dialogs, ConfirmationShowsBothRatiosAndTheNoticeFirst) {
    card::OrderConfirmation f = buy_figures();
    f.ratio_text = "1:2";
    // With a hedge ratio set, the ratio label names both legs, as in "Ratio SL:TP — PROP 1:2 ·
    // HEDGE 4:1"; without one it reads "Ratio: 1:4", as in the first test.
    f.hedge_ratio_text = "4:1";
    f.notice = "⛔ BRUCIATA: il conto prop ha già superato il limite totale della firm.";
    card_->ask_order_confirmation(f, [this](bool ok) { answers_.push_back(ok); });
    auto* d = find_top_level<OrderConfirmDialog>(QStringLiteral("orderConfirmDialog"));
    ASSERT_NE(d, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("ratio"))->text(),
              QStringLiteral("Ratio SL:TP — PROP 1:2 · HEDGE 4:1"));
    auto* notice = d->findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QString::fromStdString(f.notice));
    // The notice's top lies above the first row's value, so the stamp is read before the figures.
    EXPECT_LT(notice->mapTo(d, QPoint(0, 0)).y(),
              d->findChild<QLabel*>(QStringLiteral("value0"))->mapTo(d, QPoint(0, 0)).y());
}

// The order ended without the dialog (PANIC, the time limit): the dialog goes, with no CONFERMA
// left that would do nothing.
TEST_F(Dialogs, AWithdrawnConfirmationCloses) {
    // QPointer turns null if the dialog is deleted, so the checks below work whether withdrawal
    // hides the dialog or destroys it.
    QPointer<OrderConfirmDialog> d = open_confirmation();
    ASSERT_TRUE(d);
    card_->withdraw_order_confirmation();
    QCoreApplication::processEvents();
    // Either outcome passes: the dialog is gone, or it is still there but hidden.
    EXPECT_TRUE(!d || !d->isVisible());
    // Withdrawal answers the waiting caller with false exactly once.
    EXPECT_EQ(answers_, std::vector<bool>{false});
    card_->withdraw_order_confirmation();  // nothing open: nothing happens
}

TEST_F(Dialogs, ConfirmReachesTheCallerOnce) {
    const std::vector<bool>& answers = answers_;
    OrderConfirmDialog* d = open_confirmation();
    ASSERT_NE(d, nullptr);
    // The raw pointer may dangle once the dialog deletes itself, so the wait watches the guard
    // instead.
    QPointer<OrderConfirmDialog> guard(d);
    d->confirm_button()->click();
    // The answer reaches the caller during the click itself, before any event loop runs.
    ASSERT_EQ(answers, std::vector<bool>{true});
    // The dialog is then destroyed when the pending events are processed.
    ASSERT_TRUE(wait_until([&] { return guard.isNull(); }));
    // Destroying the dialog after a confirm does not send a second answer, such as a false from
    // the close.
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(Dialogs, CancelAnswersNo) {
    const std::vector<bool>& answers = answers_;
    OrderConfirmDialog* d = open_confirmation();
    ASSERT_NE(d, nullptr);
    d->cancel_button()->click();
    // Cancel answers false at once, during the click.
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(Dialogs, ClosingByTheFrameCancelsAtOnce) {
    const std::vector<bool>& answers = answers_;
    OrderConfirmDialog* d = open_confirmation();
    ASSERT_NE(d, nullptr);
    // A plain close() (the frame's button) counts as a cancel and reaches the caller without
    // waiting for the event loop.
    d->close();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(Dialogs, QuestionUsesTheExactTitleAndText) {
    bool answer = false;
    // With a scripted answer set, the question is recorded in the history and answered before
    // ask_question returns, which is why answer is checked on the very next line.
    MessageBoxes::set_next_answer(MessageBoxes::Answer::yes);
    card_->ask_question({"Reset Cumulativo",
                         "Azzerare il cumulativo HEDGE?\nQuesta azione non può essere annullata."},
                        [&](bool yes) { answer = yes; });
    EXPECT_TRUE(answer);
    // Exactly one box was asked for; its kind, title and text are kept as given, including the
    // line break.
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_EQ(MessageBoxes::history()[0].kind, BoxKind::question);
    EXPECT_EQ(MessageBoxes::history()[0].title, QStringLiteral("Reset Cumulativo"));
    EXPECT_EQ(
        MessageBoxes::history()[0].text,
        QStringLiteral("Azzerare il cumulativo HEDGE?\nQuesta azione non può essere annullata."));
}

// A question that cannot be taken back starts on "No": Enter answers no. Others start on "Sì".
TEST_F(Dialogs, EnterAnswersWhatTheQuestionStartsOn) {
    // Runs once with the question starting on "No" and once starting on "Sì"; SCOPED_TRACE marks
    // which round failed.
    for (const bool default_no : {true, false}) {
        SCOPED_TRACE(default_no);
        std::optional<bool> answer;
        // The third field of the question chooses its default button.
        card_->ask_question({"Archivia", "Archiviare la scheda X come PASSATA?", default_no},
                            [&](bool yes) { answer = yes; });
        QMessageBox* box = nullptr;
        // No answer is scripted, so a real box is shown; the loop polls until it exists and is
        // visible.
        ASSERT_TRUE(wait_until([&] {
            box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
            return box && box->isVisible();
        }));
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(),
                  default_no ? QStringLiteral("No") : QStringLiteral("Sì"));
        // Return presses the default button, so the answer is the opposite of default_no: true
        // when it starts on "Sì", false when it starts on "No".
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, !default_no);
        // Waits until the box has closed, so that the next round's lookup cannot find this round's
        // box.
        ASSERT_TRUE(wait_until([&] {
            auto* open = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
            return !open || !open->isVisible();
        }));
    }
}

TEST_F(Dialogs, ShownQuestionAnswersWithItsButtons) {
    std::optional<bool> answer;
    card_->ask_question({"Archivia", "Archiviare questa scheda come PASSATA?"},
                        [&](bool yes) { answer = yes; });
    auto* box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Archivia"));
    EXPECT_EQ(box->text(), QStringLiteral("Archiviare questa scheda come PASSATA?"));
    QPushButton* no = nullptr;
    // The "No" button is found by its text, since the box exposes no accessor for it.
    for (auto* b : box->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("No")) no = b;
    ASSERT_NE(no, nullptr);
    no->click();
    // The answer may arrive after the click returns, so the test polls for it.
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

TEST_F(Dialogs, ClosedQuestionCountsAsNo) {
    std::optional<bool> answer;
    card_->ask_question({"KORVEL — Posizione orfana", "testo"}, [&](bool yes) { answer = yes; });
    auto* box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
    ASSERT_NE(box, nullptr);
    // Closing the box without choosing is reported to the caller as false.
    box->close();
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

TEST_F(Dialogs, WarningIsShownWithItsTitle) {
    // The scripted ok lets the warning be recorded without waiting on a shown box.
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    card_->show_warning({"⚠ Attenzione DD Giornaliero", "Scheda: FTMO"});
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_EQ(MessageBoxes::history()[0].kind, BoxKind::warning);
    EXPECT_EQ(MessageBoxes::history()[0].title, QStringLiteral("⚠ Attenzione DD Giornaliero"));
}

// PANIC and PANIC ALL stay within reach: with the order confirmation, a question and a warning
// open at once, no window of the program is modal.
TEST_F(Dialogs, NoBoxBlocksTheWindow) {
    // The confirmation, a question and a warning are all opened without any of them being
    // answered.
    ASSERT_NE(open_confirmation(), nullptr);
    card_->ask_question({"KORVEL — Scheda Bruciata", "Archiviare la scheda come BRUCIATA?"},
                        [](bool) {});
    card_->show_warning({"⚠ Attenzione DD Giornaliero", "Scheda: FTMO"});
    QCoreApplication::processEvents();
    // No widget holds application modality, so the card and its PANIC buttons still take input.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible dialogs are counted, which includes message boxes since QMessageBox derives
        // from QDialog.
        if (!w->isVisible() || !qobject_cast<QDialog*>(w)) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
        // Each open box also stays above the main window, so none can be lost behind it.
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        ++boxes;
    }
    // The three counted windows are the confirmation, the question box and the warning box, and no
    // others are open.
    EXPECT_EQ(boxes, 3);
    EXPECT_TRUE(card_->isEnabled());
}

// A warning shown again for the same card takes the place of its older text, another card's is
// added to the same box (one box per title, nothing lost); the same question asked again while
// it waits is not stacked (the second asker hears "no"); another question is its own box.
TEST_F(Dialogs, BoxesDoNotStack) {
    // Counts only visible message boxes; the order confirmation is not among them in this test
    // because none is opened here.
    const auto visible_boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QMessageBox*>(w)) ++n;
        return n;
    };
    card_->show_warning({"⚠ Attenzione DD Giornaliero", "Scheda: FTMO\nUtilizzo: 91.0% del DD"});
    // A second warning for the same card replaces the first one's text (91.0% becomes 95.0%) in
    // the one box.
    card_->show_warning({"⚠ Attenzione DD Giornaliero", "Scheda: FTMO\nUtilizzo: 95.0% del DD"});
    QCoreApplication::processEvents();
    EXPECT_EQ(visible_boxes(), 1);
    auto* warning = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("Scheda: FTMO\nUtilizzo: 95.0% del DD"));
    // A warning for a different card under the same title is appended below the existing text,
    // after a blank line, a rule and another blank line.
    card_->show_warning({"⚠ Attenzione DD Giornaliero", "Scheda: 5ers\nUtilizzo: 92.0% del DD"});
    QCoreApplication::processEvents();
    EXPECT_EQ(visible_boxes(), 1);
    EXPECT_EQ(warning->text(), QStringLiteral("Scheda: FTMO\nUtilizzo: 95.0% del DD\n\n"
                                              "────────────\n\nScheda: 5ers\nUtilizzo: 92.0% "
                                              "del DD"));

    std::vector<bool> first, second;
    const card::Question q{"KORVEL — Scheda Bruciata", "Archiviare FTMO come BRUCIATA?", true};
    card_->ask_question(q, [&](bool yes) { first.push_back(yes); });
    // The same question asked while the first is waiting is refused at once: the second caller
    // gets false and the first caller is still waiting.
    card_->ask_question(q, [&](bool yes) { second.push_back(yes); });
    QCoreApplication::processEvents();
    // Two boxes are open: the warning and one copy of the question.
    EXPECT_EQ(visible_boxes(), 2);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (std::vector<bool>{false}));
    // Same title but different text counts as a different question, so it opens its own third box.
    card_->ask_question({"KORVEL — Scheda Bruciata", "Archiviare 5ers come BRUCIATA?", true},
                        [](bool) {});
    QCoreApplication::processEvents();
    EXPECT_EQ(visible_boxes(), 3);
}

TEST_F(Dialogs, BoxTextIsShownAsGivenNotAsMarkup) {
    const QString text = QStringLiteral("Limite ufficiale:    $5,000.00\n<b>non grassetto</b>");
    card_->ask_question({"KORVEL — Scheda Bruciata", text.toStdString()}, [](bool) {});
    auto* box = find_top_level<QMessageBox>(QStringLiteral("messageBox"));
    ASSERT_NE(box, nullptr);
    // Plain text keeps the run of spaces and shows the tags literally instead of rendering them as
    // bold.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), text);
    const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty())
        box->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/question_box.png"));
}

// The terms tests only need the message-box history, so the fixture clears it before and after
// each test.
class Terms : public ::testing::Test {
  protected:
    Terms() { MessageBoxes::clear_history(); }
    ~Terms() override { MessageBoxes::clear_history(); }
};

TEST_F(Terms, TextHasTheSevenSectionsAndTheSupportAddress) {
    // terms_text builds the whole terms as one string, with the support address given as its
    // argument.
    const QString text = terms_text(QStringLiteral("supporto@korvel.example"));
    for (const char* title : {"1. OGGETTO", "2. LIMITAZIONI DI RESPONSABILITÀ",
                              "3. DISCLAIMER FINANZIARIO", "4. PROPRIETÀ INTELLETTUALE",
                              "5. CONDIZIONI D'USO", "6. PRIVACY", "7. LEGGE APPLICABILE"}) {
        SCOPED_TRACE(title);
        EXPECT_TRUE(text.contains(QString::fromUtf8(title)));
    }
    EXPECT_TRUE(text.contains(QStringLiteral("KORVEL")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("Leggere attentamente prima di utilizzare il software.")));
    // The last visible text is the address, after any trailing whitespace is trimmed.
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("supporto@korvel.example")));
}

TEST_F(Terms, TextRunsHeadingThenSevenSectionsThenTheClosingAndTheAddress) {
    const QStringList lines =
        terms_text(QStringLiteral("supporto@korvel.example")).split(QLatin1Char('\n'));
    // Four lines is the least the checks need: the heading, the reading note and at least two
    // lines at the end.
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("KORVEL")));
    EXPECT_EQ(lines[1], QStringLiteral("Leggere attentamente prima di utilizzare il software."));
    // Each section title stands on its own line after an empty one, in order, in upper case.
    int at = 1;
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        const QString number = QStringLiteral("%1. ").arg(n);
        int found = -1;
        // Takes the first line after the previous title that starts with the number and a full
        // stop, such as "3. ".
        for (int i = at + 1; i < lines.size(); ++i)
            if (lines[i].startsWith(number)) {
                found = i;
                break;
            }
        ASSERT_GT(found, at);
        EXPECT_TRUE(lines[found - 1].isEmpty());
        // A title equals its own upper-case form, so it has no lower-case letters.
        EXPECT_EQ(lines[found], lines[found].toUpper());
        at = found;
    }
    // The text ends with the closing line containing ACCETTO, a blank line and then the address
    // line.
    const int last = static_cast<int>(lines.size()) - 1;
    EXPECT_TRUE(lines[last].contains(QStringLiteral("supporto@korvel.example")));
    EXPECT_TRUE(lines[last - 1].isEmpty());
    EXPECT_TRUE(lines[last - 2].contains(QStringLiteral("ACCETTO")));
    EXPECT_TRUE(lines[last - 3].isEmpty());
}

TEST_F(Terms, ButtonsKeepTheirSizesAndRoomBelow) {
    TermsWindow w(QStringLiteral("a@b.c"));
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.refuse_button()->size(), QSize(140, 40));
    EXPECT_EQ(w.accept_button()->size(), QSize(180, 40));
    EXPECT_EQ(w.refuse_button()->text(), QStringLiteral("RIFIUTA"));
    // 8 px around each button, then the row's own 20 px.
    EXPECT_EQ(w.height() - w.accept_button()->geometry().bottom() - 1, 8 + 20);
    // The accept button starts 18 pixels below the check box: 10 of spacing plus the button's 8.
    EXPECT_EQ(w.accept_button()->y() - w.check_box()->geometry().bottom() - 1, 10 + 8);
    // The refuse and accept buttons sit 16 pixels apart side by side.
    EXPECT_EQ(w.accept_button()->x() - w.refuse_button()->geometry().right() - 1, 16);
}

TEST_F(Terms, AcceptWithoutTheTickWarnsAndStaysOpen) {
    TermsWindow w(QStringLiteral("a@b.c"));
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvel - Termini e Condizioni"));
    EXPECT_EQ(w.size(), QSize(600, 580));
    EXPECT_EQ(w.accept_button()->text(), QStringLiteral("✓  ACCETTO"));
    const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty()) w.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/terms.png"));
    // The scripted ok answers the warning that the unticked accept raises, so the click below
    // returns without a shown box waiting.
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    // Accepting without the tick only warns: the window stays visible and accepted_terms stays
    // false.
    w.accept_button()->click();
    ASSERT_EQ(MessageBoxes::history().size(), 1u);
    EXPECT_EQ(MessageBoxes::history()[0].kind, BoxKind::warning);
    EXPECT_EQ(MessageBoxes::history()[0].title, QStringLiteral("Attenzione"));
    EXPECT_EQ(MessageBoxes::history()[0].text,
              QStringLiteral("Devi spuntare la casella per accettare i Termini e Condizioni."));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.accepted_terms());

    // Once ticked, accept closes the window with the Accepted result, and no second box is
    // recorded.
    w.check_box()->click();
    w.accept_button()->click();
    EXPECT_TRUE(w.accepted_terms());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(MessageBoxes::history().size(), 1u);
}

TEST_F(Terms, RefuseAfterTickingStoresNothing) {
    TermsWindow w(QStringLiteral("a@b.c"));
    w.show();
    w.check_box()->click();
    // Refusing records nothing even after the box was ticked.
    w.refuse_button()->click();
    EXPECT_FALSE(w.accepted_terms());
    EXPECT_EQ(w.result(), QDialog::Rejected);
}

TEST_F(Terms, ClosingTheWindowRefuses) {
    TermsWindow w(QStringLiteral("a@b.c"));
    w.show();
    // Closing the window is handled as a refusal and gives the Rejected result.
    w.close();
    EXPECT_FALSE(w.accepted_terms());
    EXPECT_EQ(w.result(), QDialog::Rejected);
}

TEST_F(Terms, EscapeDoesNotRefuse) {
    TermsWindow w(QStringLiteral("a@b.c"));
    w.show();
    // Unlike a plain QDialog, where Escape calls reject(), this window ignores Escape, stays open
    // and can still be accepted afterwards.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.accepted_terms());
    w.check_box()->click();
    w.accept_button()->click();
    EXPECT_TRUE(w.accepted_terms());
}

TEST_F(Terms, SupportLineSaysWhenNoAddressIsConfigured) {
    struct Case {
        QString address;
        QString last_line;
    };
    // An empty address and one of only spaces both give the "non configurato" line, so the address
    // is trimmed before it is checked.
    const std::vector<Case> cases = {
        {QStringLiteral("supporto@korvel.example"),
         QStringLiteral("Supporto: supporto@korvel.example")},
        {QString(), QStringLiteral("Supporto: non configurato")},
        {QStringLiteral("  "), QStringLiteral("Supporto: non configurato")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_line.toStdString());
        // The support line is always the very last line of the text.
        EXPECT_EQ(terms_text(c.address).split(QLatin1Char('\n')).last(), c.last_line);
    }
}

}  // namespace
}  // namespace korvel::ui
