#include "ui/net_profit.h"

#include "core/numfmt.h"

namespace korvel::ui {

double trader_cost(const store::TraderRecord& record) {
    using K = store::RecordKey;
    double cost = record.number(K::costo_prop);
    const std::string fase = record.text(K::fase, store::record_fallback::PHASE_AS_NOTHING);
    if (fase == "Fase 2") {
        cost += record.number(K::perdita_hedge_f1);
    } else if (fase == "Funded") {
        cost += record.number(K::perdita_hedge_f1);
        cost += record.number(K::perdita_hedge_f2);
    }
    return cost;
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
