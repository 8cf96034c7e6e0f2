#include "ui/prop_firms_editor.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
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
constexpr int EDITOR_ENTRY_H = 28;
constexpr int ROWS_H = 220;
constexpr int GAP = 4;

QLineEdit* make_entry(const QString& text, int width_px, const char* object_name, QWidget* parent) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(object_name));
    e->setFont(theme::font(11));
    e->setFixedSize(width_px, EDITOR_ENTRY_H);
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
    problems_ = make_label(QString(), 10, Weight::normal, role(Role::loss), this);
    problems_->setObjectName(QStringLiteral("editorProblems"));
    problems_->setWordWrap(true);
    root->addWidget(problems_);
    root->addWidget(build_column_heads());
    root->addWidget(build_rows_area());
    root->addWidget(build_details());
    root->addWidget(build_footer());
    reload_rows();
    show_problems({});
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
    const std::pair<const char*, int> heads[] = {{"Nome", NAME_W},       {"DD Giorn.%", NUMBER_W},
                                                 {"DD Tot.%", NUMBER_W}, {"Target%", NUMBER_W},
                                                 {"Regole", DELETE_W},   {"", DELETE_HEAD_W}};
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
    scroll->setMinimumWidth(12 + NAME_W + 3 * NUMBER_W + DELETE_W + DELETE_HEAD_W + 5 * GAP + 16);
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
    details_row_ = nullptr;
    if (details_) details_->hide();
    for (const auto& rule : store_->table())
        add_row(config::editor_row(rule), config::is_locked_row(rule.name), rule);
}

void PropFirmsEditor::add_row(const config::EditorRow& texts, bool locked,
                              const config::PropFirmRule& rule) {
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
    row.rule = rule;
    row.rules = make_button(QStringLiteral("⚙"), theme::Look::flat_gray, 12, Weight::normal,
                            DELETE_W, EDITOR_ENTRY_H, frame);
    row.rules->setObjectName(QStringLiteral("rowRules"));
    row.rules->setToolTip(QStringLiteral("Le altre regole della firm"));
    connect(row.rules, &QPushButton::clicked, this, [this, frame] { show_details(frame); });
    h->addWidget(row.rules);
    if (locked) {
        row.name->setEnabled(false);
        h->addSpacing(DELETE_W);
    } else {
        row.del = make_button(QStringLiteral("🗑"), theme::Look::flat_gray, 12, Weight::normal,
                              DELETE_W, EDITOR_ENTRY_H, frame);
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
    if (details_row_ == frame) {
        details_row_ = nullptr;
        details_->hide();
    }
    rows_layout_->removeWidget(frame);
    frame->deleteLater();
    rows_.erase(it);
}

void PropFirmsEditor::save() {
    if (closing_) return;
    if (!keep_details()) return;
    // Each row keeps its other rules under the name it has now.
    std::vector<config::PropFirmRule> previous;
    for (const auto& r : rows_) {
        config::PropFirmRule rule = r.rule;
        rule.name = r.name->text().trimmed().toStdString();
        previous.push_back(std::move(rule));
    }
    const auto table = config::table_from_rows(row_texts(), previous);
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
    show_problems({});
    if (error)
        MessageBoxes::tell(this, BoxKind::error, QStringLiteral("Errore"),
                           QString::fromStdString(*error));
}

namespace {

using Choices = std::vector<std::pair<const char*, const char*>>;  // file name, label

QComboBox* make_choice(const Choices& choices, const char* object_name, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(object_name));
    c->setFont(theme::font(10));
    for (const auto& [name, label] : choices)
        c->addItem(QString::fromUtf8(label), QString::fromLatin1(name));
    return c;
}

void choose(QComboBox* c, const std::string& name) {
    c->setCurrentIndex(c->findData(QString::fromStdString(name)));
}

std::string chosen(const QComboBox* c) {
    return c->currentData().toString().toStdString();
}

std::string text_of(const QLineEdit* e) {
    return e->text().toStdString();
}

void set_text(QLineEdit* e, const std::string& text) {
    e->setText(QString::fromStdString(text));
}

constexpr int DETAIL_W = 90;

}  // namespace

QWidget* PropFirmsEditor::build_details() {
    auto* box = new RoundedFrame(role(Role::surface), 8, this);
    box->setObjectName(QStringLiteral("editorDetails"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(4);
    details_title_ = make_label(QString(), 11, Weight::bold, role(Role::warning), box);
    v->addWidget(details_title_);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    int line = 0;
    const auto field = [&](const char* label, QWidget* w, int column = 0) {
        grid->addWidget(
            make_label(QString::fromUtf8(label), 9, Weight::normal, role(Role::muted), box), line,
            column);
        grid->addWidget(w, line, column + 1);
    };
    const auto entry = [&](const char* object_name) {
        auto* e = make_entry(QString(), DETAIL_W, object_name, box);
        e->setFont(theme::font(10));
        return e;
    };
    det_.daily_base = make_choice({{"initial", "saldo iniziale"},
                                   {"day_start_balance", "saldo a inizio giorno"},
                                   {"day_start_high", "max saldo/equity a inizio giorno"}},
                                  "detDailyBase", box);
    det_.amount_of =
        make_choice({{"initial", "% del saldo iniziale"}, {"base", "% della base del giorno"}},
                    "detAmountOf", box);
    field("DD giorn. da", det_.daily_base);
    field("calcolato come", det_.amount_of, 2);
    ++line;
    det_.reset = entry("detReset");
    det_.reset->setPlaceholderText(QStringLiteral("HH:MM"));
    det_.zone = entry("detZone");
    det_.zone->setPlaceholderText(QStringLiteral("UTC+03:00"));
    det_.zone->setToolTip(QStringLiteral(
        "UTC, UTC+03:00, Europe/Prague, America/New_York o broker (ora del server)"));
    field("reset alle", det_.reset);
    field("fuso", det_.zone, 2);
    ++line;
    det_.max_loss = make_choice({{"static", "statico dal saldo iniziale"},
                                 {"trailing_eod_balance", "segue il saldo max di fine giorno"},
                                 {"trailing_high", "segue il max di saldo o equity"}},
                                "detMaxLoss", box);
    det_.lock = new QCheckBox(QStringLiteral("si ferma al saldo iniziale"), box);
    det_.lock->setObjectName(QStringLiteral("detLock"));
    field("DD tot.", det_.max_loss);
    grid->addWidget(det_.lock, line, 2, 1, 2);
    ++line;
    det_.min_days = entry("detMinDays");
    det_.day_count = make_choice({{"position_seen", "giorni con posizione (scheda)"},
                                  {"trade_opened", "giorni con un trade aperto"},
                                  {"profit_day", "giorni con profitto chiuso ≥ %"}},
                                 "detDayCount", box);
    field("giorni minimi", det_.min_days);
    field("contati come", det_.day_count, 2);
    ++line;
    det_.profit_pct = entry("detProfitPct");
    det_.best_day = entry("detBestDay");
    det_.best_day->setPlaceholderText(QStringLiteral("nessuno"));
    field("profitto giorno %", det_.profit_pct);
    field("miglior giorno ≤ %", det_.best_day, 2);
    ++line;
    // Per phase: an empty entry keeps the first phase's value; "nessuno" for no target.
    const char* heads[] = {"", "DD Giorn.%", "DD Tot.%", "Target%", "giorni", "miglior g.%"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(
            make_label(QString::fromUtf8(heads[c]), 9, Weight::bold, role(Role::muted), box), line,
            c);
    ++line;
    const char* phases[] = {"Fase 2", "Funded"};
    const char* names[2][5] = {
        {"detF2DdDay", "detF2DdTot", "detF2Target", "detF2Days", "detF2Best"},
        {"detFuDdDay", "detFuDdTot", "detFuTarget", "detFuDays", "detFuBest"}};
    for (int p = 0; p < 2; ++p) {
        grid->addWidget(
            make_label(QString::fromUtf8(phases[p]), 9, Weight::normal, role(Role::muted), box),
            line, 0);
        for (int k = 0; k < 5; ++k) {
            det_.phase[p][k] = entry(names[p][k]);
            det_.phase[p][k]->setFixedWidth(NUMBER_W);
            det_.phase[p][k]->setPlaceholderText(QStringLiteral("= Fase 1"));
            grid->addWidget(det_.phase[p][k], line, k + 1);
        }
        ++line;
    }
    det_.closed = new QCheckBox(QStringLiteral("firm chiusa (segnata nel menu)"), box);
    det_.closed->setObjectName(QStringLiteral("detClosed"));
    grid->addWidget(det_.closed, line, 0, 1, 4);
    v->addLayout(grid);
    details_ = box;
    box->hide();
    return box;
}

void PropFirmsEditor::show_problems(const std::vector<std::string>& extra) {
    QStringList lines;
    for (const auto& p : config::table_problems(store_->table()))
        lines << QString::fromStdString(p);
    for (const auto& p : extra) lines << QString::fromStdString(p);
    problems_->setText(lines.join(QLatin1Char('\n')));
    problems_->setVisible(!lines.isEmpty());
}

void PropFirmsEditor::show_details(QWidget* frame) {
    if (!keep_details()) return;
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [frame](const Row& r) { return r.frame == frame; });
    if (it == rows_.end()) return;
    details_row_ = frame;
    const config::RuleDetails d = config::rule_details(it->rule);
    details_title_->setText(QStringLiteral("REGOLE DI %1").arg(it->name->text().trimmed()));
    choose(det_.daily_base, d.daily_base);
    choose(det_.amount_of, d.daily_amount_of);
    set_text(det_.reset, d.reset);
    set_text(det_.zone, d.zone);
    choose(det_.max_loss, d.max_loss);
    det_.lock->setChecked(d.lock_at_initial);
    set_text(det_.min_days, d.min_days);
    choose(det_.day_count, d.day_count);
    set_text(det_.profit_pct, d.profit_day_pct);
    set_text(det_.best_day, d.best_day_pct);
    const config::PhaseTexts* phases[] = {&d.fase2, &d.funded};
    for (int p = 0; p < 2; ++p) {
        set_text(det_.phase[p][0], phases[p]->dd_day);
        set_text(det_.phase[p][1], phases[p]->dd_tot);
        set_text(det_.phase[p][2], phases[p]->target);
        set_text(det_.phase[p][3], phases[p]->min_days);
        set_text(det_.phase[p][4], phases[p]->best_day_pct);
    }
    det_.closed->setChecked(d.closed);
    details_->show();
    place();
}

bool PropFirmsEditor::keep_details() {
    if (!details_row_) return true;
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [this](const Row& r) { return r.frame == details_row_; });
    if (it == rows_.end()) return true;
    config::RuleDetails d;
    d.daily_base = chosen(det_.daily_base);
    d.daily_amount_of = chosen(det_.amount_of);
    d.reset = text_of(det_.reset);
    d.zone = text_of(det_.zone);
    d.max_loss = chosen(det_.max_loss);
    d.lock_at_initial = det_.lock->isChecked();
    d.min_days = text_of(det_.min_days);
    d.day_count = chosen(det_.day_count);
    d.profit_day_pct = text_of(det_.profit_pct);
    d.best_day_pct = text_of(det_.best_day);
    config::PhaseTexts* phases[] = {&d.fase2, &d.funded};
    for (int p = 0; p < 2; ++p) {
        phases[p]->dd_day = text_of(det_.phase[p][0]);
        phases[p]->dd_tot = text_of(det_.phase[p][1]);
        phases[p]->target = text_of(det_.phase[p][2]);
        phases[p]->min_days = text_of(det_.phase[p][3]);
        phases[p]->best_day_pct = text_of(det_.phase[p][4]);
    }
    d.closed = det_.closed->isChecked();
    auto out = config::apply_details(it->rule, d);
    if (!out.problems.empty()) {
        std::vector<std::string> named;
        const std::string firm = it->name->text().trimmed().toStdString();
        for (const auto& p : out.problems) named.push_back(firm + ": " + p);
        show_problems(named);
        return false;
    }
    it->rule = std::move(out.rule);
    show_problems({});
    return true;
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
