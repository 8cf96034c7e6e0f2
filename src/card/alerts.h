#pragma once

// Desktop alerts: which of the things the cards and the server link report deserve a system
// notification, with what title and text, and how serious they are. The window only shows what
// is decided here.
//
// AlertPolicy is the decision alone, on times it is given (not thread-safe, no clock of its own).
// AlertCenter wraps it for the program: the engine's AlertSink, the injected clock, a lock, the
// daily log and the hand-over to whoever shows the alerts.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card/alert_sink.h"
#include "card/card_values.h"
#include "core/clock.h"

namespace korvel::card {

enum class AlertKind {
    daily_stop,      // the daily stop closes the accounts
    partner_close,   // a leg closed, its partner is being closed
    watchdog,        // a leg stood alone for five cycles and is forced closed
    emergency,       // "🚨 EMERGENZA": a rollback left positions open
    close_failing,   // a close did not read back flat and is tried again
    lone_leg,        // an order left a leg alone (hedge failed, late or doubled execution, unsure)
    target,          // the target is reached, the positions are being closed
    stamp_passed,    // the account is stamped "PASSATA"
    stamp_burnt,     // the account is stamped "BRUCIATA"
    offline,         // a terminal silent for more than a minute while positions are open
    server_message,  // a new administrator message
    panic,           // the operator's own PANIC: never an alert
};

// The alert's heading word, Italian ("DD STOP giornaliero", "Terminale offline"...).
std::string_view alert_label(AlertKind kind);
// Serious alerts sound; the others only show.
bool alert_serious(AlertKind kind);

// What a card's message line says, as an alert kind; nullopt for the lines that are none
// (order progress, the closes' own "done" lines, errors of the operator's own actions).
std::optional<AlertKind> alert_kind_of_message(std::string_view text);

struct AlertEvent {
    std::string source;  // the trader id; "server" for the server link
    std::string name;    // what the operator calls it (the prop firm); may be empty
    AlertKind kind = AlertKind::server_message;
    std::string text;
    SysTime at{};
};

enum class AlertOutcome {
    shown,     // to be shown now
    muted,     // would have been shown; the mute switch is on, so it is only logged
    folded,    // a like alert was shown less than a minute ago; counted into the next one
    excluded,  // PANIC and what follows from it: nothing at all
};

struct AlertDecision {
    AlertOutcome outcome = AlertOutcome::excluded;
    AlertKind kind = AlertKind::server_message;
    std::string source;
    std::string title;  // "FTMO — DD STOP giornaliero"
    std::string body;   // the reported text, then "(+3 simili)" when like alerts were folded in
    bool serious = false;
    int folded = 0;  // like alerts folded into this one since the last shown
    bool operator==(const AlertDecision&) const = default;
};

class AlertPolicy {
  public:
    // One alert per source and kind within this span; the rest are counted into the next.
    static constexpr std::chrono::milliseconds REPEAT_WINDOW{60000};
    // A terminal silent for longer than this, while positions are open, is an alert.
    static constexpr std::chrono::milliseconds OFFLINE_AFTER{60000};
    // After a PANIC the closes that follow from it (a partner close, the watchdog, a close
    // retried) raise nothing for this long.
    static constexpr std::chrono::milliseconds PANIC_QUIET{60000};
    // Longest body, in characters; a longer text is cut with "…".
    static constexpr std::size_t BODY_CHARS = 200;

    AlertDecision decide(const AlertEvent& event);
    // The offline rule and the stamp, from one cycle's report at `at`.
    std::vector<AlertDecision> card_cycle(const CardCycleReport& report, SysTime at);
    // PANIC ALL: every card is quiet as after its own PANIC.
    void panic_all(SysTime at);

    void set_muted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }

  private:
    struct Repeat {
        SysTime shown_at{};
        int pending = 0;  // folded since shown_at
    };
    struct Silence {
        SysTime since{};
        bool told = false;  // this silence was alerted already
    };
    bool quiet_after_panic(const AlertEvent& event) const;

    bool muted_ = false;
    std::map<std::pair<std::string, AlertKind>, Repeat> repeats_;
    std::map<std::string, SysTime> panics_;
    std::optional<SysTime> panic_all_at_;
    std::map<std::pair<std::string, int>, Silence> silences_;  // by source and side (0 prop)
    std::map<std::string, std::string> stamps_;                // last stamp alerted, by source
};

// The program's one AlertPolicy behind a lock, with the clock, the log and the presenter.
class AlertCenter final : public AlertSink {
  public:
    // Called with every alert to show, on the thread that reported it, outside the lock.
    using Deliver = std::function<void(const AlertDecision&)>;

    // `remember_mute` keeps the switch for the next start (the settings file); may be null.
    AlertCenter(const Clock& clock, bool muted, std::function<void(bool)> remember_mute = {});

    void set_deliver(Deliver deliver);

    // AlertSink
    void card_message(const std::string& trader_id, const CardMessage& message) override;
    void card_cycle(const CardCycleReport& report) override;

    // New administrator messages: how many, and the newest one's text.
    void server_messages(std::size_t count, const std::string& newest_text);
    // The operator pressed PANIC ALL.
    void panic_all();

    void set_muted(bool muted);
    bool muted() const;

  private:
    void publish(const std::vector<AlertDecision>& decisions);

    const Clock& clock_;
    std::function<void(bool)> remember_mute_;
    mutable std::mutex m_;
    AlertPolicy policy_;
    std::map<std::string, std::string> names_;  // trader id -> prop firm, from the cycles
    Deliver deliver_;
};

}  // namespace korvel::card
