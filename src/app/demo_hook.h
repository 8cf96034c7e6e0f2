#pragma once

// For the demo script only: with KORVEL_SCREENSHOT set, saves a PNG of the main window once the
// cards have had time to go live (KORVEL_EXIT_AFTER_MS, default 12000 ms), prints its path and
// ends the process. Without the variable nothing happens.
// With KORVEL_DEMO_REPLY set, the first time the message badge shows unread messages it prints
// "badge: <text>", opens the messages window and sends the variable's text as the reply, as an
// operator would (the end-to-end test of the server link uses it).
class QWidget;

namespace korvel::app {

void install_demo_hook(QWidget& window);

}  // namespace korvel::app
