#pragma once

// The one gate to the terminals. The package attaches the whole process to one terminal at a
// time, so every access takes a process-wide re-entrant lock (with a 2.0 s limit), and the
// last terminal used stays attached (the warm connection) so consecutive calls on the same
// path cost one terminal_info instead of a shutdown and an initialize.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "mt5/terminal.h"

namespace korvel::mt5 {

// A re-entrant lock taken with a time limit, which knows its owner so that a release by a
// thread that holds nothing is refused instead of undefined. Built on a plain mutex and a
// condition variable, which thread sanitizers follow (std::recursive_timed_mutex's timed lock
// is invisible to GCC 12's ThreadSanitizer).
class OwnedLock {
  public:
    bool try_lock_for(std::chrono::milliseconds limit);
    // False when the calling thread holds nothing.
    bool unlock();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int depth_ = 0;
};

// Whether `rest` (upper case), what follows an instrument's name in a broker's symbol, is one of
// the marks brokers add for an account type ("XAUUSD.R", "XAUUSDM", "XAUUSD.PRO", "GOLD#") rather
// than another instrument ("US30.FUT" is the future, not the index "US30").
bool broker_suffix(const std::string& rest);

class TerminalGate {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_LOCK_TIMEOUT{2000};

    TerminalGate(Terminal& terminal, Clock& clock,
                 std::chrono::milliseconds lock_timeout = DEFAULT_LOCK_TIMEOUT);

    // True: the calling thread holds the lock once more and `path` is attached.
    // False: the lock is as it was. Never throws.
    bool safe_init(const std::string& path);
    // Releases one hold; a thread that holds nothing is ignored. Never throws.
    void safe_shutdown();

    // The attached terminal's name for a symbol, or the input unchanged: the name itself (as
    // given, upper case, lower case), else the first listed name that is the input followed by a
    // broker's suffix (broker_suffix), never another instrument that merely contains the text.
    // Only between a successful safe_init and its safe_shutdown; takes no lock itself.
    std::string trova_simbolo(const std::string& simbolo_input);

    // The package, for callers that hold the gate.
    Terminal& terminal() { return terminal_; }
    Clock& clock() { return clock_; }

    // The warm connection's path (empty when none). Takes the lock briefly; for tests.
    std::string current_active_path();

  private:
    Terminal& terminal_;
    Clock& clock_;
    std::chrono::milliseconds lock_timeout_;
    OwnedLock lock_;
    std::string current_active_path_;  // guarded by lock_
};

// Holds the gate for one scope: released on every way out.
class GateHold {
  public:
    GateHold(TerminalGate& gate, const std::string& path)
        : gate_(gate), held_(gate.safe_init(path)) {}
    ~GateHold() {
        if (held_) gate_.safe_shutdown();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    explicit operator bool() const { return held_; }

  private:
    TerminalGate& gate_;
    bool held_;
};

}  // namespace korvel::mt5
