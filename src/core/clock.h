#pragma once

// Time is injected everywhere: logic asks a Clock for "now" and for pauses, so tests can
// drive trading-day changes, staleness windows and retries without sleeping.
#include <chrono>
#include <ctime>

namespace korvel {

using SysTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    // Current UTC instant.
    virtual SysTime now() const = 0;
    // Pause the calling thread.
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;

    // Seconds since the UNIX epoch, with fractions.
    double unix_seconds() const;
    std::time_t unix_time() const { return std::chrono::system_clock::to_time_t(now()); }
};

class SystemClock final : public Clock {
  public:
    SysTime now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override;
};

// The process-wide real clock.
Clock& system_clock();

// Calendar helpers. Local time follows the machine's time zone (TZ on POSIX).
std::tm local_tm(std::time_t t);
std::tm utc_tm(std::time_t t);
// strftime into a std::string.
std::string format_tm(const std::tm& tm, const char* format);
std::string format_local(std::time_t t, const char* format);
std::string format_utc(std::time_t t, const char* format);
// UNIX time of a UTC calendar time.
std::time_t utc_mktime(std::tm tm);
// Local time as ISO 8601 without zone, with microseconds unless they are zero.
std::string iso_local(SysTime t);

}  // namespace korvel
