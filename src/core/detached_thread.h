#pragma once

// A thread that nobody waits for: a query, a worker, an engine's loop. It is started detached,
// never started joinable and detached afterwards: with MinGW's thread library (winpthreads) a
// thread that ends before its creator detaches it can have its bookkeeping reused by the next
// thread while its own exit still runs, and the program then fails in a later detach or join
// ("No such process"), crashes, or loses the thread's task. Started detached, a thread frees its
// own bookkeeping at its end, on every platform.
#include <memory>
#include <type_traits>
#include <utility>

namespace korvel {

namespace detail {
// Starts `entry(arg)` on a new detached thread; throws std::system_error when it cannot.
void start_detached_thread(void* (*entry)(void*), void* arg);
}  // namespace detail

// Runs `task` (any callable, move-only ones too) on a new detached thread. As with std::thread,
// an exception that leaves `task` ends the program, and std::system_error is thrown when no
// thread can be started (`task` has not run then).
template <class F>
void start_detached(F&& task) {
    using Task = std::decay_t<F>;
    auto owned = std::make_unique<Task>(std::forward<F>(task));
    detail::start_detached_thread(
        [](void* arg) noexcept -> void* {
            std::unique_ptr<Task> t(static_cast<Task*>(arg));
            (*t)();
            return nullptr;
        },
        owned.get());
    owned.release();  // the thread owns its task now
}

}  // namespace korvel
