/*
 * A fixed-size, non-modal dialog that lists the received messages, newest first, each as a card
 * with its timestamp and text, and offers a one-line reply. Typing Return or pressing INVIA goes
 * through send(), which trims the entry and emits replyRequested only for non-blank text. While a
 * reply is outstanding, set_sending(true) locks the entry and disables the button, so send() emits
 * nothing more until set_sending(false). shown_texts() reads back every message label, the
 * empty-list placeholder included.
 */
#include "ui/messages_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "server/messages.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

constexpr std::string_view HEADING = "#9B59B6";

// The string value of `key`, or an empty QString when the key is missing or holds a non-string; a
// numeric "ts", for instance, shows as an empty line.
QString member(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// A one-pixel horizontal rule painted through the palette's Window role; without
// autoFillBackground the colour would not be drawn.
QFrame* line(const QColor& colour, QWidget* parent) {
    auto* l = new QFrame(parent);
    l->setFixedHeight(1);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, colour);
    l->setPalette(p);
    return l;
}

}  // namespace

MessagesWindow::MessagesWindow(const Json& messages, const QString& support_email, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("messagesWindow"));
    setWindowTitle(QStringLiteral("Messaggi"));
    setFixedSize(420, 400);
    // Not modal: PANIC and PANIC ALL stay within reach while the messages are read.
    setWindowModality(Qt::NonModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::colour(Role::background));
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 14, 0, 14);
    root->setSpacing(8);
    auto* heading = make_label(QStringLiteral("✉ MESSAGGI RICEVUTI"), 13, Weight::bold,
                               theme::hex(HEADING), this);
    heading->setAlignment(Qt::AlignCenter);
    root->addWidget(heading);
    auto* top_rule = new QHBoxLayout();
    top_rule->setContentsMargins(20, 0, 20, 0);
    top_rule->addWidget(line(theme::hex(HEADING), this));
    root->addLayout(top_rule);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("messagesList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(180);
    // Created without a parent; setWidget below hands its ownership to the scroll area.
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(16, 0, 16, 0);
    list_->setSpacing(6);
    // A non-array (an object, null) or an empty array shows only the placeholder. It carries the
    // messageText name too, so shown_texts() then returns just that one line.
    if (!messages.is_array() || messages.empty()) {
        auto* none = make_label(QStringLiteral("Nessun messaggio ricevuto."), 11, Weight::normal,
                                theme::colour(Role::muted), holder);
        none->setObjectName(QStringLiteral("messageText"));
        none->setAlignment(Qt::AlignCenter);
        list_->addWidget(none);
    } else {
        // Walked from the end, so the last array element is drawn on top: [a, b, c] is shown as c,
        // b, a. A non-object element still gets a card, with an empty timestamp and empty text.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const Json m = it->is_object() ? *it : Json::object();
            auto* card = new RoundedFrame(theme::colour(Role::card), 8, holder);
            auto* cl = new QVBoxLayout(card);
            cl->setContentsMargins(10, 6, 10, 8);
            cl->setSpacing(2);
            auto* ts =
                make_label(member(m, "ts"), 9, Weight::normal, theme::colour(Role::muted), card);
            ts->setTextFormat(Qt::PlainText);
            cl->addWidget(ts);
            auto* text =
                make_label(member(m, "text"), 11, Weight::normal, theme::colour(Role::plain), card);
            text->setObjectName(QStringLiteral("messageText"));
            // Administrator text is shown as text, never as markup.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setMaximumWidth(360);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            cl->addWidget(text);
            list_->addWidget(card);
        }
    }
    // The trailing stretch keeps a few cards packed at the top instead of spread over the list's
    // height.
    list_->addStretch(1);
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    root->addWidget(scroll, 1);

    auto* reply_row = new QHBoxLayout();
    reply_row->setContentsMargins(16, 0, 16, 0);
    reply_row->setSpacing(6);
    entry_ = new QLineEdit(this);
    entry_->setObjectName(QStringLiteral("replyEntry"));
    entry_->setPlaceholderText(QStringLiteral("Scrivi qui la tua risposta..."));
    entry_->setFixedHeight(34);
    entry_->setFont(theme::font(11));
    reply_row->addWidget(entry_, 1);
    send_ =
        make_button(QStringLiteral("INVIA"), theme::Look::reply, 11, Weight::bold, 60, 34, this);
    send_->setObjectName(QStringLiteral("replySend"));
    reply_row->addWidget(send_);
    root->addLayout(reply_row);

    auto* bottom_rule = new QHBoxLayout();
    bottom_rule->setContentsMargins(16, 0, 16, 0);
    bottom_rule->addWidget(line(theme::colour(Role::border), this));
    root->addLayout(bottom_rule);
    auto* support = make_label(QStringLiteral("📧 Assistenza: ") + support_email, 10, Weight::normal,
                               theme::colour(Role::hedge), this);
    support->setObjectName(QStringLiteral("lbl_support"));
    support->setTextFormat(Qt::PlainText);
    support->setAlignment(Qt::AlignCenter);
    // No address configured: no line that ends in nothing.
    support->setVisible(!support_email.trimmed().isEmpty());
    root->addWidget(support);
    close_ = make_button(QStringLiteral("✓ CHIUDI"), theme::Look::neutral, 11, Weight::bold, 160,
                         34, this);
    close_->setObjectName(QStringLiteral("messagesClose"));
    auto* close_row = new QHBoxLayout();
    close_row->addStretch(1);
    close_row->addWidget(close_);
    close_row->addStretch(1);
    root->addLayout(close_row);

    // The button and Return both go through send(), so the same enabled and blank checks guard
    // both.
    connect(send_, &QPushButton::clicked, this, &MessagesWindow::send);
    connect(entry_, &QLineEdit::returnPressed, this, &MessagesWindow::send);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

void MessagesWindow::send() {
    // Return still reaches send() while set_sending(true) has disabled the button; this check is
    // what stops a second emit in that state.
    if (!send_->isEnabled()) return;  // one reply at a time
    const std::string reply = server::trim_reply(entry_->text().toStdString());
    if (reply.empty()) return;  // only blanks: nothing sent, the entry keeps them
    // The emitted text is the trimmed one, and the entry is not cleared here; it keeps what was
    // typed.
    emit replyRequested(qs(reply));
}

void MessagesWindow::set_sending(bool sending) {
    // Read-only rather than disabled, so the reply being sent stays readable in the entry.
    entry_->setReadOnly(sending);
    send_->setEnabled(!sending);
}

QStringList MessagesWindow::shown_texts() const {
    QStringList out;
    // Collected by object name across all descendants, so only labels named messageText count;
    // timestamps and the heading are left out.
    for (const QLabel* l : findChildren<QLabel*>(QStringLiteral("messageText"))) out << l->text();
    return out;
}

}  // namespace korvel::ui
