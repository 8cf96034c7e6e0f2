/*
 * Turns the palette's colour strings into Qt colours, chooses and registers fonts, and builds the
 * single application style sheet from a table of named button looks. A widget takes a look through
 * set_look, which writes the look's name into a dynamic "look" property. The sheet from
 * application_style_sheet has one selector per row of LOOKS, so that name alone picks the colours.
 * install applies the style, the palette, the default font and the sheet, in that order. The font
 * choice is cached on first use, so add_bundled_fonts has to run before any font is built.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace korvel::ui::theme {

namespace {

// The view's length is passed explicitly, so a view without a terminating null converts correctly
// and only its own characters are read.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// One row of the look table: background, text colour, hover colour (also used while pressed),
// corner radius and border width. A border_px of zero becomes "border: none" in the sheet.
struct LookColours {
    Look look;
    const char* name;
    std::string_view background;
    std::string_view hover;
    std::string_view text;
    int radius_px;
    int border_px;  // drawn in BORDER
};

using namespace palette;

// One row per look; a look's name is what the style sheet selects on.
constexpr LookColours LOOKS[] = {
    {Look::neutral, "neutral", CARD2, BORDER, WHITE, 6, 1},
    {Look::flat_gray, "flat-gray", "transparent", BORDER, GRAY, 6, 0},
    {Look::add_row, "add-row", CARD2, BORDER, BLUE, 6, 0},
    {Look::save_rules, "save-rules", "#1A3A1A", "#1A6B1A", GREEN, 6, 0},
    {Look::list_item, "list-item", CARD2, BORDER, WHITE, 6, 0},
    {Look::outline_gray, "outline-gray", "transparent", BORDER, GRAY, 6, 1},
    {Look::tool_gray, "tool-gray", CARD2, BORDER, GRAY, 8, 0},
    {Look::tool_gold, "tool-gold", CARD2, BORDER, GOLD, 8, 0},
    {Look::copy, "copy", "#1E4D7A", "#2A6BA8", WHITE, 6, 0},
    {Look::panic_all, "panic-all", "#5C0000", "#8B0000", RED, 6, 0},
    {Look::add_tile, "add-tile", "transparent", CARD2, GRAY, 14, 2},
    {Look::card_params, "card-params", "#122543", "#1c3761", GOLD, 5, 0},
    {Look::card_delete, "card-delete", "#2A0A0A", "#550000", "#FF6666", 5, 0},
    {Look::card_reset, "card-reset", CARD2, BORDER, GRAY, 6, 0},
    {Look::archive_passed, "archive-passed", "#0D2B1F", "#1A4A2E", GREEN, 6, 0},
    // A burnt stamp recolours the button and its text only; the hover stays the one it was made
    // with.
    {Look::archive_burnt, "archive-burnt", "#2B0D0D", "#1A4A2E", RED, 6, 0},
    {Look::buy, "buy", "#0A3D1F", "#145214", GREEN, 10, 0},
    {Look::sell, "sell", "#3D0A0A", "#6B1515", RED, 10, 0},
    {Look::panic, "panic", "#5C0000", "#8B0000", "#FF4444", 10, 0},
    {Look::refuse, "refuse", CARD2, BORDER, RED, 6, 0},
    {Look::badge_alert, "badge-alert", "#CC0033", "#CC0033", WHITE, 8, 2},
    {Look::badge_alert_dim, "badge-alert-dim", "#8B0000", "#8B0000", WHITE, 8, 2},
    {Look::reply, "reply", "#0A3D1F", "#145214", GREEN, 6, 0},
    {Look::panel_primary, "panel-primary", extra::PANEL_BUTTON, extra::PANEL_BUTTON_HOVER, WHITE, 8,
     0},
    {Look::panel_cancel, "panel-cancel", CARD2, BORDER, WHITE, 8, 0},
    {Look::panel_tool, "panel-tool", CARD2, BORDER, WHITE, 6, 0},
    {Look::panel_online, "panel-online", extra::PANEL_BUTTON, extra::PANEL_BUTTON_HOVER, GOLD, 6,
     0},
    {Look::tab_on, "tab-on", BORDER, BORDER, WHITE, 6, 0},
    {Look::tab_off, "tab-off", "transparent", BORDER, GRAY, 6, 0},
    {Look::browse, "browse", BORDER, BG, WHITE, 8, 0},
};

// The alert badge's border is its own red, not the border colour of the other looks.
constexpr std::string_view BADGE_ALERT_BORDER = "#FF3355";

// Family names are compared without regard to case, so a family installed under different
// capitalisation still counts as present.
bool installed(const QStringList& all, const QString& family) {
    return all.contains(family, Qt::CaseInsensitive);
}

}  // namespace

// Any text QColor cannot parse, including an empty one, falls back to white, so callers never
// receive an invalid colour and never need to test the result.
QColor hex(std::string_view text) {
    QColor c = QColor::fromString(q(text));
    return c.isValid() ? c : QColor(Qt::white);
}

QColor colour(palette::Role role) {
    return hex(palette::colour(role));
}

// Every tone has its own case; the final return only catches a value outside the enum.
QColor colour(card::Tone tone) {
    switch (tone) {
        case card::Tone::green:
            return hex(palette::GREEN);
        case card::Tone::red:
            return hex(palette::RED);
        case card::Tone::gold:
            return hex(palette::GOLD);
        case card::Tone::grey:
            return hex(palette::GRAY);
        case card::Tone::white:
            return hex(palette::WHITE);
        case card::Tone::pale_red:
            return hex(extra::PALE_RED);
        case card::Tone::pale_blue:
            return hex(extra::PALE_BLUE);
    }
    return hex(palette::WHITE);
}

// These are exact, case-sensitive comparisons; any other phase text, including an empty one, gets
// the muted role's colour.
QColor phase_colour(const QString& phase) {
    if (phase == QLatin1String("Fase 1")) return hex("#d4af37");
    if (phase == QLatin1String("Fase 2")) return hex("#c8a030");
    if (phase == QLatin1String("Funded")) return hex("#00FF88");
    return theme::colour(palette::Role::muted);
}

// A bundled file is registered only when its system family is missing, the file exists and Qt
// accepts it. The family list is read once before the loop, so registering one file does not
// change the check for the next. The regular and bold files of one family report the same family
// name, and that name is listed once.
QStringList add_bundled_fonts(const QString& folder) {
    struct Standin {
        const char* file;
        const char* system_family;
    };
    static const Standin standins[] = {
        {"OpenSans-Regular.ttf", "Segoe UI"},     {"OpenSans-Bold.ttf", "Segoe UI"},
        {"DejaVuSans.ttf", "Segoe UI Symbol"},    {"DejaVuSans-Bold.ttf", "Segoe UI Symbol"},
        {"NotoColorEmoji.ttf", "Segoe UI Emoji"},
    };
    const QStringList all = QFontDatabase::families();
    QStringList added;
    for (const Standin& s : standins) {
        if (installed(all, QString::fromLatin1(s.system_family))) continue;
        const QString file = folder + QLatin1Char('/') + QString::fromLatin1(s.file);
        if (!QFile::exists(file)) continue;
        const int id = QFontDatabase::addApplicationFont(file);
        // A negative id means Qt could not load the file; it is skipped and contributes no family.
        if (id < 0) continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!added.contains(family)) added << family;
    }
    return added;
}

// Computed on the first call and kept for the rest of the process, so fonts registered after that
// call are never seen here.
QStringList font_families() {
    static const QStringList families = [] {
        const QStringList all = QFontDatabase::families();
        QStringList out;
        // Nearest in shape and width to Segoe UI first; DejaVu covers the arrows, ticks and
        // bullets the others lack, and the emoji font draws the pictographs in colour.
        for (const char* f :
             {"Segoe UI", "Selawik", "Open Sans", "Noto Sans", "Liberation Sans", "DejaVu Sans"}) {
            // Only the first installed name in this list becomes the primary family.
            if (installed(all, QString::fromLatin1(f))) {
                out << QString::fromLatin1(f);
                break;
            }
        }
        // Fallbacks are appended in order, skipping any name already chosen as the primary above,
        // so no family appears twice.
        for (const char* f :
             {"DejaVu Sans", "Segoe UI Symbol", "Segoe UI Emoji", "Noto Color Emoji"}) {
            const QString name = QString::fromLatin1(f);
            if (installed(all, name) && !out.contains(name)) out << name;
        }
        // With none of the names installed, the list still names the preferred family, so
        // setFamilies never receives an empty list.
        if (out.isEmpty()) out << QStringLiteral("Segoe UI");
        return out;
    }();
    return families;
}

// Pixel size rather than point size, so text keeps its drawn size whatever the screen's DPI; every
// font carries the same family list.
QFont font(int pixel_size, Weight weight) {
    QFont f;
    f.setFamilies(font_families());
    f.setPixelSize(pixel_size);
    f.setWeight(weight == Weight::bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// A linear search of LOOKS; a look with no row falls back to "neutral", the first row.
const char* look_name(Look look) {
    for (const auto& l : LOOKS)
        if (l.look == look) return l.name;
    return "neutral";
}

void set_look(QWidget* button, Look look) {
    const QByteArray name(look_name(look));
    // An unchanged look returns here, avoiding a needless re-polish on every update.
    if (button->property("look").toByteArray() == name) return;
    button->setProperty("look", name);
    // A dynamic property is not watched by the style sheet: re-polish once, on change only.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

// Rules are appended in order, and when two Qt style sheet rules have equal specificity the later
// one wins, so the per-look rules follow the plain QPushButton rule. The arg calls reuse
// placeholders: in the first rule, %3 fills both the border colour and the hover background.
QString application_style_sheet() {
    QString css;
    const QString border = q(BORDER);
    css += QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 2px 10px; }\n"
               "QPushButton:hover { background: %3; }\n"
               "QPushButton:focus { outline: none; }\n")
               .arg(q(CARD2), q(WHITE), border);
    for (const auto& l : LOOKS) {
        const QString sel =
            QStringLiteral("QPushButton[look=\"%1\"]").arg(QString::fromLatin1(l.name));
        const QString bord = l.border_px > 0
                                 ? QStringLiteral("%1px solid %2").arg(l.border_px).arg(border)
                                 : QStringLiteral("none");
        // The four-argument arg fills %1 to %4, and the following arg(radius) fills the lowest
        // placeholder left, %5. For the "copy" row this yields QPushButton[look="copy"] with that
        // row's background and text colours, border none (border_px is 0) and border-radius 6px.
        css += QStringLiteral(
                   "%1 { background: %2; color: %3; border: %4; border-radius: %5px; padding: 0px; "
                   "}\n")
                   .arg(sel, q(l.background), q(l.text), bord)
                   .arg(l.radius_px);
        css += QStringLiteral("%1:hover { background: %2; }\n").arg(sel, q(l.hover));
        // Pressed uses the hover colour; no look defines a separate pressed colour.
        css += QStringLiteral("%1:pressed { background: %2; }\n").arg(sel, q(l.hover));
    }
    // Buttons take the keyboard focus from Tab only; the outline shows where Space will press.
    css += QStringLiteral("QPushButton:focus, QPushButton[look]:focus { border: 1px solid %1; }\n")
               .arg(q(WHITE));
    // Only the colour of the border changes; its width and radius still come from each badge's own
    // row in LOOKS.
    css += QStringLiteral(
               "QPushButton[look=\"badge-alert\"], QPushButton[look=\"badge-alert-dim\"] "
               "{ border-color: %1; }\n")
               .arg(q(BADGE_ALERT_BORDER));
    css += QStringLiteral(
        "QPushButton[look=\"list-item\"] { text-align: left; padding-left: 12px; }\n");
    // The prop-firm editor's entries; scoped to the editor so nothing else changes look.
    css +=
        QStringLiteral(
            "QWidget#propFirmsEditor QLineEdit { background: %1; color: %2; border: 1px solid %3;"
            " border-radius: 5px; padding: 0 4px; }\n"
            "QWidget#propFirmsEditor QLineEdit:focus { border-color: %4; }\n"
            "QWidget#propFirmsEditor QLineEdit:disabled { color: %5; }\n")
            .arg(q(CARD2), q(WHITE), border, q(GOLD), q(GRAY));
    css +=
        QStringLiteral(
            "QScrollArea, QScrollArea > QWidget > QWidget#cardArea { background: transparent; "
            "border: none; }\n"
            "QScrollBar:vertical { background: %1; width: 12px; margin: 0; border-radius: 6px; }\n"
            "QScrollBar:horizontal { background: %1; height: 12px; margin: 0; border-radius: 6px; "
            "}\n"
            "QScrollBar::handle { background: %2; border-radius: 6px; min-height: 24px; min-width: "
            "24px; }\n"
            "QScrollBar::handle:hover { background: %3; }\n"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
            "QTextEdit, QPlainTextEdit { background: %1; color: %4; border: none; }\n"
            "QMessageBox { background: %5; }\n"
            "QToolTip { background: %1; color: %6; border: 1px solid %2; }\n")
            .arg(q(CARD2), border, q(GRAY), q(LIGHT), q(CARD), q(WHITE));
    // The card title's context menu.
    css += QStringLiteral(
               "QMenu#titleMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; "
               "}\n"
               "QMenu#titleMenu::item { padding: 7px 22px 7px 12px; border-radius: 5px; }\n"
               "QMenu#titleMenu::item:selected { background: %4; }\n")
               .arg(q(CARD2), q(WHITE), border, q(extra::ACCENT));
    // The configuration panel's entries, option menus and radio buttons; scoped to the panel so
    // nothing else changes look.
    const QString P = QStringLiteral("QWidget#configPanel ");
    // Every rule gets the P prefix, so it applies only inside the widget named configPanel. A
    // single arg call fills %1 to %7 across all four rules.
    css +=
        (P +
         QStringLiteral(
             "QLineEdit { background: %1; color: %2; border: 2px solid %3; border-radius: 7px;"
             " padding: 0 8px; selection-background-color: %4; }\n") +
         P + QStringLiteral("QLineEdit:focus { border-color: %4; }\n") + P +
         QStringLiteral("QLineEdit:disabled { background: %5; color: %6; border-color: %7; }\n") +
         P + QStringLiteral("QLineEdit[echoMode=\"2\"] { lineedit-password-character: 42; }\n"))
            .arg(q(CARD), q(WHITE), border, q(extra::ACCENT), q(BG), q(GRAY), q(CARD2));
    // The drop-down area takes the menu-button colour, which is also the colour the whole box
    // takes on hover.
    css +=
        (P +
         QStringLiteral("QComboBox { background: %1; color: %2; border: none; border-radius: 6px;"
                        " padding: 0 8px; }\n") +
         P + QStringLiteral("QComboBox:hover { background: %3; }\n") + P +
         QStringLiteral("QComboBox:disabled { background: %4; color: %5; }\n") + P +
         QStringLiteral("QComboBox::drop-down { width: 26px; border: none; background: %3;"
                        " border-top-right-radius: 6px; border-bottom-right-radius: 6px; }\n") +
         QStringLiteral(
             "QComboBox QAbstractItemView { background: %6; color: %2; border: 1px solid %7;"
             " selection-background-color: %1; outline: none; }\n"))
            .arg(q(extra::MENU), q(WHITE), q(extra::MENU_BUTTON), q(CARD2), q(GRAY), q(CARD2),
                 border);
    css +=
        (P + QStringLiteral("QRadioButton { color: %1; spacing: 8px; }\n") + P +
         QStringLiteral("QRadioButton::indicator { width: 16px; height: 16px; border-radius: 11px;"
                        " border: 3px solid %2; background: transparent; }\n") +
         P + QStringLiteral("QRadioButton::indicator:hover { border-color: %4; }\n") + P +
         QStringLiteral("QRadioButton::indicator:checked { width: 10px; height: 10px; border: 6px "
                        "solid %3; }\n"))
            .arg(q(WHITE), q(extra::RADIO_OFF), q(extra::ACCENT), q(extra::MENU_BUTTON));
    // Made transparent so the panel's scroll area and its pages show the panel's own background.
    css += (P + QStringLiteral("QScrollArea, ") + P +
            QStringLiteral("QWidget#panelPage { background: transparent; border: none; }\n"));
    return css;
}

// Fusion is applied only if the style factory can create it; otherwise the current style stays.
// The sheet is set last, after the palette and the font.
void install(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    QPalette p;
    p.setColor(QPalette::Window, theme::colour(palette::Role::background));
    p.setColor(QPalette::WindowText, theme::colour(palette::Role::plain));
    p.setColor(QPalette::Base, theme::colour(palette::Role::surface));
    p.setColor(QPalette::AlternateBase, theme::colour(palette::Role::card));
    p.setColor(QPalette::Text, theme::colour(palette::Role::body));
    p.setColor(QPalette::Button, theme::colour(palette::Role::surface));
    p.setColor(QPalette::ButtonText, theme::colour(palette::Role::plain));
    p.setColor(QPalette::Highlight, theme::colour(palette::Role::border));
    p.setColor(QPalette::HighlightedText, theme::colour(palette::Role::plain));
    p.setColor(QPalette::ToolTipBase, theme::colour(palette::Role::surface));
    p.setColor(QPalette::ToolTipText, theme::colour(palette::Role::plain));
    app.setPalette(p);
    app.setFont(font(12));
    app.setStyleSheet(application_style_sheet());
}

}  // namespace korvel::ui::theme
