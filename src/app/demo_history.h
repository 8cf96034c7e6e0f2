#pragma once

// For the demo script only (KORVEL_DEMO_HISTORY=1 with KORVEL_SCREENSHOT): once the first card
// is live and its lots known, places three pairs through its BUY/SELL buttons (confirming each)
// and closes each with PANIC a few seconds later, then opens the trader's history from the card
// title's context menu, saves a PNG of the history window to `picture` (and, when
// `menu_picture` is not empty, one of the card with its menu open) and ends the process.
#include <QString>

namespace korvel::ui {
class KorvelApp;
}

namespace korvel::app {

void install_history_demo(ui::KorvelApp& window, const QString& picture,
                          const QString& menu_picture);

}  // namespace korvel::app
