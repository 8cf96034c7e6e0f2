#pragma once

// What the main window needs of a card's logic, apart from its widget. The real binding runs a
// card::CardEngine (engine_cards.h); widget tests bind a small fake instead.
#include <memory>
#include <optional>

#include "card/engine.h"
#include "card/history.h"
#include "server/poll.h"
#include "store/config_store.h"

namespace korvel::ui {

class TraderCardWidget;

class CardHandle {
  public:
    virtual ~CardHandle() = default;
    // The very record object of the trader list.
    virtual store::RecordPtr record() const = 0;
    // The running hedge result plus the floating profit of the last hedge snapshot (0 when
    // none). Called from the net-profit worker thread.
    virtual double hedge_result() const = 0;
    // What the running card knows better than its files, for the history window: the last prop
    // balance and equity read, the running hedge result once the state files are read. Called
    // from a worker thread.
    virtual card::LiveFigures live_figures() const { return {}; }
    // The fields a rebuild carries over to the new card of the same trader; nullopt when there is
    // nothing to carry (the card had not read its state files yet and was given nothing).
    virtual std::optional<card::CarriedState> carried() const = 0;
    // Ends the card's monitoring loop after its current cycle.
    virtual void stop() = 0;
    // What the server poll drives on this card; null when the card has no logic to drive.
    virtual std::shared_ptr<server::RemoteCard> remote() const { return nullptr; }
    // PANIC ALL: an order of this card that is in flight sends nothing more.
    virtual void stop_orders() {}
    // The positions the card's last reads showed on its two accounts (0 where an account was
    // not read). UI thread.
    virtual int open_positions() const { return 0; }
    // The positions the card last read at `path`, when it is one of its two terminals and the
    // card's last read of it answered; nothing otherwise. UI thread.
    virtual std::optional<int> positions_at(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }
    // PANIC ALL closes this card's accounts: its guards stand still from begin to end (any
    // thread).
    virtual void begin_close_all() {}
    virtual void end_close_all() {}
};

class CardFactory {
  public:
    virtual ~CardFactory() = default;
    // Binds `widget` to new logic for `record`, gives it the carried fields (if any) right after
    // construction, and starts it. UI thread.
    virtual std::shared_ptr<CardHandle> attach(
        TraderCardWidget& widget, store::RecordPtr record,
        const std::optional<card::CarriedState>& carried) = 0;
};

}  // namespace korvel::ui
