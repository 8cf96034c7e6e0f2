#pragma once

// One simulated market reached by either path the program has: the simulated broker behind the
// one gate, or the bridge to real terminals (a worker process per terminal, the stand-in
// MetaTrader5 package, the same simulated market behind it). Tests take the path as their
// parameter and run the same cases on both:
//
//     class MyTest : public ::testing::TestWithParam<test::Backend> {};
//     TEST_P(MyTest, ...) { test::TradingWorld w(GetParam()); w.api().invia_ordine_marcato(...); }
//     INSTANTIATE_TEST_SUITE_P(Backends, MyTest, test::all_backends(), test::backend_name);
//
// The bridge needs python3 and POSIX sockets; on Windows builds only the simulator runs.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "mt5/gateway.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "mt5/bridge_terminal.h"
#include "mt5/sim/package_server.h"
#include "support/bridge_world.h"
#endif

namespace korvel::test {

enum class Backend { sim, bridge };

inline void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::sim ? "simulator" : "bridge");
}

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sim ? "Simulator" : "Bridge";
}

// Every path this build can run.
inline auto all_backends() {
#ifndef _WIN32
    return ::testing::Values(Backend::sim, Backend::bridge);
#else
    return ::testing::Values(Backend::sim);
#endif
}

struct TradingWorld {
    explicit TradingWorld(Backend backend, mt5::sim::SimConfig config = mt5::sim::demo_config(1))
        : broker(std::move(config), clock) {
#ifndef _WIN32
        if (backend == Backend::bridge) {
            server = std::make_unique<mt5::sim::PackageServer>(broker, clock);
            pool = std::make_unique<mt5::BridgePool>(fake_bridge_options(*server));
            gateway = std::make_shared<mt5::Gateway>(*pool, clock, dir / "closed_trades_diag.txt");
            return;
        }
#endif
        (void)backend;
        gateway = std::make_shared<mt5::Gateway>(broker, clock, dir / "closed_trades_diag.txt");
    }
    // What the cards use of the terminals, over this world's path.
    mt5::TradingApi& api() {
        return *gateway;
    }

    TempDir dir;
    FakeClock clock{1741435200};  // Saturday noon UTC: the demo market does not close
    mt5::sim::SimBroker broker;
#ifndef _WIN32
    std::unique_ptr<mt5::sim::PackageServer> server;
    std::unique_ptr<mt5::BridgePool> pool;
#endif
    std::shared_ptr<mt5::Gateway> gateway;
    const std::string prop = mt5::sim::demo_prop_path(1);
    const std::string hedge = mt5::sim::demo_hedge_path(1);
};

}  // namespace korvel::test
