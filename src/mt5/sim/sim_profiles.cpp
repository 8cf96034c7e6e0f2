// The brokers the simulator knows by name, the clocks of their trade servers (summer time by the
// European or the American calendar) and the demo market the program runs.
#include <fmt/format.h>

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

// Days since 1970-01-01 of a civil date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The year of a UTC moment.
std::int64_t year_of(std::int64_t unix_time) {
    std::int64_t days = unix_time / 86400 - (unix_time % 86400 < 0 ? 1 : 0);
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The day (days since 1970) of the n-th Sunday of a month; n = -1: the last one.
std::int64_t sunday(std::int64_t year, unsigned month, int n) {
    if (n < 0) {
        const std::int64_t next =
            month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, month + 1, 1);
        const std::int64_t last = next - 1;
        const std::int64_t weekday = ((last + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
        return last - weekday;
    }
    const std::int64_t first = days_from_civil(year, month, 1);
    const std::int64_t weekday = ((first + 4) % 7 + 7) % 7;
    return first + (7 - weekday) % 7 + 7 * (n - 1);
}

bool in_summer_time(SummerTime calendar, std::int64_t unix_time) {
    const std::int64_t y = year_of(unix_time);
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

void apply_profile(TerminalConfig& t, BrokerProfile profile, bool symbols) {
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
            if (symbols)
                for (auto& s : t.symbols) {
                    s.stops_level = 20;
                    s.freeze_level = 5;
                }
            return;
        case BrokerProfile::instant:
            t.execution = SYMBOL_TRADE_EXECUTION_INSTANT;
            t.filling_modes = {ORDER_FILLING_FOK};
            t.requote_odds = 0.15;
            t.server_offset_seconds = 7200;
            t.summer_time = SummerTime::us;
            if (symbols)
                for (auto& s : t.symbols) {
                    if (s.instrument != "XAUUSD" || s.digits != 2) continue;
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
            return;
        case BrokerProfile::netting:
            t.account.netting = true;
            return;
        case BrokerProfile::algo_off:
            t.algo_trading = false;
            return;
    }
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
