/*
 * Tests Gateway::calcola_lotto, which turns an amount of money, a price distance and a spread into
 * a lot size for one symbol read through a scripted FakeTerminal. Each test builds a fresh
 * terminal, a FakeClock and a Gateway, scripts the symbol with script(), then calls calcola_lotto
 * and checks the lot, the debug text and the other fields of LotResult. A second identical call is
 * expected to come from a cache keyed by terminal path and symbol text, marked by a "cache_hit "
 * prefix. That cache still answers while the terminal is busy or closed, but it is dropped after
 * Gateway::SPEC_MAX_AGE or when the path's account changes. Failures answer a lot of 0.01 and
 * leave the cache empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mt5/fake_terminal.h"
#include "mt5/gateway.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace std::chrono_literals;

namespace {

// Passed to every Gateway built here, and also used by CachedPairNeedsNoTerminal as the time bound
// a cached answer must beat.
constexpr auto LOT_LIMIT = 50ms;
const std::string LOT_PATH = "C:\\MT5\\terminal64.exe";

// One symbol's trading figures as script() writes them into the fake terminal. The defaults give
// one point a value of 1.0 and a lot grid of 0.01 from 0.01 up to 100, which the "usual" rows
// below rely on.
struct Contract {
    // When this is empty, or set to a value that is not positive, the rows expect the point value
    // to come from tick_value and tick_size instead, or to be 1.0 when those are missing too.
    std::optional<double> calc_profit = 1.0;  // order_calc_profit for one point on 1.0 lot
    double point = 0.01;
    // tick_value and tick_size stay at 0 by default, so the tick route yields nothing unless a
    // case sets both.
    double tick_value = 0.0;
    double tick_size = 0.0;
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
};

// Registers the symbol under name with the contract's point and lot grid and gives it a tick of
// bid 2000.0 and ask 2000.5. calc_profit is a single terminal field, so when several symbols are
// scripted the last call's value applies to all of them.
void script(test::FakeTerminal& term, const std::string& name, const Contract& c) {
    SymbolInfo& s = term.add_symbol(name, c.point);
    s.trade_tick_value = c.tick_value;
    s.trade_tick_size = c.tick_size;
    s.volume_min = c.volume_min;
    s.volume_max = c.volume_max;
    s.volume_step = c.volume_step;
    term.ticks[name] = Tick{2000.0, 2000.5, 1'700'000'000};
    term.calc_profit = c.calc_profit;
}

}  // namespace

// Each row gives the money (soldi), the distance dp, the spread and whether this is the prop leg,
// then the expected lot and debug text. eff_dp is dp plus the spread on a prop leg and dp minus it
// on a hedge leg, and the raw lot is soldi / (eff_dp * point value). For example, 4000 / (2020 *
// 1.0) = 1.980 gives 1.98, and 480 / (1980 * 1.0) = 0.242 gives 0.24.
TEST(CalcolaLotto, ArithmeticAndDebugText) {
    struct Case {
        const char* name;
        Contract contract;
        double soldi, dp, spread;
        bool is_prop;
        double lot;
        std::string debug;
    };
    const Contract usual;
    Contract step_005 = usual;
    step_005.volume_step = 0.05;
    step_005.volume_min = 0.05;
    // The grid is counted from this minimum, so steps of 0.05 give 0.21 and 0.26 around a raw
    // 0.25. Because 0.26 is nearer, the "0.25 is 0.26" row expects it.
    Contract step_005_from_001 = step_005;  // a minimum off the step's grid
    step_005_from_001.volume_min = 0.01;
    Contract step_05 = usual;
    step_05.volume_step = step_05.volume_min = 0.5;
    Contract step_025 = usual;
    step_025.volume_step = step_025.volume_min = 0.25;
    Contract min_01 = usual;
    min_01.volume_min = 0.1;
    Contract max_5 = usual;
    max_5.volume_max = 5.0;
    // With all three set to zero, the rows expect step 0.01, minimum 0.01 and a maximum of 100.0.
    Contract no_limits = usual;  // zeros stand for fields the symbol does not give
    no_limits.volume_min = no_limits.volume_max = no_limits.volume_step = 0.0;
    Contract no_profit_no_tick_value = usual;
    no_profit_no_tick_value.calc_profit = std::nullopt;
    Contract tick_value_fallback = usual;
    // The tick route gives 1pt = tick_value * point / tick_size = 2.5 * 0.01 / 0.01 = 2.5. Then 50
    // / (100 * 2.5) gives the row's lot of 0.2.
    tick_value_fallback.calc_profit = -3.0;  // not positive: unavailable
    tick_value_fallback.tick_value = 2.5;
    tick_value_fallback.tick_size = 0.01;
    // With point taken as 0.00001, the tick route gives 1.0 * 0.00001 / 0.00002 = 0.5 per point.
    // Then 50 / (100 * 0.5) gives a lot of 1.0.
    Contract no_point = usual;
    no_point.calc_profit = std::nullopt;
    no_point.point = 0.0;
    no_point.tick_value = 1.0;
    no_point.tick_size = 0.00002;

    // Further traced rows. A hedge spread of 150 over dp 100 would leave -50, so the distance is
    // held at 1 and 480 / 1 is clamped to 100.0. With step 0.5, 1.74 goes down to 1.5 and 1.76
    // goes up to 2.0, the nearer grid points. On the fractional row, 99.5 + 0.25 gives
    // eff_dp=99.75, and 100 / 99.75 = 1.0025 becomes 1.0.
    const std::vector<Case> cases = {
        {"worked example, prop leg", usual, 4000, 2000, 20, true, 1.98,
         "1pt=1.0000 step=0.01 min=0.01 lotto=1.98 eff_dp=2020"},
        {"worked example, hedge leg", usual, 480, 2000, 20, false, 0.24,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.24 eff_dp=1980"},
        {"no money gives the minimum", min_01, 0, 1000, 0, true, 0.1,
         "1pt=1.0000 step=0.01 min=0.1 lotto=0.1 eff_dp=1000"},
        {"prop distance not positive: raw 0.01", usual, 4000, 0, 0, true, 0.01,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.01 eff_dp=0"},
        {"hedge spread beyond the distance: distance 1", usual, 480, 100, 150, false, 100.0,
         "1pt=1.0000 step=0.01 min=0.01 lotto=100.0 eff_dp=1"},
        // The lot stays on the broker's grid, written with the decimals the grid needs.
        {"step 0.05, aligned 0.25 stays 0.25", step_005, 25, 100, 0, true, 0.25,
         "1pt=1.0000 step=0.05 min=0.05 lotto=0.25 eff_dp=100"},
        {"step 0.05, aligned 0.35 stays 0.35", step_005, 35, 100, 0, true, 0.35,
         "1pt=1.0000 step=0.05 min=0.05 lotto=0.35 eff_dp=100"},
        {"step 0.05 counted from a minimum of 0.01: 0.25 is 0.26", step_005_from_001, 25, 100, 0,
         true, 0.26, "1pt=1.0000 step=0.05 min=0.01 lotto=0.26 eff_dp=100"},
        {"step 0.5: 1.5 stays 1.5", step_05, 150, 100, 0, true, 1.5,
         "1pt=1.0000 step=0.5 min=0.5 lotto=1.5 eff_dp=100"},
        {"step 0.5: 1.74 goes to 1.5", step_05, 174, 100, 0, true, 1.5,
         "1pt=1.0000 step=0.5 min=0.5 lotto=1.5 eff_dp=100"},
        {"step 0.5: 1.76 goes to 2.0", step_05, 176, 100, 0, true, 2.0,
         "1pt=1.0000 step=0.5 min=0.5 lotto=2.0 eff_dp=100"},
        {"step 0.25: 0.75 stays 0.75", step_025, 75, 100, 0, true, 0.75,
         "1pt=1.0000 step=0.25 min=0.25 lotto=0.75 eff_dp=100"},
        {"step 0.25: below the minimum gives the minimum", step_025, 10, 100, 0, true, 0.25,
         "1pt=1.0000 step=0.25 min=0.25 lotto=0.25 eff_dp=100"},
        {"clamped to the symbol's maximum", max_5, 1e9, 100, 0, true, 5.0,
         "1pt=1.0000 step=0.01 min=0.01 lotto=5.0 eff_dp=100"},
        {"no maximum given: 100.0", no_limits, 1e9, 100, 0, true, 100.0,
         "1pt=1.0000 step=0.01 min=0.01 lotto=100.0 eff_dp=100"},
        {"no profit and no tick value: 1pt=1.0000", no_profit_no_tick_value, 50, 100, 0, true, 0.5,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.5 eff_dp=100"},
        {"tick value times point over tick size", tick_value_fallback, 50, 100, 0, true, 0.2,
         "1pt=2.5000 step=0.01 min=0.01 lotto=0.2 eff_dp=100"},
        {"missing point taken as 0.00001", no_point, 50, 100, 0, true, 1.0,
         "1pt=0.5000 step=0.01 min=0.01 lotto=1.0 eff_dp=100"},
        {"fractional distance written as computed", usual, 100, 99.5, 0.25, true, 1.0,
         "1pt=1.0000 step=0.01 min=0.01 lotto=1.0 eff_dp=99.75"},
        // Raw lots at exact halves of the step go to the even step.
        {"raw 0.125 gives 0.12", usual, 250, 2000, 0, true, 0.12,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.12 eff_dp=2000"},
        {"raw 0.135 gives 0.14", usual, 270, 2000, 0, true, 0.14,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.14 eff_dp=2000"},
        {"raw 0.1250001 gives 0.13", usual, 250.0002, 2000, 0, true, 0.13,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.13 eff_dp=2000"},
        {"raw 0.1349999 gives 0.13", usual, 269.9998, 2000, 0, true, 0.13,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.13 eff_dp=2000"},
        {"hedge leg raw 0.125 after the spread gives 0.12", usual, 247.5, 2000, 20, false, 0.12,
         "1pt=1.0000 step=0.01 min=0.01 lotto=0.12 eff_dp=1980"},
    };
    // Every row gets its own terminal, clock and Gateway, so no cache entry carries over from one
    // row into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        script(term, "XAUUSD", c.contract);
        Gateway gw(term, clock, {}, LOT_LIMIT);
        const LotResult r =
            gw.calcola_lotto(LOT_PATH, "XAUUSD", c.soldi, c.dp, c.spread, c.is_prop);
        EXPECT_EQ(r.lot, c.lot);
        // The debug text is compared whole, so any change to its field order, spacing or number
        // formatting fails every row.
        EXPECT_EQ(r.debug, c.debug);
        // The same again comes from the cache, with the same lot.
        const LotResult again =
            gw.calcola_lotto(LOT_PATH, "XAUUSD", c.soldi, c.dp, c.spread, c.is_prop);
        EXPECT_EQ(again.lot, c.lot);
        // The cached answer repeats the first answer's debug text behind the prefix, so the cache
        // must keep that text as well as the lot.
        EXPECT_EQ(again.debug, "cache_hit " + c.debug);
    }
}

// The point value travels as a field, whole, while the debug text shows it to four decimals.
TEST(CalcolaLotto, PointValueTravelsAsAField) {
    // point_value must equal the computed value exactly, while debug_start holds only the
    // four-decimal prefix. For example, 0.123456 shows as 1pt=0.1235.
    struct Case {
        const char* name;
        Contract contract;
        double point_value;
        std::string debug_start;
    };
    // Both variants start from the defaults, so only the fields set below differ from the usual
    // contract.
    Contract fine = {};
    fine.calc_profit = 0.123456;
    Contract by_tick = {};
    by_tick.calc_profit = std::nullopt;
    by_tick.tick_value = 2.5;
    by_tick.tick_size = 0.01;
    const std::vector<Case> cases = {
        {"from the profit of one point", Contract{}, 1.0, "1pt=1.0000 "},
        {"more decimals than the text shows", fine, 0.123456, "1pt=0.1235 "},
        {"from the tick value", by_tick, 2.5, "1pt=2.5000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        script(term, "XAUUSD", c.contract);
        Gateway gw(term, clock, {}, LOT_LIMIT);
        const LotResult r = gw.calcola_lotto(LOT_PATH, "XAUUSD", 100, 100, 0, true);
        EXPECT_EQ(r.point_value, c.point_value);
        // rfind with position 0 checks that debug begins with debug_start; the streamed text
        // prints the whole debug line if the check fails.
        EXPECT_EQ(r.debug.rfind(c.debug_start, 0), 0u) << r.debug;
        // The cached answer must carry the same unrounded point_value, not just the same lot.
        EXPECT_EQ(gw.calcola_lotto(LOT_PATH, "XAUUSD", 100, 100, 0, true).point_value,
                  c.point_value);
    }

    test::FakeTerminal closed;
    test::FakeClock clock;
    // When the terminal cannot be attached, the test expects point_value to come back empty.
    closed.initialize_ok = false;
    Gateway gw(closed, clock, {}, LOT_LIMIT);
    EXPECT_EQ(gw.calcola_lotto(LOT_PATH, "XAUUSD", 100, 100, 0, true).point_value, std::nullopt);
}

// After one real lookup, the terminal is made busy and then closed. Both legs must still come from
// the cache within LOT_LIMIT, and the call log must show no terminal call at all.
TEST(CalcolaLotto, CachedPairNeedsNoTerminal) {
    test::FakeTerminal term;
    test::FakeClock clock;
    script(term, "GOLD", Contract{});
    Gateway gw(term, clock, {}, LOT_LIMIT);

    // The symbol is scripted as "GOLD" but asked for as "gold". The lookup finds it despite the
    // case, while the cache key keeps the caller's spelling.
    EXPECT_FALSE(gw.lotto_spec_cached(LOT_PATH, "gold"));
    const LotResult first = gw.calcola_lotto(LOT_PATH, "gold", 4000, 2000, 20, true);
    EXPECT_EQ(first.lot, 1.98);
    // The key is the text as the caller passed it, before lookup.
    EXPECT_TRUE(gw.lotto_spec_cached(LOT_PATH, "gold"));
    EXPECT_FALSE(gw.lotto_spec_cached(LOT_PATH, "GOLD"));
    // A different terminal path is a separate cache entry, even for the same symbol text.
    EXPECT_FALSE(gw.lotto_spec_cached("C:\\Other\\terminal64.exe", "gold"));

    // The gate is held by a thread stuck inside the terminal, and the terminal is closed.
    term.block_next("terminal_info");
    // get_account_info runs on another thread and stops inside terminal_info, holding the
    // gateway's gate until release() below.
    auto stuck = std::async(std::launch::async, [&] { return gw.get_account_info(LOT_PATH); });
    term.wait_until_blocked();
    term.initialize_ok = false;
    term.info.reset();
    // Clearing the log here means the later calls().empty() check sees only what the cached
    // lookups did.
    term.clear_calls();

    const auto started = std::chrono::steady_clock::now();
    const LotResult cached = gw.calcola_lotto(LOT_PATH, "gold", 4000, 2000, 20, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, LOT_LIMIT);
    EXPECT_EQ(cached.lot, 1.98);
    EXPECT_EQ(cached.debug, "cache_hit 1pt=1.0000 step=0.01 min=0.01 lotto=1.98 eff_dp=2020");
    // The hedge leg of the same pair is also served from the cache: 480 / (1980 * 1.0) gives 0.24.
    EXPECT_EQ(gw.calcola_lotto(LOT_PATH, "gold", 480, 2000, 20, false).lot, 0.24);
    EXPECT_TRUE(term.calls().empty());

    // release() must come before get(), or the stuck thread never returns and the test hangs.
    term.release();
    stuck.get();
}

// Each failing row expects the default lot of 0.01, a debug text naming the failure and no cache
// entry, so a later call goes back to the terminal.
TEST(CalcolaLotto, FailuresAnswerTheDefaultLotAndCacheNothing) {
    struct Case {
        const char* name;
        bool attach;
        bool listed;
        bool tick;
        const char* throw_op;
        double soldi;
        std::string debug;
    };
    // Infinite money makes the lot arithmetic fail. The row expects the conversion error as the
    // debug text, not an exception escaping calcola_lotto.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"cannot attach", false, true, true, nullptr, 100, "no_init"},
        {"symbol without info", true, false, true, nullptr, 100, "no_info"},
        {"symbol without tick", true, true, false, nullptr, 100, "no_info"},
        {"terminal error", true, true, true, "order_calc_profit", 100, "profit calc failed"},
        {"arithmetic without a whole number", true, true, true, nullptr, inf,
         "cannot convert float infinity to integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        if (c.listed) script(term, "GOLD", Contract{});
        // Clearing the ticks after script() leaves the symbol listed but without a price, which
        // the row expects to read as "no_info" just like a missing symbol.
        if (!c.tick) term.ticks.clear();
        term.initialize_ok = c.attach;
        // throw_in makes the named terminal operation throw with the given text, and that text
        // becomes the debug text.
        if (c.throw_op) term.throw_in(c.throw_op, "profit calc failed");
        Gateway gw(term, clock, {}, LOT_LIMIT);

        const LotResult r = gw.calcola_lotto(LOT_PATH, "GOLD", c.soldi, 1000, 0, true);
        EXPECT_EQ(r.lot, 0.01);
        EXPECT_EQ(r.debug, c.debug);
        EXPECT_FALSE(gw.lotto_spec_cached(LOT_PATH, "GOLD"));
        // Taking the gate from another thread and giving it back passes only if the failed call
        // left the gate free.
        if (c.attach) {  // the gate was given back on the way out
            EXPECT_TRUE(std::async(std::launch::async, [&] {
                            const bool in = gw.gate().safe_init(LOT_PATH);
                            gw.gate().safe_shutdown();
                            return in;
                        }).get());
        }
    }
}

// A symbol's spec serves lot sizing for a few minutes, then is read again (a cross-currency
// symbol's tick value moves with the price); a path whose account changes reads it at once.
TEST(CalcolaLotto, SpecIsReadAgainWhenOldOrWhenTheAccountChanges) {
    // between runs after the first lookup, once the broker's point value has doubled. read_again
    // says whether the next call must see the new figure, 100 / (100 * 2.0) = 0.5, or keep the
    // cached 1.0.
    struct Case {
        const char* name;
        std::function<void(test::FakeTerminal&, test::FakeClock&, Gateway&)> between;
        bool read_again;
    };
    // Builds an account with the given login and a balance and equity of 1000.
    const auto login = [](std::int64_t l) {
        AccountInfo a;
        a.login = l;
        a.balance = a.equity = 1000;
        return a;
    };
    // In the last row, calling expect_login on the path is enough for the next call to read the
    // spec again.
    const std::vector<Case> cases = {
        {"just under the age limit: from the cache",
         [](auto&, test::FakeClock& clock, auto&) {
             // One second short of SPEC_MAX_AGE still serves from the cache, while the next row's
             // full SPEC_MAX_AGE does not. So an entry expires once its age reaches the limit.
             clock.advance(Gateway::SPEC_MAX_AGE - std::chrono::seconds(1));
         },
         false},
        {"at the age limit: read again",
         [](auto&, test::FakeClock& clock, auto&) { clock.advance(Gateway::SPEC_MAX_AGE); }, true},
        {"the same account seen again: from the cache",
         [&](test::FakeTerminal& term, auto&, Gateway& gw) {
             term.account = login(7001);
             // Reading the account on the path is how the gateway sees the login; seeing the same
             // login again keeps the cached spec.
             gw.get_account_info(LOT_PATH);
         },
         false},
        {"another account seen on the path: read again",
         [&](test::FakeTerminal& term, auto&, Gateway& gw) {
             term.account = login(7002);
             // A different login seen on the path drops the cached spec at once, whatever its age.
             gw.get_account_info(LOT_PATH);
         },
         true},
        {"another account expected on the path: read again",
         [](auto&, auto&, Gateway& gw) { gw.expect_login(LOT_PATH, 7001); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.positions = std::vector<Position>{};
        term.account = login(7001);
        script(term, "XAUUSD", Contract{});
        Gateway gw(term, clock, {}, LOT_LIMIT);
        // This first account read records login 7001 for the path before any spec is cached.
        gw.get_account_info(LOT_PATH);
        EXPECT_EQ(gw.calcola_lotto(LOT_PATH, "XAUUSD", 100, 100, 0, true).lot, 1.0);
        // The broker's figures change meanwhile: a point is now worth twice as much.
        term.calc_profit = 2.0;
        c.between(term, clock, gw);
        // lotto_spec_cached must agree with what the next call does: cached exactly when no new
        // read is expected.
        EXPECT_EQ(gw.lotto_spec_cached(LOT_PATH, "XAUUSD"), !c.read_again);
        const LotResult r = gw.calcola_lotto(LOT_PATH, "XAUUSD", 100, 100, 0, true);
        EXPECT_EQ(r.lot, c.read_again ? 0.5 : 1.0) << r.debug;
        EXPECT_EQ(r.debug.rfind("cache_hit ", 0) == 0, !c.read_again) << r.debug;
    }
}

// A lot the symbol's maximum cuts says so, with the lot the money asked for.
TEST(CalcolaLotto, ALotBeyondTheMaximumIsNamed) {
    // 500 / 100 is exactly the maximum of 5.0, so beyond_max stays empty. 501 / 100 = 5.01 is cut
    // to 5.0, and beyond_max reports 5.01 alongside volume_max.
    Contract max_5;
    max_5.volume_max = 5.0;
    for (const double soldi : {500.0, 501.0}) {
        SCOPED_TRACE(soldi);
        test::FakeTerminal term;
        test::FakeClock clock;
        script(term, "XAUUSD", max_5);
        Gateway gw(term, clock, {}, LOT_LIMIT);
        const LotResult r = gw.calcola_lotto(LOT_PATH, "XAUUSD", soldi, 100, 0, true);
        EXPECT_EQ(r.lot, 5.0);
        // The symbol's point comes back with the result.
        EXPECT_EQ(r.point, 0.01);
        if (soldi == 500.0) {
            EXPECT_FALSE(r.beyond_max.has_value());
        } else {
            EXPECT_EQ(r.beyond_max, 5.01);
            EXPECT_EQ(r.volume_max, 5.0);
        }
    }
}
