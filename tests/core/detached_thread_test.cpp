#include "core/detached_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel {
namespace {

// Many short threads started from two threads at once, most of them over before their starter
// returns: the pattern of the engine's query threads. Started joinable and detached afterwards,
// this run failed under Wine on MinGW's thread library in every try ("No such process", "Invalid
// argument", or tasks that never ran); started detached it must run every task and free every
// capture.
TEST(DetachedThread, ManyShortThreadsAllRunAndFreeWhatTheyHold) {
    constexpr int per_starter = 1500;
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    auto held = std::make_shared<int>(0);
    auto starter = [&] {
        for (int i = 0; i < per_starter; ++i) {
            start_detached([&, held, owned = std::make_unique<int>(i)] {
                std::lock_guard lock(m);
                ++ran;
                cv.notify_all();
            });
        }
    };
    std::thread a(starter), b(starter);
    a.join();
    b.join();
    std::unique_lock lock(m);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return ran == 2 * per_starter; }))
        << ran << " of " << 2 * per_starter;
    lock.unlock();
    // Each task's captures go with its thread, right after the last line above ran.
    for (int i = 0; i < 12000 && held.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace korvel
