#pragma once

// The one gate to the terminals. The package attaches the whole process to one terminal at a
// time, so every access takes a process-wide re-entrant lock (with a 2.0 s limit), and the
// last terminal used stays attached (the warm connection) so consecutive calls on the same
// path cost one terminal_info instead of a shutdown and an initialize.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "mt5/terminal.h"

namespace korvel::mt5 {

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

    // The attached terminal's name for a symbol, or the input unchanged. Only between a
    // successful safe_init and its safe_shutdown; takes no lock itself.
    std::string trova_simbolo(const std::string& simbolo_input);

    // The package, for callers that hold the gate.
    Terminal& terminal() { return terminal_; }
    Clock& clock() { return clock_; }

    // The warm connection's path (empty when none). Takes the lock briefly; for tests.
    std::string current_active_path();

private:
    // One more hold for the calling thread, after lock_ was obtained.
    void note_acquired();
    // Gives back one hold of the calling thread, which must be the owner.
    void release_one() noexcept;

    Terminal& terminal_;
    Clock& clock_;
    std::chrono::milliseconds lock_timeout_;
    std::recursive_timed_mutex lock_;
    // Unlocking a mutex the thread does not own is undefined, so the owner and its hold count
    // are tracked to let a stray safe_shutdown be ignored.
    std::atomic<std::thread::id> owner_{};
    int hold_depth_ = 0;               // written only by the owner
    std::string current_active_path_;  // guarded by lock_
};

// Holds the gate for one scope: released on every way out.
class GateHold {
public:
    GateHold(TerminalGate& gate, const std::string& path) : gate_(gate), held_(gate.safe_init(path)) {}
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
