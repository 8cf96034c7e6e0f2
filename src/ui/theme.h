#pragma once

// The one place that turns palette roles into Qt colours, fonts and the application's style
// sheet. Widgets ask for a role or a named button look; none of them carries a colour value of
// its own, and no style sheet is set again after start-up.
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <string_view>

#include "card/card_values.h"
#include "core/palette.h"

class QApplication;
class QWidget;

namespace korvel::ui::theme {

// "#rrggbb" (any case) to a colour; an unreadable text gives white, as the palette's default.
QColor hex(std::string_view text);
QColor colour(palette::Role role);
// How the card's tones are drawn.
QColor colour(card::Tone tone);

// Colours the card and dialogs use beyond the eleven palette values; named for what they mean.
namespace extra {
inline constexpr std::string_view TOP_BAR = "#0d0d0d";
inline constexpr std::string_view BADGE_BG = "#1A1A2E";
inline constexpr std::string_view BAR_TRACK = "#1A2A3A";
inline constexpr std::string_view DIALOG_BG = "#0a0f1a";
inline constexpr std::string_view DIALOG_PANEL = "#0D1F3C";
inline constexpr std::string_view DEFAULT_PROP_COLOUR = "#1A3A6B";
inline constexpr std::string_view BAR_DAILY = "#d4af37";
inline constexpr std::string_view BAR_TOTAL = "#FF3355";
inline constexpr std::string_view BAR_TARGET = "#00FF88";
// The order confirmation's stop levels and hedge lots.
inline constexpr std::string_view PALE_RED = "#FF6B6B";
inline constexpr std::string_view PALE_BLUE = "#4fc3f7";
// The configuration panel: its main buttons, option menus, radio buttons and switch.
inline constexpr std::string_view PANEL_BUTTON = "#1A3A5C";
inline constexpr std::string_view PANEL_BUTTON_HOVER = "#1E4D7A";
inline constexpr std::string_view MENU = "#1F538D";
inline constexpr std::string_view MENU_BUTTON = "#14375E";
inline constexpr std::string_view ACCENT = "#1F6AA5";
inline constexpr std::string_view RADIO_OFF = "#949A9F";
inline constexpr std::string_view SWITCH_OFF = "#4A4D50";
inline constexpr std::string_view SWITCH_KNOB = "#D5D9DE";
}  // namespace extra

// Text colour of the phase badge: "Fase 1", "Fase 2", "Funded", grey for anything else.
QColor phase_colour(const QString& phase);

// Registers the fonts shipped in `folder` (the Windows package's "fonts" beside the program) that
// stand in for a system font the system lacks: Open Sans for Segoe UI, DejaVu Sans for Segoe UI
// Symbol, Noto Color Emoji for Segoe UI Emoji (Wine; a stripped Windows). A system that has the
// font keeps its own. Call before the first font is made. Returns the families registered.
QStringList add_bundled_fonts(const QString& folder);

// The font families every widget names: "Segoe UI" when installed, otherwise the closest
// installed sans, then a symbol-complete sans and the colour emoji font as fallbacks.
QStringList font_families();
// Sizes are pixels: the layout was drawn in pixels and must not grow with the screen's DPI.
enum class Weight { normal, bold };
QFont font(int pixel_size, Weight weight = Weight::normal);

// Named looks of push buttons: background, hover background and text colour, corner radius.
// A button takes one with set_look(); the style sheet maps the name to the colours.
enum class Look {
    neutral,          // plain dialog buttons (message boxes)
    flat_gray,        // "✕" and "🗑" of the prop-firm editor: no fill until hovered
    add_row,          // "+ AGGIUNGI PROP"
    save_rules,       // "💾 SALVA" of the prop-firm editor
    list_item,        // a terminal of the picker, "📂 Sfoglia manualmente...": text from the left
    outline_gray,     // "✕ Annulla" of the picker
    tool_gray,        // "📋 LOG", the message badge
    tool_gold,        // "📁 ARCHIVIO"
    copy,             // "📋 COPIA"
    panic_all,        // "PANIC ALL"
    add_tile,         // "+ AGGIUNGI SCHEDA"
    card_params,      // "⚙ PARAMETRI"
    card_delete,      // "X"
    card_reset,       // "↺ RESET CUM"
    archive_passed,   // "📁" on a passed account
    archive_burnt,    // "📁" on a burnt account
    buy,              // "BUY PROP", "✅ CONFERMA", "✓  ACCETTO"
    sell,             // "SELL PROP", "✕ ANNULLA"
    panic,            // "PANIC"
    refuse,           // "RIFIUTA"
    badge_alert,      // the message badge with unread messages, bright phase of its blink
    badge_alert_dim,  // the same, dark phase
    reply,            // "INVIA" in the messages window
    panel_primary,    // "SALVA", "⚡ CALCOLA PARAMETRI", "🔓 SBLOCCA"
    panel_cancel,     // "ANNULLA"
    panel_tool,       // "✏", "Custom"
    panel_online,     // "🌐 Scenari Online"
    tab_on,           // the tab shown
    tab_off,          // the other tabs
    browse,           // "📂 SCEGLI BROKER PROP/HEDGE"
};
const char* look_name(Look look);
void set_look(QWidget* button, Look look);

// Built once from the palette.
QString application_style_sheet();

// Fusion style, dark palette, default font and the style sheet; call once after QApplication.
void install(QApplication& app);

}  // namespace korvel::ui::theme

namespace korvel::ui {

// A role's colour, as the widgets write it.
inline QColor role(palette::Role r) {
    return theme::colour(r);
}

}  // namespace korvel::ui
