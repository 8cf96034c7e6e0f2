#pragma once

// Small helpers for widget tests: waiting on the event loop, finding top-level windows.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <functional>

namespace korvel::test {

// Runs the event loop until `done` holds or `timeout_ms` passes; answers `done()`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// A visible top-level widget of type T with the given object name, or null.
template <class T>
T* find_top_level(const QString& object_name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != object_name || !w->isVisible()) continue;
        if (auto* t = qobject_cast<T*>(w)) return t;
    }
    return nullptr;
}

}  // namespace korvel::test
