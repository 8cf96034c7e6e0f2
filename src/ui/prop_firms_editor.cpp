#include "ui/prop_firms_editor.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

#include "core/log.h"
#include "ui/message_boxes.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

constexpr int NAME_W = 130;
constexpr int NUMBER_W = 70;
constexpr int DELETE_W = 30;
constexpr int DELETE_HEAD_W = 60;
constexpr int ENTRY_H = 28;
constexpr int ROWS_H = 220;
constexpr int GAP = 4;

QColor role(Role r) {
    return theme::colour(r);
}

QLineEdit* make_entry(const QString& text, int width_px, const char* object_name, QWidget* parent) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(object_name));
    e->setFont(theme::font(11));
    e->setFixedSize(width_px, ENTRY_H);
    return e;
}

}  // namespace

PropFirmsEditor::PropFirmsEditor(QWidget* parent, std::shared_ptr<config::PropFirmsStore> store,
                                 std::function<void()> on_close)
    : RoundedFrame(role(Role::background), 14, parent),
      store_(std::move(store)),
      on_close_(std::move(on_close)) {
    setObjectName(QStringLiteral("propFirmsEditor"));
    setBorderColour(role(Role::warning));
    setBorderWidth(2);
    // Clicks must not fall through to the cards and the panel underneath.
    setAttribute(Qt::WA_NoMousePropagation);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 14);
    root->setSpacing(8);
    root->addWidget(build_header());
    root->addWidget(build_column_heads());
    root->addWidget(build_rows_area());
    root->addWidget(build_footer());
    reload_rows();
    if (parent) parent->installEventFilter(this);
}

PropFirmsEditor::~PropFirmsEditor() = default;

QWidget* PropFirmsEditor::build_header() {
    auto* header = new QWidget(this);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(make_label(QStringLiteral("✏ GESTISCI PROP FIRM"), 13, Weight::bold,
                            role(Role::warning), header));
    h->addStretch(1);
    auto* close = make_button(QStringLiteral("✕"), theme::Look::flat_gray, 13, Weight::normal, 28,
                              28, header);
    close->setObjectName(QStringLiteral("btnEditorClose"));
    connect(close, &QPushButton::clicked, this, &PropFirmsEditor::close_editor);
    h->addWidget(close);
    return header;
}

QWidget* PropFirmsEditor::build_column_heads() {
    auto* strip = new RoundedFrame(role(Role::surface), 6, this);
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(GAP);
    const std::pair<const char*, int> heads[] = {{"Nome", NAME_W},
                                                 {"DD Giorn.%", NUMBER_W},
                                                 {"DD Tot.%", NUMBER_W},
                                                 {"Target%", NUMBER_W},
                                                 {"", DELETE_HEAD_W}};
    for (const auto& [text, width] : heads) {
        auto* l = make_label(QString::fromUtf8(text), 9, Weight::bold, role(Role::muted), strip);
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(width);
        h->addWidget(l);
    }
    h->addStretch(1);
    return strip;
}

QWidget* PropFirmsEditor::build_rows_area() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editorRows"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(ROWS_H);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    rows_layout_ = new QVBoxLayout(content);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(GAP);
    rows_layout_->addStretch(1);
    scroll->setWidget(content);
    // Room for every column and the scroll bar, so no row is ever cut.
    scroll->setMinimumWidth(12 + NAME_W + 3 * NUMBER_W + DELETE_HEAD_W + 4 * GAP + 16);
    return scroll;
}

QWidget* PropFirmsEditor::build_footer() {
    auto* footer = new QWidget(this);
    auto* h = new QHBoxLayout(footer);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* add = make_button(QStringLiteral("+ AGGIUNGI PROP"), theme::Look::add_row, 11,
                            Weight::bold, 150, 32, footer);
    add->setObjectName(QStringLiteral("btnEditorAdd"));
    auto* save = make_button(QStringLiteral("💾 SALVA"), theme::Look::save_rules, 11, Weight::bold,
                             110, 32, footer);
    save->setObjectName(QStringLiteral("btnEditorSave"));
    auto* reset = make_button(QStringLiteral("↺ RIPRISTINA DEFAULT"), theme::Look::tool_gray, 10,
                              Weight::normal, 160, 32, footer);
    reset->setObjectName(QStringLiteral("btnEditorReset"));
    h->addWidget(add);
    h->addWidget(save);
    h->addStretch(1);
    h->addWidget(reset);
    connect(add, &QPushButton::clicked, this, [this] {
        add_row(config::editor_row({"", 5.0, 10.0, 10.0}), false);
    });
    connect(save, &QPushButton::clicked, this, &PropFirmsEditor::save);
    connect(reset, &QPushButton::clicked, this, &PropFirmsEditor::reset);
    return footer;
}

std::vector<config::EditorRow> PropFirmsEditor::row_texts() const {
    std::vector<config::EditorRow> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_)
        out.push_back({r.name->text().toStdString(), r.dd_day->text().toStdString(),
                       r.dd_tot->text().toStdString(), r.target->text().toStdString()});
    return out;
}

void PropFirmsEditor::reload_rows() {
    for (const auto& r : rows_) {
        rows_layout_->removeWidget(r.frame);
        r.frame->deleteLater();
    }
    rows_.clear();
    for (const auto& rule : store_->table())
        add_row(config::editor_row(rule), config::is_locked_row(rule.name));
}

void PropFirmsEditor::add_row(const config::EditorRow& texts, bool locked) {
    QWidget* content = rows_layout_->parentWidget();
    auto* frame = new RoundedFrame(role(Role::card), 6, content);
    frame->setObjectName(QStringLiteral("editorRow"));
    auto* h = new QHBoxLayout(frame);
    h->setContentsMargins(6, 3, 6, 3);
    h->setSpacing(GAP);
    Row row;
    row.frame = frame;
    row.name = make_entry(QString::fromStdString(texts.name), NAME_W, "rowName", frame);
    row.dd_day = make_entry(QString::fromStdString(texts.dd_day), NUMBER_W, "rowDdDay", frame);
    row.dd_tot = make_entry(QString::fromStdString(texts.dd_tot), NUMBER_W, "rowDdTot", frame);
    row.target = make_entry(QString::fromStdString(texts.target), NUMBER_W, "rowTarget", frame);
    for (QLineEdit* e : {row.dd_day, row.dd_tot, row.target}) e->setAlignment(Qt::AlignCenter);
    h->addWidget(row.name);
    h->addWidget(row.dd_day);
    h->addWidget(row.dd_tot);
    h->addWidget(row.target);
    if (locked) {
        row.name->setEnabled(false);
        h->addSpacing(DELETE_W);
    } else {
        row.del = make_button(QStringLiteral("🗑"), theme::Look::flat_gray, 12, Weight::normal,
                              DELETE_W, ENTRY_H, frame);
        row.del->setObjectName(QStringLiteral("rowDelete"));
        connect(row.del, &QPushButton::clicked, this, [this, frame] { del_row(frame); });
        h->addWidget(row.del);
    }
    h->addStretch(1);
    rows_layout_->insertWidget(rows_layout_->count() - 1, frame);
    rows_.push_back(row);
}

void PropFirmsEditor::del_row(QWidget* frame) {
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [frame](const Row& r) { return r.frame == frame; });
    if (it == rows_.end()) return;
    rows_layout_->removeWidget(frame);
    frame->deleteLater();
    rows_.erase(it);
}

void PropFirmsEditor::save() {
    if (closing_) return;
    const auto table = config::table_from_rows(row_texts(), store_->table());
    if (const auto error = store_->save(table)) {
        MessageBoxes::tell(this, BoxKind::error, QStringLiteral("Errore"),
                           QString::fromStdString(*error));
        return;
    }
    close_editor();
}

void PropFirmsEditor::reset() {
    if (closing_) return;
    const auto error = store_->reset();
    reload_rows();
    if (error)
        MessageBoxes::tell(this, BoxKind::error, QStringLiteral("Errore"),
                           QString::fromStdString(*error));
}

void PropFirmsEditor::close_editor() {
    if (closing_) return;
    closing_ = true;
    if (QWidget* p = parentWidget()) p->removeEventFilter(this);
    if (on_close_) {
        try {
            on_close_();
        } catch (const std::exception& e) {
            log(std::string("prop firm editor close: ") + e.what(), LogLevel::warning);
        } catch (...) {
            log("prop firm editor close failed", LogLevel::warning);
        }
    }
    hide();
    deleteLater();
}

void PropFirmsEditor::place() {
    adjustSize();
    QWidget* p = parentWidget();
    if (!p) return;
    const QSize natural = sizeHint().expandedTo(minimumSizeHint());
    resize(natural);
    move((p->width() - width()) / 2, (p->height() - height()) / 2);
    raise();
}

bool PropFirmsEditor::eventFilter(QObject* watched, QEvent* event) {
    // Stay centred when the main window changes size, and above the configuration panel, which
    // raises itself on the same resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
    }
    return RoundedFrame::eventFilter(watched, event);
}

PropFirmsEditor* open_prop_firms_editor(QWidget* over,
                                        std::shared_ptr<config::PropFirmsStore> store,
                                        std::function<void()> on_close) {
    auto* editor = new PropFirmsEditor(over, std::move(store), std::move(on_close));
    editor->place();
    editor->show();
    editor->raise();
    return editor;
}

void report_prop_firms_problems(QWidget* parent, config::PropFirmsStore& store) {
    const auto problems = store.take_problems();
    if (problems.empty()) return;
    QStringList lines;
    for (const auto& p : problems) lines << QString::fromStdString(p);
    MessageBoxes::tell(parent, BoxKind::error, QStringLiteral("Errore"),
                       lines.join(QStringLiteral("\n\n")));
}

}  // namespace korvel::ui
