#include "app/demo_hook.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/demo_history.h"
#include "core/log.h"
#include "ui/main_window.h"

namespace korvel::app {

namespace {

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
    if (which == QLatin1String("add") || app.cards().empty()) {
        app.show_add_panel();
        return;
    }
    app.show_edit_panel(app.cards().front().record,
                        which == QLatin1String("params") ? QStringLiteral("parametri") : QString());
    if (which == QLatin1String("broker") && app.overlay())
        app.overlay()->show_tab(QStringLiteral("broker"));
}

}  // namespace

void install_demo_hook(ui::KorvelApp& window) {
    const QString reply = qEnvironmentVariable("KORVEL_DEMO_REPLY");
    if (!reply.isEmpty()) install_reply_hook(window, reply);
    const QByteArray path = qgetenv("KORVEL_SCREENSHOT");
    if (path.isEmpty()) return;
    if (qEnvironmentVariable("KORVEL_DEMO_HISTORY") == QLatin1String("1")) {
        install_history_demo(window, QString::fromLocal8Bit(path),
                             qEnvironmentVariable("KORVEL_MENU_SCREENSHOT"));
        return;
    }
    bool ok = false;
    int after_ms = qEnvironmentVariableIntValue("KORVEL_EXIT_AFTER_MS", &ok);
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
        if (w && w->grab().save(QString::fromLocal8Bit(path), "PNG")) {
            std::printf("screenshot: %s\n", path.constData());
            code = 0;
        } else {
            std::fprintf(stderr, "screenshot failed: %s\n", path.constData());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        if (auto logger = installed_logger()) logger->flush();
        std::_Exit(code);
    });
}

}  // namespace korvel::app
