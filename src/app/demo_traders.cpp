/*
 * Builds n trader records from the default trader, cycling through three fixed templates for firm,
 * colour, phase and cost. All of them share the same hedge losses and symbols. Each record is
 * wired to the simulated broker's terminal paths for its 1-based index, and its slot is that index
 * minus one.
 */
#include "app/demo_traders.h"

#include <algorithm>
#include <string>

#include "mt5/sim/sim_config.h"
#include "store/config_store.h"

namespace korvel::app {

std::vector<Json> demo_traders(int n) {
    struct Demo {
        const char* firm;
        const char* colour;
        const char* fase;
        double costo;
    };
    const Demo demos[] = {{"FTMO", "#1A3A6B", "Fase 1", 540},
                          {"The5ers", "#5B2A86", "Fase 2", 495},
                          {"FundedNext", "#0F5C4A", "Funded", 549}};
    using K = store::RecordKey;
    using store::key_name;
    std::vector<Json> out;
    // With n below 1, exactly one record is still built.
    for (int i = 1; i <= std::max(1, n); ++i) {
        Json t = store::make_default_trader();
        const Demo& d = demos[(i - 1) % 3];
        // From the fourth record on, the index is appended to the firm name, so record 4 reuses
        // the first template with " 4".
        t[key_name(K::prop_firm)] =
            i <= 3 ? std::string(d.firm) : std::string(d.firm) + " " + std::to_string(i);
        t[key_name(K::prop_color)] = d.colour;
        t[key_name(K::fase)] = d.fase;
        t[key_name(K::costo_prop)] = d.costo;
        t[key_name(K::perdita_hedge_f1)] = 380;
        t[key_name(K::perdita_hedge_f2)] = 420;
        t[key_name(K::simbolo_prop)] = "XAUUSD";
        t[key_name(K::simbolo_hedge)] = "XAUUSD.r";
        t[key_name(K::broker_prop_path)] = mt5::sim::demo_prop_path(i);
        t[key_name(K::broker_hedge_path)] = mt5::sim::demo_hedge_path(i);
        t[key_name(K::slot)] = i - 1;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace korvel::app
