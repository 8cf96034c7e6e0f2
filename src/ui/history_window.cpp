/*
 * Builds one trader's history window: a header with title, export status and export button, over a
 * stacked body that shows a loading label first. The constructor builds the widgets and then
 * starts the loader on workers_; the result comes back through post_ and becomes either the
 * history page or an error text in the loading label. show_history stores the history, adds the
 * chart, economics and execution panels, and enables export. export_csv picks the file and asks
 * separately about the companion days file. write_export then writes on a worker, with exporting_
 * and a disabled button preventing a second export until the result is posted back.
 */
#include "ui/history_window.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "card/history_chart.h"
#include "card/history_csv.h"
#include "card/history_view.h"
#include "core/log.h"
#include "ui/history_chart.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

// Starting size of the window; the user can resize it afterwards.
constexpr int WINDOW_WIDTH_PX = 1040;
constexpr int WINDOW_HEIGHT_PX = 760;

// Small muted label used for row and column names.
QLabel* caption(const QString& text, QWidget* parent) {
    return make_label(text, 12, Weight::normal, role(Role::muted), parent);
}

// A rounded card with its heading. Its layout is handed back through `body` so callers add their
// rows under the heading.
RoundedFrame* panel(const QString& heading, QWidget* parent, QVBoxLayout*& body) {
    auto* frame = new RoundedFrame(role(Role::card), 12, parent);
    frame->setBorderColour(role(Role::border));
    frame->setBorderWidth(1);
    body = new QVBoxLayout(frame);
    body->setContentsMargins(16, 12, 16, 14);
    body->setSpacing(8);
    body->addWidget(make_label(heading, 13, Weight::bold, role(Role::warning), frame));
    return frame;
}

// A file name from the operator's own trader name: what no system allows becomes "_".
QString file_stem(const std::string& name, const std::string& id) {
    // Uses the id when the name is empty, trimming before replacement so edge spaces are dropped,
    // not turned into "_". " A B/C" becomes "A_B_C". Non-ASCII letters are kept, since
    // isLetterOrNumber accepts them.
    QString stem = qs(name.empty() ? id : name).trimmed();
    for (QChar& c : stem)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    return stem.isEmpty() ? QStringLiteral("trader") : stem;
}

}  // namespace

HistoryWindow::HistoryWindow(const QString& title, Loader load,
                             std::shared_ptr<card::Workers> workers, QWidget* parent)
    : QWidget(parent, Qt::Window), workers_(std::move(workers)) {
    // With no workers given, a DetachedWorkers is used, so spawn always has somewhere to run.
    if (!workers_) workers_ = std::make_shared<card::DetachedWorkers>();
    // Created before start_loading, because the loader's result is posted through it.
    post_ = PostTarget::create(this);
    setObjectName(QStringLiteral("historyWindow"));
    // Closing, including with Esc, deletes the window, and the destructor then detaches post_.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Storico — ") + title);
    resize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, role(Role::background));
    setPalette(pal);
    // The real save dialog; set_file_chooser can replace it after construction.
    choose_file_ = [](QWidget* over, const QString& suggested) {
        // The dialog asks before it replaces a file that is there.
        return QFileDialog::getSaveFileName(over, QStringLiteral("Esporta CSV"), suggested,
                                            QStringLiteral("File CSV (*.csv)"));
    };
    build(title);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
    // Started last, so every label the posted result touches already exists.
    start_loading(std::move(load));
}

HistoryWindow::~HistoryWindow() {
    // The workers hold their own copies of the shared PostTarget. Detaching it here is what keeps
    // their later posts from reaching this window.
    post_->detach();
}

void HistoryWindow::build(const QString& title) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 18);
    col->setSpacing(12);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(
        make_label(QStringLiteral("📊 STORICO"), 18, Weight::bold, role(Role::warning), this));
    auto* name = make_label(title, 16, Weight::bold, role(Role::plain), this);
    name->setObjectName(QStringLiteral("lbl_history_title"));
    top->addWidget(name);
    top->addStretch(1);
    // Empty until an export starts. Stretch 2 gives it most of the header's spare width.
    lbl_export_ = make_label(QString(), 12, Weight::bold, role(Role::muted), this);
    lbl_export_->setObjectName(QStringLiteral("lbl_export"));
    lbl_export_->setWordWrap(true);
    lbl_export_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl_export_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(lbl_export_, 2);
    btn_export_ = make_button(QStringLiteral("⬇ Esporta CSV"), theme::Look::panel_primary, 12,
                              Weight::bold, 140, 34, this);
    btn_export_->setObjectName(QStringLiteral("btn_export_csv"));
    // Stays disabled until show_history, since before then there is nothing to export.
    btn_export_->setEnabled(false);
    connect(btn_export_, &QPushButton::clicked, this, &HistoryWindow::export_csv);
    top->addWidget(btn_export_);
    col->addLayout(top);

    // Page 0 is the loading label. On success a history page is added and shown; on failure the
    // label stays and shows the error.
    body_ = new QStackedWidget(this);
    lbl_loading_ =
        make_label(QStringLiteral("Caricamento…"), 16, Weight::bold, role(Role::muted), body_);
    lbl_loading_->setObjectName(QStringLiteral("lbl_loading"));
    lbl_loading_->setAlignment(Qt::AlignCenter);
    body_->addWidget(lbl_loading_);
    col->addWidget(body_, 1);
}

void HistoryWindow::start_loading(Loader load) {
    auto target = post_;
    // The lambda copies the shared PostTarget and moves the loader in. Any exception becomes text;
    // one not derived from std::exception gets a fixed message.
    workers_->spawn([this, target, load = std::move(load)] {
        std::shared_ptr<const card::TraderHistory> history;
        std::string error;
        try {
            history = std::make_shared<const card::TraderHistory>(load());
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "errore sconosciuto";
        }
        // Logged on the worker, before the result is posted.
        if (!error.empty()) log(fmt::format("storico non letto: {}", error), LogLevel::error);
        // `this` is touched only by the posted task, which runs only while the window lives.
        target->post([this, history, error] {
            // history is set only when load() returned.
            if (history) {
                show_history(history);
            } else {
                show_load_error(qs(error));
            }
        });
    });
}

void HistoryWindow::show_load_error(const QString& why) {
    // The loading page stays visible and now carries the error in the loss colour.
    lbl_loading_->setText(QStringLiteral("❌ Storico non leggibile: ") + why);
    set_text_colour(lbl_loading_, role(Role::loss));
}

void HistoryWindow::show_history(std::shared_ptr<const card::TraderHistory> history) {
    // Stored first, so suggested_file_name and export_csv see the history from now on.
    history_ = std::move(history);
    const card::TraderHistory& h = *history_;
    auto* page = new QWidget(body_);
    page->setObjectName(QStringLiteral("historyPage"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    // The chart takes the spare height; below it the economics and execution panels share the
    // width 4 to 5.
    col->addWidget(build_chart(h), 1);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(build_economics(h), 4);
    row->addWidget(build_execution(h), 5);
    col->addLayout(row);
    // Shown only when some journal lines could not be read.
    if (h.damaged_lines > 0) {
        auto* damaged = make_label(
            QStringLiteral("⚠ %1 righe del registro illeggibili, saltate").arg(h.damaged_lines), 11,
            Weight::bold, role(Role::warning), page);
        damaged->setObjectName(QStringLiteral("lbl_damaged"));
        col->addWidget(damaged);
    }
    body_->addWidget(page);
    body_->setCurrentWidget(page);
    // Export becomes possible only once a history is drawn.
    btn_export_->setEnabled(true);
    emit historyShown();
}

QWidget* HistoryWindow::build_chart(const card::TraderHistory& h) {
    auto* frame = new RoundedFrame(role(Role::card), 12, this);
    frame->setObjectName(QStringLiteral("chartFrame"));
    frame->setBorderColour(role(Role::border));
    frame->setBorderWidth(1);
    frame->setMinimumHeight(320);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(6, 6, 6, 6);

    // With an empty series a placeholder is shown and chart_ stays null.
    const card::HistorySeries series = card::history_series(h.days);
    if (series.empty()) {
        // No axes from 1970 for a trader with nothing recorded yet.
        auto* empty = make_label(QStringLiteral("Nessun dato ancora"), 20, Weight::bold,
                                 role(Role::muted), frame);
        empty->setObjectName(QStringLiteral("lbl_empty"));
        empty->setAlignment(Qt::AlignCenter);
        auto* hint = make_label(
            QStringLiteral("Il grafico si riempie giorno per giorno mentre la scheda lavora."), 12,
            Weight::normal, role(Role::muted), frame);
        hint->setAlignment(Qt::AlignCenter);
        l->addStretch(1);
        l->addWidget(empty);
        l->addWidget(hint);
        l->addStretch(1);
        return frame;
    }

    // The only place chart_ is set.
    chart_ = new HistoryChart(card::chart_model(series), frame);
    l->addWidget(chart_);
    return frame;
}

QWidget* HistoryWindow::build_economics(const card::TraderHistory& h) {
    QVBoxLayout* body = nullptr;
    auto* frame = panel(QStringLiteral("ECONOMIA DELLA CHALLENGE"), this, body);
    frame->setObjectName(QStringLiteral("economicsPanel"));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    // One caption and one value per row. The value label is named econ_<row> and filled by
    // set_toned from the row's value.
    const auto rows = card::economics_rows(h.economics);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        grid->addWidget(caption(qs(rows[i].label), frame), r, 0);
        auto* value = make_label(QString(), 14, Weight::bold, role(Role::plain), frame);
        value->setObjectName(QStringLiteral("econ_%1").arg(r));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        set_toned(value, rows[i].value);
        grid->addWidget(value, r, 1);
    }
    body->addLayout(grid);
    auto* note = make_label(
        QStringLiteral("Passa / fallisce: stime al dimensionamento della coppia (Target HEDGE / "
                       "Stop Loss PROP)."),
        10, Weight::normal, role(Role::muted), frame);
    note->setWordWrap(true);
    body->addWidget(note);
    body->addStretch(1);
    return frame;
}

QWidget* HistoryWindow::build_execution(const card::TraderHistory& h) {
    QVBoxLayout* body = nullptr;
    auto* frame = panel(QStringLiteral("ESECUZIONE"), this, body);
    frame->setObjectName(QStringLiteral("executionPanel"));
    const card::ExecutionTexts t = card::execution_texts(h.execution);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    // Row 0 holds the column headings, so data rows start at 1; the third value column (count) has
    // no heading and is drawn smaller and muted.
    grid->addWidget(caption(QStringLiteral("Mediana"), frame), 0, 1, Qt::AlignRight);
    grid->addWidget(caption(QStringLiteral("Peggiore"), frame), 0, 2, Qt::AlignRight);
    for (std::size_t i = 0; i < t.table.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        const auto& row = t.table[i];
        grid->addWidget(caption(qs(row.label), frame), r, 0);
        const QString cells[] = {qs(row.median), qs(row.worst), qs(row.count)};
        for (int c = 0; c < 3; ++c) {
            auto* value =
                make_label(cells[c], c == 2 ? 11 : 13, c == 2 ? Weight::normal : Weight::bold,
                           role(c == 2 ? Role::muted : Role::plain), frame);
            // Names use the table index i, which is one less than the grid row r.
            value->setObjectName(QStringLiteral("exec_%1_%2").arg(i).arg(c));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(value, r, c + 1);
        }
    }
    body->addLayout(grid);

    auto* counts = new QGridLayout();
    counts->setHorizontalSpacing(16);
    counts->setVerticalSpacing(6);
    for (std::size_t i = 0; i < t.counts.size(); ++i) {
        // Two caption/value pairs per row: i=0 → (0,0), i=1 → (0,2), i=2 → (1,0). Columns 1 and 3
        // hold the values and take the stretch.
        const int r = static_cast<int>(i) / 2, c = (static_cast<int>(i) % 2) * 2;
        counts->addWidget(caption(qs(t.counts[i].label), frame), r, c);
        auto* value = make_label(QString(), 14, Weight::bold, role(Role::plain), frame);
        value->setObjectName(QStringLiteral("count_%1").arg(i));
        set_toned(value, t.counts[i].value);
        counts->addWidget(value, r, c + 1);
    }
    counts->setColumnStretch(1, 1);
    counts->setColumnStretch(3, 1);
    body->addSpacing(4);
    body->addLayout(counts);
    // Added below the counts only when the execution figures say no order was sent.
    if (t.nothing_sent) {
        auto* none = make_label(QStringLiteral("Nessun ordine registrato ancora."), 12,
                                Weight::normal, role(Role::muted), frame);
        none->setObjectName(QStringLiteral("lbl_no_orders"));
        body->addWidget(none);
    }
    body->addStretch(1);
    return frame;
}

QString HistoryWindow::suggested_file_name() const {
    // Fallback while no history is loaded.
    if (!history_) return QStringLiteral("storico.csv");
    return file_stem(history_->name, history_->trader_id) + QStringLiteral("_storico.csv");
}

void HistoryWindow::set_export_status(const QString& text, const QColor& colour) {
    lbl_export_->setText(text);
    set_text_colour(lbl_export_, colour);
}

void HistoryWindow::export_csv() {
    // Ignored until a history is loaded and while an export is running.
    if (!history_ || exporting_) return;
    QString folder = export_folder_;
    // The folder set by set_export_folder, else Documents; when both are empty only the bare file
    // name is suggested.
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = folder.isEmpty() ? suggested_file_name()
                                               : folder + QLatin1Char('/') + suggested_file_name();
    // With no chooser set the result is empty and nothing happens.
    const QString chosen = choose_file_ ? choose_file_(this, suggested) : QString();
    if (chosen.isEmpty()) return;
    // Converted through UTF-16, so non-ASCII paths keep their characters.
    const std::filesystem::path file = std::filesystem::path(chosen.toStdU16String());
    // The dialog asked about the file it named; the days' file beside it gets its own question.
    const std::filesystem::path days = card::days_csv_path(file);
    std::error_code ec;
    // With the error_code overload a failed check counts as "not there": no exception, and the
    // export goes ahead without asking.
    if (std::filesystem::exists(days, ec)) {
        MessageBoxes::ask(this, QStringLiteral("Esporta CSV"),
                          QStringLiteral("Il file %1 esiste già.\nSostituirlo?").arg(qpath(days)),
                          [w = QPointer<HistoryWindow>(this), file](bool yes) {
                              if (!w) return;
                              if (yes) {
                                  w->write_export(file);
                              } else {
                                  w->set_export_status(QStringLiteral("Esportazione annullata"),
                                                       role(Role::muted));
                              }
                          });
        // In this case writing starts only from the answer.
        return;
    }
    write_export(file);
}

void HistoryWindow::write_export(const std::filesystem::path& file) {
    // Checked again because the question's answer can arrive after another export has started.
    if (!history_ || exporting_) return;
    // The flag and the disabled button block a second export until the posted result resets them.
    exporting_ = true;
    btn_export_->setEnabled(false);
    set_export_status(QStringLiteral("Esportazione…"), role(Role::muted));
    auto target = post_;
    // The worker gets its own shared pointer to the history, so it reads it without touching the
    // window.
    auto history = history_;
    workers_->spawn([this, target, history, file] {
        std::string error;
        try {
            card::export_history_csv(file, *history);
        } catch (const std::exception& e) {
            error = e.what();
            // Logged on the worker before the result is posted.
            log(fmt::format("esportazione storico non riuscita: {}", error), LogLevel::error);
        }
        // Runs on the window's side: it re-enables export, names both written files or shows the
        // error, then emits exportFinished.
        target->post([this, file, error] {
            exporting_ = false;
            btn_export_->setEnabled(true);
            if (error.empty()) {
                set_export_status(
                    QStringLiteral("✅ Esportato: %1 e %2")
                        .arg(qpath(file.filename()), qpath(card::days_csv_path(file).filename())),
                    role(Role::gain));
            } else {
                set_export_status(QStringLiteral("❌ Esportazione non riuscita: ") + qs(error),
                                  role(Role::loss));
            }
            emit exportFinished(error.empty());
        });
    });
}

}  // namespace korvel::ui
