#pragma once

// The top bar's status line without its label: what it shows, and PANIC ALL's word held above
// everything else while it is true. An ordinary status (a remote order, a parameter push) and the
// "SISTEMA PRONTO" that follows it never cover "PANIC ALL in corso…", nor the accounts PANIC ALL
// left open while any of them still reads open.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card/panic_all.h"

namespace korvel::card {

struct StatusText {
    std::string text;
    std::string colour;  // "#rrggbb"
    bool operator==(const StatusText&) const = default;
};

inline constexpr std::string_view STATUS_READY = "SISTEMA PRONTO";
inline constexpr std::string_view PANIC_ALL_RUNNING = "🔥 PANIC ALL in corso…";
inline constexpr std::string_view PANIC_ALL_NOW_FLAT = "✅ PANIC ALL: tutti i conti ora chiusi";

class StatusLine {
  public:
    const StatusText& shown() const { return shown_; }
    // PANIC ALL's word stands: ordinary statuses are not shown.
    bool held() const { return running_ || !left_open_.empty(); }

    // An ordinary status; false when it is not shown because PANIC ALL's word stands.
    bool show(std::string text, std::string colour);
    // "SISTEMA PRONTO" again; false while PANIC ALL's word stands.
    bool ready();

    void panic_all_started();
    void panic_all_finished(const PanicAllResult& result);
    // The accounts as the cards last read them: positions open at a terminal path, nothing when
    // no card has read it since. The hold on the accounts left open ends once each reads flat
    // (an account not read is never taken as flat); answers whether the line changed.
    bool accounts_read(const std::function<std::optional<int>(const std::string& path)>& positions);

  private:
    StatusText shown_{std::string(STATUS_READY), {}};
    bool running_ = false;
    std::vector<std::string> left_open_;
};

}  // namespace korvel::card
