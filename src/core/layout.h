#pragma once

// Card size chosen once at start-up from the screen width.
namespace korvel {

struct CardSize {
    int width;
    int height;
    bool operator==(const CardSize&) const = default;
};

inline constexpr int FALLBACK_SCREEN_WIDTH = 1920;

// sw <= 1366: 370 x 580; 1366 < sw < 3000: 425 x 615; sw >= 3000: 450 x 650.
// A width that could not be read (<= 0) counts as 1920.
constexpr CardSize card_size_for_screen(int screen_width) {
    if (screen_width <= 0) screen_width = FALLBACK_SCREEN_WIDTH;
    if (screen_width <= 1366) return {370, 580};
    if (screen_width < 3000) return {425, 615};
    return {450, 650};
}

inline constexpr const char* APP_VERSION = "5.0.0";

}  // namespace korvel
