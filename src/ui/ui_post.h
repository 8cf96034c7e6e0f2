#pragma once

// Handing work from any thread back to the thread of one QObject, guarded by that object's
// life: once the object is gone (or being destroyed), posts are dropped instead of run.
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace korvel::ui {

class PostTarget {
  public:
    // The owner must call detach() first thing in its destructor.
    static std::shared_ptr<PostTarget> create(QObject* owner);

    // Runs `task` on the owner's thread after `delay_ms`, unless the owner is gone by then.
    // Safe from any thread, including threads Qt did not start.
    void post(std::function<void()> task, int delay_ms = 0);
    void detach();

  private:
    explicit PostTarget(QObject* owner) : owner_(owner) {}
    std::mutex mutex_;
    QObject* owner_;  // guarded by mutex_; null once detached
};

}  // namespace korvel::ui
