#pragma once

// Cards driven by card::CardEngine: the widget's buttons call the engine, the engine draws
// through the widget's view port.
#include "card/engine.h"
#include "ui/card_host.h"

namespace korvel::ui {

class EngineCardFactory final : public CardFactory {
  public:
    explicit EngineCardFactory(card::EngineServices services) : services_(std::move(services)) {}
    std::shared_ptr<CardHandle> attach(TraderCardWidget& widget, store::RecordPtr record,
                                       const std::optional<card::CarriedState>& carried) override;

  private:
    card::EngineServices services_;
};

}  // namespace korvel::ui
