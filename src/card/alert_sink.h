#pragma once

// Where a card tells the desktop alerts what happens on it: every line of its message line, and
// once a cycle how its terminals answered. The engine calls it on its own threads, never while it
// holds its lock; without a sink (the default) it reports nothing.
#include <string>

#include "card/card_values.h"

namespace korvel::card {

// A cycle's look at a card, taken right after its accounts were read.
struct CardCycleReport {
    std::string trader_id;
    std::string name;  // the record's "prop_firm" ("?" when missing)
    bool prop_answered = false;
    bool hedge_answered = false;
    // An account held positions when it last answered (this cycle's count for a side that
    // answered, the last count seen for one that did not; a side never read counts as none).
    bool positions_open = false;
    std::string stamp;  // "PASSATA", "BRUCIATA" or "", as the last display step decided
    bool operator==(const CardCycleReport&) const = default;
};

class AlertSink {
  public:
    virtual ~AlertSink() = default;
    virtual void card_message(const std::string& trader_id, const CardMessage& message) = 0;
    virtual void card_cycle(const CardCycleReport& report) = 0;
};

}  // namespace korvel::card
