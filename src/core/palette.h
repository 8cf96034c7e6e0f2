/*
 * Fixed colour hex codes and two font family names as compile-time string_views, with a Role enum
 * that widgets pass to colour() instead of naming a colour. Each role maps to one constant in
 * colour(), so changing what a meaning looks like means editing one case, and roles could share a
 * colour without touching any caller.
 */
#pragma once

// The colour palette every window and card draws from, and the roles widgets ask for.
#include <string_view>

namespace korvel::palette {

inline constexpr std::string_view BG = "#030815";
inline constexpr std::string_view CARD = "#091225";
inline constexpr std::string_view CARD2 = "#0d1b35";
inline constexpr std::string_view BORDER = "#162e58";
inline constexpr std::string_view GREEN = "#00ff88";
inline constexpr std::string_view RED = "#ff3366";
inline constexpr std::string_view GOLD = "#e2be5f";
inline constexpr std::string_view BLUE = "#00d2ff";
inline constexpr std::string_view WHITE = "#FFFFFF";
inline constexpr std::string_view GRAY = "#94a3b8";
inline constexpr std::string_view LIGHT = "#cbd5e1";

inline constexpr std::string_view FONT_MAIN = "Calibri";
inline constexpr std::string_view FONT_UI = "Segoe UI";

// Meanings a widget asks for; one place maps them to palette values.
enum class Role {
    background,
    card,
    surface,
    border,
    gain,
    loss,
    warning,
    hedge,
    plain,
    muted,
    body
};

// Being constexpr, a role known at compile time resolves to its hex text with no runtime lookup.
constexpr std::string_view colour(Role role) {
    switch (role) {
        case Role::background:
            return BG;
        case Role::card:
            return CARD;
        case Role::surface:
            return CARD2;
        case Role::border:
            return BORDER;
        case Role::gain:
            return GREEN;
        case Role::loss:
            return RED;
        case Role::warning:
            return GOLD;
        case Role::hedge:
            return BLUE;
        case Role::plain:
            return WHITE;
        case Role::muted:
            return GRAY;
        case Role::body:
            return LIGHT;
    }
    // Reached only for a Role value outside the enumerators, which then draws as white.
    return WHITE;
}

}  // namespace korvel::palette
