#pragma once

// What an order risks, shown in its confirmation before anything is sent: each leg's loss at
// its stop against what its account can bear. The prop leg against the room the firm leaves
// today and in total, the hedge leg against the hedge account's balance. A stop beyond a room
// is said in red with the figures (and, for the prop leg, where the firm closes the account and
// what the hedge leg then earns instead of its target); the operator decides.
#include <optional>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "card/ratio.h"

namespace korvel::card {

struct OrderRiskInputs {
    double prop_stop = 0.0;     // the prop leg's loss at its stop ($)
    double hedge_target = 0.0;  // the hedge leg's gain at its take profit (hedge currency)
    double hedge_stop = 0.0;    // the hedge leg's loss at its stop (hedge currency)
    RatioQuad ratio{};          // where each leg's stop and take profit lie, in distances
    // What the card last measured; unknown until a cycle read the accounts.
    std::optional<double> day_room;       // the loss the firm still allows today ($)
    std::optional<double> total_room;     // the loss the firm still allows in total ($)
    std::optional<double> hedge_balance;  // the hedge account's balance
    // Each account's amounts in its own currency (num::currency_sign).
    std::string prop_sign = "$";
    std::string hedge_sign = "€";
};

struct OrderRisk {
    std::vector<OrderConfirmation::Row> rows;  // one per comparison, in order
    std::vector<std::string> warnings;         // one per stop beyond its room
};

OrderRisk order_risk(const OrderRiskInputs& in);

}  // namespace korvel::card
