#include "ui/server_link_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "core/palette.h"
#include "server/messages.h"
#include "ui/message_boxes.h"
#include "ui/messages_window.h"
#include "ui/widgets.h"

namespace korvel::ui {

ServerLinkView::ServerLinkView(ServerLinkServices services, Binding binding)
    : QObject(binding.window), services_(std::move(services)), b_(std::move(binding)) {
    if (!b_.clock) b_.clock = &system_clock();
    if (!b_.workers) b_.workers = std::make_shared<card::DetachedWorkers>();
    post_ = PostTarget::create(this);
    auto workers = b_.workers;
    auto post = post_;
    poll_ = std::make_unique<server::RemotePoll>(
        services_.link, b_.config, *this,
        [workers](std::function<void()> t) { workers->spawn(std::move(t)); },
        [post](std::function<void()> t) { post->post(std::move(t)); });
}

ServerLinkView::~ServerLinkView() {
    post_->detach();
}

void ServerLinkView::spawn(std::function<void()> task) {
    b_.workers->spawn(std::move(task));
}

void ServerLinkView::start_heartbeat() {
    if (!services_.link) return;
    const std::string url = services_.server_url ? services_.server_url() : std::string();
    services_.link->start(b_.client_id, url);
}

void ServerLinkView::start_poll() {
    poll();
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(server::POLL_INTERVAL_MS);
    connect(poll_timer_, &QTimer::timeout, this, &ServerLinkView::poll);
    poll_timer_->start();
}

void ServerLinkView::poll() {
    server::CardList cards;
    try {
        if (b_.cards) cards = b_.cards();
    } catch (...) {
    }
    poll_->poll(cards);
    try {
        if (b_.new_messages && services_.link && services_.link->unread() > 0) {
            const auto fresh = unread_watch_.take_new(services_.link->messages());
            if (!fresh.empty()) b_.new_messages(fresh.size(), fresh.back());
        }
    } catch (...) {
    }
}

void ServerLinkView::show_status(const std::string& text, std::string_view colour) {
    if (!b_.status) return;
    if (b_.status_line && !b_.status_line->show(text, std::string(colour))) return;
    set_styled(b_.status, text, std::string(colour));
}

void ServerLinkView::schedule_status_ready(std::chrono::milliseconds after) {
    if (!b_.status) return;
    QTimer::singleShot(
        after, b_.status, [label = QPointer<QLabel>(b_.status), line = b_.status_line] {
            if (!label) return;
            if (line && !line->ready()) return;
            set_styled(label, std::string(card::STATUS_READY), std::string(palette::GREEN));
        });
}

void ServerLinkView::reload_cards() {
    if (b_.reload_cards) b_.reload_cards();
}

void ServerLinkView::show_badge(const server::BadgeView& badge) {
    if (!b_.badge) return;
    if (b_.badge->text() != qs(badge.text)) b_.badge->setText(qs(badge.text));
    // The poll puts the bright phase back; the blink cycle alternates between its two looks.
    theme::set_look(b_.badge,
                    badge.border_width > 0 ? theme::Look::badge_alert : theme::Look::tool_gray);
}

void ServerLinkView::start_blink() {
    const int unread = services_.link ? services_.link->unread() : 0;
    if (blink_.start(unread)) blink_tick();
}

void ServerLinkView::blink_tick() {
    const int unread = services_.link ? services_.link->unread() : 0;
    const auto phase = blink_.tick(unread);
    if (!phase) return;  // the cycle ends; the next poll draws the quiet badge
    try {
        if (b_.badge)
            theme::set_look(b_.badge, *phase == server::BlinkPhase::bright
                                          ? theme::Look::badge_alert
                                          : theme::Look::badge_alert_dim);
    } catch (...) {
    }
    QTimer::singleShot(server::BLINK_MS, this, &ServerLinkView::blink_tick);
}

void ServerLinkView::show_messages() {
    const Json copied = services_.link ? services_.link->last_messages(3) : Json::array();
    if (messages_) messages_->close();  // deleted on close
    const QString email = services_.support_email ? qs(services_.support_email()) : QString();
    auto* w = new MessagesWindow(copied, email, b_.window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    messages_ = w;
    connect(w, &MessagesWindow::replyRequested, this, &ServerLinkView::send_reply);
    // show(), not open(): open() would make it modal to the window and PANIC out of reach.
    w->show();
    w->raise();

    auto link = services_.link;
    auto http = services_.http;
    auto url = services_.server_url;
    const std::string id = b_.client_id;
    spawn([link, http, url, id] {
        // A failure changes nothing: the badge keeps blinking and the next opening tries again.
        if (!link || !http) return;
        if (server::send_mark_read(*http, url ? url() : std::string(), id)) link->clear_unread();
    });
}

void ServerLinkView::send_reply(const QString& text) {
    auto link = services_.link;
    auto http = services_.http;
    auto url = services_.server_url;
    auto password = services_.client_password;
    auto post = post_;
    Clock* clock = b_.clock;
    const std::string id = b_.client_id;
    const std::string reply = text.toStdString();
    if (messages_) messages_->set_sending(true);
    spawn([=, this] {
        std::string error = "nessun server configurato";
        if (http)
            error = server::send_reply(*http, url ? url() : std::string(), id,
                                       password ? password() : std::string(), reply);
        if (error.empty()) {
            if (link) link->append_message(server::reply_copy(reply, *clock));
            post->post([this] {
                if (messages_) messages_->close();
                show_messages();
                MessageBoxes::tell(
                    b_.window, BoxKind::information, QStringLiteral("Inviato"),
                    QStringLiteral("Risposta inviata con successo all'amministratore!"));
            });
        } else {
            post->post([this, error] {
                // The typed text stays in the entry for another try.
                if (messages_) messages_->set_sending(false);
                QWidget* over = messages_ ? static_cast<QWidget*>(messages_.data()) : b_.window;
                MessageBoxes::tell(over, BoxKind::error, QStringLiteral("Errore"),
                                   QStringLiteral("Impossibile inviare: ") + qs(error));
            });
        }
    });
}

}  // namespace korvel::ui
