/*
 * The main window builds a top bar, a net-profit row and a scrollable grid of trader cards, and
 * connects their buttons to the configuration store, the cards and the server link. Reads and
 * writes of the trader list run on services_.workers. Their results come back to the GUI thread
 * through post_, which the destructor detaches. load_cards reads the list, tags the read with a
 * generation number and hands it to build_cards, which keeps unchanged cards running and rebuilds
 * the rest with the state carried over from their old cards. Saves, deletions, PANIC ALL and the
 * periodic totals all use the same spawn-then-post pattern, and a successful save or deletion ends
 * by calling load_cards again.
 */
#include "ui/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "card/display.h"
#include "card/panic_all.h"
#include "config/list_edit.h"
#include "core/log.h"
#include "core/on_exit.h"
#include "core/palette.h"
#include "store/field_changes.h"
#include "store/first_run.h"
#include "ui/history_window.h"
#include "ui/message_boxes.h"
#include "ui/net_profit.h"
#include "ui/prop_firms_editor.h"
#include "ui/trader_card.h"
#include "ui/widgets.h"

namespace korvel::ui {

using palette::Role;
using theme::Weight;

namespace {

// Period of the totals timer: update_totals runs every 3 s, but a tick is skipped while the
// previous tick's worker is still computing.
constexpr int TOTALS_INTERVAL_MS = 3000;
// Wait between a grid change in build_cards and the call to resize_to_cards.
constexpr int RESIZE_DELAY_MS = 150;
// Wait after construction before the first-run welcome box is shown.
constexpr int ONBOARDING_DELAY_MS = 800;
// How long the copy button shows its confirmation text before going back to "📋 COPIA".
constexpr int COPY_RESET_MS = 1500;
// How long a note from show_note stays visible; each call schedules its own hide.
constexpr int NOTE_MS = 2500;
// Margin around the card grid; the spacing between cards is twice this, 16 px.
constexpr int GRID_PAD_PX = 8;

}  // namespace

// The order matters: build() creates the top-bar widgets that the alert and server-link setup
// below use, and it already spawns work, so the workers and the clock must be filled in before it.
KorvelApp::KorvelApp(AppServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    // When the services leave them unset, a default DetachedWorkers pool and the system clock are
    // used; every spawn and every clock use in this class dereferences them without a check.
    if (!services_.workers) services_.workers = std::make_shared<card::DetachedWorkers>();
    if (!services_.clock) services_.clock = &system_clock();
    // Created before build(), because load_cards and update_totals in build() capture post_.
    post_ = PostTarget::create(this);
    setObjectName(QStringLiteral("korvelApp"));

    const auto icon = services_.paths.icon_file();
    // The icon is set only when a path is configured and the file exists; otherwise the window
    // keeps the default icon.
    if (!icon.empty() && QFile::exists(qpath(icon))) setWindowIcon(QIcon(qpath(icon)));
    setWindowTitle(QStringLiteral("Korvel"));
    // The window is placed by initial_window_rect on the screen size. Without a usable screen (see
    // screen_size) it falls back to 720×900.
    if (auto screen = screen_size()) {
        const WindowRect r = initial_window_rect(*screen);
        setGeometry(r.left, r.top, r.width, r.height);
    } else {
        resize(720, 900);
    }
    // The window background is filled with the palette's background role.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, role(Role::background));
    setPalette(pal);
    setMinimumSize(680, 700);

    // Creates top_bar_, lbl_live_ and lbl_msg_notif_, which the alert setup and ServerLinkView
    // need next.
    build();
    // Stays empty when no alerts service is given, so ServerLinkView then gets an empty callback
    // for new server messages.
    std::function<void(std::size_t, const std::string&)> new_messages;
    if (services_.alerts) {
        alerts_ = new AlertPresenter(this, services_.alerts, services_.alert_options);
        // The mute switch lives in the top bar's context menu: the bar keeps its controls. While
        // the alerts are muted the bar says so, so they are never off without the operator seeing
        // it.
        top_bar_->addAction(alerts_->mute_action());
        top_bar_->setContextMenuPolicy(Qt::ActionsContextMenu);
        lbl_muted_ = make_label(QStringLiteral("🔕 Avvisi silenziati"), 11, Weight::bold,
                                role(Role::warning), top_bar_);
        lbl_muted_->setObjectName(QStringLiteral("lbl_alerts_muted"));
        lbl_muted_->setToolTip(QStringLiteral(
            "Gli avvisi desktop sono silenziati: clic destro sulla barra per riattivarli"));
        // The muted label is placed just before lbl_live_ in the bar's row. If the bar's layout is
        // not a QBoxLayout, the label stays a child of the bar with no place in the row.
        if (auto* row = qobject_cast<QBoxLayout*>(top_bar_->layout()))
            row->insertWidget(row->indexOf(lbl_live_), lbl_muted_);
        // The label starts matching the action's checked state and then follows each toggle.
        lbl_muted_->setVisible(alerts_->mute_action()->isChecked());
        connect(alerts_->mute_action(), &QAction::toggled, lbl_muted_, &QWidget::setVisible);
        // Captures the shared alerts service, not this, so the callback does not reach into the
        // window.
        new_messages = [alerts = services_.alerts](std::size_t count, const std::string& newest) {
            alerts->server_messages(count, newest);
        };
    }
    // ServerLinkView gets the top-bar widgets it updates, plus two callbacks: remote_cards to read
    // the current cards and reload_all_cards to force a full rebuild.
    server_view_ = new ServerLinkView(
        services_.server,
        {this, lbl_live_, status_line_, lbl_msg_notif_, services_.config, services_.workers,
         services_.clock, services_.client_id, [this] { return remote_cards(); },
         [this] { reload_all_cards(); }, std::move(new_messages)});
    server_view_->start_heartbeat();
    log(fmt::format("AVVIO | client_id={}", services_.client_id), LogLevel::info);
    server_view_->start_poll();
    // The welcome box is delayed. Because the timer uses this as its context object, it does not
    // fire once the window is destroyed.
    if (store::is_first_run(services_.paths.first_run_file()))
        QTimer::singleShot(ONBOARDING_DELAY_MS, this, &KorvelApp::show_first_run_onboarding);
}

// Detaching post_ first means worker tasks that finish later have no window to post to. After
// that, each card with a handle is stopped.
KorvelApp::~KorvelApp() {
    post_->detach();
    for (auto& c : cards_)
        if (c.handle) c.handle->stop();
}

// All background work in this class goes through the shared workers pool.
void KorvelApp::spawn(std::function<void()> task) {
    services_.workers->spawn(std::move(task));
}

// ----- layout ---------------------------------------------------------------------------------

void KorvelApp::build() {
    // Stacks the top bar, the stats row and the card area with no margins; the card area gets
    // stretch 1, so it takes all extra height.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(build_top_bar());
    col->addWidget(build_stats_row());
    col->addWidget(build_card_area(), 1);

    // update_totals runs once right away and then on every 3 s tick.
    totals_timer_ = new QTimer(this);
    totals_timer_->setInterval(TOTALS_INTERVAL_MS);
    connect(totals_timer_, &QTimer::timeout, this, &KorvelApp::update_totals);
    load_cards();
    update_totals();
    totals_timer_->start();
}

// The bar has a fixed height of 54 px. top_bar_ is stored so the constructor can add the mute
// action and the muted label to it afterwards.
QWidget* KorvelApp::build_top_bar() {
    auto* bar = new RoundedFrame(theme::hex(theme::extra::TOP_BAR), 0, this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(54);
    top_bar_ = bar;
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(16, 0, 12, 0);
    l->setSpacing(8);

    l->addWidget(make_label(QStringLiteral("KORVEL"), 18, Weight::bold, role(Role::warning), bar));
    // The version text comes from the APP_VERSION macro, prefixed with "v".
    auto* version = make_label(QStringLiteral("v") + QString::fromLatin1(APP_VERSION), 9,
                               Weight::normal, role(Role::muted), bar);
    version->setObjectName(QStringLiteral("lbl_version"));
    l->addWidget(version, 0, Qt::AlignVCenter);
    l->addSpacing(8);

    auto* id_box = new RoundedFrame(role(Role::surface), 8, bar);
    id_box->setBorderColour(role(Role::warning));
    id_box->setBorderWidth(1);
    auto* il = new QHBoxLayout(id_box);
    il->setContentsMargins(10, 4, 4, 4);
    il->setSpacing(6);
    il->addWidget(make_label(QStringLiteral("ID:"), 11, Weight::normal, role(Role::muted), id_box));
    // The client id can be selected with the mouse, and the copy button next to it puts it on the
    // clipboard.
    auto* id = make_label(qs(services_.client_id), 14, Weight::bold, role(Role::warning), id_box);
    id->setObjectName(QStringLiteral("lbl_client_id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    il->addWidget(id);
    btn_copy_ =
        make_button(QStringLiteral("📋 COPIA"), theme::Look::copy, 11, Weight::bold, 90, 30, id_box);
    btn_copy_->setObjectName(QStringLiteral("btn_copy"));
    connect(btn_copy_, &QPushButton::clicked, this, &KorvelApp::copy_client_id);
    il->addWidget(btn_copy_);
    l->addWidget(id_box, 0, Qt::AlignVCenter);
    l->addStretch(1);

    // Starts as "SISTEMA PRONTO"; after that, draw_status and ServerLinkView set its text.
    lbl_live_ =
        make_label(QStringLiteral("SISTEMA PRONTO"), 11, Weight::bold, role(Role::gain), bar);
    lbl_live_->setObjectName(QStringLiteral("lbl_live"));
    l->addWidget(lbl_live_);
    l->addSpacing(4);

    lbl_msg_notif_ =
        make_button(QStringLiteral("✉"), theme::Look::tool_gray, 11, Weight::bold, 34, 34, bar);
    lbl_msg_notif_->setObjectName(QStringLiteral("btn_messages"));
    // server_view_ is created only after build() returns, so the check covers the time before it
    // exists.
    connect(lbl_msg_notif_, &QPushButton::clicked, this, [this] {
        if (server_view_) server_view_->show_messages();
    });
    l->addWidget(lbl_msg_notif_);

    auto* archive = make_button(QStringLiteral("📁 ARCHIVIO"), theme::Look::tool_gold, 11,
                                Weight::bold, 100, 34, bar);
    archive->setObjectName(QStringLiteral("btn_archivio"));
    connect(archive, &QPushButton::clicked, this, &KorvelApp::open_data_folder);
    l->addWidget(archive);

    auto* logs =
        make_button(QStringLiteral("📋 LOG"), theme::Look::tool_gray, 11, Weight::bold, 70, 34, bar);
    logs->setObjectName(QStringLiteral("btn_log"));
    connect(logs, &QPushButton::clicked, this, &KorvelApp::open_logs_folder);
    l->addWidget(logs);

    // Triggers panic_all, which stops every card's orders and closes every configured account.
    auto* panic = make_button(QStringLiteral("PANIC ALL"), theme::Look::panic_all, 12, Weight::bold,
                              110, 34, bar);
    panic->setObjectName(QStringLiteral("btn_panic_all"));
    connect(panic, &QPushButton::clicked, this, &KorvelApp::panic_all);
    l->addWidget(panic);
    return bar;
}

QWidget* KorvelApp::build_stats_row() {
    auto* row = new QWidget(this);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(20, 12, 20, 6);
    auto* cell = new RoundedFrame(role(Role::card), 10, row);
    cell->setBorderColour(role(Role::border));
    cell->setBorderWidth(1);
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(0);
    auto* caption =
        make_label(QStringLiteral("PROFITTO NETTO"), 11, Weight::bold, role(Role::muted), cell);
    caption->setAlignment(Qt::AlignCenter);
    v->addWidget(caption);
    // Shows $0.00 until the first totals result is posted.
    lbl_tot_net_ = make_label(QStringLiteral("$0.00"), 32, Weight::bold, role(Role::warning), cell);
    lbl_tot_net_->setObjectName(QStringLiteral("lbl_tot_net"));
    lbl_tot_net_->setAlignment(Qt::AlignCenter);
    v->addWidget(lbl_tot_net_);
    l->addWidget(cell, 1);
    return row;
}

// The cards sit in a grid inside a resizable scroll area. The add button starts at cell (0,0), and
// build_cards moves it after each rebuild.
QWidget* KorvelApp::build_card_area() {
    auto* holder = new QWidget(this);
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(20, 0, 20, 16);
    scroll_ = new QScrollArea(holder);
    scroll_->setObjectName(QStringLiteral("cardScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    card_area_ = new QWidget();
    card_area_->setObjectName(QStringLiteral("cardArea"));
    grid_ = new QGridLayout(card_area_);
    grid_->setContentsMargins(GRID_PAD_PX, GRID_PAD_PX, GRID_PAD_PX, GRID_PAD_PX);
    grid_->setSpacing(2 * GRID_PAD_PX);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    btn_add_ =
        make_button(QStringLiteral("+ AGGIUNGI SCHEDA"), theme::Look::add_tile, 13, Weight::bold,
                    services_.card_size.width, services_.card_size.height, card_area_);
    btn_add_->setObjectName(QStringLiteral("btn_add"));
    connect(btn_add_, &QPushButton::clicked, this, &KorvelApp::show_add_panel);
    grid_->addWidget(btn_add_, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(card_area_);
    // Both backgrounds are left unfilled so the window's background colour shows behind the cards.
    scroll_->viewport()->setAutoFillBackground(false);
    card_area_->setAutoFillBackground(false);
    l->addWidget(scroll_);
    return holder;
}

// ----- cards ----------------------------------------------------------------------------------

void KorvelApp::load_cards() {
    auto config = services_.config;
    auto target = post_;
    // Each call bumps the counter, and only the newest read is built. Example: reads 5 and 6 are
    // in flight. If 6 posts first, 5 is then dropped. If 5 posts first, it is built and then
    // replaced by 6, so the grid always ends on read 6.
    const std::uint64_t generation = ++load_generation_;
    spawn([this, config, target, generation] {
        std::vector<store::RecordPtr> traders;
        try {
            config->get_traders();  // never empty: an empty list gets its default record here
            // Slots are given and saved in one step under the configuration lock, on the list as
            // it stands then, so a deletion or an archive saved meanwhile is not undone.
            config->update_traders([&](std::vector<store::RecordPtr>& list) {
                // The pointer list is copied before assign_missing_slots runs on the live list.
                traders = list;
                return assign_missing_slots(list);
            });
        } catch (const std::exception& e) {
            log(fmt::format("salvataggio slot fallito: {}", e.what()), LogLevel::error);
            try {
                traders = config->get_traders();
            } catch (const std::exception& e2) {
                log(fmt::format("lettura schede fallita: {}", e2.what()), LogLevel::error);
                return;
            }
        }
        // `this` is touched only by the posted task, which PostTarget runs only while we live.
        target->post([this, traders, generation] {
            // Readings may come back out of order; a later request read a list at least as new.
            if (generation != load_generation_) return;
            build_cards(traders);
        });
    });
}

// The flag makes the next build_cards replace every card, even unchanged ones. A stale read that
// is dropped by the generation check does not consume it.
void KorvelApp::reload_all_cards() {
    rebuild_all_ = true;
    load_cards();
}

void KorvelApp::build_cards(const std::vector<store::RecordPtr>& traders) {
    // places[i] is the grid slot of traders[i].
    const std::vector<long long> places = display_slots(traders);
    // A card whose record is the very object of the new list, at the same place, is kept as it
    // runs: saving one trader rebuilds that trader's card only, and the others keep their
    // counters, their figures and their threads.
    std::vector<CardEntry> kept(traders.size());
    // Cards that cannot be kept; they are stopped, their state is saved and their widgets are
    // deleted below.
    std::vector<CardEntry> old_cards;
    for (auto& c : cards_) {
        bool reused = false;
        // A card is matched by pointer identity, not by id. A record replaced by a save
        // (make_record in store_panel_record) is a new object, so its card is rebuilt. The
        // !kept[i].widget test stops two cards from claiming the same position.
        for (std::size_t i = 0; i < traders.size() && !reused; ++i) {
            if (!rebuild_all_ && c.record && c.record == traders[i] && c.slot == places[i] &&
                c.widget && c.handle && !kept[i].widget && !rebuild_ids_.count(c.record->id())) {
                kept[i] = c;
                reused = true;
            }
        }
        if (!reused) old_cards.push_back(c);
    }
    // Read from the old cards_ before they are cleared, so the resize decision below can tell
    // whether the highest slot moved.
    const std::optional<long long> top_before = highest_slot();
    // The flags are cleared only after matching, so a full or per-id rebuild applies to exactly
    // this build.
    rebuild_all_ = false;
    rebuild_ids_.clear();

    // Keyed by record id, so a rebuilt card for the same trader gets its old card's carried state
    // even though its record object changed.
    std::map<std::string, card::CarriedState> backup;
    for (auto& c : old_cards) {
        // Stopped before its fields are read: a close the old card counts from here on is then
        // either in the backup or not counted by it at all, never by both cards.
        try {
            // Exceptions are swallowed so that one failing card cannot stop the teardown of the
            // others.
            if (c.handle) c.handle->stop();
        } catch (...) {
        }
        try {
            const std::string id = c.record ? c.record->id() : std::string();
            if (!id.empty() && c.handle) {
                if (auto carried = c.handle->carried()) backup[id] = std::move(*carried);
            }
        } catch (...) {
        }
        if (c.widget) {
            // The widget is taken out of the grid and hidden at once, but deleted later from the
            // event loop.
            grid_->removeWidget(c.widget);
            c.widget->hide();
            c.widget->deleteLater();
        }
    }
    // The new cards_ follows the order of traders; kept cards are reinserted at their index.
    cards_.clear();

    for (std::size_t i = 0; i < traders.size(); ++i) {
        if (kept[i].widget) {
            cards_.push_back(kept[i]);
            continue;
        }
        const store::RecordPtr& rec = traders[i];
        auto* w = new TraderCardWidget(card_header(*rec), services_.card_size, card_area_);
        const GridCell cell = grid_cell(places[i]);
        grid_->addWidget(w, cell.row, cell.column, Qt::AlignTop | Qt::AlignLeft);
        const std::string id = rec->id();
        // Delete and history capture only the id, and del_trader looks the card up by id when
        // clicked. Edit captures the record object as it was in this build.
        connect(w, &TraderCardWidget::deleteClicked, this, [this, id] { del_trader(id); });
        connect(w, &TraderCardWidget::paramsClicked, this, [this, rec] { show_edit_panel(rec); });
        connect(w, &TraderCardWidget::historyRequested, this, [this, id] { open_history(id); });
        // Queued: the card asking for the rebuild is itself destroyed by it.
        connect(
            w, &TraderCardWidget::reloadRequested, this,
            [this, id] {
                rebuild_ids_.insert(id);
                load_cards();
            },
            Qt::QueuedConnection);
        // Copied only when an old card with the same id was torn down in this call.
        std::optional<card::CarriedState> carried;
        if (auto it = backup.find(id); it != backup.end()) carried = it->second;
        std::shared_ptr<CardHandle> handle;
        // If attach fails, the error is logged and the card is still shown and stored with a null
        // handle. Every method here that uses handles skips null ones.
        try {
            if (services_.cards) handle = services_.cards->attach(*w, rec, carried);
        } catch (const std::exception& e) {
            log(fmt::format("scheda {} non avviata: {}", id, e.what()), LogLevel::error);
        }
        w->show();
        cards_.push_back({rec, handle, w, places[i]});
    }

    // The add tile goes to the slot that add_tile_slot picks after the highest card.
    const std::optional<long long> top = highest_slot();
    const GridCell add_cell = grid_cell(add_tile_slot(top));
    grid_->removeWidget(btn_add_);
    grid_->addWidget(btn_add_, add_cell.row, add_cell.column, Qt::AlignTop | Qt::AlignLeft);

    // Empty cells keep their size, so a hole left by a deleted card stays a hole.
    const long long slot_count = top.value_or(-1) + 2;
    const int columns = static_cast<int>(std::min<long long>(slot_count, GRID_COLUMNS));
    // Ceiling division of slots by columns.
    const int rows = static_cast<int>((slot_count + columns - 1) / columns);
    // Unused columns get a minimum width of 0 so they collapse.
    for (int c = 0; c < GRID_COLUMNS; ++c)
        grid_->setColumnMinimumWidth(c, c < columns ? services_.card_size.width : 0);
    // Rows up to the larger of the old and new counts are set, so rows left over from a taller
    // grid drop back to 0 height.
    for (int r = 0; r < std::max(rows, grid_rows_); ++r)
        grid_->setRowMinimumHeight(r, r < rows ? services_.card_size.height : 0);
    grid_rows_ = rows;

    // Brings the layout up to date before the delayed resize reads it.
    grid_->activate();
    // The window fits the cards when their grid changed; an edit leaves the size the operator
    // gave it.
    if (!resized_once_ || highest_slot() != top_before) {
        resized_once_ = true;
        QTimer::singleShot(RESIZE_DELAY_MS, this, &KorvelApp::resize_to_cards);
    }
    emit cardsRebuilt();
}

// Returns one entry per card in cards_ order, with nullptr for a card that has no handle, so
// positions line up with cards_.
server::CardList KorvelApp::remote_cards() const {
    server::CardList out;
    for (const auto& c : cards_) out.push_back(c.handle ? c.handle->remote() : nullptr);
    return out;
}

// Empty when there are no cards; otherwise the largest slot among them.
std::optional<long long> KorvelApp::highest_slot() const {
    std::optional<long long> top;
    for (const auto& c : cards_) top = top ? std::max(*top, c.slot) : c.slot;
    return top;
}

// services_.screen takes precedence. Otherwise the primary screen is used, and nullopt is returned
// when there is none or its size is not positive.
std::optional<ScreenSize> KorvelApp::screen_size() const {
    if (services_.screen) return services_.screen;
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    const QRect g = s->geometry();
    if (g.width() <= 0 || g.height() <= 0) return std::nullopt;
    return ScreenSize{g.width(), g.height()};
}

// With no usable screen the window is left as it is; any exception is swallowed.
void KorvelApp::resize_to_cards() {
    try {
        const auto screen = screen_size();
        if (!screen) return;
        const WindowRect r = window_rect_for_cards(highest_slot(), services_.card_size, *screen);
        setGeometry(r.left, r.top, r.width, r.height);
    } catch (...) {
    }
}

// ----- configuration panel seam ---------------------------------------------------------------

void KorvelApp::mark_first_run() {
    // The marker is written on a worker. The task captures the clock pointer and the path, not the
    // window.
    const fs::path marker = services_.paths.first_run_file();
    Clock* clock = services_.clock;
    spawn([marker, clock] { store::mark_first_run_done(marker, *clock); });
}

void KorvelApp::show_add_panel() {
    // The first use of the add panel also marks the first run as done.
    if (store::is_first_run(services_.paths.first_run_file())) mark_first_run();
    show_overlay(nullptr, QStringLiteral("config"));
}

void KorvelApp::show_edit_panel(const store::RecordPtr& trader, const QString& open_tab) {
    // "parametri" opens the params tab; any other value opens the config tab.
    show_overlay(trader, open_tab == QLatin1String("parametri") ? QStringLiteral("params")
                                                                : QStringLiteral("config"));
}

void KorvelApp::show_overlay(const store::RecordPtr& trader, const QString& start_tab) {
    // When an opener is installed, it replaces the built-in panel completely.
    if (overlay_opener_) {
        overlay_opener_(trader, start_tab);
        return;
    }
    // At most one panel exists: any earlier one is closed before a new one is made.
    close_overlay();
    PanelServices panel_services = services_.panel;
    // Only the callbacks the caller left empty in services_.panel are filled in from the window's
    // own services.
    if (services_.prop_firms && !panel_services.prop_firms)
        panel_services.prop_firms = [rules = services_.prop_firms] { return rules->table(); };
    // A terminal refused for showing another account than its trader's: the broker tab offers
    // to accept the account it shows.
    if (services_.trading && !panel_services.account_shown)
        panel_services.account_shown =
            [trading = services_.trading](const std::string& path) -> std::optional<std::int64_t> {
            if (const auto w = trading->wrong_account(path)) return w->shown;
            return std::nullopt;
        };
    if (services_.config && !panel_services.traders)
        panel_services.traders = [config = services_.config] { return config->get_traders(); };
    // The save callback captures the edited record, which is null for a new card.
    auto* panel = new ConfigPanel(
        this, trader, start_tab, std::move(panel_services), services_.workers,
        services_.config->lock(),
        [this, trader](Json record) { save_panel_record(trader, std::move(record)); },
        [this] { close_overlay(); });
    // The prop-firm editor is offered only when prop-firm rules are available.
    if (services_.prop_firms)
        panel->set_prop_editor_opener([this](ConfigPanel& p) { open_prop_editor(p); });
    panel->set_path_picker([this](QWidget* over, QLineEdit* entry, const QString& title) {
        pick_mt5_path(over, entry, title, services_.terminal_search, services_.workers);
    });
    overlay_ = panel;
    panel->show();
    panel->raise();
}

void KorvelApp::open_prop_editor(ConfigPanel& panel) {
    auto rules = services_.prop_firms;
    if (!rules) return;
    // When the editor reports back, the rules are reloaded and their problems reported. The
    // panel's menu is refreshed only if the panel still exists, which the QPointer tracks.
    open_prop_firms_editor(this, rules, [this, rules, panel = QPointer<ConfigPanel>(&panel)] {
        rules->load();
        report_prop_firms_problems(this, *rules);
        if (panel) panel->refresh_prop_menu();
    });
}

// overlay_ is cleared before the panel goes away, so a re-entrant call finds no panel.
void KorvelApp::close_overlay() {
    if (!overlay_) return;
    ConfigPanel* panel = overlay_;
    overlay_ = nullptr;
    // Later: the panel may be inside one of its own button handlers.
    panel->hide();
    panel->deleteLater();
}

// Asks first only when an existing card has open positions and at least one of the four watched
// fields changes; new cards go straight to storage. A key missing on one side compares as null
// Json, so adding or removing one of these fields also counts as a change.
void KorvelApp::save_panel_record(const store::RecordPtr& edited, Json record) {
    int open = 0;
    std::string name;
    std::vector<std::string> changed;
    if (edited) {
        const Json before = edited->snapshot();
        using K = store::RecordKey;
        const std::pair<K, const char*> watched[] = {
            {K::broker_prop_path, "percorso MT5 PROP"},
            {K::broker_hedge_path, "percorso MT5 HEDGE"},
            {K::simbolo_prop, "simbolo PROP"},
            {K::simbolo_hedge, "simbolo HEDGE"},
        };
        for (const auto& [key, label] : watched) {
            const char* k = store::key_name(key);
            const Json old_value = before.contains(k) ? before.at(k) : Json();
            const Json new_value = record.contains(k) ? record.at(k) : Json();
            if (old_value != new_value) changed.emplace_back(label);
        }
        // Looks up the card by id; if several match, the last one wins.
        for (const auto& c : cards_)
            if (c.record && c.handle && c.record->id() == edited->id()) {
                open = c.handle->open_positions();
                name = card_header(*c.record).title.toStdString();
            }
    }
    // Example: changing the PROP symbol with 2 positions open asks first. Answering no saves
    // nothing, and the panel stays visible because only store_panel_record hides it.
    if (changed.empty() || open <= 0) {
        store_panel_record(edited, std::move(record));
        return;
    }
    std::string list;
    // Joins the labels with ", ".
    for (const auto& c : changed) list += (list.empty() ? "" : ", ") + c;
    const QString text = qs(fmt::format(
        "La scheda {} ha {}.\n\nStai cambiando: {}.\n\nLe posizioni restano "
        "aperte sui conti di adesso e la scheda non le segue più: nessuna chiusura del compagno, "
        "nessun watchdog, nessun DD STOP su di esse. Chiudile prima, oppure salva sapendolo.\n\n"
        "Salvare comunque?",
        name, card::open_positions_text(open), list));
    MessageBoxes::ask(
        this, QStringLiteral("Modifica con posizioni aperte"), text,
        [this, edited, record = std::move(record)](bool yes) mutable {
            if (yes) {
                log("SALVA con posizioni aperte, confermato dall'operatore");
                store_panel_record(edited, std::move(record));
            }
        },
        MessageBoxes::Default::no);
}

void KorvelApp::store_panel_record(const store::RecordPtr& edited, Json record) {
    // The panel waits out of sight until the list is on disk: a failed save shows it again with
    // everything the operator typed.
    QPointer<ConfigPanel> panel = overlay_;
    if (panel) panel->hide();
    auto config = services_.config;
    auto target = post_;
    // Tells place_saved_record whether the record replaces an existing trader or is a new one.
    const bool editing = edited != nullptr;
    spawn([this, config, target, editing, panel, record = std::move(record)] {
        std::string error;
        bool placed = true;
        try {
            config->update_traders([&](std::vector<store::RecordPtr>& traders) {
                // Pointers to each record's fields, read without taking a further lock because
                // update_traders already holds it. p.index indexes both fields and traders.
                std::vector<const Json*> fields;
                for (const auto& t : traders)
                    fields.push_back(&store::ConfigStore::fields_locked(*t));
                config::PlacedRecord p = config::place_saved_record(fields, record, editing);
                // Every saved edit is in the day's log with its old and new values.
                std::string who;
                // The trader name in the log is the prop_firm field, or empty when that field is
                // missing or not a string.
                if (auto f = p.record.find(store::key_name(store::RecordKey::prop_firm));
                    f != p.record.end() && f->is_string())
                    who = f->get<std::string>();
                switch (p.kind) {
                    case config::PlacedRecord::Kind::replace: {
                        const auto changes = store::field_changes(*fields[p.index], p.record);
                        std::string list;
                        for (const auto& c : changes) list += (list.empty() ? "" : ", ") + c;
                        log("SALVA scheda " + who + ": " +
                            (list.empty() ? std::string("nessuna modifica") : list));
                        // The replaced record is a new object, so build_cards rebuilds that
                        // trader's card and keeps the others.
                        traders[p.index] = config->make_record(std::move(p.record));
                        break;
                    }
                    case config::PlacedRecord::Kind::append:
                        log("SALVA nuova scheda " + who);
                        traders.push_back(config->make_record(std::move(p.record)));
                        break;
                    // The edited trader was no longer in the list (for example, deleted
                    // meanwhile); the list is left unchanged.
                    case config::PlacedRecord::Kind::none:
                        placed = false;
                        break;
                }
                // Returns true in every case, including when nothing was placed.
                return true;
            });
        } catch (const std::exception& e) {
            error = e.what();
            log(fmt::format("salvataggio scheda fallito: {}", e.what()), LogLevel::error);
        }
        if (!placed)
            log(fmt::format("scheda {} non più presente: modifiche non salvate",
                            record.value(store::key_name(store::RecordKey::id), std::string())),
                LogLevel::warning);
        target->post([this, error, placed, panel] {
            // The panel counts only if it still exists and is still the current overlay; a panel
            // replaced meanwhile is left alone.
            const bool still_shown = panel && overlay_ == panel;
            // On error the panel comes back with a red message and an error box is shown, and the
            // cards are not reloaded.
            if (!error.empty()) {
                if (still_shown) {
                    panel->show();
                    panel->raise();
                    panel->set_msg(QStringLiteral("❌ Salvataggio non riuscito"),
                                   qs(std::string(palette::RED)));
                }
                MessageBoxes::tell(
                    this, BoxKind::error, QStringLiteral("Errore"),
                    QStringLiteral("Salvataggio della scheda non riuscito:\n") + qs(error));
                return;
            }
            if (still_shown) close_overlay();
            if (!placed)
                show_note(QStringLiteral("La scheda non esiste più: modifiche non salvate"));
            load_cards();
        });
    });
}

// The note label is created once and reused. Each call places it centred, 28 px above the bottom
// edge.
void KorvelApp::show_note(const QString& text) {
    if (!note_) {
        note_ = make_label(QString(), 12, Weight::bold, role(Role::warning), this);
        note_->setObjectName(QStringLiteral("lbl_note"));
        note_->setAutoFillBackground(true);
        QPalette p = note_->palette();
        p.setColor(QPalette::Window, role(Role::surface));
        note_->setPalette(p);
        note_->setMargin(10);
        note_->setAlignment(Qt::AlignCenter);
    }
    note_->setText(text);
    note_->adjustSize();
    note_->move((width() - note_->width()) / 2, height() - note_->height() - 28);
    note_->raise();
    note_->show();
    // The timer's context is the label, and the hide runs only if the captured label still exists.
    QTimer::singleShot(NOTE_MS, note_, [n = note_] {
        if (n) n->hide();
    });
}

// ----- actions --------------------------------------------------------------------------------

void KorvelApp::del_trader(const std::string& tid) {
    // The question names the card it deletes and the positions it leaves unwatched, and Enter
    // answers "No".
    std::string name;
    // The count comes from the card's handle; a card without a handle counts as 0.
    int open = 0;
    for (const auto& c : cards_)
        if (c.record && c.record->id() == tid) {
            name = card_header(*c.record).title.toStdString();
            if (c.handle) open = c.handle->open_positions();
        }
    // The answer defaults to "No". The log line is a warning when positions were open and info
    // otherwise.
    MessageBoxes::ask(
        this, QStringLiteral("Elimina"), qs(card::delete_card_question(name, open)),
        [this, tid, name, open](bool yes) {
            if (!yes) return;
            log(fmt::format("eliminazione scheda {} confermata dall'operatore{}", name,
                            open > 0 ? ", con " + card::open_positions_text(open) +
                                           " che la scheda non sorveglia più"
                                     : std::string()),
                open > 0 ? LogLevel::warning : LogLevel::info);
            auto config = services_.config;
            auto target = post_;
            spawn([config, target, tid, this] {
                std::string error;
                try {
                    // One step under the configuration lock, so an archive or a
                    // slot assignment saved at the same moment holds too.
                    config->update_traders([&](std::vector<store::RecordPtr>& list) {
                        // Removes every record whose id field is a string equal to tid; records
                        // without a string id are kept.
                        std::erase_if(list, [&](const store::RecordPtr& r) {
                            const Json& f = store::ConfigStore::fields_locked(*r);
                            auto id = f.find(store::key_name(store::RecordKey::id));
                            return id != f.end() && id->is_string() &&
                                   id->get<std::string>() == tid;
                        });
                        return true;
                    });
                } catch (const std::exception& e) {
                    error = e.what();
                    log(fmt::format("eliminazione scheda fallita: {}", error), LogLevel::error);
                }
                // `this` is touched only by the posted task (see load_cards).
                target->post([this, error] {
                    if (error.empty()) {
                        load_cards();
                        return;
                    }
                    // The list was put back as it was: the card stays, and says so.
                    MessageBoxes::tell(
                        this, BoxKind::error, QStringLiteral("Errore"),
                        QStringLiteral("Impossibile eliminare la scheda:\n") + qs(error));
                });
            });
        },
        MessageBoxes::Default::no);
}

// Runs every TOTALS_INTERVAL_MS on the GUI thread and also once from build().
void KorvelApp::update_totals() {
    // The accounts PANIC ALL left open keep its word on the top bar until a card reads each flat.
    if (status_line_->held()) {
        // For each account path, the lookup returns the first card that reports a position count
        // for it. The status is redrawn only when the held accounts changed.
        const bool changed = status_line_->accounts_read([this](const std::string& path) {
            for (const auto& c : cards_)
                if (c.handle)
                    if (const auto n = c.handle->positions_at(path)) return n;
            return std::optional<int>();
        });
        if (changed) draw_status();
    }
    // totals_running_ is an atomic flag shared with the worker. exchange(true) returns the old
    // value, so a tick that comes while a computation runs does nothing, and the worker clears the
    // flag when it finishes.
    if (totals_running_->exchange(true)) return;
    std::vector<std::shared_ptr<CardHandle>> handles;
    // The handles are copied as shared pointers, so they stay valid on the worker even if a
    // rebuild replaces the cards meanwhile.
    for (const auto& c : cards_)
        if (c.handle) handles.push_back(c.handle);
    auto running = totals_running_;
    auto target = post_;
    QPointer<QLabel> label = lbl_tot_net_;
    spawn([handles = std::move(handles), running, target, label] {
        std::optional<card::Styled> text;
        try {
            std::vector<NetProfitInput> inputs;
            for (const auto& h : handles) {
                const store::RecordPtr rec = h->record();
                // Each card contributes its trader cost (0 when it has no record) and its hedge
                // result.
                inputs.push_back({rec ? trader_cost(*rec) : 0.0, h->hedge_result()});
            }
            text = net_profit_text(net_profit(inputs));
        } catch (...) {
        }
        // The flag is cleared even on failure. With no text, the label keeps its last figure.
        running->store(false);
        if (!text) return;
        target->post([label, t = *text] {
            if (label) set_toned(label, t);
        });
    });
}

HistoryWindow* KorvelApp::history_window(const std::string& trader_id) const {
    // Returns null when no window is recorded for the id.
    auto it = histories_.find(trader_id);
    return it == histories_.end() ? nullptr : it->second.data();
}

// An existing window for the trader is brought to the front. Otherwise a new one is created only
// if a card with that id exists; with no such card, nullptr is returned.
HistoryWindow* KorvelApp::open_history(const std::string& trader_id) {
    if (HistoryWindow* open = history_window(trader_id)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto entry = std::find_if(cards_.begin(), cards_.end(), [&](const CardEntry& c) {
        return c.record && c.record->id() == trader_id;
    });
    if (entry == cards_.end()) return nullptr;
    const store::RecordPtr record = entry->record;
    // The card's live figures are asked for on the worker, as the net profit's are.
    std::weak_ptr<CardHandle> card = entry->handle;
    const fs::path journal_dir = services_.paths.journal_dir();
    auto state = services_.state;
    const Paths paths = services_.paths;
    Clock* clock = services_.clock;
    HistoryWindow::Loader load = [record, card, journal_dir, state, paths, clock] {
        card::LiveFigures live;
        if (auto c = card.lock()) live = c->live_figures();
        // Uses the shared state files when they are given; otherwise each load builds its own
        // StateFiles from the paths and the clock.
        if (state) return card::load_trader_history(journal_dir, *record, *state, live);
        store::StateFiles own(paths, *clock);
        return card::load_trader_history(journal_dir, *record, own, live);
    };
    const QString title = entry->widget ? card_header(*record).title : qs(trader_id);
    auto* window = new HistoryWindow(title, std::move(load), services_.workers, this);
    // Recorded under the trader id so the next request reuses this window.
    histories_[trader_id] = window;
    window->show();
    return window;
}

void KorvelApp::panic_all() {
    log("PANIC ALL premuto", LogLevel::warning);
    // The operator's own PANIC: the closes it sets off on the cards raise no desktop alert.
    if (services_.alerts) services_.alerts->panic_all();
    // Orders in flight stop first, so no leg is sent after the press; the cards' guards stand
    // still while their accounts are closed (a read between two closes is no lone leg).
    std::vector<std::shared_ptr<CardHandle>> handles;
    // Only cards with a handle can be stopped here. The accounts are still read from the
    // configuration below, so traders whose card failed to start are closed too.
    for (const auto& slot : cards_) {
        if (!slot.handle) continue;
        slot.handle->begin_close_all();
        slot.handle->stop_orders();
        handles.push_back(slot.handle);
    }
    // The top bar says so until every account's outcome is known, whatever the poll shows
    // meanwhile.
    status_line_->panic_all_started();
    draw_status();
    auto config = services_.config;
    auto trading = services_.trading;
    auto journal = services_.journal;
    auto target = post_;
    Clock* clock = services_.clock;
    spawn([this, config, trading, journal, target, clock, handles] {
        // OnExit ends the close-all state on every collected handle, even when reading the list or
        // closing the accounts throws.
        const OnExit end{[&handles] {
            for (const auto& h : handles) h->end_close_all();
        }};
        card::PanicAllResult result;
        try {
            std::vector<std::string> paths;
            card::PanicAllJournal recorded;
            recorded.journal = journal.get();
            // Each non-empty PROP or HEDGE path is closed, and its owner's id and side are
            // recorded for the journal.
            for (const auto& t : config->get_traders()) {
                for (const auto key :
                     {store::RecordKey::broker_prop_path, store::RecordKey::broker_hedge_path}) {
                    const std::string path = t->text(key);
                    if (path.empty()) continue;
                    paths.push_back(path);
                    recorded.owners.emplace(
                        path, card::PanicAllJournal::Owner{
                                  t->text(store::RecordKey::id),
                                  key == store::RecordKey::broker_prop_path ? "PROP" : "HEDGE"});
                }
            }
            // "chiuse" only when every account reads back flat; the others are closed again.
            if (trading) result = card::panic_all_accounts(*trading, paths, *clock, {}, &recorded);
        } catch (const std::exception& e) {
            log(fmt::format("PANIC ALL: {}", e.what()), LogLevel::error);
        }
        // After a failure, result stays default-constructed, and that is what is logged and
        // posted.
        log("PANIC ALL: " + card::panic_all_text(result), LogLevel::warning);
        // `this` is touched only by the posted task, which runs only while the window lives.
        target->post([this, result] {
            status_line_->panic_all_finished(result);
            draw_status();
        });
    });
}

// An empty colour from the status line is drawn in green.
void KorvelApp::draw_status() {
    const card::StatusText& s = status_line_->shown();
    if (lbl_live_)
        set_styled(lbl_live_, s.text, s.colour.empty() ? std::string(palette::GREEN) : s.colour);
}

void KorvelApp::copy_client_id() {
    if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(qs(services_.client_id));
    btn_copy_->setText(QStringLiteral("✓ COPIATO"));
    // The reset runs on the button's own timer context and checks the QPointer before changing the
    // text.
    QTimer::singleShot(COPY_RESET_MS, btn_copy_, [b = QPointer<QPushButton>(btn_copy_)] {
        if (b) b->setText(QStringLiteral("📋 COPIA"));
    });
}

void KorvelApp::open_logs_folder() {
    open_folder(services_.paths.log_dir, QStringLiteral("Impossibile aprire la cartella log:"));
}

void KorvelApp::open_data_folder() {
    open_folder(services_.paths.data_dir, QStringLiteral("Impossibile aprire la cartella dati:"));
}

// The folder is created on a worker, and the open is attempted on the GUI thread. Either a
// creation error or a refused open is shown in one error box with the given prefix.
void KorvelApp::open_folder(const fs::path& folder, const QString& error_prefix) {
    auto target = post_;
    spawn([this, target, folder, error_prefix] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string error = ec ? ec.message() : std::string();
        target->post([this, folder, error_prefix, error] {
            QString why = qs(error);
            if (why.isEmpty() && !QDesktopServices::openUrl(QUrl::fromLocalFile(qpath(folder))))
                why = QStringLiteral("nessun programma disponibile per aprire ") + qpath(folder);
            if (!why.isEmpty())
                MessageBoxes::tell(this, BoxKind::error, QStringLiteral("Errore"),
                                   error_prefix + QLatin1Char('\n') + why);
        });
    });
}

// Marks the first run as done before asking; pressing OK then opens the add panel.
void KorvelApp::show_first_run_onboarding() {
    mark_first_run();
    MessageBoxes::tell(
        this, BoxKind::information, QStringLiteral("Benvenuto in KORVEL"),
        QStringLiteral("Benvenuto!\n\n"
                       "Per iniziare devi creare la tua prima scheda inserendo i dati della "
                       "prop firm e dei broker.\n\n"
                       "Ricorda di controllare anche la sezione PARAMETRI prima di operare.\n\n"
                       "Cliccando OK ti aprirò il pannello di Configurazione."),
        [this] { show_add_panel(); });
}

// Titles of the cards whose handle reports at least one open position; cards without a handle or a
// record are skipped.
QStringList KorvelApp::cards_with_positions() const {
    QStringList names;
    for (const auto& c : cards_)
        if (c.handle && c.record && c.handle->open_positions() > 0)
            names << card_header(*c.record).title;
    return names;
}

void KorvelApp::closeEvent(QCloseEvent* event) {
    // The cards' guards end with the program: with positions open the operator is asked first,
    // and Enter keeps the program running.
    const QStringList open = leave_confirmed_ ? QStringList() : cards_with_positions();
    if (!open.isEmpty()) {
        // The close is refused for now; a "yes" answer closes the window again from the event
        // loop.
        event->ignore();
        MessageBoxes::ask(
            this, QStringLiteral("Chiudi Korvel"),
            QStringLiteral("Ci sono posizioni aperte: %1.\n\nChiudendo Korvel le protezioni delle "
                           "schede (stop giornaliero, chiusura della gamba compagna, watchdog) si "
                           "fermano e le posizioni restano aperte senza controllo.\n\nChiudere "
                           "comunque?")
                .arg(open.join(QStringLiteral(", "))),
            [w = QPointer<KorvelApp>(this)](bool yes) {
                if (!w || !yes) return;
                log("chiusura del programma con posizioni aperte, confermata dall'operatore",
                    LogLevel::warning);
                w->leave_confirmed_ = true;
                // From the event loop: an answer given at once arrives inside this close.
                QTimer::singleShot(0, w, [w] {
                    if (w) w->close();
                });
            },
            MessageBoxes::Default::no);
        return;
    }
    // The process ends here at once: card loops, workers and timers are not waited for.
    if (services_.end_process) services_.end_process();
    event->accept();
}

}  // namespace korvel::ui
