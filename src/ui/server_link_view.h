#pragma once

// The window's side of the server link: starts the heartbeat, runs the 2-second poll on its
// timer, draws the status label's remote texts and the message badge with its blink, and opens
// the messages window. The logic is in server/ (heartbeat, poll, messages); this only binds it.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "card/card_view.h"
#include "card/status_line.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "server/heartbeat.h"
#include "server/poll.h"
#include "server/unread_watch.h"
#include "store/config_store.h"
#include "ui/messages_window.h"
#include "ui/ui_post.h"

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace korvel::ui {

struct ServerLinkServices {
    std::shared_ptr<server::HeartbeatLink> link;   // null: no server link (the poll still runs)
    std::shared_ptr<HttpClient> http;              // mark-read and reply requests
    std::function<std::string()> server_url;       // empty: no server configured
    std::function<std::string()> client_password;  // sent in the reply header only; never logged
    std::function<std::string()> support_email;
};

class ServerLinkView final : public QObject, public server::PollHost {
    Q_OBJECT
  public:
    struct Binding {
        QWidget* window = nullptr;
        QLabel* status = nullptr;
        // What the status label shows, shared with the window (PANIC ALL's word stands above
        // the poll's); null: the poll's texts are drawn as they come.
        std::shared_ptr<card::StatusLine> status_line;
        QPushButton* badge = nullptr;
        std::shared_ptr<store::ConfigStore> config;
        std::shared_ptr<card::Workers> workers;
        Clock* clock = nullptr;
        std::string client_id;
        std::function<server::CardList()> cards;  // the window's cards, in card order
        std::function<void()> reload_cards;
        // Administrator messages the operator has not been told of: how many, the newest text.
        std::function<void(std::size_t count, const std::string& newest)> new_messages;
    };
    ServerLinkView(ServerLinkServices services, Binding binding);
    ~ServerLinkView() override;

    // Starts the heartbeat thread (none when no server URL is set).
    void start_heartbeat();
    // The first poll now, then one every 2 s.
    void start_poll();
    void poll();
    // Opens the messages window (closing one already open) and marks the messages read.
    void show_messages();

    MessagesWindow* messages_window() const { return messages_; }
    bool blinking() const { return blink_.running(); }

    // server::PollHost
    void show_status(const std::string& text, std::string_view colour) override;
    void schedule_status_ready(std::chrono::milliseconds after) override;
    void reload_cards() override;
    void show_badge(const server::BadgeView& badge) override;
    void start_blink() override;

  private:
    void blink_tick();
    void send_reply(const QString& text);
    void spawn(std::function<void()> task);

    ServerLinkServices services_;
    Binding b_;
    std::shared_ptr<PostTarget> post_;
    std::unique_ptr<server::RemotePoll> poll_;
    server::BlinkCycle blink_;
    server::UnreadWatch unread_watch_;
    QTimer* poll_timer_ = nullptr;
    QPointer<MessagesWindow> messages_;
};

}  // namespace korvel::ui
