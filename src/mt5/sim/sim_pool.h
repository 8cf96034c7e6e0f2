#pragma once

// The simulated broker as a backend that serves every terminal on a connection of its own, as
// the bridge does with one worker process per terminal: each path gets a Terminal that stays
// attached to it, so the gateway takes one lock per terminal and nothing ever switches. The
// broker itself attaches one terminal at a time; each call switches it under one lock, at no
// cost, and the latency model (per connection) is charged outside that lock, so calls to
// different terminals overlap in time as they would with separate processes.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/terminal_pool.h"

namespace korvel::mt5::sim {

class SimPool final : public TerminalPool {
  public:
    SimPool(SimBroker& broker, Clock& clock, LatencyModel latency = LatencyModel::zero());
    ~SimPool() override;
    Terminal& terminal_for(const std::string& path) override;
    // For every connection, present and future, from its next call on.
    void set_latency(const LatencyModel& latency);

  private:
    class Session;
    SimBroker& broker_;
    Clock& clock_;
    LatencyModel latency_;
    std::mutex broker_lock_;  // one call at a time reaches the broker, switched to its terminal
    std::mutex m_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    std::map<std::string, std::unique_ptr<LatentTerminal>> latent_;
    std::uint64_t next_seed_ = 1;
};

}  // namespace korvel::mt5::sim
