#include "app/terminal_backend.h"

#include "mt5/gateway.h"
#include "mt5/sim/sim_broker.h"

namespace korvel::app {

namespace {

// The gateway refers to its terminal, so both live and die together.
struct SimBackend {
    SimBackend(mt5::sim::SimConfig config, Clock& clock, const std::filesystem::path& diag_file)
        : sim(std::move(config), clock), gateway(sim, clock, diag_file) {}
    mt5::sim::SimBroker sim;
    mt5::Gateway gateway;
};

}  // namespace

std::shared_ptr<mt5::TradingApi> make_terminal(const std::filesystem::path& data_root,
                                               const std::filesystem::path& diag_file, Clock& clock) {
    auto backend = std::make_shared<SimBackend>(
        mt5::sim::load_sim_config_or_demo(data_root / "simulator.json", DEMO_TRADERS), clock, diag_file);
    return std::shared_ptr<mt5::TradingApi>(backend, &backend->gateway);
}

}  // namespace korvel::app
