#include "ui/engine_cards.h"

#include "core/terminal_path.h"
#include "ui/trader_card.h"

namespace korvel::ui {

namespace {

// The server poll's view of a card engine.
class EngineRemoteCard final : public server::RemoteCard {
  public:
    explicit EngineRemoteCard(std::shared_ptr<card::CardEngine> engine)
        : engine_(std::move(engine)) {}
    store::RecordPtr record() const override { return engine_->record(); }
    void panic() override { engine_->panic_trader(); }
    void buy_direct() override { engine_->execute_buy_direct(); }
    void sell_direct() override { engine_->execute_sell_direct(); }
    void reset_hedge_lots() override { engine_->reset_hedge_lots_cum(); }
    void reset_hedge_pnl_cum() override { engine_->reset_hedge_pnl_cum_now(); }
    void reset_lotto_ts() override { engine_->reset_lotto_ts(); }
    void set_auto_ratio(bool on) override { engine_->set_auto_ratio(on); }
    void show_message(const std::string& text) override {
        engine_->set_msg(text, card::Tone::gold);
    }
    void record_changed() override { engine_->show_title(); }
    server::CardFigures figures() const override {
        const card::MonitorState s = engine_->state();
        server::CardFigures f;
        f.prop = s.last_prop;
        f.hedge = s.last_hedge;
        f.hedge_pnl_cum = s.hedge_pnl_cum;
        f.hedge_pnl_day_cache = s.hedge_pnl_day_cache;
        f.hedge_lots_cum = s.hedge_lots_cum;
        f.balance_start_day = s.balance_start_day;
        f.pnl_day_cache = s.pnl_day_cache;
        f.trades_log = s.trades_log;
        f.lotto_prop = s.lotto_prop;
        f.lotto_hedge = s.lotto_hedge;
        f.last_status = s.last_status_msg;
        f.last_status_color = s.last_status_color;
        f.last_status_ts = s.last_status_ts;
        return f;
    }

  private:
    std::shared_ptr<card::CardEngine> engine_;
};

class EngineCard final : public CardHandle {
  public:
    EngineCard(std::shared_ptr<card::CardEngine> engine, std::optional<card::CarriedState> pending)
        : engine_(engine),
          remote_(std::make_shared<EngineRemoteCard>(engine)),
          pending_(std::move(pending)) {}

    store::RecordPtr record() const override { return engine_->record(); }
    double hedge_result() const override {
        const card::MonitorState s = engine_->state();
        return s.hedge_pnl_cum + (s.last_hedge ? s.last_hedge->pnl : 0.0);
    }
    card::LiveFigures live_figures() const override {
        const card::MonitorState s = engine_->state();
        card::LiveFigures live;
        if (s.last_prop) {
            live.prop_balance = s.last_prop->balance;
            live.prop_equity = s.last_prop->equity;
        }
        // Before the state files are read the engine's result is a blank 0, not the trader's.
        if (s.prepared) live.hedge_result = s.hedge_pnl_cum;
        return live;
    }
    // A card rebuilt again before its worker prepared it passes on what it was given; its own
    // blank start values would otherwise be carried over the state files' values.
    std::optional<card::CarriedState> carried() const override {
        if (auto own = engine_->carried()) return own;
        return pending_;
    }
    void stop() override { engine_->stop(); }
    std::shared_ptr<server::RemoteCard> remote() const override { return remote_; }
    void stop_orders() override { engine_->stop_orders_in_flight(); }
    int open_positions() const override {
        const card::MonitorState s = engine_->state();
        return (s.last_prop ? s.last_prop->positions : 0) +
               (s.last_hedge ? s.last_hedge->positions : 0);
    }
    std::optional<int> positions_at(const std::string& path) const override {
        const store::RecordPtr rec = engine_->record();
        if (!rec || path.empty()) return std::nullopt;
        const card::MonitorState s = engine_->state();
        if (s.last_prop && same_terminal_path(rec->text(store::RecordKey::broker_prop_path), path))
            return s.last_prop->positions;
        if (s.last_hedge &&
            same_terminal_path(rec->text(store::RecordKey::broker_hedge_path), path))
            return s.last_hedge->positions;
        return std::nullopt;
    }
    void begin_close_all() override { engine_->begin_close_all(); }
    void end_close_all() override { engine_->end_close_all(); }

  private:
    std::shared_ptr<card::CardEngine> engine_;
    std::shared_ptr<server::RemoteCard> remote_;
    std::optional<card::CarriedState> pending_;
};

}  // namespace

std::shared_ptr<CardHandle> EngineCardFactory::attach(
    TraderCardWidget& widget, store::RecordPtr record,
    const std::optional<card::CarriedState>& carried) {
    auto engine = card::CardEngine::create(services_, std::move(record), widget.view_port());
    // The lambdas hold the engine, and the widget is their context: a destroyed card is never
    // called back, while a running order worker keeps its engine alive on its own.
    QObject::connect(&widget, &TraderCardWidget::buyClicked, &widget,
                     [engine] { engine->korvel_buy(); });
    QObject::connect(&widget, &TraderCardWidget::sellClicked, &widget,
                     [engine] { engine->korvel_sell(); });
    QObject::connect(&widget, &TraderCardWidget::panicClicked, &widget,
                     [engine] { engine->panic_trader(); });
    QObject::connect(&widget, &TraderCardWidget::resetCumClicked, &widget,
                     [engine] { engine->reset_hedge_cum(); });
    QObject::connect(&widget, &TraderCardWidget::boostToggled, &widget,
                     [engine](bool on) { engine->on_boost_change(on); });
    QObject::connect(&widget, &TraderCardWidget::archiveClicked, &widget,
                     [engine] { engine->do_archive(engine->current_stamp()); });

    // The state files are read by prepare(); that and the loop run off the UI thread. The
    // carried fields go in within prepare(), after the files, so they win over what those say.
    auto workers =
        services_.workers ? services_.workers : std::make_shared<card::DetachedWorkers>();
    workers->spawn([engine, carried] {
        engine->prepare(carried);
        if (engine->running()) engine->start();
    });
    return std::make_shared<EngineCard>(engine, carried);
}

}  // namespace korvel::ui
