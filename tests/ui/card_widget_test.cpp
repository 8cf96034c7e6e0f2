// The card widget applies the views its logic computes, field by field, and nothing else.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "card/display.h"
#include "card/ratio.h"
#include "core/palette.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::wait_until;

// The label's text colour as set through its palette's WindowText role, which is where the tests
// read it.
QColor text_colour(const QLabel* l) {
    return l->palette().color(QPalette::WindowText);
}

// Each test gets a freshly built, shown 425×615 card for a $100K FTMO account in Fase 1; header_
// is kept so tests can compare against it.
class CardWidget : public ::testing::Test {
  protected:
    CardWidget() {
        header_.title = QStringLiteral("FTMO  $100K");
        header_.phase = QStringLiteral("Fase 1");
        header_.prop_colour = QColor(QStringLiteral("#1A3A6B"));
        header_.trader_id = "t_abcdef";
        card_ = std::make_unique<TraderCardWidget>(header_, CardSize{425, 615});
        card_->show();
    }

    // A missing label fails the test with its object name, then returns null.
    QLabel* label(const char* name) const {
        auto* l = card_->findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(l, nullptr) << name;
        return l;
    }
    ProgressBar* bar(const char* name) const {
        return card_->findChild<ProgressBar*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const {
        return card_->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Builds a view through the same logic the card runs: a 100,000 account with 5% daily and 10%
    // total drawdown limits and a 10% target. Only balance, P&L, daily P&L and stamp vary; lots
    // 0.5/1.0 and spreads 25 and 61 are fixed, boost off.
    static card::PropView prop_view(double balance, double pnl, std::optional<double> pnl_day,
                                    card::Stamp stamp = card::Stamp::none) {
        card::RecordFields rec;
        rec.size = 100000;
        rec.dd_giornaliero_pct = 5;
        rec.dd_totale_pct = 10;
        rec.target_pct = 10;
        rec.fase = "Fase 1";
        card::PropInputs in;
        in.balance = balance;
        in.pnl = pnl;
        in.pnl_day = pnl_day;
        in.trading_days = 4;
        in.lotto_prop = 0.5;
        in.lotto_hedge = 1.0;
        in.stamp = stamp;
        in.spread_prop = 25;
        in.spread_hedge = 61;
        return card::prop_view(card::prop_figures(rec, in), card::BoostSwitch::off);
    }

    CardHeader header_;
    std::unique_ptr<TraderCardWidget> card_;
};

// Before any view is applied the card shows its placeholders: OFFLINE, dashes, zero days and an
// empty target bar.
TEST_F(CardWidget, StartsAsBuiltWithTheRecordsHeader) {
    EXPECT_EQ(card_->size(), QSize(425, 615));
    EXPECT_EQ(label("lbl_title")->text(), QStringLiteral("FTMO  $100K"));
    EXPECT_EQ(label("lbl_status")->text(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(label("lbl_prop_bal")->text(), QStringLiteral("---"));
    EXPECT_EQ(label("lbl_netto")->text(), QStringLiteral("HEDGE P&L: ---  |  OPS: 0"));
    EXPECT_EQ(label("lbl_lotti")->text(), QStringLiteral("Lotto PROP: ---  |  HEDGE: ---"));
    EXPECT_EQ(label("lbl_trading_days")->text(), QStringLiteral("📅 0 gg"));
    EXPECT_EQ(label("lbl_phase")->text(), QStringLiteral("Fase 1"));
    // Fase 1 is drawn in gold.
    EXPECT_EQ(text_colour(label("lbl_phase")), QColor(QStringLiteral("#d4af37")));
    EXPECT_DOUBLE_EQ(bar("bar_tgt")->value(), 0.0);
    // The archive button stays hidden until a stamp is shown.
    EXPECT_TRUE(button("btn_archivia")->isHidden());
}

// A push that renamed the firm or changed the size redraws the title.
TEST_F(CardWidget, TitleFollowsTheRecord) {
    card_->show_title("The5ers High Stakes  $200K");
    EXPECT_EQ(label("lbl_title")->text(), QStringLiteral("The5ers High Stakes  $200K"));
}

// A phase with no colour of its own, such as Fase 3, falls back to grey, while Funded has its own
// green.
TEST(CardHeaderColours, UnknownPhaseIsGrey) {
    EXPECT_EQ(theme::phase_colour(QStringLiteral("Fase 3")), theme::hex(palette::GRAY));
    EXPECT_EQ(theme::phase_colour(QStringLiteral("Funded")), QColor(QStringLiteral("#00FF88")));
}

// Where a text depends on rules outside this test, the label is compared with the view's own
// string; fixed strings appear only where the numbers can be traced.
TEST_F(CardWidget, AppliesAPropViewToEveryWidget) {
    const card::PropView v = prop_view(104000, 0.0, -120.0);
    card_->show_prop(v);

    EXPECT_EQ(label("lbl_prop_bal")->text().toStdString(), v.balance);
    // P&L is 0, so it reads +$0.00 in green.
    EXPECT_EQ(label("lbl_prop_pnl")->text(), QStringLiteral("+$0.00"));
    EXPECT_EQ(text_colour(label("lbl_prop_pnl")), theme::hex(palette::GREEN));
    EXPECT_EQ(label("lbl_status")->text(), QStringLiteral("LIVE"));
    EXPECT_EQ(text_colour(label("lbl_status")), theme::hex(palette::GREEN));
    EXPECT_EQ(label("lbl_trading_days")->text(), QStringLiteral("📅 4 gg"));
    // The target is 10% of 100,000, which is 10,000; balance 104,000 has made 4,000 of it, leaving
    // 6,000, so the bar stands at 4,000 / 10,000 = 0.4.
    EXPECT_EQ(label("lbl_tgt_pct")->text(), QStringLiteral("10.0%  fatto: $4,000"));
    EXPECT_EQ(label("lbl_tgt_rem")->text(), QStringLiteral("manca: $6,000"));
    EXPECT_DOUBLE_EQ(bar("bar_tgt")->value(), 0.4);
    EXPECT_EQ(bar("bar_tgt")->fillColour(), QColor(QStringLiteral("#FFCC00")));
    EXPECT_EQ(label("lbl_dd_day_rem")->text().toStdString(), v.dd_day_rem.text);
    EXPECT_EQ(bar("bar_dd_day")->fillColour(), theme::hex(v.dd_day_bar.fill_colour));
    EXPECT_DOUBLE_EQ(bar("bar_dd_day")->value(), v.dd_day_bar.value);
    EXPECT_EQ(label("lbl_dd_tot_pct")->text().toStdString(), v.dd_tot_pct.text);
    EXPECT_EQ(label("lbl_lotti")->text(), QStringLiteral("Lotto PROP: 0.5  |  HEDGE: 1.0"));
    EXPECT_EQ(label("lbl_spread_prop")->text().toStdString(), v.spread_prop.text);
    // With spreads 25 and 61, the prop spread is drawn green and the hedge spread red.
    EXPECT_EQ(text_colour(label("lbl_spread_prop")), theme::hex(palette::GREEN));
    EXPECT_EQ(text_colour(label("lbl_spread_hedge")), theme::hex(palette::RED));
}

TEST_F(CardWidget, AppliesAHedgeView) {
    // The netto line shows the third figure plus the second, 250 − 12.50 = +€237.50, green because
    // it is positive, and the fourth figure as OPS 3.
    card_->show_hedge(card::hedge_view({1200.0, -12.5, 250.0, 3}));
    EXPECT_EQ(label("lbl_hedge_bal")->text(), QStringLiteral("€1,200.00"));
    EXPECT_EQ(label("lbl_hedge_pnl")->text(), QStringLiteral("€-12.50"));
    EXPECT_EQ(text_colour(label("lbl_hedge_pnl")), theme::hex(palette::RED));
    EXPECT_EQ(label("lbl_netto")->text(), QStringLiteral("HEDGE P&L: +€237.50  |  OPS: 3"));
    EXPECT_EQ(text_colour(label("lbl_netto")), theme::hex(palette::GREEN));
}

// Going offline blanks both balances and marks both sides MT5 OFFLINE, but keeps the trading days,
// the 0.4 target bar and its text from the last prop view.
TEST_F(CardWidget, OfflineKeepsBarsCountersAndLights) {
    card_->show_prop(prop_view(104000, 0.0, -120.0));
    card_->show_offline(card::Side::prop, card::offline_view(card::Side::prop));
    card_->show_offline(card::Side::hedge, card::offline_view(card::Side::hedge));

    EXPECT_EQ(label("lbl_prop_bal")->text(), QStringLiteral("---"));
    EXPECT_EQ(label("lbl_prop_pnl")->text(), QStringLiteral("MT5 OFFLINE"));
    EXPECT_EQ(text_colour(label("lbl_prop_pnl")), theme::hex(palette::RED));
    EXPECT_EQ(label("lbl_status")->text(), QStringLiteral("⚠ MT5 OFFLINE"));
    EXPECT_EQ(label("lbl_hedge_pnl")->text(), QStringLiteral("MT5 OFFLINE"));
    EXPECT_EQ(label("lbl_trading_days")->text(), QStringLiteral("📅 4 gg"));
    EXPECT_DOUBLE_EQ(bar("bar_tgt")->value(), 0.4);
    EXPECT_EQ(label("lbl_tgt_pct")->text(), QStringLiteral("10.0%  fatto: $4,000"));
}

TEST_F(CardWidget, StampShowsTheArchiveButtonInItsColours) {
    QPushButton* archive = button("btn_archivia");
    // A passed stamp shows the button with the archive-passed look; the stylesheet chooses its
    // colours by that property.
    card_->show_prop(prop_view(110000.5, 0.0, 0.0, card::Stamp::passed));
    EXPECT_EQ(label("lbl_stamp")->text(), QStringLiteral("● PASSATA"));
    EXPECT_EQ(text_colour(label("lbl_stamp")), theme::hex(palette::GREEN));
    EXPECT_TRUE(archive->isVisible());
    EXPECT_EQ(archive->property("look").toByteArray(), QByteArray("archive-passed"));

    card_->show_prop(prop_view(90000, 0.0, 0.0, card::Stamp::burnt));
    EXPECT_EQ(label("lbl_stamp")->text(), QStringLiteral("● BRUCIATA"));
    EXPECT_EQ(text_colour(label("lbl_stamp")), theme::hex(palette::RED));
    EXPECT_TRUE(archive->isVisible());
    EXPECT_EQ(archive->property("look").toByteArray(), QByteArray("archive-burnt"));

    // One click on the visible button emits archiveClicked once.
    QSignalSpy archived(card_.get(), &TraderCardWidget::archiveClicked);
    archive->click();
    EXPECT_EQ(archived.count(), 1);

    // With no stamp, the stamp text is emptied and the button is hidden again.
    card_->show_prop(prop_view(100000, 0.0, 0.0, card::Stamp::none));
    EXPECT_EQ(label("lbl_stamp")->text(), QString());
    EXPECT_FALSE(archive->isVisible());
}

TEST_F(CardWidget, ReachedTargetShowsThePhaseText) {
    // P&L of 10,000 on a 100,000 account meets the 10% target: the bar is full and the status and
    // target texts switch to their closed and phase-passed forms.
    card_->show_prop(prop_view(100000, 10000.0, 0.0));
    EXPECT_EQ(label("lbl_status")->text(), QStringLiteral("🎯 TARGET — CHIUSO!"));
    EXPECT_EQ(label("lbl_tgt_pct")->text(), QStringLiteral("✅ FASE 1 PASSATA!"));
    EXPECT_DOUBLE_EQ(bar("bar_tgt")->value(), 1.0);
}

TEST_F(CardWidget, MessageLotsAndBoost) {
    card_->show_message({"Ordine annullato", card::Tone::grey});
    EXPECT_EQ(label("lbl_msg")->text(), QStringLiteral("Ordine annullato"));
    EXPECT_EQ(text_colour(label("lbl_msg")), theme::hex(palette::GRAY));

    // With boost on, the preview line doubles the lots: 0.5/1.0 becomes 1.0/2.0, and after new
    // lots 0.13/0.02 it becomes 0.26/0.04.
    card_->show_boost(card::boost_view(card::BoostSwitch::on, 0.5, 1.0));
    EXPECT_EQ(label("lbl_boost")->text().toStdString(),
              card::boost_view(card::BoostSwitch::on, 0.5, 1.0).label.text);
    EXPECT_EQ(label("lbl_boost_lotti")->text(), QStringLiteral("→ PROP: 1.0  HEDGE: 2.0"));
    card_->show_lots(card::lots_view(0.13, 0.02, card::BoostSwitch::on));
    EXPECT_EQ(label("lbl_lotti")->text(), QStringLiteral("Lotto PROP: 0.13  |  HEDGE: 0.02"));
    EXPECT_EQ(label("lbl_boost_lotti")->text(), QStringLiteral("→ PROP: 0.26  HEDGE: 0.04"));
}

// Each button emits only its own signal, once; the boost switch reports its new state, true after
// one click from off.
TEST_F(CardWidget, ButtonsReportAsSignals) {
    QSignalSpy buy(card_.get(), &TraderCardWidget::buyClicked);
    QSignalSpy sell(card_.get(), &TraderCardWidget::sellClicked);
    QSignalSpy panic(card_.get(), &TraderCardWidget::panicClicked);
    QSignalSpy del(card_.get(), &TraderCardWidget::deleteClicked);
    QSignalSpy params(card_.get(), &TraderCardWidget::paramsClicked);
    QSignalSpy reset(card_.get(), &TraderCardWidget::resetCumClicked);
    QSignalSpy boost(card_.get(), &TraderCardWidget::boostToggled);
    button("btn_buy")->click();
    button("btn_sell")->click();
    button("btn_panic")->click();
    button("btn_delete")->click();
    button("btn_parametri")->click();
    button("btn_reset_cum")->click();
    card_->findChild<ToggleSwitch*>(QStringLiteral("boost_switch"))->click();
    EXPECT_EQ(buy.count(), 1);
    EXPECT_EQ(sell.count(), 1);
    EXPECT_EQ(panic.count(), 1);
    EXPECT_EQ(del.count(), 1);
    EXPECT_EQ(params.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(boost.count(), 1);
    EXPECT_TRUE(boost.at(0).at(0).toBool());
    EXPECT_TRUE(card_->boost_on());
}

TEST_F(CardWidget, ButtonsRowKeepsItsGaps) {
    // Lets the layout run before geometries are read.
    QCoreApplication::processEvents();
    const QRect buy = button("btn_buy")->geometry();
    const QRect sell = button("btn_sell")->geometry();
    const QRect panic = button("btn_panic")->geometry();
    EXPECT_EQ(panic.size(), QSize(70, 42));
    EXPECT_EQ(buy.height(), 42);
    EXPECT_EQ(buy.width(), sell.width());
    // QRect::right() is the last pixel inside, so left() − right() − 1 is the empty gap: 6 pixels
    // between buy and sell, 3 between sell and panic.
    EXPECT_EQ(sell.left() - buy.right() - 1, 6);
    EXPECT_EQ(panic.left() - sell.right() - 1, 3);
}

TEST(CardLooks, BurntArchiveButtonKeepsTheHoverItWasMadeWith) {
    // The passed and burnt archive buttons share the same hover background.
    const QString css = theme::application_style_sheet();
    EXPECT_TRUE(css.contains(
        QStringLiteral("QPushButton[look=\"archive-burnt\"]:hover { background: #1A4A2E; }")));
    EXPECT_TRUE(css.contains(
        QStringLiteral("QPushButton[look=\"archive-passed\"]:hover { background: #1A4A2E; }")));
}

// The narrowest card with the longest figures it meets: every text is drawn whole, shrunk if it
// must. KORVEL_UI_SNAPSHOT_DIR=<folder> saves the rendering for a look.
TEST(CardWidgetNarrow, LongFiguresAreNeverCut) {
    // The narrowest, the default and a wider card, each filled with oversized figures, a burnt
    // stamp, boost on and the longest emergency message.
    for (const CardSize size : {CardSize{370, 580}, CardSize{425, 615}, CardSize{450, 650}}) {
        SCOPED_TRACE(size.width);
        CardHeader h{QStringLiteral("FundedNext Stellar  $200K"), QStringLiteral("Funded"),
                     QColor(QStringLiteral("#0F5C4A")), "t_long"};
        TraderCardWidget card(h, size);
        card.show();
        card::RecordFields rec;
        rec.size = 200000;
        rec.fase = "Funded";
        card::PropInputs in;
        in.balance = 189500.25;
        in.pnl = -10500.5;
        in.pnl_day = -16000.0;
        in.trading_days = 128;
        in.lotto_prop = 12.75;
        in.lotto_hedge = 0.35;
        in.stamp = card::Stamp::burnt;
        in.spread_prop = 1234;
        card.show_prop(card::prop_view(card::prop_figures(rec, in), card::BoostSwitch::on));
        card.show_hedge(card::hedge_view({12345.67, -1234.56, -112345.67, 128}));
        card.findChild<ToggleSwitch*>(QStringLiteral("boost_switch"))->setChecked(true);
        card.show_boost(card::boost_view(card::BoostSwitch::on, 12.75, 0.35));
        card.show_message({"🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!", card::Tone::red});
        QCoreApplication::processEvents();
        // A FitLabel may shrink its text, so it is checked by fits(); other visible labels must be
        // at least as wide as their size hint.
        for (FitLabel* l : card.findChildren<FitLabel*>()) {
            SCOPED_TRACE(l->objectName().toStdString() + ": " + l->text().toStdString());
            EXPECT_TRUE(l->fits());
        }
        for (QLabel* l : card.findChildren<QLabel*>()) {
            if (qobject_cast<FitLabel*>(l) || !l->isVisible()) continue;
            SCOPED_TRACE(l->objectName().toStdString() + ": " + l->text().toStdString());
            EXPECT_GE(l->width(), l->sizeHint().width());
        }
        // Only when this variable names a folder is a picture saved, one file per width.
        const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
        if (!dir.isEmpty())
            card.grab().save(QString::fromLocal8Bit(dir) +
                             QStringLiteral("/card_%1.png").arg(size.width));
    }
}

// The header row with its widest texts on the narrowest card: the status, the trading days and
// the buttons all keep their full width.
TEST(CardWidgetNarrow, HeaderKeepsItsWidestStatusWhole) {
    CardHeader h{QStringLiteral("FundedNext Stellar Challenge  $200K"), QStringLiteral("Funded"),
                 QColor(QStringLiteral("#0F5C4A")), "t_long"};
    TraderCardWidget card(h, CardSize{370, 580});
    card.show();
    card::RecordFields rec;
    rec.size = 200000;
    rec.fase = "Funded";
    card::PropInputs in;
    // A balance of 220,000 on 200,000 reaches the target, which gives the status its longest text,
    // as the assertion below checks.
    in.balance = 220000;
    in.pnl = 0;
    in.pnl_day = 0;
    in.trading_days = 365;
    card.show_prop(card::prop_view(card::prop_figures(rec, in), card::BoostSwitch::off));
    QCoreApplication::processEvents();
    auto* status = card.findChild<QLabel*>(QStringLiteral("lbl_status"));
    ASSERT_EQ(status->text(), QStringLiteral("🎯 TARGET — CHIUSO!"));
    for (const char* name : {"lbl_status", "lbl_trading_days", "lbl_phase", "lbl_title"}) {
        SCOPED_TRACE(name);
        auto* l = card.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(l, nullptr);
        if (auto* fit = qobject_cast<FitLabel*>(l))
            EXPECT_TRUE(fit->fits()) << l->text().toStdString();
        else
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    }
    auto* params = card.findChild<QPushButton*>(QStringLiteral("btn_parametri"));
    auto* del = card.findChild<QPushButton*>(QStringLiteral("btn_delete"));
    EXPECT_EQ(params->size(), QSize(95, 22));
    EXPECT_EQ(del->size(), QSize(24, 20));
    // Nothing in the row overlaps its neighbour, and the delete button stays on the card.
    EXPECT_LE(status->geometry().right(), params->geometry().left());
    // The delete button's right edge, in card coordinates, must not pass the card's width.
    EXPECT_LE(del->mapTo(&card, QPoint(del->width(), 0)).x(), card.width());
    const QByteArray dir = qgetenv("KORVEL_UI_SNAPSHOT_DIR");
    if (!dir.isEmpty())
        card.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/card_target_370.png"));
}

TEST_F(CardWidget, ViewPortRunsTasksOnTheUiThreadFromAnyThread) {
    auto port = card_->view_port();
    std::atomic<bool> ran_on_ui{false};
    const auto ui_thread = std::this_thread::get_id();
    // The post comes from another thread, which is joined before waiting, so the task is queued
    // before the UI thread is checked.
    std::thread([&] {
        port->post([&](card::CardView& v) {
            ran_on_ui = std::this_thread::get_id() == ui_thread;
            v.show_message({"da un altro thread", card::Tone::gold});
        });
    }).join();
    ASSERT_TRUE(wait_until(
        [&] { return label("lbl_msg")->text() == QStringLiteral("da un altro thread"); }));
    // The task ran on the UI thread, not on the thread that posted it.
    EXPECT_TRUE(ran_on_ui);
}

TEST_F(CardWidget, ViewPortWaitsForTheDelay) {
    auto port = card_->view_port();
    bool ran = false;
    QElapsedTimer t;
    t.start();
    // One pass of the event loop does not run a task delayed 100 ms; the 95 ms floor leaves room
    // for timer imprecision.
    port->post([&](card::CardView&) { ran = true; }, 100);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    ASSERT_TRUE(wait_until([&] { return ran; }));
    EXPECT_GE(t.elapsed(), 95);
}

TEST_F(CardWidget, ViewPortDropsTasksOnceTheWidgetIsGone) {
    auto port = card_->view_port();
    bool ran_queued = false;
    bool ran_delayed = false;
    port->post([&](card::CardView&) { ran_queued = true; });
    port->post([&](card::CardView&) { ran_delayed = true; }, 50);
    QCoreApplication::processEvents();  // runs the first, starts the second's timer
    ASSERT_TRUE(ran_queued);
    ASSERT_FALSE(ran_delayed);
    // Destroying the widget drops the delayed task whose timer was already running, and any task
    // posted afterwards; the 150 ms wait covers the 50 ms delay.
    card_.reset();
    ran_queued = false;
    port->post([&](card::CardView&) { ran_queued = true; });
    QTest::qWait(150);
    EXPECT_FALSE(ran_queued);
    EXPECT_FALSE(ran_delayed);
}

TEST_F(CardWidget, ViewPortPostAfterDestructionNeverRuns) {
    auto port = card_->view_port();
    card_.reset();
    bool ran = false;
    // Tasks posted after the widget is gone, immediate or delayed 10 ms, never run; the 60 ms wait
    // gives both time to have done so.
    port->post([&](card::CardView&) { ran = true; });
    port->post([&](card::CardView&) { ran = true; }, 10);
    QTest::qWait(60);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvel::ui
