#include "ui/terminal_picker.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/log.h"
#include "mt5/discovery.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

constexpr int LIST_H = 210;
constexpr int SIDE_MARGIN = 18;
constexpr int ROW_H = 36;

int floor_half(int v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

}  // namespace

TerminalPicker::TerminalPicker(QWidget* parent, QLineEdit* entry, const QString& title,
                               TerminalSearch search, std::shared_ptr<card::Workers> workers)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      entry_(entry),
      post_(PostTarget::create(this)) {
    setObjectName(QStringLiteral("terminalPicker"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title.isEmpty() ? QStringLiteral("Seleziona MT5") : title);
    // Not modal: PANIC and PANIC ALL stay within reach while a terminal is picked.
    setWindowModality(Qt::NonModal);
    setFixedSize(PICKER_W, PICKER_H);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::colour(Role::background));
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 18, 0, 14);
    root->setSpacing(0);
    auto* heading = make_label(QStringLiteral("🔍 Selezione MT5"), 16, Weight::bold,
                               theme::colour(Role::warning), this);
    heading->setAlignment(Qt::AlignHCenter);
    root->addWidget(heading);
    root->addSpacing(4);
    status_ = make_label(QStringLiteral("Ricerca installazioni MT5 sul PC..."), 11, Weight::normal,
                         theme::colour(Role::muted), this);
    status_->setObjectName(QStringLiteral("pickerStatus"));
    status_->setAlignment(Qt::AlignHCenter);
    root->addWidget(status_);
    root->addSpacing(10);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pickerList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(LIST_H);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(2);
    list_->addStretch(1);
    scroll->setWidget(content);
    auto* list_row = new QHBoxLayout();
    list_row->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    list_row->addWidget(scroll);
    root->addLayout(list_row, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(SIDE_MARGIN, 10, SIDE_MARGIN, 0);
    btn_browse_ = make_button(QStringLiteral("📂 Sfoglia manualmente..."), theme::Look::list_item,
                              12, Weight::normal, 240, ROW_H, this);
    btn_browse_->setObjectName(QStringLiteral("btnPickerBrowse"));
    btn_cancel_ = make_button(QStringLiteral("✕ Annulla"), theme::Look::outline_gray, 12,
                              Weight::normal, 110, ROW_H, this);
    btn_cancel_->setObjectName(QStringLiteral("btnPickerCancel"));
    bottom->addWidget(btn_browse_);
    bottom->addStretch(1);
    bottom->addWidget(btn_cancel_);
    root->addLayout(bottom);
    connect(btn_browse_, &QPushButton::clicked, this, &TerminalPicker::browse);
    connect(btn_cancel_, &QPushButton::clicked, this, &QWidget::close);

    // Centred on the screen, whatever the parent's place.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect g = screen->geometry();
        move(g.x() + floor_half(g.width() - PICKER_W), g.y() + floor_half(g.height() - PICKER_H));
    }

    start_search(std::move(search), std::move(workers));
}

TerminalPicker::~TerminalPicker() {
    post_->detach();
}

void TerminalPicker::start_search(TerminalSearch search, std::shared_ptr<card::Workers> workers) {
    searching_ = true;
    if (!workers) workers = std::make_shared<card::DetachedWorkers>();
    // The worker never touches the picker: `self` is used only inside the posted task, which
    // runs on the UI thread and is dropped once the picker is gone.
    workers->spawn([self = this, post = post_, search = std::move(search)] {
        std::vector<std::string> paths;
        try {
            if (search) paths = search();
        } catch (const std::exception& e) {
            log(std::string("terminal search failed: ") + e.what(), LogLevel::warning);
        } catch (...) {
            log("terminal search failed", LogLevel::warning);
        }
        post->post([self, paths = std::move(paths)] { self->show_results(paths); });
    });
}

void TerminalPicker::show_results(const std::vector<std::string>& paths) {
    searching_ = false;
    for (QPushButton* b : path_buttons_) {
        list_->removeWidget(b);
        b->deleteLater();
    }
    path_buttons_.clear();
    if (paths.empty()) {
        status_->setText(
            QStringLiteral("⚠ Nessuna installazione trovata. Sfoglia manualmente sotto."));
        set_text_colour(status_, theme::colour(Role::warning));
        return;
    }
    status_->setText(
        QStringLiteral("✓ Trovate %1 installazioni — clicca per selezionare").arg(paths.size()));
    set_text_colour(status_, theme::colour(Role::gain));
    QWidget* content = list_->parentWidget();
    for (const auto& path : paths) {
        const QString full = QString::fromStdString(path);
        auto* b = make_button(QString::fromStdString(mt5::installation_label(path)),
                              theme::Look::list_item, 11, Weight::normal, 0, ROW_H, content);
        b->setObjectName(QStringLiteral("btnPickerPath"));
        b->setToolTip(full);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [this, full] { choose(full); });
        list_->insertWidget(list_->count() - 1, b);
        path_buttons_.push_back(b);
    }
}

void TerminalPicker::browse() {
    if (file_dialog_) {
        file_dialog_->raise();
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("Seleziona terminal64.exe"), QString(),
                                   QStringLiteral("Executable (*.exe)"));
    dialog->setObjectName(QStringLiteral("terminalFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty()) return;
#ifdef _WIN32
        choose(path);
#else
        // A file inside a Wine prefix is named as the worker, under Wine, sees it.
        choose(QString::fromStdString(mt5::wine_windows_path(path.toStdString())));
#endif
    });
    file_dialog_ = dialog;
    dialog->open();
}

void TerminalPicker::choose(const QString& path) {
    if (entry_) entry_->setText(path);
    close();
}

TerminalPicker* pick_mt5_path(QWidget* parent, QLineEdit* entry, const QString& title,
                              TerminalSearch search, std::shared_ptr<card::Workers> workers) {
    auto* picker = new TerminalPicker(parent, entry, title, std::move(search), std::move(workers));
    picker->show();
    picker->raise();
    picker->activateWindow();
    return picker;
}

}  // namespace korvel::ui
