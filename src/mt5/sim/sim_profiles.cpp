// The brokers the simulator knows by name, the clocks of their trade servers (summer time by the
// European or the American calendar) and the demo market the program runs.
#include <ctime>

#include <fmt/format.h>

#include "core/clock.h"
#include "mt5/sim/sim_config.h"
#include "mt5/terminal.h"

namespace korvel::mt5::sim {

std::optional<BrokerProfile> broker_profile_named(const std::string& name) {
    for (const auto p : {BrokerProfile::none, BrokerProfile::ecn, BrokerProfile::instant,
                         BrokerProfile::netting, BrokerProfile::algo_off})
        if (name == broker_profile_name(p)) return p;
    return std::nullopt;
}

const char* broker_profile_name(BrokerProfile profile) {
    switch (profile) {
        case BrokerProfile::none:
            return "none";
        case BrokerProfile::ecn:
            return "ecn";
        case BrokerProfile::instant:
            return "instant";
        case BrokerProfile::netting:
            return "netting";
        case BrokerProfile::algo_off:
            return "algo_off";
    }
    return "none";
}

namespace {

// The day (days since 1970) of the n-th Sunday of a month; n = -1: the last one. The rule is
// the simulator's own, written apart from the gateway's, so a slip in either shows in the tests
// of the other; only the calendar arithmetic is core's.
std::int64_t sunday(int year, int month, int n) {
    std::tm first{};
    first.tm_year = year - 1900;
    first.tm_mon = n < 0 ? month : month - 1;  // the last Sunday: counted back from the next month
    first.tm_mday = 1;
    const std::int64_t day = utc_mktime(first) / 86400;
    const int weekday = utc_tm(static_cast<std::time_t>(day * 86400)).tm_wday;  // 0: Sunday
    if (n < 0) return day - 1 - (weekday + 6) % 7;
    return day + (7 - weekday) % 7 + 7 * (n - 1);
}

bool in_summer_time(SummerTime calendar, std::int64_t unix_time) {
    const int y = utc_tm(static_cast<std::time_t>(unix_time)).tm_year + 1900;
    switch (calendar) {
        case SummerTime::none:
            return false;
        case SummerTime::eu:
            return unix_time >= sunday(y, 3, -1) * 86400 + 3600 &&
                   unix_time < sunday(y, 10, -1) * 86400 + 3600;
        case SummerTime::us:
            // 2:00 in New York: 7:00 UTC in winter time, 6:00 UTC in summer time.
            return unix_time >= sunday(y, 3, 2) * 86400 + 7 * 3600 &&
                   unix_time < sunday(y, 11, 1) * 86400 + 6 * 3600;
    }
    return false;
}

}  // namespace

std::int64_t server_offset_at(const TerminalConfig& terminal, std::int64_t unix_time) {
    return terminal.server_offset_seconds +
           (in_summer_time(terminal.summer_time, unix_time) ? 3600 : 0);
}

void apply_profile_terms(TerminalConfig& t, BrokerProfile profile) {
    t.profile = profile;
    switch (profile) {
        case BrokerProfile::none:
            return;
        case BrokerProfile::ecn:
            t.execution = SYMBOL_TRADE_EXECUTION_MARKET;
            t.filling_modes = {ORDER_FILLING_IOC};
            t.commission_per_lot = 3.5;
            t.liquidity_lots = 2.0;
            t.server_offset_seconds = 7200;
            t.summer_time = SummerTime::eu;
            return;
        case BrokerProfile::instant:
            t.execution = SYMBOL_TRADE_EXECUTION_INSTANT;
            t.filling_modes = {ORDER_FILLING_FOK};
            t.requote_odds = 0.15;
            t.server_offset_seconds = 7200;
            t.summer_time = SummerTime::us;
            return;
        case BrokerProfile::netting:
            t.account.netting = true;
            return;
        case BrokerProfile::algo_off:
            t.algo_trading = false;
            return;
    }
}

void apply_profile_symbols(std::vector<SimSymbol>& symbols, BrokerProfile profile) {
    for (auto& s : symbols) {
        if (profile == BrokerProfile::ecn) {
            s.stops_level = 20;
            s.freeze_level = 5;
        } else if (profile == BrokerProfile::instant && s.instrument == "XAUUSD" && s.digits == 2) {
            // Gold at 3 digits, quoted on a grid of 5 points.
            const double old_tick = s.tick_size;
            s.digits = 3;
            s.point = 0.001;
            s.tick_size = 0.005;
            s.tick_value *= s.tick_size / old_tick;
            s.spread *= 10;
            s.price_offset_points *= 10;
            s.stops_level = 50;
        }
    }
}

void apply_profile(TerminalConfig& t, BrokerProfile profile) {
    apply_profile_terms(t, profile);
    apply_profile_symbols(t.symbols, profile);
}

std::string demo_prop_path(int trader) {
    return fmt::format("C:\\SimBroker\\Prop{}\\terminal64.exe", trader);
}
std::string demo_hedge_path(int trader) {
    return fmt::format("C:\\SimBroker\\Hedge{}\\terminal64.exe", trader);
}

SimConfig demo_config(int n_traders, std::uint64_t seed) {
    SimConfig config;
    config.seed = seed;
    config.instruments = default_instruments();
    const auto rates = default_usd_rates();
    for (int i = 1; i <= n_traders; ++i) {
        TerminalConfig prop;
        prop.path = demo_prop_path(i);
        prop.name = "SimProp Capital MT5 Terminal";
        prop.account = {5'100'000 + i, "SimProp Capital Ltd", "SimPropCapital-Server", 100000.0,
                        "USD"};
        prop.server_offset_seconds = 10800;
        prop.filling_modes = {ORDER_FILLING_FOK, ORDER_FILLING_IOC, ORDER_FILLING_RETURN};
        for (const auto& ins : config.instruments)
            prop.symbols.push_back(make_symbol(ins, ins.name, "USD", rates));
        prop.symbols[0].swap_long = -6.5;
        prop.symbols[0].swap_short = 1.2;
        config.terminals.push_back(prop);

        TerminalConfig hedge;
        hedge.path = demo_hedge_path(i);
        hedge.name = "SimBroker Markets MT5 Terminal";
        hedge.account = {7'200'000 + i, "SimBroker Markets Ltd", "SimBrokerMarkets-Live", 1200.0,
                         "EUR"};
        hedge.server_offset_seconds = 7200;
        hedge.commission_per_lot = 3.0;
        // Market-execution brokers usually refuse RETURN; the gateway must fall back to FOK.
        hedge.filling_modes = {ORDER_FILLING_FOK, ORDER_FILLING_IOC};
        for (const auto& ins : config.instruments) {
            // A suffixed name still contains "XAUUSD", so the default trader symbol resolves.
            hedge.symbols.push_back(
                make_symbol(ins, ins.name == "XAUUSD" ? "XAUUSD.r" : ins.name, "EUR", rates));
        }
        hedge.symbols[0].spread = 25;
        hedge.symbols[0].price_offset_points = 3;
        hedge.symbols[0].swap_long = -6.0;
        hedge.symbols[0].swap_short = 1.1;
        config.terminals.push_back(hedge);
    }
    validate(config);
    return config;
}

SimConfig demo_market(int n_traders, std::uint64_t seed) {
    SimConfig config = demo_config(n_traders, seed);
    for (auto& t : config.terminals) {
        const bool prop = t.path.find("\\Prop") != std::string::npos;
        const double commission = t.commission_per_lot;
        apply_profile(t, prop ? BrokerProfile::ecn : BrokerProfile::instant);
        if (!prop) t.commission_per_lot = commission;
    }
    validate(config);
    return config;
}

}  // namespace korvel::mt5::sim
