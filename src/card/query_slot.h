#pragma once

// Queries a cycle waits for only so long: each runs on a short-lived thread of its own, and an
// answer that comes too late is never read.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "core/detached_thread.h"

namespace korvel::card {

// A query run on its own short-lived thread. The thread writes only into this slot, which it
// shares; a cycle that stopped waiting simply never reads it again.
template <class T>
struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    T value{};
};

template <class T, class F>
std::shared_ptr<Slot<T>> start_query(F&& query) {
    auto slot = std::make_shared<Slot<T>>();
    start_detached([slot, q = std::forward<F>(query)]() mutable {
        T value{};
        try {
            value = q();
        } catch (...) {
        }
        {
            std::lock_guard lock(slot->m);
            slot->value = std::move(value);
            slot->done = true;
        }
        slot->cv.notify_all();
    });
    return slot;
}

template <class T>
T wait_query(const std::shared_ptr<Slot<T>>& slot, std::chrono::milliseconds limit) {
    std::unique_lock lock(slot->m);
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->done; })) return T{};
    return slot->value;
}

}  // namespace korvel::card
