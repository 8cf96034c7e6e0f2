/*
 * Shows a floating panel over its parent window where the operator edits one trader record across
 * three pages: the account configuration, the password-locked trading parameters and the two
 * broker terminal paths. Each widget writes what the operator enters into a config::PanelModel,
 * which holds the form's values and works out everything the panel shows. Actions that change
 * derived fields go through act(), which calls the model and then refresh(). refresh() writes
 * every widget back from the model's values and view with the widgets' signals blocked, so
 * redrawing never feeds back into the model. Saving and unlocking go through the model as well;
 * the password check runs on a worker and its answer returns through a PostTarget that the
 * destructor detaches.
 */
#include "ui/config_panel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "config/field_rules.h"
#include "core/palette.h"
#include "ui/message_boxes.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

// Minimum width of each form row's caption, so the inputs of every row start in the same column.
constexpr int LABEL_W = 200;
// Fixed height of every line entry that entry() builds.
constexpr int ENTRY_H = 36;
// The tab area takes the panel's free height; below this it scrolls.
constexpr int MIN_PAGE_H = 220;
// The narrowest width place() gives the panel, unless the parent itself is narrower.
constexpr int MIN_PANEL_W = 640;

// Turns a colour written as text into a QColor through the theme.
QColor hex(const std::string& s) {
    return theme::hex(s);
}
// Uses the view's explicit size, so the text needs no terminating null and may be a slice of a
// longer string.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A colour swatch: a small rounded square filled with its colour, hovered in the same colour.
class Swatch final : public QAbstractButton {
  public:
    // A fixed 22-pixel square; only keyboard focus draws a ring, so clicking a swatch leaves no
    // ring behind.
    Swatch(const QColor& colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(KEYBOARD_ONLY_FOCUS);
    }

  protected:
    // Paints only the rounded fill, with no separate hover or pressed state; the focus ring's
    // rectangle is inset half a pixel on each side.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, colour_);
        if (hasFocus()) paint_focus_ring(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
    }

  private:
    QColor colour_;
};

// An option menu that draws its own arrow: a style sheet that colours the drop-down part
// leaves the native arrow out.
class MenuBox final : public QComboBox {
  public:
    explicit MenuBox(QWidget* parent) : QComboBox(parent) {}

  protected:
    // Draws a filled triangle 9 pixels wide and 5.5 tall over the base painting, centred 13 pixels
    // from the right edge and 1 pixel below the middle. For a 32-pixel-high menu its top edge is
    // at y 14.5 and its point at y 20. It uses the button text colour when enabled and the muted
    // role when disabled.
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal cx = width() - 13.0;
        const qreal cy = height() / 2.0 + 1.0;
        QPainterPath arrow;
        arrow.moveTo(cx - 4.5, cy - 2.5);
        arrow.lineTo(cx + 4.5, cy - 2.5);
        arrow.lineTo(cx, cy + 3.0);
        arrow.closeSubpath();
        p.fillPath(arrow, isEnabled() ? palette().color(QPalette::ButtonText)
                                      : theme::colour(Role::muted));
    }
};

// Returning early on equal text keeps the entry's cursor and selection where the operator left
// them. The blocker keeps the entry's own textChanged handler from writing the same value back
// into the model during a refresh.
void set_entry(QLineEdit* e, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (e->text() == t) return;
    const QSignalBlocker block(e);
    e->setText(t);
}

// Shows `text` in a menu; a value outside its choices (a target of 9 %) is added to show it.
void set_menu(QComboBox* m, const std::string& text) {
    // The added item stays in the menu, so a later refresh with the same value finds it and adds
    // nothing. Example: the target menu offers 5, 8 and 10; a value of "9" is appended at index 3
    // and selected.
    const QString t = QString::fromStdString(text);
    const QSignalBlocker block(m);
    int i = m->findText(t);
    if (i < 0) {
        m->addItem(t);
        i = m->count() - 1;
    }
    if (m->currentIndex() != i) m->setCurrentIndex(i);
}

// The prop-firm menu offers only the model's choices. A shown firm that is not one of them (the
// rules editor deleted it) is shown as the menu's text, never added back as a choice.
void set_prop_menu(QComboBox* m, const config::PanelModel& model) {
    // Looks the firm up by item data, not text, because the text may carry a mark. When nothing
    // matches, the index is -1 and the placeholder shows the name; a match clears the placeholder.
    const QSignalBlocker block(m);
    const QString shown = QString::fromStdString(model.values().prop_var);
    const int i = model.prop_var_offered() ? m->findData(shown) : -1;
    m->setPlaceholderText(i < 0 ? shown : QString());
    if (m->currentIndex() != i) m->setCurrentIndex(i);
}

// Clears and refills the menu from the model's choices, then selects the model's firm again, all
// with the menu's signals blocked.
void fill_prop_menu(QComboBox* m, const config::PanelModel& model) {
    const QSignalBlocker block(m);
    m->clear();
    // The firm's name is the item's data; its text may mark a firm that no longer trades.
    for (const std::string& name : model.prop_menu_choices())
        m->addItem(QString::fromStdString(model.prop_menu_label(name)),
                   QString::fromStdString(name));
    set_prop_menu(m, model);
}

// An empty colour leaves the label's current colour unchanged, so only texts that carry a tint
// recolour it.
void set_tinted(QLabel* l, const config::Tinted& t) {
    const QString text = QString::fromStdString(t.text);
    if (l->text() != text) l->setText(text);
    if (!t.colour.empty()) set_text_colour(l, hex(t.colour));
}

}  // namespace

// A null trader gives the model no record to start from. The firm table comes from the services
// when they offer one, otherwise from the built-in defaults. The lambda is how the model pushes a
// changed manual ratio into the live record.
ConfigPanel::ConfigPanel(QWidget* parent, store::RecordPtr trader, const QString& start_tab,
                         PanelServices services, std::shared_ptr<card::Workers> workers,
                         std::shared_ptr<std::mutex> record_lock, SaveHandler on_save,
                         std::function<void()> on_cancel)
    : RoundedFrame(role(Role::background), 16, parent),
      model_(trader ? std::optional<Json>(trader->snapshot()) : std::nullopt,
             services.prop_firms ? services.prop_firms() : config::default_prop_firms(),
             // The operator's manual ratio reaches the live record (and so its card) at once;
             // both texts change under the configuration lock, so a card never reads half of it.
             [trader, record_lock](const std::string& ratio_prop, const std::string& ratio_hedge) {
                 // With no record or no lock, the ratio stays only in the model until it is saved.
                 if (!trader || !record_lock) return;
                 // Both keys are written inside one lock, so a reader holding the same lock sees
                 // either both old texts or both new ones.
                 std::lock_guard lock(*record_lock);
                 Json& fields = store::ConfigStore::fields_locked(*trader);
                 fields[store::key_name(store::RecordKey::ratio_prop)] = ratio_prop;
                 fields[store::key_name(store::RecordKey::ratio_hedge)] = ratio_hedge;
             }),
      trader_(std::move(trader)),
      services_(std::move(services)),
      workers_(std::move(workers)),
      on_save_(std::move(on_save)),
      on_cancel_(std::move(on_cancel)) {
    // Created before anything can spawn the unlock worker, because that worker posts its answer
    // through this target.
    post_ = PostTarget::create(this);
    // Without a password service the model keeps its own default for whether a password is set.
    if (services_.has_password) model_.set_password_set(services_.has_password());
    setObjectName(QStringLiteral("configPanel"));
    setBorderColour(role(Role::border));
    setBorderWidth(2);

    // The rows stack top to bottom: title and tabs, the page area (which alone takes the free
    // height), the save and cancel buttons, then the status line.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(22, 16, 22, 14);
    col->setSpacing(10);
    col->addWidget(build_title_and_tabs());
    pages_ = new QStackedWidget(this);
    pages_->setMinimumHeight(MIN_PAGE_H);
    // The page order, with configuration at 0, parameters at 1 and broker at 2, is the index
    // mapping that show_tab() relies on.
    pages_->addWidget(scroll_page(build_config_tab()));
    pages_->addWidget(build_params_tab());
    pages_->addWidget(scroll_page(build_broker_tab()));
    col->addWidget(pages_, 1);
    col->addWidget(build_buttons());
    // A fixed height keeps the layout from shifting when a message appears or clears.
    status_ = make_label(QString(), 13, Weight::normal, role(Role::warning), this);
    status_->setObjectName(QStringLiteral("lbl_status"));
    status_->setFixedHeight(20);
    status_->setAlignment(Qt::AlignCenter);
    col->addWidget(status_);

    // Asks the services which account each saved terminal path currently shows. A missing,
    // non-string or empty path counts as nothing shown for that side.
    if (trader_ && services_.account_shown) {
        const Json rec = trader_->snapshot();
        auto shown = [&](store::RecordKey key) -> std::optional<std::int64_t> {
            const auto it = rec.find(store::key_name(key));
            if (it == rec.end() || !it->is_string() || it->get<std::string>().empty())
                return std::nullopt;
            return services_.account_shown(it->get<std::string>());
        };
        model_.set_accounts_shown(shown(store::RecordKey::broker_prop_path),
                                  shown(store::RecordKey::broker_hedge_path));
    }

    // The tab is set first; refresh() then fills every widget from the model before the panel is
    // placed and shown over the parent.
    show_tab(start_tab);
    refresh();
    // Watching the parent lets eventFilter() re-centre the panel whenever the parent is resized.
    if (parent) parent->installEventFilter(this);
    place();
}

// After detach, an unlock answer that arrives later is no longer run, so it never reaches this
// destroyed panel.
ConfigPanel::~ConfigPanel() {
    post_->detach();
}

// ----- layout helpers -------------------------------------------------------------------------

QLabel* ConfigPanel::heading(const QString& text, const QColor& colour, int size_px) {
    // A bold heading aligned left, in the colour and size given.
    auto* l = make_label(text, size_px, Weight::bold, colour, this);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// With stretch_input the input takes the row's free width. Otherwise the extra widget takes it,
// and with neither a trailing stretch keeps the input at its own width on the left.
QWidget* ConfigPanel::form_row(const QString& label, QWidget* input, QWidget* extra,
                               bool stretch_input) {
    auto* row = new QWidget(this);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto* caption = make_label(label, 13, Weight::normal, role(Role::muted), row);
    // At least the form's label column; a longer caption widens its own row rather than being cut.
    caption->setMinimumWidth(LABEL_W);
    l->addWidget(caption);
    l->addWidget(input, stretch_input ? 1 : 0);
    if (extra) l->addWidget(extra, stretch_input ? 0 : 1);
    if (!stretch_input && !extra) l->addStretch(1);
    return row;
}

// The pointer to member binds the entry to one string of PanelValues. Recording the pair in
// entries_ lets refresh() write the model's value back into the entry.
QLineEdit* ConfigPanel::entry(const QString& name, const QString& placeholder,
                              std::string config::PanelValues::*field, int size_px) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setPlaceholderText(placeholder);
    e->setFont(theme::font(size_px));
    e->setFixedHeight(ENTRY_H);
    QPalette p = e->palette();
    p.setColor(QPalette::PlaceholderText, role(Role::muted));
    e->setPalette(p);
    // Signals are blocked while the panel redraws, so this sees the operator's typing and a
    // path written into the entry by the terminal picker.
    connect(e, &QLineEdit::textChanged, this, [this, field](const QString& text) {
        // Stores the raw text without calling act(), so typing recomputes nothing until an action
        // or a save.
        model_.values().*field = text.toStdString();
        // The firm's name decides which rules the card measures: said as it is typed.
        if (field == &config::PanelValues::e_firm && lbl_firm_note_) refresh_firm_note();
    });
    // The order of entries_ is the order of creation; refresh() visits every entry regardless.
    entries_.emplace_back(e, field);
    return e;
}

// A width of 0 or less leaves the menu's width to the layout.
QComboBox* ConfigPanel::menu(const QString& name, const QStringList& choices, int width_px) {
    auto* m = new MenuBox(this);
    m->setObjectName(name);
    m->addItems(choices);
    m->setFont(theme::font(14));
    m->setFixedHeight(32);
    if (width_px > 0) m->setFixedWidth(width_px);
    m->setCursor(Qt::PointingHandCursor);
    return m;
}

// The content follows the viewport's width and the horizontal bar is off, so a page scrolls only
// up and down. Neither background is filled, so the panel's own rounded fill shows through.
QWidget* ConfigPanel::scroll_page(QWidget* content) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setMinimumHeight(MIN_PAGE_H);
    return scroll;
}

// Each tab button passes its key to show_tab(); tab_buttons_ keeps the pairs so show_tab() can
// restyle all of them.
QWidget* ConfigPanel::build_title_and_tabs() {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* title =
        make_label(QStringLiteral("CONFIGURA SCHEDA"), 18, Weight::bold, role(Role::warning), box);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);

    auto* bar = new RoundedFrame(role(Role::surface), 8, box);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(4, 4, 4, 4);
    h->setSpacing(4);
    struct Tab {
        const char* key;
        const char* text;
        int width;
    };
    // The keys here are the only ones show_tab() maps to pages other than the first.
    for (const Tab& t : {Tab{"config", "⚙ Configurazione", 160}, Tab{"params", "📊 Parametri", 140},
                         Tab{"broker", "🔗 Broker", 120}}) {
        auto* b = make_button(QString::fromUtf8(t.text), theme::Look::tab_off, 13, Weight::bold,
                              t.width, 34, bar);
        const QString key = QString::fromLatin1(t.key);
        b->setObjectName(QStringLiteral("tab_") + key);
        connect(b, &QPushButton::clicked, this, [this, key] { show_tab(key); });
        h->addWidget(b);
        tab_buttons_.emplace_back(key, b);
    }
    auto* centre = new QHBoxLayout();
    centre->addStretch(1);
    centre->addWidget(bar);
    centre->addStretch(1);
    v->addLayout(centre);
    return box;
}

// ----- tab "⚙ Configurazione" -----------------------------------------------------------------

QWidget* ConfigPanel::build_config_tab() {
    // Builds the first page, which sits inside a scroll area from scroll_page().
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("panelPage"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 12, 16);
    v->setSpacing(8);
    const QColor gold = role(Role::warning);

    v->addWidget(heading(QStringLiteral("PROP FIRM"), gold));
    // Filled from the model right away, so the menu has its firms before the first refresh().
    prop_menu_ = menu(QStringLiteral("prop_var"), {}, 200);
    fill_prop_menu(prop_menu_, model_);
    // activated fires only on an operator's pick, never on the panel's own changes. Picking the
    // prompt item at index 0 does nothing, and any other firm goes through act() so the fields it
    // fills are redrawn.
    connect(prop_menu_, &QComboBox::activated, this, [this](int i) {
        const std::string name = prop_menu_->itemData(i).toString().toStdString();
        if (i == 0 && name == config::PROP_MENU_PROMPT) return;
        act([this, name] { model_.choose_prop_firm(name); });
    });
    auto* edit =
        make_button(QStringLiteral("✏"), theme::Look::panel_tool, 15, Weight::normal, 36, 36, this);
    edit->setObjectName(QStringLiteral("btn_prop_editor"));
    // prop_editor_ is an optional hook; when it is unset the button only shows a message.
    connect(edit, &QPushButton::clicked, this, [this] {
        if (prop_editor_)
            prop_editor_(*this);
        else
            set_msg(QStringLiteral("La gestione delle prop firm non è ancora disponibile"));
    });
    auto* firm_extra = new QWidget(this);
    auto* fe = new QHBoxLayout(firm_extra);
    fe->setContentsMargins(0, 0, 0, 0);
    fe->addWidget(edit);
    fe->addStretch(1);
    // The extra widget takes the row's free width, which keeps the menu and its edit button
    // together on the left.
    v->addWidget(form_row(QStringLiteral("Seleziona Prop"), prop_menu_, firm_extra, false));
    v->addWidget(form_row(
        QStringLiteral("Nome Prop Firm"),
        entry(QStringLiteral("e_firm"), QStringLiteral("es. FTMO"), &config::PanelValues::e_firm)));

    v->addWidget(heading(QStringLiteral("CONFIGURAZIONE CONTO"), gold));
    // Two fixed sizes plus the custom choice, which enables the entry beside it.
    size_menu_ = menu(QStringLiteral("size_var"),
                      {QStringLiteral("50000"), QStringLiteral("100000"),
                       QString::fromUtf8(config::SIZE_CUSTOM.data())},
                      180);
    // Takes the item's text, not its data, because these items carry none.
    connect(size_menu_, &QComboBox::activated, this, [this](int i) {
        const std::string val = size_menu_->itemText(i).toStdString();
        act([this, val] { model_.choose_size(val); });
        // The focus comes after act(), whose refresh() has already enabled the entry; a disabled
        // entry would not take it.
        if (val == config::SIZE_CUSTOM) custom_size_->setFocus();
    });
    custom_size_ = entry(QStringLiteral("e_custom_size"), QStringLiteral("Inserisci size..."),
                         &config::PanelValues::e_custom_size);
    // textEdited fires only for the operator's typing, so the panel's own writes into this entry
    // never trigger the model's custom-size handling.
    connect(custom_size_, &QLineEdit::textEdited, this, [this](const QString& text) {
        act([this, t = text.toStdString()] { model_.type_custom_size(t); });
    });
    v->addWidget(form_row(qs(std::string(config::field_label(store::RecordKey::size))), size_menu_,
                          custom_size_, false));

    // These menus write the chosen text straight into their field without act(), so a pick
    // recomputes and redraws nothing else.
    auto percent_row = [&](const char* label, const char* name, QStringList choices,
                           std::string config::PanelValues::*field, QComboBox*& out) {
        out = menu(QString::fromLatin1(name), choices, 180);
        QComboBox* m = out;
        connect(m, &QComboBox::activated, this,
                [this, m, field](int i) { model_.values().*field = m->itemText(i).toStdString(); });
        v->addWidget(form_row(QString::fromUtf8(label), m, nullptr, false));
    };
    // A saved value outside these three is added to the menu by set_menu() when the panel
    // refreshes.
    percent_row("DD Giornaliero (%)", "dd_day_var", {"3", "4", "5"},
                &config::PanelValues::dd_day_var, dd_day_menu_);
    percent_row("DD Massimo (%)", "dd_tot_var", {"6", "8", "10"}, &config::PanelValues::dd_tot_var,
                dd_tot_menu_);
    percent_row("Target Profitto (%)", "tgt_var", {"5", "8", "10"}, &config::PanelValues::tgt_var,
                tgt_menu_);
    v->addWidget(form_row(QStringLiteral("DD STOP Auto (%)"),
                          entry(QStringLiteral("e_dd_stop"), QStringLiteral("es. 4.6"),
                                &config::PanelValues::e_dd_stop)));
    // What the card will measure where the fields alone do not say it (a firm not in the table,
    // a phase whose target the firm sets itself).
    lbl_firm_note_ = make_label(QString(), 11, Weight::normal, gold, this);
    // Shown only while the model has a note to give; refresh_firm_note() hides it when the text is
    // empty.
    lbl_firm_note_->setObjectName(QStringLiteral("lbl_firm_note"));
    lbl_firm_note_->setWordWrap(true);
    v->addWidget(lbl_firm_note_);

    v->addWidget(heading(QStringLiteral("FASE"), gold));
    auto* phases = new QWidget(this);
    auto* ph = new QHBoxLayout(phases);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->setSpacing(24);
    // The group makes the three radios exclusive, so checking one unchecks the others.
    auto* group = new QButtonGroup(phases);
    // Each button's text is the phase name handed to the model and compared against it in
    // refresh(). Its object name swaps spaces for underscores, so "Fase 1" becomes "fase_Fase_1".
    for (const char* f : {"Fase 1", "Fase 2", "Funded"}) {
        auto* r = new QRadioButton(QString::fromLatin1(f), phases);
        r->setObjectName(QStringLiteral("fase_") +
                         QString::fromLatin1(f).replace(QLatin1Char(' '), QLatin1Char('_')));
        r->setFont(theme::font(14));
        r->setCursor(Qt::PointingHandCursor);
        group->addButton(r);
        const std::string fase = f;
        connect(r, &QRadioButton::clicked, this,
                [this, fase] { act([this, fase] { model_.choose_phase(fase); }); });
        ph->addWidget(r);
        phase_buttons_.push_back(r);
    }
    ph->addStretch(1);
    v->addWidget(phases);

    v->addWidget(heading(QStringLiteral("SIMBOLI"), gold));
    v->addWidget(form_row(QStringLiteral("Simbolo PROP"),
                          entry(QStringLiteral("e_simbolo_p"), QStringLiteral("es. XAUUSD"),
                                &config::PanelValues::e_simbolo_p)));
    v->addWidget(form_row(QStringLiteral("Simbolo HEDGE"),
                          entry(QStringLiteral("e_simbolo_h"), QStringLiteral("es. XAUUSD"),
                                &config::PanelValues::e_simbolo_h)));

    v->addWidget(heading(QStringLiteral("COLORE SCHEDA"), role(Role::muted)));
    auto* colours = new QWidget(this);
    auto* ch = new QHBoxLayout(colours);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->setSpacing(8);
    // Starts in the model's colour; refresh() repaints it after every change.
    preview_ = new RoundedFrame(hex(model_.values().sel_color), 6, colours);
    preview_->setObjectName(QStringLiteral("colour_preview"));
    preview_->setFixedSize(30, 30);
    ch->addWidget(preview_);
    ch->addSpacing(6);
    // One swatch per colour in the table: the colour text names the object and the colour's name
    // becomes its tooltip.
    for (const auto& s : config::prop_colours()) {
        auto* b = new Swatch(hex(std::string(s.colour)), colours);
        b->setObjectName(QStringLiteral("swatch_") + q(s.colour));
        b->setToolTip(q(s.name));
        const std::string colour(s.colour);
        connect(b, &QAbstractButton::clicked, this,
                [this, colour] { act([this, colour] { model_.set_color(colour); }); });
        ch->addWidget(b);
    }
    ch->addSpacing(6);
    auto* custom = make_button(QStringLiteral("Custom"), theme::Look::panel_tool, 12,
                               Weight::normal, 60, 26, colours);
    custom->setObjectName(QStringLiteral("btn_custom_colour"));
    // Opens the colour dialog.
    connect(custom, &QPushButton::clicked, this, &ConfigPanel::pick_colour);
    ch->addWidget(custom);
    ch->addStretch(1);
    v->addWidget(colours);

    v->addWidget(heading(QStringLiteral("COSTO PROP & SCENARI"), gold));
    QStringList presets;
    // The scenario menu lists the preset names in the order config::preset_names() gives them.
    for (auto name : config::preset_names()) presets << q(name);
    scenario_menu_ = menu(QStringLiteral("scenario_var"), presets, 200);
    // A preset goes through act(), so the fields it sets are redrawn at once.
    connect(scenario_menu_, &QComboBox::activated, this, [this](int i) {
        const std::string val = scenario_menu_->itemText(i).toStdString();
        act([this, val] { model_.choose_scenario(val); });
    });
    auto* online = make_button(QStringLiteral("🌐 Scenari Online"), theme::Look::panel_online, 12,
                               Weight::bold, 120, 28, this);
    online->setObjectName(QStringLiteral("btn_scenari_online"));
    connect(online, &QPushButton::clicked, this, &ConfigPanel::open_online_scenarios);
    auto* online_box = new QWidget(this);
    auto* ob = new QHBoxLayout(online_box);
    ob->setContentsMargins(0, 0, 0, 0);
    ob->addWidget(online);
    ob->addStretch(1);
    v->addWidget(
        form_row(QStringLiteral("Scenario Preimpostato"), scenario_menu_, online_box, false));
    v->addWidget(form_row(QStringLiteral("Costo Prop (€)"),
                          entry(QStringLiteral("e_costo_prop"), QStringLiteral("es. 500"),
                                &config::PanelValues::e_costo_prop)));
    // Kept as members so refresh() can show or hide each loss row as the view asks.
    loss_row_f1_ = form_row(QStringLiteral("Perdita Hedge Fase 1 (€)"),
                            entry(QStringLiteral("e_perdita_f1"), QStringLiteral("es. 150"),
                                  &config::PanelValues::e_perdita_f1));
    loss_row_f2_ = form_row(QStringLiteral("Perdita Hedge Fase 2 (€)"),
                            entry(QStringLiteral("e_perdita_f2"), QStringLiteral("es. 200"),
                                  &config::PanelValues::e_perdita_f2));
    loss_row_f1_->setObjectName(QStringLiteral("row_perdita_f1"));
    loss_row_f2_->setObjectName(QStringLiteral("row_perdita_f2"));
    v->addWidget(loss_row_f1_);
    v->addWidget(loss_row_f2_);

    auto* calc = make_button(QStringLiteral("⚡ CALCOLA PARAMETRI"), theme::Look::panel_primary, 14,
                             Weight::bold, 0, 36, this);
    calc->setObjectName(QStringLiteral("btn_calcola"));
    // The calculation goes through act(), so every field it derives is written back into the
    // entries.
    connect(calc, &QPushButton::clicked, this,
            [this] { act([this] { model_.calcola_parametri_auto(); }); });
    v->addWidget(calc);

    v->addWidget(heading(QStringLiteral("SCENARI"), role(Role::hedge)));
    // Its border and heading take view.box_colour in refresh().
    scenario_box_ = new RoundedFrame(role(Role::surface), 12, this);
    scenario_box_->setObjectName(QStringLiteral("frm_scenari"));
    scenario_box_->setBorderWidth(2);
    auto* sb = new QVBoxLayout(scenario_box_);
    sb->setContentsMargins(12, 12, 12, 12);
    sb->setSpacing(4);
    lbl_scenario_fase_ = make_label(QString(), 16, Weight::bold, gold, scenario_box_);
    lbl_scenario_titolo_ =
        make_label(QString(), 13, Weight::bold, role(Role::muted), scenario_box_);
    lbl_scenario_importo_ =
        make_label(QString(), 36, Weight::bold, role(Role::gain), scenario_box_);
    lbl_scenario_fase_->setObjectName(QStringLiteral("lbl_scenario_fase"));
    lbl_scenario_titolo_->setObjectName(QStringLiteral("lbl_scenario_titolo"));
    lbl_scenario_importo_->setObjectName(QStringLiteral("lbl_scenario_importo"));
    for (QLabel* l : {lbl_scenario_fase_, lbl_scenario_titolo_, lbl_scenario_importo_}) {
        l->setAlignment(Qt::AlignCenter);
        sb->addWidget(l);
    }
    v->addWidget(scenario_box_);
    v->addStretch(1);
    return page;
}

// ----- tab "📊 Parametri" ---------------------------------------------------------------------

QWidget* ConfigPanel::build_params_tab() {
    // A two-page stack: index 0 is the lock page and index 1 the scrolling parameters. refresh()
    // picks between them by view.params_locked.
    params_stack_ = new QStackedWidget(this);
    params_stack_->setObjectName(QStringLiteral("params_stack"));

    auto* lock = new QWidget(params_stack_);
    lock->setObjectName(QStringLiteral("params_lock"));
    auto* lv = new QVBoxLayout(lock);
    lv->setSpacing(10);
    lv->addStretch(1);
    const QColor gold = role(Role::warning);
    auto add_centred = [&](QWidget* w) { lv->addWidget(w, 0, Qt::AlignHCenter); };
    add_centred(make_label(QStringLiteral("🔒"), 48, Weight::normal, gold, lock));
    add_centred(make_label(QStringLiteral("PARAMETRI PROTETTI"), 16, Weight::bold, gold, lock));
    auto* help = make_label(
        QStringLiteral(
            "Inserisci la password per visualizzare\ne modificare i parametri di trading."),
        13, Weight::normal, role(Role::muted), lock);
    help->setAlignment(Qt::AlignCenter);
    add_centred(help);
    // Not built through entry(), so it is not in entries_ and refresh() never writes into it. Its
    // text reaches the model only through textEdited.
    params_pw_ = new QLineEdit(lock);
    params_pw_->setObjectName(QStringLiteral("e_params_pw"));
    params_pw_->setPlaceholderText(QStringLiteral("Password"));
    params_pw_->setEchoMode(QLineEdit::Password);
    params_pw_->setFont(theme::font(14));
    params_pw_->setFixedSize(200, 40);
    {
        QPalette p = params_pw_->palette();
        p.setColor(QPalette::PlaceholderText, role(Role::muted));
        params_pw_->setPalette(p);
    }
    connect(params_pw_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.values().e_params_pw = t.toStdString(); });
    // Pressing Enter in the field and clicking the unlock button both start the same unlock.
    connect(params_pw_, &QLineEdit::returnPressed, this, &ConfigPanel::sblocca_parametri);
    add_centred(params_pw_);
    auto* unlock = make_button(QStringLiteral("🔓 SBLOCCA"), theme::Look::panel_primary, 14,
                               Weight::bold, 160, 40, lock);
    unlock->setObjectName(QStringLiteral("btn_sblocca"));
    connect(unlock, &QPushButton::clicked, this, &ConfigPanel::sblocca_parametri);
    add_centred(unlock);
    lv->addStretch(1);
    params_stack_->addWidget(lock);

    // Holds the parameter rows; it is wrapped in a scroll area and added as stack index 1.
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("panelPage"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(4, 4, 12, 16);
    v->setSpacing(8);
    v->addWidget(heading(QStringLiteral("PARAMETRI TRADING"), gold));
    v->addWidget(form_row(qs(std::string(config::field_label(store::RecordKey::size_hedge))),
                          entry(QStringLiteral("e_size"), QStringLiteral("calcolato"),
                                &config::PanelValues::e_size)));
    v->addWidget(form_row(
        qs(std::string(config::field_label(store::RecordKey::stop_prop))),
        entry(QStringLiteral("e_stop"), QStringLiteral("es. 1000"), &config::PanelValues::e_stop)));
    v->addWidget(form_row(qs(std::string(config::field_label(store::RecordKey::target_hedge))),
                          entry(QStringLiteral("e_target_h"), QStringLiteral("es. 115"),
                                &config::PanelValues::e_target_h)));
    v->addWidget(form_row(QStringLiteral("Distanza punti"),
                          entry(QStringLiteral("e_distanza"), QStringLiteral("es. 750"),
                                &config::PanelValues::e_distanza)));
    v->addWidget(heading(QStringLiteral("RAPPORTO SL:TP"), gold));
    // These items are the ratios the operator can pick by hand; refresh() disables the menu when
    // the view says so.
    ratio_menu_ = menu(QStringLiteral("ratio_prop_var"),
                       {QStringLiteral("1:1"), QStringLiteral("1:1.5"), QStringLiteral("1:2"),
                        QStringLiteral("1:3"), QStringLiteral("1:4")},
                       140);
    // The manual ratio goes through act(), which redraws the hedge ratio label derived from it.
    connect(ratio_menu_, &QComboBox::activated, this, [this](int i) {
        const std::string val = ratio_menu_->itemText(i).toStdString();
        act([this, val] { model_.choose_ratio(val); });
    });
    v->addWidget(form_row(QStringLiteral("PROP (SL:TP)"), ratio_menu_, nullptr, false));
    // Shows the hedge side's ratio exactly as the view words it.
    lbl_ratio_hedge_ = make_label(QString(), 14, Weight::bold, role(Role::hedge), content);
    lbl_ratio_hedge_->setObjectName(QStringLiteral("lbl_ratio_hedge"));
    v->addWidget(form_row(QStringLiteral("HEDGE (TP:SL)"), lbl_ratio_hedge_));
    lbl_fase_params_ = make_label(QString(), 12, Weight::bold, gold, content);
    lbl_fase_params_->setObjectName(QStringLiteral("lbl_fase_params"));
    v->addWidget(lbl_fase_params_);
    v->addWidget(heading(QStringLiteral("RATIO AUTOMATICO"), gold));
    // clicked carries the new state; the model handles it through act(), and refresh() sets the
    // switch back with its signals blocked.
    auto_ratio_switch_ = new ToggleSwitch(content);
    auto_ratio_switch_->setObjectName(QStringLiteral("auto_ratio"));
    auto_ratio_switch_->setTrackOnColour(theme::hex(theme::extra::ACCENT));
    auto_ratio_switch_->setTrackOffColour(theme::hex(theme::extra::SWITCH_OFF));
    auto_ratio_switch_->setKnobColour(theme::hex(theme::extra::SWITCH_KNOB));
    connect(auto_ratio_switch_, &ToggleSwitch::clicked, this,
            [this](bool on) { act([this, on] { model_.toggle_auto_ratio(on); }); });
    lbl_auto_ratio_ = make_label(QString(), 13, Weight::bold, role(Role::gain), content);
    lbl_auto_ratio_->setObjectName(QStringLiteral("lbl_auto_ratio"));
    auto* sw = new QWidget(content);
    auto* swl = new QHBoxLayout(sw);
    swl->setContentsMargins(0, 0, 0, 0);
    swl->setSpacing(10);
    swl->addWidget(auto_ratio_switch_);
    swl->addWidget(lbl_auto_ratio_);
    swl->addStretch(1);
    v->addWidget(form_row(QStringLiteral("Adatta R:R alla distanza dal target"), sw));
    auto* note = make_label(QStringLiteral("ON: ratio si adatta automaticamente (1:4→1:1)\n"
                                           "OFF: usa il ratio impostato manualmente sopra"),
                            11, Weight::normal, role(Role::muted), content);
    note->setAlignment(Qt::AlignLeft);
    v->addWidget(note);
    v->addStretch(1);
    auto* scroll = scroll_page(content);
    scroll->setObjectName(QStringLiteral("params_content"));
    params_stack_->addWidget(scroll);
    return params_stack_;
}

// ----- tab "🔗 Broker" ------------------------------------------------------------------------

QWidget* ConfigPanel::build_broker_tab() {
    // Builds the broker page, which sits inside a scroll area.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("panelPage"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 12, 16);
    v->setSpacing(10);
    v->addWidget(heading(QStringLiteral("CONNESSIONE BROKER"), role(Role::warning), 14));
    v->addWidget(
        make_label(QStringLiteral("Seleziona il percorso del terminale MT5 per PROP e HEDGE."), 12,
                   Weight::normal, role(Role::muted), page));
    struct Box {
        const char* title;
        Role colour;
        const char* entry_name;
        const char* placeholder;
        std::string config::PanelValues::*field;
        const char* button;
        const char* button_name;
        store::AccountSide side;
        const char* note_name;
        const char* accept_name;
    };
    // The two boxes differ only in this data; side decides which note and accept members the loop
    // fills.
    const Box boxes[] = {
        {"BROKER PROP FIRM", Role::warning, "e_bp",
         "es. C:/Program Files/MetaTrader 5 PROP/terminal64.exe", &config::PanelValues::e_bp,
         "📂 SCEGLI BROKER PROP", "btn_browse_prop", store::AccountSide::prop, "lbl_login_prop",
         "btn_accept_prop"},
        {"BROKER HEDGE CONTO", Role::hedge, "e_bh",
         "es. C:/Program Files/MetaTrader 5 HEDGE/terminal64.exe", &config::PanelValues::e_bh,
         "📂 SCEGLI BROKER HEDGE", "btn_browse_hedge", store::AccountSide::hedge, "lbl_login_hedge",
         "btn_accept_hedge"},
    };
    // Each pass builds one side's frame: path entry, picker button, account note and accept
    // button.
    for (const Box& b : boxes) {
        auto* box = new RoundedFrame(role(Role::surface), 10, page);
        box->setBorderColour(role(Role::border));
        box->setBorderWidth(1);
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(14, 12, 14, 14);
        bl->setSpacing(6);
        bl->addWidget(heading(QString::fromUtf8(b.title), role(b.colour)));
        bl->addWidget(make_label(QStringLiteral("Percorso del terminale (terminal64.exe):"), 11,
                                 Weight::normal, role(Role::muted), box));
        QLineEdit* e =
            entry(QString::fromLatin1(b.entry_name), QString::fromUtf8(b.placeholder), b.field, 13);
        bl->addWidget(e);
        auto* pick = make_button(QString::fromUtf8(b.button), theme::Look::browse, 12, Weight::bold,
                                 0, 36, box);
        pick->setObjectName(QString::fromLatin1(b.button_name));
        // The lambda captures this box's entry, so the chosen path lands in the right side.
        connect(pick, &QPushButton::clicked, this, [this, e] { browse(e); });
        bl->addWidget(pick);
        // Below the path and its button: the account saved with this side, and the way to take
        // the account its terminal shows instead.
        auto* login_row = new QWidget(box);
        auto* lr = new QHBoxLayout(login_row);
        lr->setContentsMargins(0, 2, 0, 0);
        lr->setSpacing(8);
        auto* note = make_label(QString(), 11, Weight::normal, role(Role::muted), login_row);
        note->setObjectName(QString::fromLatin1(b.note_name));
        note->setWordWrap(true);
        lr->addWidget(note, 1);
        auto* accept = make_button(QStringLiteral("Accetta conto attuale"), theme::Look::panel_tool,
                                   11, Weight::bold, 0, 26, login_row);
        accept->setObjectName(QString::fromLatin1(b.accept_name));
        const store::AccountSide side = b.side;
        // Accepting bypasses act() and redraws only the two account notes.
        connect(accept, &QPushButton::clicked, this, [this, side] {
            model_.accept_shown_account(side);
            refresh_login_notes();
        });
        lr->addWidget(accept);
        bl->addWidget(login_row);
        (side == store::AccountSide::prop ? login_note_prop_ : login_note_hedge_) = note;
        (side == store::AccountSide::prop ? accept_prop_ : accept_hedge_) = accept;
        // After the entry's own handler has put the text into the model.
        connect(e, &QLineEdit::textChanged, this, [this] { refresh_login_notes(); });
        v->addWidget(box);
    }
    v->addStretch(1);
    return page;
}

// Builds the bottom row; the stretches on both sides centre the two buttons.
QWidget* ConfigPanel::build_buttons() {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 0);
    h->setSpacing(16);
    auto* cancel = make_button(QStringLiteral("ANNULLA"), theme::Look::panel_cancel, 13,
                               Weight::bold, 120, 38, row);
    cancel->setObjectName(QStringLiteral("btn_annulla"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Cancelling only calls the owner's handler, if there is one; the panel itself neither
        // closes nor resets.
        if (on_cancel_) on_cancel_();
    });
    auto* save = make_button(QStringLiteral("SALVA"), theme::Look::panel_primary, 14, Weight::bold,
                             120, 38, row);
    save->setObjectName(QStringLiteral("btn_salva"));
    connect(save, &QPushButton::clicked, this, &ConfigPanel::save);
    h->addStretch(1);
    h->addWidget(cancel);
    h->addWidget(save);
    h->addStretch(1);
    return row;
}

// ----- behaviour ------------------------------------------------------------------------------

void ConfigPanel::show_tab(const QString& tab) {
    // Any key other than "params" or "broker" falls back to "config", so an unknown start tab
    // opens the first page.
    const QString key = tab == QLatin1String("params") || tab == QLatin1String("broker")
                            ? tab
                            : QStringLiteral("config");
    current_tab_ = key;
    // Maps the key to the page index in the order the constructor added the pages.
    const int index = key == QLatin1String("params") ? 1 : key == QLatin1String("broker") ? 2 : 0;
    pages_->setCurrentIndex(index);
    // Restyles every tab button, so exactly the current one looks selected.
    for (auto& [k, b] : tab_buttons_)
        theme::set_look(b, k == key ? theme::Look::tab_on : theme::Look::tab_off);
}

// Stores the message in the model, so later refreshes keep showing it. The null check covers calls
// made before the status line exists.
void ConfigPanel::set_msg(const QString& text, const QString& colour) {
    model_.set_msg(text.toStdString(), colour.toStdString());
    if (status_) set_tinted(status_, model_.view().status);
}

// Every model action that can change derived values runs through here, so the widgets always show
// what the model just worked out.
void ConfigPanel::act(const std::function<void()>& handler) {
    handler();
    refresh();
}

// Writes every widget from the model's values and view. Entries and menus are updated with signals
// blocked and radios and switch through blockers, so nothing here reaches a handler.
void ConfigPanel::refresh() {
    const config::PanelValues& v = model_.values();
    const config::PanelView& view = model_.view();
    for (auto& [e, field] : entries_) set_entry(e, v.*field);
    set_menu(size_menu_, v.size_var);
    set_menu(dd_day_menu_, v.dd_day_var);
    set_menu(dd_tot_menu_, v.dd_tot_var);
    set_menu(tgt_menu_, v.tgt_var);
    set_menu(scenario_menu_, v.scenario_var);
    set_menu(ratio_menu_, v.ratio_prop_var);
    set_prop_menu(prop_menu_, model_);
    custom_size_->setEnabled(view.custom_size_enabled);
    ratio_menu_->setEnabled(view.ratio_menu_enabled);
    for (QRadioButton* r : phase_buttons_) {
        const QSignalBlocker block(r);
        // Compares each button's text with the stored phase; a phase that matches no button leaves
        // all three unchecked.
        r->setChecked(r->text().toStdString() == v.fase_var);
    }
    {
        const QSignalBlocker block(auto_ratio_switch_);
        auto_ratio_switch_->setChecked(v.auto_ratio);
    }
    preview_->setFillColour(hex(v.sel_color));
    lbl_ratio_hedge_->setText(QString::fromStdString(view.lbl_ratio_hedge));
    set_tinted(lbl_fase_params_, view.lbl_fase_params);
    refresh_firm_note();
    set_tinted(lbl_auto_ratio_, view.lbl_auto_ratio);
    loss_row_f1_->setVisible(view.loss_f1_shown);
    loss_row_f2_->setVisible(view.loss_f2_shown);

    const QColor box = hex(view.box_colour);
    scenario_box_->setBorderColour(box);
    lbl_scenario_fase_->setText(QString::fromStdString(view.box_heading));
    set_text_colour(lbl_scenario_fase_, box);
    lbl_scenario_titolo_->setText(QString::fromStdString(view.box_title));
    // With box_refreshed set, the title drops from 13 to 11 pixels and the amount takes the box's
    // colour instead of the gain colour.
    lbl_scenario_titolo_->setFont(view.box_refreshed ? theme::font(11, Weight::bold)
                                                     : theme::font(13, Weight::bold));
    lbl_scenario_importo_->setText(QString::fromStdString(view.box_amount));
    set_text_colour(lbl_scenario_importo_, view.box_refreshed ? box : role(Role::gain));

    // While locked, the lock page covers the parameters.
    params_stack_->setCurrentIndex(view.params_locked ? 0 : 1);
    set_tinted(status_, view.status);
    refresh_login_notes();
}

// Used both by refresh() and while the firm's name is typed, so the note follows each keystroke.
void ConfigPanel::refresh_firm_note() {
    const config::Tinted note = model_.firm_note();
    set_tinted(lbl_firm_note_, note);
    lbl_firm_note_->setVisible(!note.text.empty());
}

// Skips a side until both of its widgets exist. That can happen while the broker page is being
// built, because the first entry is already connected to this method.
void ConfigPanel::refresh_login_notes() {
    const std::pair<store::AccountSide, std::pair<QLabel*, QPushButton*>> sides[] = {
        {store::AccountSide::prop, {login_note_prop_, accept_prop_}},
        {store::AccountSide::hedge, {login_note_hedge_, accept_hedge_}},
    };
    for (const auto& [side, widgets] : sides) {
        const auto& [note, accept] = widgets;
        if (!note || !accept) continue;
        const config::LoginNote n = model_.login_note(side);
        set_tinted(note, n.text);
        note->setVisible(!n.text.text.empty());
        // The accept button shows only when the model has an account to accept, and its tooltip
        // names that account's number.
        accept->setVisible(n.acceptable.has_value());
        if (n.acceptable)
            accept->setToolTip(QStringLiteral("Salva il conto %1 come conto di questo terminale")
                                   .arg(QString::number(static_cast<qlonglong>(*n.acceptable))));
    }
}

// Gives the model snapshots of every other trader, skipping null records and this panel's own
// record. The model's save then decides the outcome.
void ConfigPanel::save() {
    if (services_.traders) {
        std::vector<Json> others;
        for (const auto& t : services_.traders())
            if (t && t != trader_) others.push_back(t->snapshot());
        model_.set_other_traders(std::move(others));
    }
    const config::SaveOutcome out = model_.save();
    // An error dialog ends the save: nothing is redrawn and on_save_ is not called.
    if (out.dialog) {
        MessageBoxes::tell(this, BoxKind::error, QStringLiteral("Errore"),
                           QString::fromStdString(*out.dialog));
        return;
    }
    refresh();
    // on_save_ runs only when the model produced a record to save.
    if (out.record && on_save_) on_save_(*out.record);
}

// begin_unlock() returns a password to check, or nothing; with nothing the method returns without
// a redraw. Otherwise refresh() shows the pending state before the check starts.
void ConfigPanel::sblocca_parametri() {
    const auto password = model_.begin_unlock();
    if (!password) return;
    refresh();
    auto check = services_.check_password;
    auto target = post_;
    // The task captures copies of the check, the password and the post target. A missing check or
    // a check that throws counts as a wrong password.
    auto task = [check, password = *password, target, this] {
        config::UnlockAnswer answer = config::UnlockAnswer::wrong;
        try {
            if (check) answer = check(password);
        } catch (...) {
        }
        // `this` is touched only by the posted task, which PostTarget runs only while we live.
        target->post([this, answer] { act([this, answer] { model_.finish_unlock(answer); }); });
    };
    // The check derives a key on purpose slowly, and the first password is written to disk.
    if (!workers_) workers_ = std::make_shared<card::DetachedWorkers>();
    workers_->spawn(std::move(task));
}

// A non-modal dialog that deletes itself on close. An invalid colour is ignored, and a chosen one
// reaches the model as "#rrggbb" text through act().
void ConfigPanel::pick_colour() {
    auto* dialog = new QColorDialog(hex(model_.values().sel_color), this);
    dialog->setObjectName(QStringLiteral("colourChooser"));
    dialog->setWindowTitle(QStringLiteral("Scegli colore"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) {
        if (!c.isValid()) return;
        act([this, name = c.name(QColor::HexRgb).toStdString()] { model_.set_color(name); });
    });
    dialog->open();
}

// The path_picker_ hook, when set, replaces the file dialog entirely.
void ConfigPanel::browse(QLineEdit* e) {
    const QString title = QStringLiteral("Seleziona terminal64.exe");
    if (path_picker_) {
        path_picker_(window(), e, title);
        return;
    }
    // A non-modal dialog limited to one existing .exe file. It deletes itself on close, and its
    // connection uses the entry as context.
    auto* dialog = new QFileDialog(this, title, QString(), QStringLiteral("Executable (*.exe)"));
    dialog->setObjectName(QStringLiteral("terminalFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // setText fires textChanged with signals unblocked, so the path reaches the model and the
    // account notes refresh as if it were typed.
    connect(dialog, &QFileDialog::fileSelected, e, [e](const QString& path) { e->setText(path); });
    dialog->open();
}

// Joins the server address with the scenario path. With no server address it shows a message in
// red and opens nothing.
void ConfigPanel::open_online_scenarios() {
    const std::string base = services_.server_url ? services_.server_url() : std::string();
    if (base.empty()) {
        set_msg(QStringLiteral("Nessun server configurato per gli scenari online"),
                q(palette::RED));
        return;
    }
    QDesktopServices::openUrl(
        QUrl(QString::fromStdString(base) + QStringLiteral("/korvel_scenari")));
}

// Without a firm service there is nothing to reload, so the menu is left as it is.
void ConfigPanel::refresh_prop_menu() {
    if (!services_.prop_firms) return;
    // A firm added in the editor must fill the fields when picked, not only appear in the menu.
    model_.set_prop_firms(services_.prop_firms());
    fill_prop_menu(prop_menu_, model_);
}

// Width is 55 % of the parent's width, raised to 640 but never wider than the parent. A 1000-pixel
// parent gives max(550, 640) = 640; 1600 gives 880; 500 gives 500. Height is 88 % of the parent's,
// and the panel is centred and raised above its siblings.
void ConfigPanel::place() {
    QWidget* p = parentWidget();
    if (!p) return;
    // Below 640 pixels the form's rows (a 200-pixel label, a menu and its button) no longer fit.
    const int w = std::min(p->width(), std::max(p->width() * 55 / 100, MIN_PANEL_W));
    const int h = p->height() * 88 / 100;
    setGeometry((p->width() - w) / 2, (p->height() - h) / 2, w, h);
    raise();
}

// Re-places the panel on every parent resize and forwards the event to the base class, so the
// parent still receives it.
bool ConfigPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return RoundedFrame::eventFilter(watched, event);
}

}  // namespace korvel::ui
