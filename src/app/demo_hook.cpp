/*
 * Reads the demo variables once at start-up and installs polling timers on the main window that
 * find widgets by object name and click them the way an operator would. The reply hook and the
 * trade hook run independently of each other and of the screenshot. With a screenshot path set,
 * either the history demo takes over, or a probe, an optional panel opening and a final timer run.
 * That final timer counts LIVE labels, can dump the layout, saves the picture and ends the process
 * with code 0 only on a saved picture. Each timer is parented to the window and checks a QPointer
 * before touching it.
 */
#include "app/demo_hook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGlyphRun>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/demo_history.h"
#include "core/log.h"
#include "platform/platform.h"
#include "ui/main_window.h"
#include "ui/order_dialog.h"
#include "ui/trader_card.h"

namespace korvel::app {

namespace {

// Polls every 100 ms until the messages badge starts with 📩, then stops its timer, so the hook
// acts only once. If the reply field or send button is missing 300 ms after the click, nothing is
// sent and nothing is retried.
void install_reply_hook(QWidget& window, const QString& reply) {
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, &window,
                     [w = QPointer<QWidget>(&window), watch, reply] {
                         if (!w) return;
                         auto* badge = w->findChild<QPushButton*>(QStringLiteral("btn_messages"));
                         if (!badge || !badge->text().startsWith(QStringLiteral("📩"))) return;
                         watch->stop();
                         std::printf("badge: %s\n", badge->text().toUtf8().constData());
                         std::fflush(stdout);
                         badge->click();
                         // The 300 ms delay gives the messages window time to appear after the
                         // badge click.
                         QTimer::singleShot(300, w, [w, reply] {
                             if (!w) return;
                             auto* entry = w->findChild<QLineEdit*>(QStringLiteral("replyEntry"));
                             auto* send = w->findChild<QPushButton*>(QStringLiteral("replySend"));
                             if (!entry || !send) return;
                             entry->setText(reply);
                             send->click();
                         });
                     });
    watch->start(100);
}

// Opens the configuration panel the way an operator would: the add tile, or a card's trader.
void open_panel(ui::KorvelApp& app, const QString& which) {
    // "add", or a window without cards, opens the add panel. Any other value edits the first
    // card's trader: "params" on the parametri tab, and other values on the default tab.
    if (which == QLatin1String("add") || app.cards().empty()) {
        app.show_add_panel();
        return;
    }
    app.show_edit_panel(app.cards().front().record,
                        which == QLatin1String("params") ? QStringLiteral("parametri") : QString());
    // "broker" switches tabs only after the panel is shown, and only if an overlay exists.
    if (which == QLatin1String("broker") && app.overlay())
        app.overlay()->show_tab(QStringLiteral("broker"));
}

// Characters of `text` that no font of `font`'s families (fallbacks included) can draw.
int missing_glyphs(const QString& text, const QFont& font) {
    // An empty text counts zero without building a layout.
    if (text.isEmpty()) return 0;
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) ++missing;
    return missing;
}

// Every visible named widget of the window, in creation order: class, place and size in the
// window, text, and how many of its characters no font draws. The Windows smoke run compares the
// window Wine draws with the Linux one through it.
bool write_layout(QWidget& window, const QString& path) {
    QJsonArray widgets;
    // findChildren is recursive, so nested widgets are listed too. Unnamed or hidden ones are
    // skipped.
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || !w->isVisible()) continue;
        QString text;
        // Only labels and buttons carry text; every other widget is written with empty text and 0
        // missing glyphs.
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        // Positions are relative to the window, so dumps from windows at different screen
        // positions can be compared.
        const QPoint at = w->mapTo(&window, QPoint(0, 0));
        widgets.append(QJsonObject{
            {QStringLiteral("name"), w->objectName()},
            {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
            {QStringLiteral("x"), at.x()},
            {QStringLiteral("y"), at.y()},
            {QStringLiteral("w"), w->width()},
            {QStringLiteral("h"), w->height()},
            {QStringLiteral("text"), text},
            {QStringLiteral("missing_glyphs"), missing_glyphs(text, w->font())}});
    }
    const QJsonObject root{{QStringLiteral("width"), window.width()},
                           {QStringLiteral("height"), window.height()},
                           {QStringLiteral("widgets"), widgets}};
    QFile file(path);
    // Fails if the file cannot be opened or nothing is written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(QJsonDocument(root).toJson()) > 0;
}

void say(const QString& line) {
    std::printf("demo trade: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Places one hedged pair from the first card and closes it with the card's PANIC, clicking as an
// operator does: BUY, the confirmation dialog's confirm button, then PANIC (and "Sì" if asked).
// Each step prints a "demo trade:" line; the last is "demo trade: done" or "demo trade: failed …".
void install_trade_hook(QWidget& window) {
    // Steps only move forward, at most one per 200 ms tick. finished and each failure stop the
    // timer.
    enum class Step { wait_live, wait_dialog, wait_placed, wait_closed, finished };
    struct Run {
        Step step = Step::wait_live;
        int ticks = 0;
    };
    // The shared Run lets the step and tick count persist across ticks of the copied lambda.
    auto run = std::make_shared<Run>();
    auto* timer = new QTimer(&window);
    QObject::connect(
        timer, &QTimer::timeout, &window, [w = QPointer<QWidget>(&window), timer, run] {
            if (!w) return;
            // Only the first widget named traderCard is used.
            auto* card = w->findChild<QWidget*>(QStringLiteral("traderCard"));
            auto* message = card ? card->findChild<QLabel*>(QStringLiteral("lbl_msg")) : nullptr;
            auto* status = card ? card->findChild<QLabel*>(QStringLiteral("lbl_status")) : nullptr;
            auto* buy = card ? card->findChild<QPushButton*>(QStringLiteral("btn_buy")) : nullptr;
            auto* panic =
                card ? card->findChild<QPushButton*>(QStringLiteral("btn_panic")) : nullptr;
            const QString text = message ? message->text() : QString();
            // 600 ticks at 200 ms is 120 s, counted from the first tick, so waiting to go LIVE
            // uses up the same budget.
            if (++run->ticks > 600) {  // two minutes at 200 ms
                say(QStringLiteral("failed: no end in time, last message \"%1\"").arg(text));
                timer->stop();
                return;
            }
            switch (run->step) {
                case Step::wait_live:
                    // BUY must be enabled as well as the card LIVE, or the click would do nothing.
                    if (!status || status->text() != QStringLiteral("LIVE") || !buy ||
                        !buy->isEnabled())
                        return;
                    say(QStringLiteral("BUY"));
                    buy->click();
                    run->step = Step::wait_dialog;
                    return;
                case Step::wait_dialog:
                    // The first visible OrderConfirmDialog among the top-level windows is
                    // confirmed; until one appears, the step waits.
                    for (QWidget* top : QApplication::topLevelWidgets()) {
                        auto* dialog = qobject_cast<ui::OrderConfirmDialog*>(top);
                        if (!dialog || !dialog->isVisible()) continue;
                        say(QStringLiteral("confirm"));
                        dialog->confirm_button()->click();
                        run->step = Step::wait_placed;
                        return;
                    }
                    return;
                case Step::wait_placed:
                    // The failure prefixes are checked before the success word, so a message that
                    // has both counts as a failure.
                    if (text.startsWith(QStringLiteral("⛔")) ||
                        text.startsWith(QStringLiteral("🚨")) ||
                        text.startsWith(QStringLiteral("⚠"))) {
                        say(QStringLiteral("failed: \"%1\"").arg(text));
                        timer->stop();
                        return;
                    }
                    if (!text.contains(QStringLiteral("FUOCO"))) return;
                    say(QStringLiteral("placed: \"%1\"").arg(text));
                    say(QStringLiteral("PANIC"));
                    panic->click();
                    run->step = Step::wait_closed;
                    return;
                case Step::wait_closed:
                    // Every tick answers "Sì" in any visible message box, in case PANIC asks for
                    // confirmation.
                    for (QWidget* top : QApplication::topLevelWidgets()) {
                        auto* box = qobject_cast<QMessageBox*>(top);
                        if (!box || !box->isVisible()) continue;
                        for (QAbstractButton* b : box->buttons())
                            if (b->text() == QStringLiteral("Sì")) b->click();
                    }
                    // The run is done only when the card's message starts with "PANIC: ".
                    if (!text.startsWith(QStringLiteral("PANIC: "))) return;
                    say(QStringLiteral("closed: \"%1\"").arg(text));
                    say(QStringLiteral("done"));
                    run->step = Step::finished;
                    timer->stop();
                    return;
                case Step::finished:
                    return;
            }
        });
    timer->start(200);
}

}  // namespace

void install_demo_hook(ui::KorvelApp& window) {
    const QString reply = qEnvironmentVariable("KORVEL_DEMO_REPLY");
    // The reply and trade hooks need only their own variables. Everything after this also needs
    // KORVEL_SCREENSHOT.
    if (!reply.isEmpty()) install_reply_hook(window, reply);
    if (qEnvironmentVariableIntValue("KORVEL_DEMO_TRADE") == 1) install_trade_hook(window);
    const QByteArray path = qgetenv("KORVEL_SCREENSHOT");
    if (path.isEmpty()) return;
    // The history demo replaces the probe, the panel and the timed picture below.
    if (qEnvironmentVariable("KORVEL_DEMO_HISTORY") == QLatin1String("1")) {
        install_history_demo(window, QString::fromLocal8Bit(path),
                             qEnvironmentVariable("KORVEL_MENU_SCREENSHOT"));
        return;
    }
    bool ok = false;
    int after_ms = qEnvironmentVariableIntValue("KORVEL_EXIT_AFTER_MS", &ok);
    // A missing, non-numeric, zero or negative value gives 12000 ms.
    if (!ok || after_ms <= 0) after_ms = 12000;
    // The start-up benchmark reads this line: the first card that shows LIVE.
    auto* probe = new QTimer(&window);
    QObject::connect(probe, &QTimer::timeout, &window, [w = QPointer<QWidget>(&window), probe] {
        if (!w) return;
        for (const QLabel* label : w->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("LIVE")) {
                std::printf("first live card\n");
                std::fflush(stdout);
                probe->stop();
                return;
            }
        }
    });
    // Checks every label every 50 ms and prints once, on the first one whose text is exactly LIVE.
    probe->start(50);
    const QString panel = qEnvironmentVariable("KORVEL_DEMO_PANEL").trimmed().toLower();
    if (!panel.isEmpty()) {
        // Late enough for the cards to be built and the window sized, early enough to settle.
        QTimer::singleShot(std::max(after_ms - 2500, 300), &window,
                           [w = QPointer<ui::KorvelApp>(&window), panel] {
                               if (w) open_panel(*w, panel);
                           });
    }
    QTimer::singleShot(after_ms, &window, [w = QPointer<QWidget>(&window), path] {
        int code = 1;
        if (w) {
            long live = 0;
            // Counts every label in the window whose text is exactly LIVE, not the cards
            // themselves.
            for (const QLabel* label : w->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("LIVE")) ++live;
            std::printf("live cards: %ld\n", live);
            const QString dump = qEnvironmentVariable("KORVEL_LAYOUT_DUMP");
            if (!dump.isEmpty())
                std::printf("layout: %s\n", write_layout(*w, dump) ? "written" : "not written");
        }
        // A destroyed window or a failed save both lead to code 1.
        if (w && w->grab().save(QString::fromLocal8Bit(path), "PNG")) {
            std::printf("screenshot: %s\n", path.constData());
            code = 0;
        } else {
            std::fprintf(stderr, "screenshot failed: %s\n", path.constData());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        if (auto logger = installed_logger()) logger->flush();
        platform::end_process_now(code);
    });
}

}  // namespace korvel::app
