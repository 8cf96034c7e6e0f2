#include "ui/ui_post.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace korvel::ui {

std::shared_ptr<PostTarget> PostTarget::create(QObject* owner) {
    return std::shared_ptr<PostTarget>(new PostTarget(owner));
}

void PostTarget::post(std::function<void()> task, int delay_ms) {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    // Holding the lock across the post keeps the owner alive until the event is queued; Qt then
    // discards the event if the owner is destroyed before it runs.
    QObject* owner = owner_;
    QMetaObject::invokeMethod(
        owner,
        [owner, delay_ms, task = std::move(task)]() mutable {
            if (delay_ms <= 0) {
                task();
                return;
            }
            // A timer needs the owner's event loop, so it is started here rather than on the
            // posting thread, which may have none.
            QTimer::singleShot(delay_ms, owner,
                               [guard = QPointer<QObject>(owner), task = std::move(task)] {
                                   if (guard) task();
                               });
        },
        Qt::QueuedConnection);
}

void PostTarget::detach() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
}

}  // namespace korvel::ui
