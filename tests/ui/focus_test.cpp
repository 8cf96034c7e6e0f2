// Keyboard focus on the self-made buttons: Tab reaches them, Space presses them, a click leaves
// the focus where it was, and the order confirmation starts on its safe answer.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/order_dialog.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"
#include "ui/widgets.h"

namespace korvel::ui {
namespace {

using test::find_top_level;
using test::wait_until;

// Every focus test that needs a card builds the same shown card of 425 by 615.
std::unique_ptr<TraderCardWidget> shown_card() {
    CardHeader h{QStringLiteral("FTMO  $100K"), QStringLiteral("Fase 1"),
                 QColor(QStringLiteral("#1A3A6B")), "t_x"};
    auto card = std::make_unique<TraderCardWidget>(h, CardSize{425, 615});
    card->show();
    return card;
}

// Each of the card's own buttons and its switch can be reached with Tab but takes no focus from a
// mouse click.
TEST(KeyboardFocus, TheCardsButtonsAreReachedByTab) {
    auto card = shown_card();
    for (const char* name : {"btn_buy", "btn_sell", "btn_panic", "btn_parametri", "btn_delete",
                             "btn_reset_cum", "btn_archivia", "boost_switch"}) {
        SCOPED_TRACE(name);
        auto* b = card->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
        EXPECT_FALSE(b->focusPolicy() & Qt::ClickFocus);
    }
}

// Tab goes round the card's controls with the delete button last: a press of Enter or Space after
// the first Tab never deletes a card.
TEST(KeyboardFocus, DeletingTheCardIsTheLastStopOfTab) {
    auto card = shown_card();
    // Tab only moves focus inside an active window, so the test waits until the card is active.
    card->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(card.get()));
    auto* first = card->findChild<QWidget*>(QStringLiteral("btn_parametri"));
    ASSERT_NE(first, nullptr);
    QWidget* start = card.get();
    start->setFocus();
    std::vector<QString> stops;
    // Presses Tab up to 40 times and records each widget that takes focus. It stops early when
    // focus returns to the first stop (one full round) or when nothing has focus.
    for (int i = 0; i < 40; ++i) {
        // Before anything holds focus, the key goes to the card itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : start,
                        Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || (!stops.empty() && now->objectName() == stops.front())) break;
        stops.push_back(now->objectName());
    }
    QStringList seen(stops.begin(), stops.end());
    SCOPED_TRACE(seen.join(QStringLiteral(" ")).toStdString());
    // Delete is the last stop of the round and appears in it exactly once, so one Tab from the
    // card never lands on it.
    ASSERT_GE(stops.size(), 5u);
    EXPECT_EQ(stops.back(), QStringLiteral("btn_delete"));
    EXPECT_NE(stops.front(), QStringLiteral("btn_delete"));
    EXPECT_EQ(std::count(stops.begin(), stops.end(), QStringLiteral("btn_delete")), 1);
}

TEST(KeyboardFocus, TabThenSpacePressesAButtonAndAClickKeepsTheFocus) {
    QWidget window;
    auto* entry = new QLineEdit(&window);
    // Uses the program's own button factory, at 80 by 30, to check how its focus policy behaves
    // next to a standard line edit and the ToggleSwitch.
    auto* button = make_button(QStringLiteral("OK"), theme::Look::panel_primary, 12,
                               theme::Weight::bold, 80, 30, &window);
    button->move(0, 40);
    auto* toggle = new ToggleSwitch(&window);
    toggle->move(0, 80);
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, &window, [&] { ++presses; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    entry->setFocus();
    ASSERT_TRUE(wait_until([&] { return entry->hasFocus(); }));

    // The click presses the button but leaves focus in the line edit, because the button takes no
    // click focus.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(entry->hasFocus());

    // Tab moves focus onto the button, and Space presses it, giving the second press.
    QTest::keyClick(entry, Qt::Key_Tab);
    ASSERT_TRUE(wait_until([&] { return button->hasFocus(); }));
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(presses, 2);

    QTest::keyClick(button, Qt::Key_Tab);
    ASSERT_TRUE(wait_until([&] { return toggle->hasFocus(); }));
    EXPECT_FALSE(toggle->isChecked());
    // The switch also toggles from Space once Tab has reached it.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isChecked());
}

// A sell confirmation with no rows; the focus test needs only a dialog with its two buttons.
card::OrderConfirmation figures() {
    card::OrderConfirmation f;
    f.side = card::OrderSide::sell;
    f.heading = "▼ CONFERMA SELL";
    f.heading_tone = card::Tone::red;
    f.firm = "FTMO";
    f.ratio_text = "1:4";
    return f;
}

TEST(KeyboardFocus, TheOrderConfirmationStartsOnCancelAndEnterConfirmsNothing) {
    auto card = shown_card();
    std::vector<bool> answers;
    card->ask_order_confirmation(figures(), [&](bool ok) { answers.push_back(ok); });
    auto* d = find_top_level<OrderConfirmDialog>(QStringLiteral("orderConfirmDialog"));
    ASSERT_NE(d, nullptr);
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    // The dialog opens with focus on cancel, and confirm is not the default button.
    ASSERT_TRUE(wait_until([&] { return d->cancel_button()->hasFocus(); }));
    EXPECT_FALSE(d->confirm_button()->isDefault());

    // Return while cancel has focus records no answer at all, neither a confirm nor a cancel, and
    // the dialog stays open.
    QTest::keyClick(d->cancel_button(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.empty());

    // Tab reaches the confirmation too, and Space there confirms.
    QTest::keyClick(d->cancel_button(), Qt::Key_Tab);
    ASSERT_TRUE(wait_until([&] { return d->confirm_button()->hasFocus(); }));
    // Space on the focused confirm button is what confirms, and it gives exactly one true.
    QTest::keyClick(d->confirm_button(), Qt::Key_Space);
    EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
}  // namespace korvel::ui
