#pragma once

// How a card's logic reaches its widget. The engine never holds the widget: it posts a task
// through a ViewPort, which runs it on the UI thread with the card's view, or drops it when the
// widget is gone.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/card_values.h"
#include "card/display.h"
#include "card/ratio.h"

namespace korvel::card {

// A yes/no question box.
struct Question {
    std::string title;
    std::string text;
    // A question whose "Sì" cannot be taken back (an archive, a reset) starts on "No", so a
    // stray Enter answers it safely.
    bool default_no = false;
    bool operator==(const Question&) const = default;
};

// The figures of the order confirmation dialog.
struct OrderConfirmation {
    OrderSide side = OrderSide::buy;  // heading and prop-lot tone
    std::string heading;              // "▲ CONFERMA BUY" / "▼ CONFERMA SELL"
    Tone heading_tone = Tone::green;
    std::string firm;              // the record's "prop_firm", "Scheda" when missing
    std::string ratio_text;        // the prop leg's SL:TP, "1:4"
    std::string hedge_ratio_text;  // the hedge leg's SL:TP, "4:1"
    // Said first, in red, above the legs: the card's stamp when the account is already lost.
    std::string notice;
    struct Row {
        std::string label;
        std::string value;
        Tone tone = Tone::white;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;  // the six legs' rows, then the risk rows (order_risk.h)
    // Stops beyond what an account can bear, in red under the rows; the operator decides.
    std::vector<std::string> warnings;
    bool operator==(const OrderConfirmation&) const = default;
};

class CardView {
  public:
    virtual ~CardView() = default;
    virtual void show_message(const CardMessage& message) = 0;
    // The title bar's text ("FTMO  $100K"), when the record's firm or size changed.
    virtual void show_title(const std::string& title) = 0;
    virtual void show_lots(const LotsView& lots) = 0;
    virtual void show_prop(const PropView& view) = 0;
    virtual void show_hedge(const HedgeView& view) = 0;
    virtual void show_offline(Side side, const OfflineView& view) = 0;
    virtual void show_boost(const BoostView& view) = 0;
    // A yes/no box; `answer` is called on the UI thread when it closes (false when closed
    // otherwise).
    virtual void ask_question(const Question& question, std::function<void(bool)> answer) = 0;
    // An information box with a warning icon.
    virtual void show_warning(const Question& box) = 0;
    // The modal confirmation dialog; `answer(true)` only for its confirm button.
    virtual void ask_order_confirmation(const OrderConfirmation& figures,
                                        std::function<void(bool)> answer) = 0;
    // The order the open confirmation was for has ended without it (PANIC, the time limit): the
    // dialog closes, so no CONFERMA is left that would do nothing.
    virtual void withdraw_order_confirmation() = 0;
    // Asks the main window to rebuild its cards.
    virtual void request_reload() = 0;
};

// Runs `task` on the UI thread after `delay_ms` with the card's view, unless the view is gone.
class ViewPort {
  public:
    virtual ~ViewPort() = default;
    virtual void post(std::function<void(CardView&)> task, int delay_ms = 0) = 0;
};

// Starts short-lived background work (closing positions, notifications, order workers). The
// default starts a detached thread; tests collect the tasks and run or join them.
class Workers {
  public:
    virtual ~Workers() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

// Detached threads: nothing waits for them and they do not keep the process alive.
class DetachedWorkers final : public Workers {
  public:
    void spawn(std::function<void()> task) override;
};

}  // namespace korvel::card
