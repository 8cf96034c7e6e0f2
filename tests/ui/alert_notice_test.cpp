// The desktop alerts in the main window, offscreen (no tray there): an alert reported from a
// card's thread reaches the presenter and shows as a notice floating in the window, serious ones
// sound, nothing of the top bar moves, the mute switch sits in the top bar's context menu, and a
// new server message is told once.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <map>
#include <thread>

#include "card/alerts.h"
#include "server/fake_http.h"
#include "store/first_run.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/trader_card.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using test::wait_until;

class QuietCard final : public CardHandle {
  public:
    explicit QuietCard(store::RecordPtr record) : record_(std::move(record)) {}
    store::RecordPtr record() const override { return record_; }
    double hedge_result() const override { return 0.0; }
    std::optional<card::CarriedState> carried() const override { return std::nullopt; }
    void stop() override {}

  private:
    store::RecordPtr record_;
};

// Every card the window attaches becomes a QuietCard built on the record it was given; the widget
// is ignored.
class QuietFactory final : public CardFactory {
  public:
    std::shared_ptr<CardHandle> attach(TraderCardWidget&, store::RecordPtr record,
                                       const std::optional<card::CarriedState>&) override {
        return std::make_shared<QuietCard>(std::move(record));
    }
};

// Runs each task at once on the calling thread, so whatever the window hands off has finished
// before spawn returns and no test has to wait for a pool.
class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

// Builds a first-run-completed store in a temporary root, a config store, and a heartbeat link
// over scripted HTTP, then lets each test open the window with its own alert route. Members are
// initialised in declaration order, which matters here: clock_ and remembered_ come before
// center_, whose constructor takes the clock and whose mute callback appends to remembered_.
class AlertNotice : public ::testing::Test {
  protected:
    AlertNotice() {
        // Clears the message-box history so each test starts empty.
        MessageBoxes::clear_history();
        paths_ = make_paths(dir_.path(), dir_.path() / "root");
        ensure_dirs(paths_);
        store::mark_first_run_done(paths_.first_run_file(), clock_);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        link_ = std::make_shared<server::HeartbeatLink>(http_, clock_, dir_ / "archive.json");
    }
    ~AlertNotice() override {
        // The window is destroyed before pending Qt events are drained, and the message-box
        // history is cleared only after that, so nothing left over from this test's teardown
        // reaches the next one.
        app_.reset();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }

    // The route defaults to automatic, which the first test uses to check the tray-less fallback;
    // the others force in_window. The sound hook only counts beeps, so tests check which alerts
    // are serious without any audio.
    KorvelApp& open(AlertPresenter::Route route = AlertPresenter::Route::automatic) {
        AppServices s;
        s.config = config_;
        s.workers = std::make_shared<InlineWorkers>();
        s.cards = std::make_shared<QuietFactory>();
        s.paths = paths_;
        s.clock = &clock_;
        // The fixed client id, card size and screen size keep the layout identical on every run,
        // which the control-position comparison relies on.
        s.client_id = "ABCDEFGHJKLM";
        s.card_size = {425, 615};
        s.screen = ScreenSize{1920, 1080};
        s.server.link = link_;
        s.alerts = center_;
        s.alert_options.route = route;
        s.alert_options.sound = [this] { ++beeps_; };
        app_ = std::make_unique<KorvelApp>(s);
        app_->show();
        return *app_;
    }

    // Reported from another thread, as a card's loop and workers do.
    void report_from_card(const std::string& text) {
        // The report is made on a fresh thread and joined, so it has been handed to the center
        // before the test starts waiting; showing the notice happens later on the UI thread, which
        // is why callers poll with notice_shows.
        std::thread([this, text] {
            // Each report first states the card's cycle under firm FTMO, which is the name the
            // expected notice titles begin with.
            center_->card_cycle({"t_aaaaaa", "FTMO", true, true, true, ""});
            center_->card_message("t_aaaaaa", {text, card::Tone::red});
        }).join();
    }

    // Polls until the presenter exists and its notice is visible with exactly this title; false if
    // that never happens within wait_until's limit.
    bool notice_shows(const QString& title) {
        return wait_until([&] {
            AlertPresenter* p = app_->alert_presenter();
            return p && p->notice() && p->notice()->isVisible() &&
                   p->notice_title()->text() == title;
        });
    }

    // Where every specified control of the window sits.
    std::map<QString, QRect> control_places() {
        std::map<QString, QRect> places;
        for (const char* name :
             {"topBar", "lbl_version", "lbl_client_id", "btn_copy", "lbl_live", "btn_messages",
              "btn_archivio", "btn_log", "btn_panic_all", "lbl_tot_net", "cardScroll", "btn_add"}) {
            // Each control's origin is mapped into window coordinates, so a shift anywhere in its
            // chain of parents shows up as a changed rectangle, not only a shift of the control
            // itself.
            auto* w = app_->findChild<QWidget*>(QString::fromLatin1(name));
            // A missing control fails the test by name and is left out of the map.
            EXPECT_NE(w, nullptr) << name;
            if (w)
                places[QString::fromLatin1(name)] =
                    QRect(w->mapTo(app_.get(), QPoint(0, 0)), w->size());
        }
        return places;
    }

    korvel::test::TempDir dir_;
    korvel::test::FakeClock clock_;
    Paths paths_;
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<korvel::test::ScriptedHttp> http_ =
        std::make_shared<korvel::test::ScriptedHttp>();
    std::shared_ptr<server::HeartbeatLink> link_;
    std::vector<bool> remembered_;
    std::shared_ptr<card::AlertCenter> center_ = std::make_shared<card::AlertCenter>(
        clock_, false, [this](bool muted) { remembered_.push_back(muted); });
    int beeps_ = 0;
    std::unique_ptr<KorvelApp> app_;
};

TEST_F(AlertNotice, WithoutATrayAnAlertShowsAsANoticeInTheWindowAndMovesNothing) {
    // The offscreen platform has no tray, so the automatic route must fall back to the in-window
    // notice.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen: no tray, no service
    KorvelApp& w = open();
    ASSERT_TRUE(wait_until([&] { return !w.cards().empty(); }));
    ASSERT_NE(w.alert_presenter(), nullptr);
    EXPECT_FALSE(w.alert_presenter()->uses_tray());
    // Lets the window settle at its size after being rebuilt, so the reference positions are not
    // taken mid-layout.
    QTest::qWait(200);  // the window's size after its rebuild
    const auto before = control_places();

    report_from_card("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP");
    ASSERT_TRUE(notice_shows(QStringLiteral("FTMO — Watchdog: gamba orfana")));
    AlertPresenter* p = w.alert_presenter();
    EXPECT_EQ(p->notice_body()->text(),
              QStringLiteral("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
    // The watchdog line is serious, so it sounds once; the later partner-close line shows without
    // sound, leaving the count at 1.
    EXPECT_EQ(beeps_, 1);  // serious
    EXPECT_EQ(p->notice()->parentWidget(), &w);
    EXPECT_TRUE(w.rect().contains(p->notice()->geometry()));
    // The notice floats over the window as a child of it and shifts no control.
    EXPECT_EQ(control_places(), before);

    // Not serious: shown, no sound.
    report_from_card("PROP chiusa - chiudo HEDGE...");
    ASSERT_TRUE(notice_shows(QStringLiteral("FTMO — Chiusura gamba partner")));
    EXPECT_EQ(beeps_, 1);
    // A line that is no alert shows nothing new.
    report_from_card("Esecuzione BUY...");
    // A short wait gives a wrongly raised notice time to appear before the title is checked.
    QTest::qWait(50);
    EXPECT_EQ(p->notice_title()->text(), QStringLiteral("FTMO — Chiusura gamba partner"));
    // A click puts the notice away.
    QTest::mouseClick(p->notice(), Qt::LeftButton);
    EXPECT_FALSE(p->notice()->isVisible());
    EXPECT_EQ(control_places(), before);
}

TEST_F(AlertNotice, TheMuteSwitchIsInTheTopBarsContextMenuAndIsRemembered) {
    KorvelApp& w = open(AlertPresenter::Route::in_window);
    QWidget* bar = w.top_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(bar->actions().size(), 1);
    QAction* mute = bar->actions()[0];
    EXPECT_EQ(mute, w.alert_presenter()->mute_action());
    EXPECT_EQ(mute->text(), QStringLiteral("🔕 Silenzia avvisi desktop"));
    EXPECT_TRUE(mute->isCheckable());
    EXPECT_FALSE(mute->isChecked());
    ASSERT_NE(w.muted_label(), nullptr);
    EXPECT_FALSE(w.muted_label()->isVisible());

    // Triggering the checkable action toggles mute in the center, which calls the persistence
    // callback; remembered_ records each value it passes.
    mute->trigger();
    EXPECT_TRUE(center_->muted());
    // Muted is never silent: the top bar says so while it lasts.
    EXPECT_TRUE(w.muted_label()->isVisible());
    EXPECT_EQ(w.muted_label()->text(), QStringLiteral("🔕 Avvisi silenziati"));
    EXPECT_TRUE(bar->isAncestorOf(w.muted_label()));
    EXPECT_EQ(remembered_, std::vector<bool>{true});
    report_from_card("🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!");
    QTest::qWait(100);
    AlertPresenter* p = w.alert_presenter();
    // While muted the emergency line is neither shown nor sounded; the notice may never have been
    // created, hence the null check.
    EXPECT_TRUE(p->notice() == nullptr || !p->notice()->isVisible());
    EXPECT_EQ(beeps_, 0);

    mute->trigger();
    EXPECT_FALSE(center_->muted());
    EXPECT_FALSE(w.muted_label()->isVisible());
    EXPECT_EQ(remembered_, (std::vector<bool>{true, false}));
    // The same emergency text was just reported while muted; the fake clock moves on a minute
    // before it is reported again.
    clock_.advance(std::chrono::minutes(1));
    report_from_card("🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!");
    ASSERT_TRUE(notice_shows(QStringLiteral("FTMO — EMERGENZA")));
    // The one decided while muted was logged in its place: nothing was folded into this one.
    EXPECT_EQ(p->notice_body()->text().toStdString(),
              "🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!");
    EXPECT_EQ(beeps_, 1);
}

TEST_F(AlertNotice, StartedMutedTheSwitchShowsIt) {
    // Muting before the window opens fires the callback once, so remembered_ is cleared to count
    // only what opening the window does.
    center_->set_muted(true);
    remembered_.clear();
    KorvelApp& w = open(AlertPresenter::Route::in_window);
    EXPECT_TRUE(w.alert_presenter()->mute_action()->isChecked());
    ASSERT_NE(w.muted_label(), nullptr);
    EXPECT_TRUE(w.muted_label()->isVisible());
    EXPECT_TRUE(remembered_.empty());  // opening changes nothing
}

TEST_F(AlertNotice, ANewServerMessageIsToldOnceAndPanicAllSilencesTheClosesItCauses) {
    KorvelApp& w = open(AlertPresenter::Route::in_window);
    link_->set_base_url("http://127.0.0.1:9");  // the window started no heartbeat thread
    // One scripted reply with message id 1; run_cycle fetches it on the test thread, and poll then
    // hands it to the window.
    http_->answer_ok(R"({"messages": [{"id": "1", "text": "Ciao dal server"}]})");
    link_->run_cycle();
    w.server_link()->poll();
    ASSERT_TRUE(notice_shows(QStringLiteral("KORVEL — Nuovo messaggio dal server")));
    EXPECT_EQ(w.alert_presenter()->notice_body()->text().toStdString(), "Ciao dal server");
    w.alert_presenter()->notice()->hide();
    // Two minutes later the same id arrives again on poll and raises no second notice.
    clock_.advance(std::chrono::minutes(2));
    w.server_link()->poll();  // the same message again: nothing
    QTest::qWait(50);
    EXPECT_FALSE(w.alert_presenter()->notice()->isVisible());

    // After panic_all, the partner-close line that a panic close would produce shows no notice.
    w.panic_all();
    report_from_card("PROP chiusa - chiudo HEDGE...");
    QTest::qWait(50);
    EXPECT_FALSE(w.alert_presenter()->notice()->isVisible());
}

}  // namespace
}  // namespace korvel::ui
