#pragma once

// For the demo script only: with KORVEL_SCREENSHOT set, saves a PNG of the main window once the
// cards have had time to go live (KORVEL_EXIT_AFTER_MS, default 12000 ms), prints its path and
// ends the process. With KORVEL_DEMO_PANEL set as well ("add", "edit", "params" or "broker") the
// configuration panel is opened first (a new trader, or the first card's trader on that tab), so
// the picture shows it. Without the variables nothing happens.
// Just before the picture it prints "live cards: N" and, with KORVEL_LAYOUT_DUMP naming a file,
// writes every visible named widget there (class, place, size, text, characters no font draws).
// With KORVEL_DEMO_REPLY set, the first time the message badge shows unread messages it prints
// "badge: <text>", opens the messages window and sends the variable's text as the reply, as an
// operator would (the end-to-end test of the server link uses it).
// With KORVEL_DEMO_TRADE=1, once the first card is LIVE it clicks BUY, confirms the order, waits
// for both legs, then clicks PANIC and waits for the closes, printing a "demo trade: …" line at
// each step and "demo trade: done" at the end (the Windows smoke run and an end-to-end test).
// With KORVEL_DEMO_HISTORY=1 as well, the picture is a trader's history window after a scripted
// run instead (demo_history.h; KORVEL_MENU_SCREENSHOT adds one of the card's title menu).
namespace korvel::ui {
class KorvelApp;
}

namespace korvel::app {

void install_demo_hook(ui::KorvelApp& window);

}  // namespace korvel::app
