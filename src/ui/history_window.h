#pragma once

// One trader's history in a window of its own: the day-by-day chart (prop balance, the hedge
// account's running result and their sum), the challenge's economics so far and the execution
// figures, with the CSV export. It only draws: the history is loaded by the loader it is given,
// on a worker, and comes back through a PostTarget, so a window closed meanwhile drops it; the
// export writes on a worker too.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "card/card_view.h"
#include "card/history.h"
#include "ui/ui_post.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace korvel::ui {

class HistoryChart;

class HistoryWindow : public QWidget {
    Q_OBJECT
  public:
    // Reads the history (journal, state files); runs on a worker. May throw.
    using Loader = std::function<card::TraderHistory()>;
    // Where the operator wants the CSV, `suggested` proposed; empty when cancelled. The real one
    // is the save dialog, whose own question guards a file already there.
    using FileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

    // `title` is the card's title ("FTMO  $100K"). The load starts at once.
    HistoryWindow(const QString& title, Loader load, std::shared_ptr<card::Workers> workers,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Replaces the save dialog (tests, the demo).
    void set_file_chooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
    // Where the save dialog starts; the documents folder unless set.
    void set_export_folder(const QString& folder) { export_folder_ = folder; }

    // The history drawn, or null while it loads (or when it could not be read).
    const card::TraderHistory* history() const { return history_.get(); }
    // The chart, once the history is drawn with at least one point; else null.
    HistoryChart* chart() const { return chart_; }
    // "<name>_storico.csv" for the history's trader.
    QString suggested_file_name() const;
    // Asks for a file and writes the journal CSV and its "_giorni" companion on a worker.
    void export_csv();

  signals:
    void historyShown();
    void exportFinished(bool ok);

  private:
    void build(const QString& title);
    void start_loading(Loader load);
    void show_history(std::shared_ptr<const card::TraderHistory> history);
    void show_load_error(const QString& why);
    QWidget* build_chart(const card::TraderHistory& history);
    QWidget* build_economics(const card::TraderHistory& history);
    QWidget* build_execution(const card::TraderHistory& history);
    void write_export(const std::filesystem::path& file);
    void set_export_status(const QString& text, const QColor& colour);

    std::shared_ptr<card::Workers> workers_;
    std::shared_ptr<PostTarget> post_;
    std::shared_ptr<const card::TraderHistory> history_;
    FileChooser choose_file_;
    QString export_folder_;
    bool exporting_ = false;

    QStackedWidget* body_ = nullptr;
    QLabel* lbl_loading_ = nullptr;
    QLabel* lbl_export_ = nullptr;
    QPushButton* btn_export_ = nullptr;
    HistoryChart* chart_ = nullptr;
};

}  // namespace korvel::ui
