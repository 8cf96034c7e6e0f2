#include "ui/net_profit.h"

#include "card/history.h"
#include "core/numfmt.h"

namespace korvel::ui {

double trader_cost(const store::TraderRecord& record) {
    return card::challenge_cost(record);
}

double net_profit(const std::vector<NetProfitInput>& cards) {
    double hedge = 0.0;
    double costs = 0.0;
    for (const auto& c : cards) {
        hedge += c.hedge_result;
        costs += c.cost;
    }
    return hedge - costs;
}

card::Styled net_profit_text(double net) {
    if (net >= 0) return {num::signed_money(net, "€"), card::Tone::green};
    return {num::money(net, "€"), card::Tone::red};
}

}  // namespace korvel::ui
