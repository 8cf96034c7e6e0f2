#include "app/demo_hook.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace korvel::app {

void install_demo_hook(QWidget& window) {
    const QByteArray path = qgetenv("KORVEL_SCREENSHOT");
    if (path.isEmpty()) return;
    bool ok = false;
    int after_ms = qEnvironmentVariableIntValue("KORVEL_EXIT_AFTER_MS", &ok);
    if (!ok || after_ms <= 0) after_ms = 12000;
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
