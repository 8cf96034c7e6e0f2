/*
 * Drives the first card through a scripted run using its own buttons, then captures the trader's
 * history window and ends the process. start arms a watchdog and waits until the card is ready.
 * place and close_pair then call each other once per pair. After the last pair, open_menu opens
 * the history from the card title's menu, and save_history_picture ends the run. Each step is a
 * QTimer callback that captures a shared_ptr to the demo, and those captures are what keep the
 * object alive. Every wait_for polls its condition with no limit of its own; only the GIVE_UP_MS
 * watchdog stops a run that never finishes.
 */
#include "app/demo_history.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/log.h"
#include "platform/platform.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/trader_card.h"

namespace korvel::app {

namespace {

constexpr int POLL_MS = 200;
// 150000 ms is two and a half minutes for the whole run, counted from start, whatever step it has
// reached.
constexpr int GIVE_UP_MS = 150000;
// Pairs are numbered 0 to 2: pairs 0 and 2 click BUY, pair 1 clicks SELL.
constexpr int PAIRS = 3;
constexpr int HOLD_MS = 2500;    // a pair stays open this long before PANIC closes it
constexpr int SETTLE_MS = 4000;  // a cycle writes the day row, the writer puts it on disk

// Both streams and the logger are flushed before the process ends, so the final line and queued
// log lines get written out.
[[noreturn]] void finish(int code, const char* what) {
    std::fprintf(code == 0 ? stdout : stderr, "%s\n", what);
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto logger = installed_logger()) logger->flush();
    platform::end_process_now(code);
}

// One scripted run on the first card; every step is a timer on the main window, so the run
// goes through the same event loop and the same buttons as an operator's clicks.
class HistoryDemo : public std::enable_shared_from_this<HistoryDemo> {
  public:
    HistoryDemo(ui::KorvelApp& app, QString picture, QString menu_picture)
        : app_(&app), picture_(std::move(picture)), menu_picture_(std::move(menu_picture)) {}

    void start() {
        // install_history_demo drops its own shared_ptr when start returns, so these captured
        // copies are the only owners that keep the demo running.
        auto self = shared_from_this();
        // The watchdog uses app_ as its context, so it never fires if the window is destroyed
        // first.
        QTimer::singleShot(GIVE_UP_MS, app_, [] { finish(1, "history demo: gave up"); });
        wait_for([self] { return self->card_ready(); }, [self] { self->place(0); });
    }

  private:
    // Polls `done` on the window's event loop, then runs `next`.
    void wait_for(std::function<bool()> done, std::function<void()> next) {
        // Each wait gets its own timer, parented to the window, and deleteLater removes it once
        // its condition holds.
        auto* timer = new QTimer(app_);
        QObject::connect(timer, &QTimer::timeout, app_, [timer, done, next] {
            if (!done()) return;
            timer->stop();
            timer->deleteLater();
            next();
        });
        timer->start(POLL_MS);
    }
    void after(int ms, std::function<void()> next) { QTimer::singleShot(ms, app_, next); }

    ui::TraderCardWidget* card() const {
        // Returns null when the window is gone or has no cards; card_text then yields an empty
        // string, so a wait simply keeps polling.
        if (!app_ || app_->cards().empty()) return nullptr;
        return app_->cards().front().widget;
    }
    QString card_text(const char* name) const {
        auto* c = card();
        auto* label = c ? c->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QString();
    }
    bool card_ready() const {
        // Live, and the lots worked out: an order is refused before that.
        return card_text("lbl_status") == QStringLiteral("LIVE") &&
               !card_text("lbl_lotti").contains(QStringLiteral("---"));
    }
    // The order's last word: sent ("🔥 FUOCO!"), or stopped by something the message names.
    bool order_done() const {
        // A message starting with ⛔ or ⚠ also counts as done, so a refused order still leads to
        // the hold and PANIC, the same as a sent one.
        const QString msg = card_text("lbl_msg");
        return msg.contains(QStringLiteral("FUOCO")) || msg.startsWith(QStringLiteral("⛔")) ||
               msg.startsWith(QStringLiteral("⚠")) || msg.startsWith(QStringLiteral("Ordine"));
    }
    void click(const char* name) {
        if (auto* c = card())
            if (auto* b = c->findChild<QPushButton*>(QString::fromLatin1(name))) b->click();
    }

    void place(int pair) {
        // After the last pair, SETTLE_MS passes before the menu opens.
        if (pair >= PAIRS) {
            after(SETTLE_MS, [self = shared_from_this()] { self->open_menu(); });
            return;
        }
        std::printf("history demo: pair %d\n", pair + 1);
        std::fflush(stdout);
        click(pair % 2 == 0 ? "btn_buy" : "btn_sell");
        auto self = shared_from_this();
        // The first wait is for a visible top-level confirmation dialog. The next step then clicks
        // confirmButton in each such dialog it finds.
        wait_for(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QStringLiteral("orderConfirmDialog") && w->isVisible())
                        return true;
                return false;
            },
            [self, pair] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QStringLiteral("orderConfirmDialog") && w->isVisible())
                        if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("confirmButton")))
                            ok->click();
                // After the order's outcome appears, the pair is held HOLD_MS before PANIC.
                self->wait_for([self] { return self->order_done(); },
                               [self, pair] {
                                   self->after(HOLD_MS, [self, pair] { self->close_pair(pair); });
                               });
            });
    }

    void close_pair(int pair) {
        click("btn_panic");
        auto self = shared_from_this();
        // The next pair starts 1500 ms after the card's message contains "chiuse".
        wait_for([self] { return self->card_text("lbl_msg").contains(QStringLiteral("chiuse")); },
                 [self, pair] { self->after(1500, [self, pair] { self->place(pair + 1); }); });
    }

    void open_menu() {
        ui::TraderCardWidget* c = card();
        auto* title = c ? c->findChild<QLabel*>(QStringLiteral("lbl_title")) : nullptr;
        if (!title) finish(1, "history demo: no card");
        // The menu is asked for 60 px left of the title's centre, in global coordinates.
        const QPoint at = title->mapToGlobal(title->rect().center() - QPoint(60, 0));
        QPointer<QMenu> menu = c->show_title_menu(at);
        auto self = shared_from_this();
        // The QPointer turns null if the menu is closed and deleted during the 600 ms wait, and
        // that ends the run with code 1.
        after(600, [self, menu] {
            if (!menu) finish(1, "history demo: the menu closed");
            // The picture is taken before the entry is triggered and the menu closed.
            self->save_menu_picture(*menu);
            QAction* entry = menu->findChild<QAction*>(QStringLiteral("act_history"));
            if (!entry) finish(1, "history demo: no history entry");
            entry->trigger();
            menu->close();
            self->wait_for(
                [self] {
                    // The wait ends once the first card's record has a history window and that
                    // window has loaded its history. The picture is taken 1200 ms later.
                    const std::string id = self->app_->cards().front().record->id();
                    auto* w = self->app_->history_window(id);
                    return w && w->history();
                },
                [self] { self->after(1200, [self] { self->save_history_picture(); }); });
        });
    }

    // The card with its menu: the menu is a window of its own, so it is painted onto the card.
    void save_menu_picture(QMenu& menu) {
        if (menu_picture_.isEmpty()) return;
        ui::TraderCardWidget* c = card();
        const QPoint origin = c->mapToGlobal(QPoint(0, 0));
        // Example: a 400x300 card at global (100,100) with a 200x120 menu at global (340,150)
        // gives menu_rect (240,50). The union is 440x300, and the 12 px margin makes the area
        // 464x324 from (-12,-12). The card is then painted at (12,12) and the menu at (252,62).
        const QRect menu_rect(menu.mapToGlobal(QPoint(0, 0)) - origin, menu.size());
        const QRect area =
            QRect(QPoint(0, 0), c->size()).united(menu_rect).adjusted(-12, -12, 12, 12);
        QImage image(area.size(), QImage::Format_RGB32);
        // The margin and any part of the area outside both grabs show the theme's background.
        image.fill(ui::theme::colour(palette::Role::background));
        QPainter p(&image);
        p.drawPixmap(-area.topLeft(), c->grab());
        p.drawPixmap(menu_rect.topLeft() - area.topLeft(), menu.grab());
        p.end();
        if (image.save(menu_picture_, "PNG")) {
            std::printf("screenshot: %s\n", menu_picture_.toLocal8Bit().constData());
        } else {
            std::fprintf(stderr, "screenshot failed: %s\n",
                         menu_picture_.toLocal8Bit().constData());
        }
    }

    void save_history_picture() {
        const std::string id = app_->cards().front().record->id();
        ui::HistoryWindow* w = app_->history_window(id);
        if (!w) finish(1, "history demo: the window is gone");
        if (!w->grab().save(picture_, "PNG")) finish(1, "history demo: screenshot failed");
        std::printf("screenshot: %s\n", picture_.toLocal8Bit().constData());
        finish(0, "history demo: done");
    }

    // Turns null if the main window is destroyed, which card() checks.
    QPointer<ui::KorvelApp> app_;
    QString picture_;
    QString menu_picture_;
};

}  // namespace

void install_history_demo(ui::KorvelApp& window, const QString& picture,
                          const QString& menu_picture) {
    // The demo must be owned by a shared_ptr, or shared_from_this in start would fail.
    auto demo = std::make_shared<HistoryDemo>(window, picture, menu_picture);
    demo->start();
}

}  // namespace korvel::app
