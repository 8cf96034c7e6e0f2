/*
 * Implements the clock helpers. The real clock is a process-wide static. Calendar conversions use
 * the reentrant _s functions on Windows and the _r functions elsewhere. Formatting goes through
 * strftime, and ISO text appends microseconds.
 */
#include "core/clock.h"

#include <fmt/format.h>

#include <string>
#include <thread>

namespace korvel {

double Clock::unix_seconds() const {
    using namespace std::chrono;
    return duration_cast<duration<double>>(now().time_since_epoch()).count();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

Clock& system_clock() {
    // A function-local static is built once on first call, thread-safe since C++11.
    static SystemClock clock;
    return clock;
}

std::tm local_tm(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::tm utc_tm(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
    return out;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[256];
    // strftime returns 0 when the text would not fit in 256 bytes, which gives an empty string.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string format_local(std::time_t t, const char* format) {
    return format_tm(local_tm(t), format);
}

std::string format_utc(std::time_t t, const char* format) {
    return format_tm(utc_tm(t), format);
}

std::time_t utc_mktime(std::tm tm) {
#ifdef _WIN32
    return _mkgmtime(&tm);
#else
    return timegm(&tm);
#endif
}

std::string iso_local(SysTime t) {
    using namespace std::chrono;
    const auto secs = time_point_cast<seconds>(t);
    // For example, -0.25 s truncates to 0 s with micros -250000; the step below makes it 750000 at
    // second -1 (1969-12-31T23:59:59 UTC).
    auto micros = duration_cast<microseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    if (micros < 0) {  // before the epoch the truncation goes the other way
        micros += 1000000;
        tt -= 1;
    }
    std::string out = format_local(tt, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0) out += fmt::format(".{:06d}", micros);
    return out;
}

}  // namespace korvel
