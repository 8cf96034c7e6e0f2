#pragma once

// The 2-second server poll without its timer: takes what the heartbeat received, carries out a
// remote command on the target cards, applies a parameter push to the target traders' records,
// hands the next snapshot list to the heartbeat and tells the window how the badge looks.
//
// It runs on the UI thread and never waits there on a terminal, a file or the network: orders,
// closes, resets, record changes with their save, and the snapshot reading run on workers, and
// what they have to show comes back through `post_ui`.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/heartbeat.h"
#include "server/remote.h"
#include "store/config_store.h"

namespace korvel::server {

// What the poll needs of one card. Implemented over the card engine by the window's binding.
class RemoteCard {
  public:
    virtual ~RemoteCard() = default;
    // The very record object of the trader list.
    virtual store::RecordPtr record() const = 0;
    virtual void panic() = 0;
    // The direct (unconfirmed) hedged order; runs to its end on the calling worker.
    virtual void buy_direct() = 0;
    virtual void sell_direct() = 0;
    // Zero the running total and save it.
    virtual void reset_hedge_lots() = 0;
    virtual void reset_hedge_pnl_cum() = 0;
    virtual void reset_lotto_ts() = 0;
    virtual void set_auto_ratio(bool on) = 0;
    virtual CardFigures figures() const = 0;
    // A line on the card's message line (a parameter push saying what it changed).
    virtual void show_message(const std::string& text) = 0;
    // The record changed under the card (a push): what the card draws from it alone (its title)
    // is drawn again.
    virtual void record_changed() = 0;
};

using CardList = std::vector<std::shared_ptr<RemoteCard>>;  // card order; an entry may be null

// The window side, called on the UI thread.
class PollHost {
  public:
    virtual ~PollHost() = default;
    virtual void show_status(const std::string& text, std::string_view colour) = 0;
    // "SISTEMA PRONTO" again after `after`, whatever the label shows by then.
    virtual void schedule_status_ready(std::chrono::milliseconds after) = 0;
    virtual void reload_cards() = 0;
    virtual void show_badge(const BadgeView& badge) = 0;
    // Starts the badge's blink cycle unless one is running.
    virtual void start_blink() = 0;
};

using TaskRunner = std::function<void(std::function<void()>)>;

inline constexpr std::chrono::milliseconds REMOTE_ORDER_STATUS_MS{300000};
inline constexpr std::chrono::milliseconds PARAMS_STATUS_MS{3000};
inline constexpr int POLL_INTERVAL_MS = 2000;

class RemotePoll {
  public:
    // `spawn` starts a worker; `post_ui` hands a task to the UI thread and drops it once the host
    // is gone (so a task that names the host runs only while it lives).
    RemotePoll(std::shared_ptr<HeartbeatLink> link, std::shared_ptr<store::ConfigStore> config,
               PollHost& host, TaskRunner spawn, TaskRunner post_ui);

    // One poll, steps in their fixed order. Never throws.
    void poll(const CardList& cards);

  private:
    void run_command(const std::string& command, const Json& index, const CardList& cards);
    void run_params(const Json& params, const CardList& cards);
    void refresh_snapshots(const CardList& cards);

    std::shared_ptr<HeartbeatLink> link_;
    std::shared_ptr<store::ConfigStore> config_;
    PollHost& host_;
    TaskRunner spawn_;
    TaskRunner post_ui_;
    // Set while a snapshot worker runs, so a slow one is not joined by more.
    std::shared_ptr<std::atomic<bool>> snapshot_running_ =
        std::make_shared<std::atomic<bool>>(false);
};

// Applies a push to one card's record inside the store's one change of the trader list, then
// to the card itself. Answers the error that ended the update, if any; a failed update leaves the
// record and the card as they were. Runs on a worker.
std::optional<std::string> apply_push_to_card(store::ConfigStore& config, RemoteCard& card,
                                              const Json& params);

// Builds every card's snapshot in card order; a card that fails gives the whole list up
// (nullopt), so the heartbeat keeps sending the previous one.
std::optional<Json> build_snapshots(const CardList& cards);

}  // namespace korvel::server
