#pragma once

// KorvelApp: the one application window. Top bar, net profit, the grid of trader cards and the
// add tile. It draws and forwards: reading and saving the trader list, closing positions and
// opening folders run on worker threads, and their results come back through a PostTarget.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "card/execution_journal.h"
#include "config/prop_firms.h"
#include "core/clock.h"
#include "core/layout.h"
#include "core/paths.h"
#include "mt5/trading_api.h"
#include "store/config_store.h"
#include "store/state_files.h"
#include "ui/alert_presenter.h"
#include "ui/card_host.h"
#include "ui/config_panel.h"
#include "ui/grid.h"
#include "ui/server_link_view.h"
#include "ui/terminal_picker.h"
#include "ui/ui_post.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace korvel::ui {

class HistoryWindow;
class TraderCardWidget;

struct AppServices {
    std::shared_ptr<store::ConfigStore> config;
    std::shared_ptr<mt5::TradingApi> trading;         // PANIC ALL; null closes nothing
    std::shared_ptr<card::ExecutionJournal> journal;  // PANIC ALL's closes; null: not recorded
    std::shared_ptr<card::Workers> workers;           // null: detached threads
    std::shared_ptr<CardFactory> cards;
    // The cards' state files, which the history window reads too; null: it reads them apart.
    std::shared_ptr<store::StateFiles> state;
    Paths paths;
    Clock* clock = nullptr;  // null: the system clock
    std::string client_id;
    CardSize card_size{425, 615};
    std::optional<ScreenSize> screen;   // null: read from the primary screen
    std::function<void()> end_process;  // run when the window is closed; null: just close
    ServerLinkServices server;          // heartbeat, poll and messages; no link: the poll only
    PanelServices panel;                // what the configuration panel needs of the installation
    // The prop-firm rules behind the panel's "Seleziona Prop" menu and its "✏" editor. Null: the
    // panel's built-in rules (or panel.prop_firms) and no editor.
    std::shared_ptr<config::PropFirmsStore> prop_firms;
    // What the terminal picker of the panel's browse buttons offers; null: only the manual browse.
    TerminalSearch terminal_search;
    // The desktop alerts the cards and the server link report to; null: none. The mute switch
    // goes into the top bar's context menu.
    std::shared_ptr<card::AlertCenter> alerts;
    AlertPresenter::Options alert_options;
};

class KorvelApp : public QWidget {
    Q_OBJECT
  public:
    explicit KorvelApp(AppServices services, QWidget* parent = nullptr);
    ~KorvelApp() override;

    struct CardEntry {
        store::RecordPtr record;
        std::shared_ptr<CardHandle> handle;
        QPointer<TraderCardWidget> widget;
        long long slot = 0;  // where the card is drawn
    };

    // Builds the cards of the trader list (read on a worker): a card whose record object and
    // place are unchanged is kept running as it is; the others are rebuilt, the cards of
    // traders that remain keeping their carried fields. The window is fitted to the cards
    // 150 ms after the first build and after any build that changed the grid.
    void load_cards();
    // The server's reload: every card is rebuilt, kept or not.
    void reload_all_cards();
    void resize_to_cards();
    void show_add_panel();
    void show_edit_panel(const store::RecordPtr& trader, const QString& open_tab = {});
    // Asks first; the trader's state files stay where they are. A deletion whose save fails
    // shows an error box and keeps the card.
    void del_trader(const std::string& tid);
    void panic_all();
    void open_logs_folder();
    void open_data_folder();
    // Starts one net-profit computation, unless the previous one is still running.
    void update_totals();
    // The history window of a card's trader, loaded on a worker when it opens (nothing is read
    // before); a trader's window already open is raised instead. Null for no such card.
    HistoryWindow* open_history(const std::string& trader_id);
    HistoryWindow* history_window(const std::string& trader_id) const;

    // Replaces the configuration panel by something else (tests watch what would open).
    using OverlayOpener =
        std::function<void(const store::RecordPtr& trader, const QString& start_tab)>;
    void set_overlay_opener(OverlayOpener opener) { overlay_opener_ = std::move(opener); }
    // The configuration panel shown over the window, or null.
    ConfigPanel* overlay() const { return overlay_; }
    // Removes the panel, if one is shown.
    void close_overlay();

    const std::vector<CardEntry>& cards() const { return cards_; }
    QGridLayout* card_grid() const { return grid_; }
    QPushButton* add_tile() const { return btn_add_; }
    QLabel* net_label() const { return lbl_tot_net_; }
    QLabel* status_label() const { return lbl_live_; }
    // "🔕 Avvisi silenziati" in the top bar, shown while the desktop alerts are muted; null
    // without alerts.
    QLabel* muted_label() const { return lbl_muted_; }
    QPushButton* copy_button() const { return btn_copy_; }
    QPushButton* message_badge() const { return lbl_msg_notif_; }
    ServerLinkView* server_link() const { return server_view_; }
    AlertPresenter* alert_presenter() const { return alerts_; }
    QWidget* top_bar() const { return top_bar_; }

  signals:
    void cardsRebuilt();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The cards whose accounts hold positions, as their titles read; empty: none.
    QStringList cards_with_positions() const;
    bool leave_confirmed_ = false;  // the operator said to close with positions open
    void build();
    QWidget* build_top_bar();
    QWidget* build_stats_row();
    QWidget* build_card_area();
    void build_cards(const std::vector<store::RecordPtr>& traders);
    void copy_client_id();
    void show_overlay(const store::RecordPtr& trader, const QString& start_tab);
    // The "✏" button of `panel`: a rules editor over the window; when it closes, the rules are read
    // again and the panel's menu, if the panel is still there, shows them.
    void open_prop_editor(ConfigPanel& panel);
    // The panel's record replaces the edited one (keeping its slot) or joins the list at the
    // lowest free slot; saved off the UI thread, then the panel goes and the cards are rebuilt.
    // If the save fails the panel comes back with its values and an error box says why.
    void store_panel_record(const store::RecordPtr& edited, Json record);
    // A save that changes a terminal path or a symbol of a trader whose card shows positions
    // open asks first (default "No") and says what becomes of them; any other save goes on.
    void save_panel_record(const store::RecordPtr& edited, Json record);
    void show_first_run_onboarding();
    void open_folder(const fs::path& folder, const QString& error_prefix);
    void show_note(const QString& text);
    void mark_first_run();
    void spawn(std::function<void()> task);
    std::optional<ScreenSize> screen_size() const;
    std::optional<long long> highest_slot() const;
    server::CardList remote_cards() const;

    AppServices services_;
    std::shared_ptr<PostTarget> post_;
    std::shared_ptr<std::atomic<bool>> totals_running_ = std::make_shared<std::atomic<bool>>(false);
    // Counts the rebuilds asked for; only the newest one's reading is drawn (UI thread).
    std::uint64_t load_generation_ = 0;
    std::vector<CardEntry> cards_;
    OverlayOpener overlay_opener_;
    int grid_rows_ = 0;
    bool resized_once_ = false;  // the window was fitted to the cards at least once
    // Cards to rebuild at the next build although their record is unchanged: those that asked
    // for it, or every card.
    std::set<std::string> rebuild_ids_;
    bool rebuild_all_ = false;

    // The top bar's status: PANIC ALL's word stands above the server poll's (UI thread).
    std::shared_ptr<card::StatusLine> status_line_ = std::make_shared<card::StatusLine>();
    void draw_status();
    QLabel* lbl_live_ = nullptr;
    QLabel* lbl_muted_ = nullptr;
    QLabel* lbl_tot_net_ = nullptr;
    QPushButton* lbl_msg_notif_ = nullptr;
    QPushButton* btn_copy_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* card_area_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QPushButton* btn_add_ = nullptr;
    QTimer* totals_timer_ = nullptr;
    ServerLinkView* server_view_ = nullptr;
    QWidget* top_bar_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    QPointer<QLabel> note_;
    QPointer<ConfigPanel> overlay_;
    std::map<std::string, QPointer<HistoryWindow>> histories_;
};

}  // namespace korvel::ui
