#include "mt5/gate.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <vector>

#include "core/log.h"

namespace korvel::mt5 {

namespace {

std::string upper_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool broker_suffix(const std::string& rest) {
    // The account-type marks brokers put after an instrument's name (upper case here).
    static const char* const TOKENS[] = {
        "R",  "M",   "PRO",  "ECN",   "RAW",  "STD",  "STP",  "I",     "A",    "B",
        "C",  "E",   "X",    "Z",     "S",    "P",    "N",    "MICRO", "MINI", "CENT",
        "SB", "VIP", "PLUS", "PRIME", "ZERO", "CASH", "SPOT", "FX",    "CFD",  "Q"};
    std::string token = rest;
    // One separator may come first (".r", "_i", "-ecn"); some marks are a sign alone ("#", "+").
    if (!token.empty() && std::string(".#_-+!$~").find(token.front()) != std::string::npos) {
        token.erase(0, 1);
        if (token.empty()) return true;
        // A sign after the mark ("m#") is still the mark.
    }
    if (!token.empty() && std::string("#+!$~").find(token.back()) != std::string::npos)
        token.pop_back();
    if (token.empty()) return false;
    for (const char* t : TOKENS)
        if (token == t) return true;
    return false;
}

TerminalGate::TerminalGate(Terminal& terminal, Clock& clock, std::chrono::milliseconds lock_timeout)
    : terminal_(terminal), clock_(clock), lock_timeout_(lock_timeout) {}

bool OwnedLock::try_lock_for(std::chrono::milliseconds limit) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(m_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    if (!cv_.wait_for(lock, limit, [&] { return depth_ == 0; })) return false;
    owner_ = me;
    depth_ = 1;
    return true;
}

bool OwnedLock::unlock() {
    std::lock_guard lock(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id{};
        cv_.notify_one();
    }
    return true;
}

bool TerminalGate::safe_init(const std::string& path) {
    if (path.empty()) return false;

    bool locked = false;
    try {
        locked = lock_.try_lock_for(lock_timeout_);
    } catch (...) {
        locked = false;
    }
    if (!locked) {
        try {
            log("Terminale occupato, attesa scaduta: " + path, LogLevel::warning);
        } catch (...) {
        }
        return false;
    }

    try {
        if (current_active_path_ == path) {
            std::optional<TerminalInfo> info;
            try {
                info = terminal_.terminal_info();
            } catch (...) {
                info.reset();
            }
            if (info) return true;
            // The user closed the terminal: the package has nothing left to shut down.
            current_active_path_.clear();
        }
        if (!current_active_path_.empty()) {
            try {
                terminal_.shutdown();
            } catch (...) {
            }
            current_active_path_.clear();
        }
        if (!terminal_.initialize(path)) {
            lock_.unlock();
            return false;
        }
        current_active_path_ = path;
        return true;
    } catch (const std::exception& e) {
        log(std::string("safe_init: ") + e.what(), LogLevel::warning);
    } catch (...) {
    }
    lock_.unlock();
    return false;
}

void TerminalGate::safe_shutdown() {
    lock_.unlock();
}

std::string TerminalGate::trova_simbolo(const std::string& simbolo_input) {
    if (simbolo_input.empty()) return simbolo_input;

    for (const std::string& form :
         {simbolo_input, upper_ascii(simbolo_input), lower_ascii(simbolo_input)}) {
        try {
            if (terminal_.symbol_select(form, true)) return form;
        } catch (...) {
        }
    }

    try {
        auto symbols = terminal_.symbols_get(false);
        if (!symbols || symbols->empty()) {
            // A terminal that has just attached may not have loaded its symbol list yet.
            clock_.sleep_for(std::chrono::milliseconds(200));
            symbols = terminal_.symbols_get(false);
        }
        if (symbols) {
            const std::string wanted = upper_ascii(simbolo_input);
            for (const auto& s : *symbols) {
                const std::string name = upper_ascii(s.name);
                if (name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0 &&
                    broker_suffix(name.substr(wanted.size())))
                    return s.name;
            }
        }
    } catch (...) {
    }
    return simbolo_input;
}

std::string TerminalGate::current_active_path() {
    if (!lock_.try_lock_for(std::chrono::hours(1))) return {};
    std::string path = current_active_path_;
    lock_.unlock();
    return path;
}

}  // namespace korvel::mt5
