#include "card/status_line.h"

#include <algorithm>

#include "core/palette.h"

namespace korvel::card {

bool StatusLine::show(std::string text, std::string colour) {
    if (held()) return false;
    shown_ = {std::move(text), std::move(colour)};
    return true;
}

bool StatusLine::ready() {
    if (held()) return false;
    shown_ = {std::string(STATUS_READY), std::string(palette::GREEN)};
    return true;
}

void StatusLine::panic_all_started() {
    running_ = true;
    shown_ = {std::string(PANIC_ALL_RUNNING), std::string(palette::RED)};
}

void StatusLine::panic_all_finished(const PanicAllResult& result) {
    running_ = false;
    left_open_ = result.left_open;
    shown_ = {panic_all_text(result), std::string(palette::RED)};
}

bool StatusLine::accounts_read(
    const std::function<std::optional<int>(const std::string& path)>& positions) {
    if (running_ || left_open_.empty()) return false;
    std::erase_if(left_open_, [&](const std::string& path) {
        const std::optional<int> n = positions(path);
        return n && *n == 0;
    });
    if (!left_open_.empty()) return false;
    shown_ = {std::string(PANIC_ALL_NOW_FLAT), std::string(palette::GREEN)};
    return true;
}

}  // namespace korvel::card
