#pragma once

// The messages window: the latest administrator messages (newest first, as they were when it
// opened), a reply entry and the support line. It only draws and reports: the reply goes out
// through replyRequested, sent by whoever opened it.
#include <QDialog>
#include <QString>

#include "core/json_file.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvel::ui {

class MessagesWindow : public QDialog {
    Q_OBJECT
  public:
    // `messages`: the copied records, in list order (oldest first).
    MessagesWindow(const Json& messages, const QString& support_email, QWidget* parent = nullptr);

    QLineEdit* entry() const { return entry_; }
    QPushButton* send_button() const { return send_; }
    QPushButton* close_button() const { return close_; }
    // The texts shown, top to bottom ("Nessun messaggio ricevuto." when there are none).
    QStringList shown_texts() const;
    // While a reply is on its way the entry and the button wait; a reply the server refused
    // leaves the typed text in the entry for another try.
    void set_sending(bool sending);

  signals:
    // The trimmed reply; never empty. The entry keeps it until the reply went through.
    void replyRequested(const QString& text);

  private:
    void send();

    QLineEdit* entry_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* close_ = nullptr;
    QVBoxLayout* list_ = nullptr;
};

}  // namespace korvel::ui
