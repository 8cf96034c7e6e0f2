#pragma once

// The confirmation asked before a hedged pair is sent from the card's BUY/SELL buttons.
#include <QDialog>
#include <functional>

#include "card/card_view.h"

class QPushButton;

namespace korvel::ui {

class OrderConfirmDialog : public QDialog {
    Q_OBJECT
  public:
    // Opens modally without blocking; `answer` runs exactly once: true only for the confirm
    // button. Closing the window by its frame counts as a cancel at once, so the waiting order
    // worker is released without sitting out its time limit.
    static OrderConfirmDialog* open_for(QWidget* parent, const card::OrderConfirmation& figures,
                                        std::function<void(bool)> answer);

    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    OrderConfirmDialog(QWidget* parent, const card::OrderConfirmation& figures,
                       std::function<void(bool)> answer);
    void deliver(bool confirmed);

    std::function<void(bool)> answer_;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace korvel::ui
