#pragma once

// The widget of one trader card. It only draws: it applies the views the card's logic hands it
// (card::CardView) and reports its buttons as signals. Whoever owns the logic connects them.
#include <QPointer>
#include <memory>
#include <mutex>
#include <string>

#include "card/card_view.h"
#include "core/layout.h"
#include "store/config_store.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"

class QDialog;
class QLabel;
class QMenu;
class QPushButton;

namespace korvel::ui {

class TraderCardWidget;

// What the card shows before its logic says anything: taken from the record once.
struct CardHeader {
    QString title;       // "prop_firm  $100K"
    QString phase;       // "Fase 1"
    QColor prop_colour;  // title bar and border
    std::string trader_id;
};
CardHeader card_header(const store::TraderRecord& record);

// Posts card updates to the UI thread; a post for a card whose widget is gone is dropped.
class CardViewPort final : public card::ViewPort {
  public:
    CardViewPort(TraderCardWidget* widget, std::shared_ptr<PostTarget> target)
        : widget_(widget), target_(std::move(target)) {}
    void post(std::function<void(card::CardView&)> task, int delay_ms = 0) override;

  private:
    TraderCardWidget* widget_;  // dereferenced only by tasks PostTarget runs while it lives
    std::shared_ptr<PostTarget> target_;
};

class TraderCardWidget final : public RoundedFrame, public card::CardView {
    Q_OBJECT
  public:
    TraderCardWidget(const CardHeader& header, CardSize size, QWidget* parent = nullptr);
    ~TraderCardWidget() override;

    const std::string& trader_id() const { return header_.trader_id; }
    // The port the card's logic posts its updates through; it outlives the widget safely.
    std::shared_ptr<card::ViewPort> view_port() const { return port_; }

    // ----- card::CardView (UI thread) -----
    void show_message(const card::CardMessage& message) override;
    void show_title(const std::string& title) override;
    void show_lots(const card::LotsView& lots) override;
    void show_prop(const card::PropView& view) override;
    void show_hedge(const card::HedgeView& view) override;
    void show_offline(card::Side side, const card::OfflineView& view) override;
    void show_boost(const card::BoostView& view) override;
    void ask_question(const card::Question& question, std::function<void(bool)> answer) override;
    void show_warning(const card::Question& box) override;
    void ask_order_confirmation(const card::OrderConfirmation& figures,
                                std::function<void(bool)> answer) override;
    void withdraw_order_confirmation() override;
    void request_reload() override;

    bool boost_on() const;
    // The title bar's context menu ("📊 Storico"), opened at `global_pos`; it deletes itself
    // when closed.
    QMenu* show_title_menu(const QPoint& global_pos);

  signals:
    void buyClicked();
    void sellClicked();
    void panicClicked();
    void paramsClicked();
    void deleteClicked();
    void resetCumClicked();
    void archiveClicked();
    void boostToggled(bool on);
    void reloadRequested();
    void historyRequested();

  private:
    void build(CardSize size);
    QWidget* build_title_bar();
    QWidget* build_header();
    QWidget* build_stamp_row();
    QWidget* build_balances();
    QWidget* build_net_row();
    QWidget* build_boost_box();
    QWidget* build_bars_box();
    QWidget* build_buttons();
    void apply_bar(ProgressBar* bar, const card::BarView& view);

    CardHeader header_;
    std::shared_ptr<PostTarget> target_;
    std::shared_ptr<CardViewPort> port_;

    QPointer<QDialog> confirmation_;  // the order confirmation open for this card
    QLabel* lbl_title_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    QPushButton* btn_parametri_ = nullptr;
    QLabel* lbl_trading_days_ = nullptr;
    QLabel* lbl_stamp_ = nullptr;
    QPushButton* btn_archivia_ = nullptr;
    QLabel* lbl_spread_prop_ = nullptr;
    QLabel* lbl_prop_bal_ = nullptr;
    QLabel* lbl_prop_pnl_ = nullptr;
    QLabel* lbl_spread_hedge_ = nullptr;
    QLabel* lbl_hedge_bal_ = nullptr;
    QLabel* lbl_hedge_pnl_ = nullptr;
    QLabel* lbl_netto_ = nullptr;
    QLabel* lbl_lotti_ = nullptr;
    ToggleSwitch* boost_switch_ = nullptr;
    QLabel* lbl_boost_ = nullptr;
    QLabel* lbl_boost_lotti_ = nullptr;
    QLabel* lbl_dd_day_pct_ = nullptr;
    QLabel* lbl_dd_day_rem_ = nullptr;
    ProgressBar* bar_dd_day_ = nullptr;
    QLabel* lbl_dd_tot_pct_ = nullptr;
    QLabel* lbl_dd_tot_rem_ = nullptr;
    ProgressBar* bar_dd_tot_ = nullptr;
    QLabel* lbl_tgt_pct_ = nullptr;
    QLabel* lbl_tgt_rem_ = nullptr;
    ProgressBar* bar_tgt_ = nullptr;
    QLabel* lbl_msg_ = nullptr;
};

}  // namespace korvel::ui
