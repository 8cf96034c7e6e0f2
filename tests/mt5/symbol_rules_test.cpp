// What a broker's symbol allows an order, at the edges of each rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mt5/symbol_rules.h"

using namespace korvel::mt5;

namespace {

SymbolRules gold(double point, int digits, double tick_size) {
    SymbolRules r;
    r.point = point;
    r.digits = digits;
    r.tick_size = tick_size;
    return r;
}

}  // namespace

TEST(SymbolRules, PricesGoOnTheTickGrid) {
    struct Case {
        const char* name;
        SymbolRules rules;
        double price;
        double expected;
    };
    const std::vector<Case> cases = {
        {"tick = point, 2 digits", gold(0.01, 2, 0.01), 2385.014, 2385.01},
        {"tick 0.05 on a 0.01 point: down", gold(0.01, 2, 0.05), 2385.024, 2385.0},
        {"tick 0.05 on a 0.01 point: up", gold(0.01, 2, 0.05), 2385.026, 2385.05},
        {"tick 0.25 on an index", gold(0.01, 2, 0.25), 39012.38, 39012.5},
        {"tick 0.005 on a 3-digit gold", gold(0.001, 3, 0.005), 2385.0076, 2385.01},
        {"no tick size: the point", gold(0.001, 3, 0.0), 2385.0076, 2385.008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(on_price_grid(c.price, c.rules), c.expected);
    }
}

TEST(SymbolRules, VolumesOnTheGridFromTheMinimum) {
    struct Case {
        const char* name;
        double min, step, max;
        double volume;
        double on_grid;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"0.5 step: 1.5 is on it", 0.5, 0.5, 100, 1.5, 1.5, std::nullopt},
        {"0.25 step: 0.75 is on it", 0.25, 0.25, 100, 0.75, 0.75, std::nullopt},
        {"0.25 step: 0.8 is not", 0.25, 0.25, 100, 0.8, 0.75,
         "0.80 lotti fuori dal passo 0.25 (da 0.25)"},
        {"counted from a minimum off the step: 0.06 on 0.05 from 0.01", 0.01, 0.05, 100, 0.06, 0.06,
         std::nullopt},
        {"counted from a minimum off the step: 0.05 is not", 0.01, 0.05, 100, 0.05, 0.06,
         "0.05 lotti fuori dal passo 0.05 (da 0.01)"},
        {"at the maximum", 0.01, 0.01, 5, 5.0, 5.0, std::nullopt},
        {"one step above the maximum", 0.01, 0.01, 5, 5.01, 5.01,
         "5.01 lotti oltre il massimo del simbolo 5.00"},
        {"at the minimum", 0.1, 0.1, 100, 0.1, 0.1, std::nullopt},
        {"below the minimum", 0.1, 0.1, 100, 0.05, 0.1,
         "0.05 lotti sotto il minimo del simbolo 0.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolRules r;
        r.volume_min = c.min;
        r.volume_step = c.step;
        r.volume_max = c.max;
        EXPECT_DOUBLE_EQ(on_volume_grid(c.volume, r), c.on_grid);
        EXPECT_EQ(volume_refusal(c.volume, r), c.refusal);
    }
}

TEST(SymbolRules, StopsOutsideTheStopsAndFreezeLevels) {
    struct Case {
        const char* name;
        int stops_level, freeze_level;
        std::optional<double> sl_points, tp_points;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"no levels: any stop on its side", 0, 0, 1, 1, std::nullopt},
        {"no levels: a stop on the wrong side", 0, 0, -3, 10,
         "SL a 0 punti dal prezzo, il broker ne chiede almeno 1 (stops level)"},
        {"SL exactly at the stops level", 200, 0, 200, 800, std::nullopt},
        {"SL one point inside the stops level", 200, 0, 199, 800,
         "SL a 199 punti dal prezzo, il broker ne chiede almeno 200 (stops level)"},
        {"TP one point inside the stops level", 200, 0, 800, 199,
         "TP a 199 punti dal prezzo, il broker ne chiede almeno 200 (stops level)"},
        {"no TP asked", 200, 0, 800, std::nullopt, std::nullopt},
        {"SL exactly at the freeze level", 0, 150, 150, 800,
         "SL a 150 punti dal prezzo, il broker ne chiede almeno 151 (freeze level)"},
        {"SL one point beyond the freeze level", 0, 150, 151, 800, std::nullopt},
        {"the larger of the two levels rules", 200, 250, 250, 800,
         "SL a 250 punti dal prezzo, il broker ne chiede almeno 251 (freeze level)"},
        {"binary noise of a distance on the grid", 200, 0, 199.9999999, 800, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolRules r = gold(0.01, 2, 0.01);
        r.stops_level = c.stops_level;
        r.freeze_level = c.freeze_level;
        EXPECT_EQ(stops_refusal(c.sl_points, c.tp_points, r), c.refusal);
    }
}

TEST(SymbolRules, FromTheTerminalsSymbolData) {
    SymbolInfo info;
    info.point = 0.001;
    info.digits = 3;
    info.trade_tick_size = 0.005;
    info.trade_stops_level = 300;
    info.trade_freeze_level = -1;  // nonsense reads as none
    const SymbolRules r = rules_from(info);
    EXPECT_EQ(r.stops_level, 300);
    EXPECT_EQ(r.freeze_level, 0);
    // Volume figures the symbol does not give take the usual ones.
    EXPECT_EQ(r.volume_min, 0.01);
    EXPECT_EQ(r.volume_max, 100.0);
    EXPECT_EQ(r.volume_step, 0.01);
    EXPECT_EQ(min_stop_points(r), 300);
}
