/*
 * Builds the fixed-size card that shows one trader's accounts, forwards its buttons as signals,
 * and updates its labels and bars from view structs sent by the card logic. card_header reads the
 * record once, before the card is built, for the title, phase, frame colour and id. Updates reach
 * the widget through CardViewPort, which posts each task to the card's PostTarget. The constructor
 * creates the target before the port that holds it, and the destructor detaches it. Each build_
 * method makes one row and stores the labels the show_ methods later write, so those members are
 * valid only after build.
 */
#include "ui/trader_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "card/display.h"
#include "card/record_read.h"
#include "ui/message_boxes.h"
#include "ui/order_dialog.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

// Installs a row layout on w with the given margins and zero spacing; callers set their own
// spacing where they need it.
QHBoxLayout* row_layout(QWidget* w, int left, int top, int right, int bottom) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    return l;
}

}  // namespace

// Reads one snapshot of the record. An unreadable or missing prop colour falls back to the default
// prop colour, so the frame and title bar always get a valid colour.
CardHeader card_header(const store::TraderRecord& record) {
    const Json rec = record.snapshot();
    CardHeader h;
    h.title = qs(card::title_text(card::record_fields(rec)));
    h.phase = qs(card::rec_text(rec, store::RecordKey::fase));
    QColor c = QColor::fromString(qs(card::rec_text(rec, store::RecordKey::prop_color)));
    h.prop_colour = c.isValid() ? c : theme::hex(theme::extra::DEFAULT_PROP_COLOUR);
    h.trader_id = card::rec_text(rec, store::RecordKey::id);
    return h;
}

// ----- CardViewPort ---------------------------------------------------------------------------

void CardViewPort::post(std::function<void(card::CardView&)> task, int delay_ms) {
    // The view pointer and the task are moved into the closure given to target_, and delay_ms is
    // passed through unchanged.
    target_->post(
        [w = widget_, task = std::move(task)] {
            // An update is one unit: a failure leaves the rest of the card as it was.
            try {
                task(*w);
            } catch (...) {
            }
        },
        delay_ms);
}

// ----- TraderCardWidget -----------------------------------------------------------------------

TraderCardWidget::TraderCardWidget(const CardHeader& header, CardSize size, QWidget* parent)
    : RoundedFrame(role(Role::card), 14, parent), header_(header) {
    setObjectName(QStringLiteral("traderCard"));
    setBorderColour(header_.prop_colour);
    setBorderWidth(2);
    // The target is created before the port, which receives it; build runs last, once both exist.
    target_ = PostTarget::create(this);
    port_ = std::make_shared<CardViewPort>(this, target_);
    build(size);
}

// Detaches the post target that the port shares. The port itself is a shared_ptr, so other holders
// may keep it after the card is gone.
TraderCardWidget::~TraderCardWidget() {
    target_->detach();
}

// Rows are added top to bottom, and the final stretch keeps them at the top of the fixed-size
// card.
void TraderCardWidget::build(CardSize size) {
    // The card keeps its size whatever its content asks for.
    setFixedSize(size.width, size.height);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(build_title_bar());
    col->addWidget(build_header());
    col->addWidget(build_stamp_row());
    col->addWidget(build_balances());
    col->addWidget(build_net_row());
    lbl_lotti_ = make_fit_label(QStringLiteral("Lotto PROP: ---  |  HEDGE: ---"), 13, Weight::bold,
                                role(Role::hedge), this);
    lbl_lotti_->setObjectName(QStringLiteral("lbl_lotti"));
    lbl_lotti_->setAlignment(Qt::AlignCenter);
    lbl_lotti_->setContentsMargins(0, 0, 0, 2);
    col->addWidget(lbl_lotti_);
    col->addWidget(build_boost_box());
    col->addWidget(build_bars_box());
    lbl_msg_ = make_fit_label(QString(), 11, Weight::bold, role(Role::warning), this);
    lbl_msg_->setObjectName(QStringLiteral("lbl_msg"));
    lbl_msg_->setAlignment(Qt::AlignCenter);
    lbl_msg_->setContentsMargins(10, 2, 10, 0);
    // The height is fixed at one text line plus 4 px, so an empty message keeps its row's space
    // and a new message does not move the buttons below.
    lbl_msg_->setFixedHeight(lbl_msg_->fontMetrics().height() + 4);
    // A long message stays readable: it shrinks a little, then is cut with "…", the whole text
    // on hover.
    static_cast<FitLabel*>(lbl_msg_)->set_min_pixel_size(10);
    col->addWidget(lbl_msg_);
    col->addWidget(build_buttons());
    col->addStretch(1);
    // Deleting the card is the last thing Tab reaches on it, never the first: it sits in the
    // header, which Tab would otherwise visit before the card's trading buttons.
    if (auto* del = findChild<QWidget*>(QStringLiteral("btn_delete"))) {
        QWidget* last = nullptr;
        // Walks the whole focus chain from the card back round to itself and keeps the last
        // descendant, other than delete, that Tab can reach. For example, a chain of params,
        // delete, boost switch, buy, sell, panic gives panic, and setTabOrder then places delete
        // after it.
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
            if (w != del && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) last = w;
        // If no other descendant takes Tab focus, the order is left as it was.
        if (last) QWidget::setTabOrder(last, del);
    }
}

QWidget* TraderCardWidget::build_title_bar() {
    auto* holder = new QWidget(this);
    // The holder's 2 px margins inset the rounded title bar from the card's edges.
    auto* outer = row_layout(holder, 2, 2, 2, 0);
    auto* bar = new RoundedFrame(header_.prop_colour, 10, holder);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setFixedHeight(30);
    auto* l = row_layout(bar, 10, 0, 10, 0);
    // The firm's name is the operator's own and may be long.
    lbl_title_ = make_fit_label(header_.title, 16, Weight::bold, role(Role::plain), bar);
    lbl_title_->setObjectName(QStringLiteral("lbl_title"));
    l->addWidget(lbl_title_, 1);
    outer->addWidget(bar);
    // The history opens from the title's context menu, so the card's controls stay as they are.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu position is mapped from bar coordinates to global coordinates, which popup expects.
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this, bar](const QPoint& at) { show_title_menu(bar->mapToGlobal(at)); });
    return holder;
}

// The menu deletes itself when closed, so the returned pointer is valid only while the menu is
// open. Its object name "titleMenu" is what the style sheet's menu rules select on.
QMenu* TraderCardWidget::show_title_menu(const QPoint& global_pos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("titleMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(theme::font(14));
    QAction* history = menu->addAction(QStringLiteral("📊 Storico"));
    history->setObjectName(QStringLiteral("act_history"));
    // The action is connected straight to the historyRequested signal; the card does nothing else
    // with it.
    connect(history, &QAction::triggered, this, &TraderCardWidget::historyRequested);
    // popup(), not exec(): no nested event loop runs while the menu is open.
    menu->popup(global_pos);
    return menu;
}

QWidget* TraderCardWidget::build_header() {
    auto* holder = new QWidget(this);
    auto* outer = row_layout(holder, 2, 0, 2, 0);
    auto* hdr = new RoundedFrame(role(Role::surface), 0, holder);
    hdr->setFixedHeight(30);
    auto* l = row_layout(hdr, 8, 0, 4, 0);
    l->setSpacing(8);

    // The phase colour comes from phase_colour, so an unrecognised phase is shown muted.
    auto* badge = new RoundedFrame(theme::hex(theme::extra::BADGE_BG), 5, hdr);
    auto* bl = row_layout(badge, 5, 1, 5, 1);
    auto* phase =
        make_label(header_.phase, 11, Weight::bold, theme::phase_colour(header_.phase), badge);
    phase->setObjectName(QStringLiteral("lbl_phase"));
    bl->addWidget(phase);
    l->addWidget(badge, 0, Qt::AlignVCenter);

    // "🎯 TARGET — CHIUSO!" is wider than the room the narrowest card leaves it.
    lbl_status_ =
        make_fit_label(QStringLiteral("OFFLINE"), 11, Weight::bold, role(Role::muted), hdr);
    lbl_status_->setObjectName(QStringLiteral("lbl_status"));
    l->addWidget(lbl_status_);

    btn_parametri_ = make_button(QStringLiteral("⚙ PARAMETRI"), theme::Look::card_params, 10,
                                 Weight::bold, 95, 22, hdr);
    btn_parametri_->setObjectName(QStringLiteral("btn_parametri"));
    connect(btn_parametri_, &QPushButton::clicked, this, &TraderCardWidget::paramsClicked);
    l->addWidget(btn_parametri_, 0, Qt::AlignVCenter);
    // This stretch pushes the trading days and the delete button to the right end of the header.
    l->addStretch(1);

    lbl_trading_days_ =
        make_label(QStringLiteral("📅 0 gg"), 11, Weight::bold, role(Role::warning), hdr);
    lbl_trading_days_->setObjectName(QStringLiteral("lbl_trading_days"));
    l->addWidget(lbl_trading_days_);

    auto* del =
        make_button(QStringLiteral("X"), theme::Look::card_delete, 10, Weight::bold, 24, 20, hdr);
    // build() looks up this name to move delete to the end of the Tab order.
    del->setObjectName(QStringLiteral("btn_delete"));
    connect(del, &QPushButton::clicked, this, &TraderCardWidget::deleteClicked);
    l->addWidget(del, 0, Qt::AlignVCenter);
    outer->addWidget(hdr);
    return holder;
}

QWidget* TraderCardWidget::build_stamp_row() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("stampRow"));
    // Tall enough for the archive button, so showing it does not move the rows below.
    row->setFixedHeight(30);
    auto* l = row_layout(row, 10, 2, 10, 2);
    lbl_stamp_ = make_label(QString(), 13, Weight::bold, role(Role::gain), row);
    lbl_stamp_->setObjectName(QStringLiteral("lbl_stamp"));
    l->addWidget(lbl_stamp_);
    l->addStretch(1);
    btn_archivia_ = make_button(QStringLiteral("📁"), theme::Look::archive_passed, 10, Weight::bold,
                                36, 26, row);
    btn_archivia_->setObjectName(QStringLiteral("btn_archivia"));
    // Hidden until show_prop receives a stamp that carries an archive look.
    btn_archivia_->hide();
    connect(btn_archivia_, &QPushButton::clicked, this, &TraderCardWidget::archiveClicked);
    l->addWidget(btn_archivia_);
    return row;
}

QWidget* TraderCardWidget::build_balances() {
    auto* row = new QWidget(this);
    auto* l = row_layout(row, 10, 4, 10, 2);
    l->setSpacing(8);
    // The lambda takes the three label pointers by reference, so each call fills the members
    // passed to it. The suffix builds the object names: "hedge" gives lbl_spread_hedge,
    // lbl_hedge_bal and lbl_hedge_pnl.
    auto account_box = [&](const QString& name, Role name_role, const char* suffix, QLabel*& spread,
                           QLabel*& bal, QLabel*& pnl) {
        auto* box = new RoundedFrame(role(Role::surface), 8, row);
        box->setBorderColour(role(Role::border));
        box->setBorderWidth(1);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(6, 6, 6, 6);
        v->setSpacing(0);
        auto* strip = new QHBoxLayout();
        strip->setContentsMargins(0, 0, 0, 0);
        strip->addWidget(make_label(name, 13, Weight::bold, role(name_role), box));
        strip->addStretch(1);
        spread = make_label(QStringLiteral("●"), 11, Weight::normal, role(Role::muted), box);
        spread->setObjectName(QStringLiteral("lbl_spread_%1").arg(QLatin1String(suffix)));
        strip->addWidget(spread);
        v->addLayout(strip);
        bal = make_fit_label(QStringLiteral("---"), 18, Weight::bold, role(Role::plain), box);
        bal->setObjectName(QStringLiteral("lbl_%1_bal").arg(QLatin1String(suffix)));
        bal->setAlignment(Qt::AlignCenter);
        v->addWidget(bal);
        pnl = make_fit_label(QStringLiteral("---"), 13, Weight::bold, role(Role::muted), box);
        pnl->setObjectName(QStringLiteral("lbl_%1_pnl").arg(QLatin1String(suffix)));
        pnl->setAlignment(Qt::AlignCenter);
        v->addWidget(pnl);
        // Both boxes have stretch 1, so PROP and HEDGE share the row's width equally.
        l->addWidget(box, 1);
    };
    account_box(QStringLiteral("PROP"), Role::gain, "prop", lbl_spread_prop_, lbl_prop_bal_,
                lbl_prop_pnl_);
    account_box(QStringLiteral("HEDGE"), Role::hedge, "hedge", lbl_spread_hedge_, lbl_hedge_bal_,
                lbl_hedge_pnl_);
    return row;
}

QWidget* TraderCardWidget::build_net_row() {
    auto* row = new QWidget(this);
    auto* l = row_layout(row, 10, 2, 10, 0);
    l->setSpacing(6);
    lbl_netto_ = make_fit_label(QStringLiteral("HEDGE P&L: ---  |  OPS: 0"), 14, Weight::bold,
                                role(Role::muted), row);
    lbl_netto_->setObjectName(QStringLiteral("lbl_netto"));
    l->addWidget(lbl_netto_, 1);
    auto* reset = make_button(QStringLiteral("↺ RESET CUM"), theme::Look::card_reset, 10,
                              Weight::normal, 90, 22, row);
    reset->setObjectName(QStringLiteral("btn_reset_cum"));
    connect(reset, &QPushButton::clicked, this, &TraderCardWidget::resetCumClicked);
    l->addWidget(reset);
    return row;
}

QWidget* TraderCardWidget::build_boost_box() {
    auto* holder = new QWidget(this);
    auto* outer = row_layout(holder, 10, 0, 10, 4);
    auto* box = new RoundedFrame(role(Role::surface), 8, holder);
    box->setBorderColour(role(Role::border));
    box->setBorderWidth(1);
    auto* l = row_layout(box, 8, 6, 8, 6);
    auto* title =
        make_label(QStringLiteral("BOOST 2x"), 13, Weight::bold, role(Role::warning), box);
    title->setFixedWidth(70);
    l->addWidget(title);
    l->addSpacing(4);
    // The switch's toggled signal is forwarded as boostToggled; boost_on() reads its current
    // state.
    boost_switch_ = new ToggleSwitch(box);
    boost_switch_->setObjectName(QStringLiteral("boost_switch"));
    connect(boost_switch_, &ToggleSwitch::toggled, this, &TraderCardWidget::boostToggled);
    l->addWidget(boost_switch_);
    l->addSpacing(8);
    lbl_boost_ = make_label(QStringLiteral("OFF"), 13, Weight::bold, role(Role::muted), box);
    lbl_boost_->setObjectName(QStringLiteral("lbl_boost"));
    l->addWidget(lbl_boost_);
    l->addStretch(1);
    lbl_boost_lotti_ = make_fit_label(QString(), 13, Weight::normal, role(Role::warning), box);
    lbl_boost_lotti_->setObjectName(QStringLiteral("lbl_boost_lotti"));
    l->addWidget(lbl_boost_lotti_);
    outer->addWidget(box);
    return holder;
}

QWidget* TraderCardWidget::build_bars_box() {
    auto* holder = new QWidget(this);
    auto* outer = row_layout(holder, 10, 2, 10, 2);
    auto* box = new RoundedFrame(role(Role::surface), 8, holder);
    box->setBorderColour(role(Role::border));
    box->setBorderWidth(1);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 3, 0, 3);
    v->setSpacing(0);
    // One colour constant serves both the percentage label and the bar fill. The key builds the
    // object names: "tgt" gives lbl_tgt_pct, lbl_tgt_rem and bar_tgt.
    auto bar_row = [&](const QString& title, std::string_view bar_colour, const char* key,
                       QLabel*& pct, QLabel*& rem, ProgressBar*& bar) {
        auto* w = new QWidget(box);
        auto* rv = new QVBoxLayout(w);
        rv->setContentsMargins(8, 3, 8, 3);
        rv->setSpacing(3);
        auto* strip = new QHBoxLayout();
        strip->setContentsMargins(0, 0, 0, 0);
        strip->setSpacing(6);
        strip->addWidget(make_label(title, 14, Weight::bold, role(Role::muted), w));
        pct = make_fit_label(QStringLiteral("---"), 14, Weight::bold, theme::hex(bar_colour), w);
        pct->setObjectName(QStringLiteral("lbl_%1_pct").arg(QLatin1String(key)));
        strip->addWidget(pct);
        strip->addStretch(1);
        rem = make_fit_label(QStringLiteral("---"), 14, Weight::normal, role(Role::muted), w);
        rem->setObjectName(QStringLiteral("lbl_%1_rem").arg(QLatin1String(key)));
        rem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        strip->addWidget(rem);
        rv->addLayout(strip);
        bar = new ProgressBar(w);
        bar->setObjectName(QStringLiteral("bar_%1").arg(QLatin1String(key)));
        bar->setTrackColour(theme::hex(theme::extra::BAR_TRACK));
        bar->setFillColour(theme::hex(bar_colour));
        bar->setRadius(6);
        // The bar starts empty until show_prop sends a value.
        bar->setValue(0.0);
        rv->addWidget(bar);
        v->addWidget(w);
    };
    bar_row(QStringLiteral("DD DAILY"), theme::extra::BAR_DAILY, "dd_day", lbl_dd_day_pct_,
            lbl_dd_day_rem_, bar_dd_day_);
    bar_row(QStringLiteral("DD TOTALE"), theme::extra::BAR_TOTAL, "dd_tot", lbl_dd_tot_pct_,
            lbl_dd_tot_rem_, bar_dd_tot_);
    bar_row(QStringLiteral("TARGET"), theme::extra::BAR_TARGET, "tgt", lbl_tgt_pct_, lbl_tgt_rem_,
            bar_tgt_);
    outer->addWidget(box);
    return holder;
}

QWidget* TraderCardWidget::build_buttons() {
    auto* row = new QWidget(this);
    auto* l = row_layout(row, 10, 2, 10, 8);
    l->setSpacing(0);
    // BUY and SELL share the spare width with stretch 1 each; PANIC keeps its own width with
    // stretch 0.
    auto* buy =
        make_button(QStringLiteral("BUY PROP"), theme::Look::buy, 15, Weight::bold, 0, 42, row);
    buy->setObjectName(QStringLiteral("btn_buy"));
    auto* sell =
        make_button(QStringLiteral("SELL PROP"), theme::Look::sell, 15, Weight::bold, 0, 42, row);
    sell->setObjectName(QStringLiteral("btn_sell"));
    auto* panic =
        make_button(QStringLiteral("PANIC"), theme::Look::panic, 14, Weight::bold, 70, 42, row);
    panic->setObjectName(QStringLiteral("btn_panic"));
    connect(buy, &QPushButton::clicked, this, &TraderCardWidget::buyClicked);
    connect(sell, &QPushButton::clicked, this, &TraderCardWidget::sellClicked);
    connect(panic, &QPushButton::clicked, this, &TraderCardWidget::panicClicked);
    // BUY keeps 3 px on its right and SELL 3 px on each side: 6 px between them, 3 before PANIC.
    l->addWidget(buy, 1);
    l->addSpacing(6);
    l->addWidget(sell, 1);
    l->addSpacing(3);
    l->addWidget(panic, 0);
    return row;
}

// An empty fill colour keeps the bar's current fill, so a view can change only the value.
void TraderCardWidget::apply_bar(ProgressBar* bar, const card::BarView& view) {
    if (!view.fill_colour.empty()) bar->setFillColour(theme::hex(view.fill_colour));
    bar->setValue(view.value);
}

// ----- CardView -------------------------------------------------------------------------------

void TraderCardWidget::show_message(const card::CardMessage& message) {
    // The tooltip carries the whole text, which the label itself may shrink or cut.
    set_toned(lbl_msg_, message.text, message.tone);
    lbl_msg_->setToolTip(qs(message.text));
}

// header_ takes the new title even before the title label exists; the label is written only once
// it has been built.
void TraderCardWidget::show_title(const std::string& title) {
    header_.title = qs(title);
    if (lbl_title_) lbl_title_->setText(header_.title);
}

void TraderCardWidget::show_lots(const card::LotsView& lots) {
    set_styled(lbl_lotti_, lots.lots_line, {});
    // Without a boost line, the boost lots label keeps its previous text.
    if (lots.boost_lots_line) set_styled(lbl_boost_lotti_, *lots.boost_lots_line, {});
}

// Writes every prop-side label, the three bars and the stamp row from one view. It also calls
// show_lots, so each prop update refreshes the lots line too.
void TraderCardWidget::show_prop(const card::PropView& v) {
    set_styled(lbl_prop_bal_, v.balance, {});
    set_toned(lbl_prop_pnl_, v.pnl);
    set_toned(lbl_status_, v.status);
    set_styled(lbl_trading_days_, v.trading_days, {});
    lbl_trading_days_->setToolTip(qs(v.days_tip));
    lbl_tgt_pct_->setToolTip(qs(v.tgt_tip));
    set_toned(lbl_dd_day_pct_, v.dd_day_pct);
    // The firm's floors, on hover: the bars show the room, the tooltip where it ends.
    const QString day_tip = QString::fromStdString(v.dd_day_tip);
    // Each tip is compared before it is set, so an unchanged tip is not set again on every update;
    // the label and its bar share one tip.
    if (lbl_dd_day_pct_->toolTip() != day_tip) lbl_dd_day_pct_->setToolTip(day_tip);
    if (bar_dd_day_->toolTip() != day_tip) bar_dd_day_->setToolTip(day_tip);
    set_toned(lbl_dd_day_rem_, v.dd_day_rem);
    apply_bar(bar_dd_day_, v.dd_day_bar);
    set_toned(lbl_dd_tot_pct_, v.dd_tot_pct);
    const QString tot_tip = QString::fromStdString(v.dd_tot_tip);
    if (lbl_dd_tot_pct_->toolTip() != tot_tip) lbl_dd_tot_pct_->setToolTip(tot_tip);
    if (bar_dd_tot_->toolTip() != tot_tip) bar_dd_tot_->setToolTip(tot_tip);
    set_toned(lbl_dd_tot_rem_, v.dd_tot_rem);
    apply_bar(bar_dd_tot_, v.dd_tot_bar);
    set_toned(lbl_tgt_pct_, v.tgt_pct);
    set_toned(lbl_tgt_rem_, v.tgt_rem);
    apply_bar(bar_tgt_, v.tgt_bar);
    show_lots(v.lots);
    // A stamp without a tone gets plain styling instead of a tone colour.
    if (v.stamp.tone)
        set_toned(lbl_stamp_, v.stamp.text, *v.stamp.tone);
    else
        set_styled(lbl_stamp_, v.stamp.text, {});
    // With no archive look the button is hidden. set_look re-polishes only when the look actually
    // changes between passed and burnt.
    if (v.stamp.archive) {
        const bool burnt = *v.stamp.archive == card::ArchiveLook::burnt;
        theme::set_look(btn_archivia_,
                        burnt ? theme::Look::archive_burnt : theme::Look::archive_passed);
        btn_archivia_->show();
    } else {
        btn_archivia_->hide();
    }
    set_toned(lbl_spread_prop_, v.spread_prop);
    set_toned(lbl_spread_hedge_, v.spread_hedge);
}

void TraderCardWidget::show_hedge(const card::HedgeView& v) {
    set_styled(lbl_hedge_bal_, v.balance, {});
    set_toned(lbl_hedge_pnl_, v.pnl);
    set_toned(lbl_netto_, v.netto);
}

// Only the given side's labels change. The status line exists on the prop side only, and it is
// left alone when the view carries no status.
void TraderCardWidget::show_offline(card::Side side, const card::OfflineView& v) {
    if (side == card::Side::prop) {
        set_styled(lbl_prop_bal_, v.balance, {});
        set_toned(lbl_prop_pnl_, v.pnl);
        if (v.status) set_toned(lbl_status_, *v.status);
    } else {
        set_styled(lbl_hedge_bal_, v.balance, {});
        set_toned(lbl_hedge_pnl_, v.pnl);
    }
}

void TraderCardWidget::show_boost(const card::BoostView& v) {
    set_toned(lbl_boost_, v.label);
    set_styled(lbl_boost_lotti_, v.lots_line, {});
}

void TraderCardWidget::ask_question(const card::Question& question,
                                    std::function<void(bool)> answer) {
    // Asked over the card's window; default_no makes "no" the default button, otherwise "yes" is
    // the default.
    MessageBoxes::ask(window(), qs(question.title), qs(question.text), std::move(answer),
                      question.default_no ? MessageBoxes::Default::no : MessageBoxes::Default::yes);
}

void TraderCardWidget::show_warning(const card::Question& box) {
    // Shown as a warning box over the window that contains the card.
    MessageBoxes::tell(window(), BoxKind::warning, qs(box.title), qs(box.text));
}

void TraderCardWidget::ask_order_confirmation(const card::OrderConfirmation& figures,
                                              std::function<void(bool)> answer) {
    // Parented to the window, so a card rebuilt meanwhile does not take the dialog with it.
    confirmation_ = OrderConfirmDialog::open_for(window(), figures, std::move(answer));
}

// A pending dialog is rejected, and the pointer is then cleared, so a second withdrawal does
// nothing.
void TraderCardWidget::withdraw_order_confirmation() {
    // reject() answers "no" to an answer already given, which is not heard again.
    if (confirmation_) confirmation_->reject();
    confirmation_ = nullptr;
}

void TraderCardWidget::request_reload() {
    emit reloadRequested();
}

// Read straight from the switch, so it always reflects the switch's current state.
bool TraderCardWidget::boost_on() const {
    return boost_switch_->isChecked();
}

}  // namespace korvel::ui
