#pragma once

// Faults of an order's outcome: the answers a real terminal gives that leave the caller unsure
// what happened. Each terminal has odds per order kind (opening a position, closing one); every
// order_send draws one outcome from a seeded sequence, so a run is reproducible from its seed.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "core/json_file.h"

namespace korvel::mt5::sim {

enum class OrderKind { open = 0, close = 1 };

enum class OutcomeFault {
    none = 0,
    lost_answer,     // executed, the answer is lost (null)
    late_answer,     // the caller stops waiting (null); the order executes `late_by` later
    partial_fill,    // part of the volume fills: retcode 10010 with the filled volume
    placed_later,    // retcode 10008: placed, fills `late_by` later
    placed_never,    // retcode 10008: placed, never fills
    refused,         // retcode 10006 "Request rejected", nothing executed
    stop_answering,  // the terminal stops answering for `silence` (null); the order may have
                     // executed
};
inline constexpr std::size_t OUTCOME_FAULT_KINDS = 8;

const char* outcome_fault_name(OutcomeFault f);

// Probability of each fault per order_send, in [0, 1]; together at most 1.
struct OutcomeOdds {
    double lost_answer = 0.0;
    double late_answer = 0.0;
    double partial_fill = 0.0;
    double placed_later = 0.0;
    double placed_never = 0.0;
    double refused = 0.0;
    double stop_answering = 0.0;

    double total() const {
        return lost_answer + late_answer + partial_fill + placed_later + placed_never + refused +
               stop_answering;
    }
    bool any() const { return total() > 0.0; }
};

struct OutcomeFaults {
    OutcomeOdds open;   // requests that open a position
    OutcomeOdds close;  // requests that close one ("position" set)
    std::chrono::milliseconds late_by{5000};
    std::chrono::milliseconds silence{8000};
    bool any() const { return open.any() || close.any(); }
};

// Reads the "outcomes" object of a terminal's faults (docs/simulator.md). Throws SimConfigError
// naming the field on a wrong type, an unknown key or odds outside [0, 1].
OutcomeFaults parse_outcome_faults(const Json& json, const std::string& where);
// Throws SimConfigError when the odds cannot be drawn from.
void validate_outcome_faults(const OutcomeFaults& faults, const std::string& where);

// The draws: one seeded sequence per terminal, and a count of what was injected.
class FaultPlan {
  public:
    explicit FaultPlan(std::uint64_t seed = 1) : seed_(seed) {}
    void reseed(std::uint64_t seed) { seed_ = seed; }

    // The outcome of the next order_send to the terminal at `path`.
    OutcomeFault draw(const std::string& path, OrderKind kind, const OutcomeFaults& faults);
    // A fair coin from the same sequence (whether a terminal that stops answering executed first).
    bool coin(const std::string& path);
    // True with probability `odds`, from the same sequence (a broker's requotes).
    bool chance(const std::string& path, double odds);

    using Counts = std::array<std::uint64_t, OUTCOME_FAULT_KINDS>;
    // Records a fault as injected (the broker calls it for what it actually did).
    void note(OutcomeFault f) { ++injected_[static_cast<std::size_t>(f)]; }
    // How many of each fault were injected, over every terminal.
    const Counts& injected() const { return injected_; }

  private:
    double next_unit(const std::string& path);

    std::uint64_t seed_;
    std::map<std::string, std::uint64_t> draws_;  // per terminal path
    Counts injected_{};
};

}  // namespace korvel::mt5::sim
