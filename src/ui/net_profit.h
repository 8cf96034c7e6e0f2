#pragma once

// The main window's net profit: what the hedges made, less what the challenges cost.
#include <vector>

#include "card/card_values.h"
#include "store/config_store.h"

namespace korvel::ui {

// "costo_prop", plus the hedge loss of phase 1 once in "Fase 2", plus both hedge losses once
// "Funded"; a missing or empty value counts as 0 (card::challenge_cost, which the history's
// economics use too).
double trader_cost(const store::TraderRecord& record);

struct NetProfitInput {
    double cost = 0.0;
    double hedge_result = 0.0;
};

double net_profit(const std::vector<NetProfitInput>& cards);

// "+€1,234.50" in green from zero up, "€-12.50" in red below.
card::Styled net_profit_text(double net);

}  // namespace korvel::ui
