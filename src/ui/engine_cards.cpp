#include "ui/engine_cards.h"

#include "ui/trader_card.h"

namespace korvel::ui {

namespace {

class EngineCard final : public CardHandle {
public:
    explicit EngineCard(std::shared_ptr<card::CardEngine> engine) : engine_(std::move(engine)) {}

    store::RecordPtr record() const override { return engine_->record(); }
    double hedge_result() const override {
        const card::MonitorState s = engine_->state();
        return s.hedge_pnl_cum + (s.last_hedge ? s.last_hedge->pnl : 0.0);
    }
    card::CarriedState carried() const override { return engine_->carried(); }
    void stop() override { engine_->stop(); }

private:
    std::shared_ptr<card::CardEngine> engine_;
};

}  // namespace

std::shared_ptr<CardHandle> EngineCardFactory::attach(TraderCardWidget& widget, store::RecordPtr record,
                                                      const std::optional<card::CarriedState>& carried) {
    auto engine = card::CardEngine::create(services_, std::move(record), widget.view_port());
    // The lambdas hold the engine, and the widget is their context: a destroyed card is never
    // called back, while a running order worker keeps its engine alive on its own.
    QObject::connect(&widget, &TraderCardWidget::buyClicked, &widget, [engine] { engine->korvel_buy(); });
    QObject::connect(&widget, &TraderCardWidget::sellClicked, &widget, [engine] { engine->korvel_sell(); });
    QObject::connect(&widget, &TraderCardWidget::panicClicked, &widget, [engine] { engine->panic_trader(); });
    QObject::connect(&widget, &TraderCardWidget::resetCumClicked, &widget, [engine] { engine->reset_hedge_cum(); });
    QObject::connect(&widget, &TraderCardWidget::boostToggled, &widget,
                     [engine](bool on) { engine->on_boost_change(on); });
    QObject::connect(&widget, &TraderCardWidget::archiveClicked, &widget,
                     [engine] { engine->do_archive(engine->current_stamp()); });

    // The state files are read by prepare(); that and the loop run off the UI thread. The
    // carried fields go in after prepare() so they win over what the files say.
    auto workers = services_.workers ? services_.workers : std::make_shared<card::DetachedWorkers>();
    workers->spawn([engine, carried] {
        engine->prepare();
        if (carried) engine->apply_carried(*carried);
        if (engine->running()) engine->start();
    });
    return std::make_shared<EngineCard>(engine);
}

}  // namespace korvel::ui
