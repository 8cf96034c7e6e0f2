#pragma once

// A clock that only moves when told to; sleep_for advances it instead of waiting.
#include <atomic>
#include <chrono>
#include <mutex>

#include "core/clock.h"

namespace korvel::test {

class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::time_t start_unix = 1'700'000'000)
        : now_(std::chrono::system_clock::from_time_t(start_unix)) {}

    SysTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::lock_guard lock(mutex_);
        now_ += duration;
        slept_ += duration;
    }
    void set(SysTime t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    void set_unix(std::time_t t) { set(std::chrono::system_clock::from_time_t(t)); }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    std::chrono::milliseconds slept() const {
        std::lock_guard lock(mutex_);
        return slept_;
    }

  private:
    mutable std::mutex mutex_;
    SysTime now_;
    std::chrono::milliseconds slept_{0};
};

}  // namespace korvel::test
