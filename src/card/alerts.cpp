#include "card/alerts.h"

#include <fmt/format.h>

#include "core/log.h"

namespace korvel::card {

namespace {

constexpr std::string_view RETRY_END = " — riprovo";

// The text cut to `max_chars` characters (not bytes: a cut never splits a UTF-8 sequence).
std::string clip(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return std::string(text.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(text);
}

std::string folded_note(int folded) {
    if (folded <= 0) return {};
    return folded == 1 ? " (+1 simile)" : fmt::format(" (+{} simili)", folded);
}

std::string title_for(const AlertEvent& e) {
    if (e.kind == AlertKind::server_message) return "KORVEL — " + std::string(alert_label(e.kind));
    const std::string name = e.name.empty() || e.name == "?" ? "Scheda" : e.name;
    return name + " — " + std::string(alert_label(e.kind));
}

// The closes a PANIC sets off itself: one leg gone before the other, a close tried again.
bool follows_panic(AlertKind kind) {
    return kind == AlertKind::partner_close || kind == AlertKind::watchdog ||
           kind == AlertKind::close_failing;
}

bool within(SysTime at, SysTime since, std::chrono::milliseconds span) {
    return at >= since && at - since < span;
}

}  // namespace

std::string_view alert_label(AlertKind kind) {
    switch (kind) {
        case AlertKind::daily_stop:
            return "DD STOP giornaliero";
        case AlertKind::partner_close:
            return "Chiusura gamba partner";
        case AlertKind::watchdog:
            return "Watchdog: gamba orfana";
        case AlertKind::emergency:
            return "EMERGENZA";
        case AlertKind::close_failing:
            return "Chiusura non riuscita";
        case AlertKind::lone_leg:
            return "Gamba sola";
        case AlertKind::target:
            return "Target raggiunto";
        case AlertKind::stamp_passed:
            return "PASSATA";
        case AlertKind::stamp_burnt:
            return "BRUCIATA";
        case AlertKind::offline:
            return "Terminale offline";
        case AlertKind::server_message:
            return "Nuovo messaggio dal server";
        case AlertKind::panic:
            return "PANIC";
    }
    return "";
}

bool alert_serious(AlertKind kind) {
    switch (kind) {
        case AlertKind::daily_stop:
        case AlertKind::watchdog:
        case AlertKind::emergency:
        case AlertKind::close_failing:
        case AlertKind::lone_leg:
        case AlertKind::stamp_burnt:
        case AlertKind::offline:
            return true;
        case AlertKind::partner_close:
        case AlertKind::target:
        case AlertKind::stamp_passed:
        case AlertKind::server_message:
        case AlertKind::panic:
            return false;
    }
    return false;
}

std::optional<AlertKind> alert_kind_of_message(std::string_view t) {
    // PANIC's own lines: "PANIC...", "PANIC: 3 chiuse", and its close tried again.
    if (t == "PANIC..." || t.starts_with("PANIC: ")) return AlertKind::panic;
    // First: a close tried again is named after the guard that started it ("⚠ WATCHDOG: …").
    if (t.starts_with("⚠ ") && t.ends_with(RETRY_END)) {
        // "⚠ <close>: <what is still open> — riprovo"
        const std::string_view rest = t.substr(std::string_view("⚠ ").size());
        const std::string_view what = rest.substr(0, rest.find(": "));
        return what == "PANIC" ? AlertKind::panic : AlertKind::close_failing;
    }
    if (t.starts_with("⛔ DD STOP ") && t.find("Chiusura posizioni") != std::string_view::npos)
        return AlertKind::daily_stop;
    if (t == "PROP chiusa - chiudo HEDGE..." || t == "HEDGE chiusa - chiudo PROP...")
        return AlertKind::partner_close;
    if (t.starts_with("⚠ WATCHDOG:")) return AlertKind::watchdog;
    if (t.starts_with("🚨 EMERGENZA")) return AlertKind::emergency;
    if (t.starts_with("⛔ HEDGE fallita") || t.starts_with("⚠ Esecuzione tardiva") ||
        t.starts_with("⚠ Esecuzione doppia") || t.starts_with("⚠ Esito da verificare"))
        return AlertKind::lone_leg;
    if (t.starts_with("🎯 TARGET RAGGIUNTO")) return AlertKind::target;
    return std::nullopt;
}

// ----- the policy -----------------------------------------------------------------------------

bool AlertPolicy::quiet_after_panic(const AlertEvent& e) const {
    if (!follows_panic(e.kind)) return false;
    if (auto it = panics_.find(e.source);
        it != panics_.end() && within(e.at, it->second, PANIC_QUIET))
        return true;
    return panic_all_at_ && within(e.at, *panic_all_at_, PANIC_QUIET);
}

AlertDecision AlertPolicy::decide(const AlertEvent& e) {
    AlertDecision d;
    d.kind = e.kind;
    d.source = e.source;
    d.serious = alert_serious(e.kind);
    if (e.kind == AlertKind::panic) {
        // The operator pressed it: nothing to tell, and the closes it sets off say nothing either.
        panics_[e.source] = e.at;
        d.outcome = AlertOutcome::excluded;
        return d;
    }
    if (quiet_after_panic(e)) {
        d.outcome = AlertOutcome::excluded;
        return d;
    }
    const auto key = std::make_pair(e.source, e.kind);
    auto it = repeats_.find(key);
    // A clock set back (before the last alert) opens a new window rather than silencing the kind
    // until the clock catches up.
    if (it != repeats_.end() && within(e.at, it->second.shown_at, REPEAT_WINDOW)) {
        d.folded = ++it->second.pending;
        d.outcome = AlertOutcome::folded;
        return d;
    }
    d.folded = it != repeats_.end() ? it->second.pending : 0;
    repeats_[key] = Repeat{e.at, 0};
    d.title = title_for(e);
    d.body = clip(e.text, BODY_CHARS) + folded_note(d.folded);
    d.outcome = muted_ ? AlertOutcome::muted : AlertOutcome::shown;
    return d;
}

std::vector<AlertDecision> AlertPolicy::card_cycle(const CardCycleReport& r, SysTime at) {
    std::vector<AlertDecision> out;
    // A stamp is told once when it appears; a rebuilt card (whose stamp starts empty) or a stamp
    // drawn again every cycle tells nothing new.
    if (r.stamp == "PASSATA" || r.stamp == "BRUCIATA") {
        std::string& last = stamps_[r.trader_id];
        if (last != r.stamp) {
            last = r.stamp;
            const bool passed = r.stamp == "PASSATA";
            out.push_back(decide(
                {r.trader_id, r.name, passed ? AlertKind::stamp_passed : AlertKind::stamp_burnt,
                 passed ? "Timbro PASSATA: obiettivo raggiunto. Le posizioni vengono chiuse; "
                          "archivia la scheda."
                        : "Timbro BRUCIATA: limite di perdita raggiunto. Le posizioni vengono "
                          "chiuse; archivia la scheda.",
                 at}));
        }
    }

    const bool answered[2] = {r.prop_answered, r.hedge_answered};
    const char* side_names[2] = {"PROP", "HEDGE"};
    std::vector<std::string> silent_long;
    for (int side = 0; side < 2; ++side) {
        const auto key = std::make_pair(r.trader_id, side);
        if (answered[side]) {
            silences_.erase(key);
            continue;
        }
        Silence& s = silences_.try_emplace(key, Silence{at, false}).first->second;
        if (at < s.since) s.since = at;  // the clock was set back: count from now
        if (!s.told && r.positions_open && at - s.since > OFFLINE_AFTER) {
            s.told = true;
            silent_long.push_back(side_names[side]);
        }
    }
    if (silent_long.size() == 2)
        out.push_back(
            decide({r.trader_id, r.name, AlertKind::offline,
                    "PROP e HEDGE non rispondono da oltre un minuto con posizioni aperte", at}));
    else if (silent_long.size() == 1)
        out.push_back(
            decide({r.trader_id, r.name, AlertKind::offline,
                    silent_long[0] + " non risponde da oltre un minuto con posizioni aperte", at}));
    return out;
}

void AlertPolicy::panic_all(SysTime at) {
    panic_all_at_ = at;
}

// ----- the program's center -------------------------------------------------------------------

AlertCenter::AlertCenter(const Clock& clock, bool muted, std::function<void(bool)> remember_mute)
    : clock_(clock), remember_mute_(std::move(remember_mute)) {
    policy_.set_muted(muted);
}

void AlertCenter::set_deliver(Deliver deliver) {
    std::lock_guard lock(m_);
    deliver_ = std::move(deliver);
}

void AlertCenter::card_message(const std::string& trader_id, const CardMessage& message) {
    const auto kind = alert_kind_of_message(message.text);
    if (!kind) return;
    std::vector<AlertDecision> decisions;
    {
        std::lock_guard lock(m_);
        const auto it = names_.find(trader_id);
        decisions.push_back(policy_.decide(
            {trader_id, it != names_.end() ? it->second : "", *kind, message.text, clock_.now()}));
    }
    publish(decisions);
}

void AlertCenter::card_cycle(const CardCycleReport& report) {
    std::vector<AlertDecision> decisions;
    {
        std::lock_guard lock(m_);
        names_[report.trader_id] = report.name;
        decisions = policy_.card_cycle(report, clock_.now());
    }
    publish(decisions);
}

void AlertCenter::server_messages(std::size_t count, const std::string& newest_text) {
    if (count == 0) return;
    const std::string text =
        count == 1 ? newest_text
                   : fmt::format("{} nuovi messaggi. L'ultimo: {}", count, newest_text);
    std::vector<AlertDecision> decisions;
    {
        std::lock_guard lock(m_);
        decisions.push_back(
            policy_.decide({"server", "", AlertKind::server_message, text, clock_.now()}));
    }
    publish(decisions);
}

void AlertCenter::panic_all() {
    std::lock_guard lock(m_);
    policy_.panic_all(clock_.now());
}

void AlertCenter::set_muted(bool muted) {
    {
        std::lock_guard lock(m_);
        if (policy_.muted() == muted) return;
        policy_.set_muted(muted);
    }
    log(muted ? "Avvisi desktop silenziati" : "Avvisi desktop riattivati", LogLevel::info);
    if (remember_mute_) remember_mute_(muted);
}

bool AlertCenter::muted() const {
    std::lock_guard lock(m_);
    return policy_.muted();
}

void AlertCenter::publish(const std::vector<AlertDecision>& decisions) {
    Deliver deliver;
    {
        std::lock_guard lock(m_);
        deliver = deliver_;
    }
    for (const AlertDecision& d : decisions) {
        if (d.outcome != AlertOutcome::shown && d.outcome != AlertOutcome::muted) continue;
        log(fmt::format("AVVISO{} | {} | {}",
                        d.outcome == AlertOutcome::muted ? " (silenziato)" : "", d.title, d.body),
            d.serious ? LogLevel::warning : LogLevel::info);
        if (d.outcome == AlertOutcome::shown && deliver) deliver(d);
    }
}

}  // namespace korvel::card
