#pragma once

// The terminal picker: a small window that lists the MetaTrader 5 installations found on the
// computer and writes the one clicked (or one chosen by hand) into the text field that opened it.
// The search runs on a worker; its list is dropped when the window is gone by then.
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "ui/ui_post.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvel::ui {

// Finds the terminal paths to offer, in order. Runs on a worker thread.
using TerminalSearch = std::function<std::vector<std::string>()>;

inline constexpr int PICKER_W = 560;
inline constexpr int PICKER_H = 380;

class TerminalPicker final : public QWidget {
    Q_OBJECT
  public:
    // `entry` receives the chosen path. `workers` null: a detached thread.
    TerminalPicker(QWidget* parent, QLineEdit* entry, const QString& title, TerminalSearch search,
                   std::shared_ptr<card::Workers> workers);
    ~TerminalPicker() override;

    QLabel* status_label() const { return status_; }
    const std::vector<QPushButton*>& path_buttons() const { return path_buttons_; }
    QPushButton* browse_button() const { return btn_browse_; }
    QPushButton* cancel_button() const { return btn_cancel_; }
    // The manual browse dialog while it is open.
    QFileDialog* file_dialog() const { return file_dialog_; }
    bool searching() const { return searching_; }

    // The search's answer, on the UI thread: the status and one button per path.
    void show_results(const std::vector<std::string>& paths);
    // "📂 Sfoglia manualmente...": the file-open dialog; a chosen file is taken, a cancel
    // leaves the picker open.
    void browse();

  private:
    void choose(const QString& path);
    void start_search(TerminalSearch search, std::shared_ptr<card::Workers> workers);

    QPointer<QLineEdit> entry_;
    std::shared_ptr<PostTarget> post_;
    bool searching_ = false;
    QLabel* status_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<QPushButton*> path_buttons_;
    QPushButton* btn_browse_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
    QPointer<QFileDialog> file_dialog_;
};

// Opens the picker over `parent` for `entry` and returns at once; the window deletes itself when
// it closes. `title`: "Seleziona MT5" unless given.
TerminalPicker* pick_mt5_path(QWidget* parent, QLineEdit* entry, const QString& title,
                              TerminalSearch search, std::shared_ptr<card::Workers> workers = {});

}  // namespace korvel::ui
