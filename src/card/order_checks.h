#pragma once

// What the card asks of both terminals before the first leg of a pair is sent, and how the
// distance of the pair is carried from one broker's symbol to the other's. Pure: a terminal's
// verdict in, the card's message out.
#include <optional>
#include <string>

#include "mt5/types.h"

namespace korvel::card {

// The card's message for a leg the terminal would not take ("⛔ Trading algoritmico disattivato
// nel terminale HEDGE — ordine non inviato"); empty when the verdict is ok.
std::string order_check_text(const mt5::OrderCheck& check, const std::string& leg);

// What the card says, once, of an account that cannot take orders now ("⛔ Trading algoritmico
// disattivato nel terminale HEDGE").
std::string trade_block_text(mt5::OrderCheck::Cause cause, const std::string& leg);

// Why a terminal cannot close positions now, for a close that did not read back flat
// ("trading algoritmico disattivato nel terminale"); empty when the cause does not stop a close
// (a netting account closes like any other).
std::string close_block_text(mt5::OrderCheck::Cause cause);

// "distanza" is points of the prop symbol: the same price distance in points of the hedge
// symbol. Gold quoted at 2 digits on one broker and at 3 on the other: 200 points become 2000.
// Without both points the distance is taken as it is.
double hedge_points(double distanza, std::optional<double> prop_point,
                    std::optional<double> hedge_point);

// The card's message for a lot the symbol's maximum cut ("⛔ HEDGE: servono 150.00 lotti, il
// massimo del simbolo è 100.00 — ordine non inviato").
std::string beyond_max_text(const std::string& leg, double wanted, double volume_max);

}  // namespace korvel::card
