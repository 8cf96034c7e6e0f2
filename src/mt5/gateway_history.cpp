// History and the trading day: the closed trades since a moment, the day's result from the
// 22:00 UTC boundary on the trade server's clock, and that clock's offset.
#include "mt5/gateway.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <fstream>
#include <unordered_map>

#include "core/log.h"
#include "core/numfmt.h"

#include "mt5/gateway_detail.h"

namespace korvel::mt5 {

using namespace detail;

namespace {

constexpr const char* NO_OPEN_TIME = "—";

// What a trade deal adds to the day's closed result, as the firm counts it: the result of a deal
// that closes (profit and swap), and every trade deal's costs (commission on entry and exit, fee).
// Balance operations and other deal types count nothing.
double closed_result_of(const Deal& d) {
    if (d.type != DEAL_TYPE_BUY && d.type != DEAL_TYPE_SELL) return 0.0;
    double result = d.commission + d.fee;
    if (d.entry == DEAL_ENTRY_OUT) result += d.profit + d.swap;
    return result;
}

// The terminal's name for a candidate of the offset search, without scanning its whole symbol
// list (the search runs every cycle): a Market Watch name equal to one of its forms (as given,
// upper case, lower case), else a form the terminal knows exactly. Empty when neither.
std::string offset_symbol(Terminal& t, const std::vector<std::string>& watch,
                          const std::string& candidate) {
    std::string upper = candidate, lower = candidate;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string forms[] = {candidate, upper, lower};
    for (const auto& form : forms)
        if (std::find(watch.begin(), watch.end(), form) != watch.end()) return form;
    for (const auto& form : forms) {
        try {
            if (t.symbol_select(form, true)) return form;
        } catch (...) {
        }
    }
    return {};
}

// The UTC moment of the `n`th Sunday (n < 0: the last) of a month at `hour` UTC.
std::int64_t sunday_of(int year, int month, int n, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    tm.tm_hour = hour;
    const std::int64_t first = utc_mktime(tm);
    const int weekday = utc_tm(static_cast<std::time_t>(first)).tm_wday;  // 0: Sunday
    std::int64_t sunday = first + ((7 - weekday) % 7) * 86400;
    if (n > 0) return sunday + (n - 1) * 7 * 86400;
    while (utc_tm(static_cast<std::time_t>(sunday + 7 * 86400)).tm_mon == month - 1)
        sunday += 7 * 86400;
    return sunday;
}

}  // namespace

bool us_summer_time(std::int64_t utc) {
    const int year = utc_tm(static_cast<std::time_t>(utc)).tm_year + 1900;
    // From the second Sunday of March, 2:00 in New York (7:00 UTC), to the first Sunday of
    // November, 2:00 summer time there (6:00 UTC).
    return utc >= sunday_of(year, 3, 2, 7) && utc < sunday_of(year, 11, 1, 6);
}

bool eu_summer_time(std::int64_t utc) {
    const int year = utc_tm(static_cast<std::time_t>(utc)).tm_year + 1900;
    // From the last Sunday of March to the last Sunday of October, both at 1:00 UTC.
    return utc >= sunday_of(year, 3, -1, 1) && utc < sunday_of(year, 10, -1, 1);
}

std::int64_t usual_broker_offset(std::int64_t utc, std::optional<KnownOffset> known) {
    const std::int64_t us = us_summer_time(utc) ? 10800 : 7200;
    const std::int64_t eu = eu_summer_time(utc) ? 10800 : 7200;
    if (us == eu) return us;
    // Between the American and the European change the calendars disagree: an offset this
    // terminal showed since the first of the two changes tells which one its broker follows; the
    // New York close (the American calendar) is the usual one otherwise.
    if (known && (known->offset == 7200 || known->offset == 10800) &&
        us_summer_time(known->seen_at) == us_summer_time(utc) &&
        eu_summer_time(known->seen_at) == eu_summer_time(utc))
        return known->offset;
    return us;
}

namespace {

// The number of seconds the trade server's clock runs ahead of UTC, read from the last ticks of
// liquid symbols: of those within five minutes of a whole hour, the freshest (a tick an hour or
// more old, as in a symbol's daily break near the day boundary, reads an hour short). An offset
// this terminal showed within the last day, with no change of summer time since, still counts:
// a stale tick cannot take it back. With no usable tick, the usual broker offsets (UTC+2, and
// UTC+3 in summer time) apply.
std::int64_t server_offset_seconds(TerminalGate& gate, std::int64_t now_unix,
                                   std::optional<KnownOffset> known,
                                   std::optional<std::int64_t>& found) {
    Terminal& t = gate.terminal();
    std::vector<std::string> candidates = {"GOLD", "XAUUSD", "EURUSD", "GBPUSD", "USDJPY"};
    std::vector<std::string> watch;  // Market Watch, in the terminal's order
    try {
        if (auto selected = t.symbols_get(true)) {
            for (const auto& s : *selected) watch.push_back(s.name);
            const std::size_t n = std::min<std::size_t>(5, selected->size());
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& name = (*selected)[i].name;
                if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
                    candidates.push_back(name);
            }
        }
    } catch (...) {
    }

    try {
        for (const auto& candidate : candidates) {
            const std::string name = offset_symbol(t, watch, candidate);
            if (name.empty()) continue;
            const auto tick = t.symbol_info_tick(name);
            if (!tick || tick->time <= 0) continue;
            const std::int64_t raw = tick->time - now_unix;
            const auto nearest =
                static_cast<std::int64_t>(round_half_even(static_cast<double>(raw) / 3600.0)) *
                3600;
            if (std::llabs(raw - nearest) <= 300 && (!found || nearest > *found)) found = nearest;
        }
    } catch (...) {
    }

    const bool known_recent = known && now_unix - known->seen_at < 86400 &&
                              now_unix >= known->seen_at &&
                              us_summer_time(known->seen_at) == us_summer_time(now_unix) &&
                              eu_summer_time(known->seen_at) == eu_summer_time(now_unix);
    if (found) return known_recent ? std::max(*found, known->offset) : *found;
    if (known_recent) return known->offset;
    return usual_broker_offset(now_unix, known);
}

// The closed result of the current trading day (from 22:00 UTC), on the server's clock.
// Throws on a failed history query. The gate must be held.
double daily_closed_result(TerminalGate& gate, Clock& clock, const std::string& path,
                           OffsetMemory& memory) {
    Terminal& t = gate.terminal();
    // One instant for the whole computation: symbol lookups may pause, and the day boundary
    // must not move under the query because of them.
    const std::int64_t now_unix = whole_unix_seconds(clock);
    std::optional<std::int64_t> found;
    const std::int64_t offset = server_offset_seconds(gate, now_unix, memory.get(path), found);
    if (found) memory.put(path, KnownOffset{offset, now_unix});

    std::tm day = utc_tm(static_cast<std::time_t>(now_unix));
    const bool after_boundary = day.tm_hour >= 22;
    day.tm_hour = 22;
    day.tm_min = 0;
    day.tm_sec = 0;
    std::int64_t day_start_utc = utc_mktime(day);
    if (!after_boundary) day_start_utc -= 86400;
    const std::int64_t start = day_start_utc + offset;

    auto deals = t.history_deals_get(start - 86400, now_unix + offset + 86400);
    if (!deals) {
        const LastError err = t.last_error();
        if (err.code != RES_S_OK)
            throw std::runtime_error("history_deals_get: " + std::to_string(err.code) + " " +
                                     err.text);
        deals.emplace();
    }

    double closed = 0.0;
    for (const auto& d : *deals) {
        if (d.time >= start) closed += closed_result_of(d);
    }
    return closed;
}

// The UTC moment of a deal stamped `server_time` by a broker whose clock runs `offset_now` ahead
// of UTC at `now_unix`. A deal of the same summer-time period was stamped with today's offset. A
// broker that shows UTC+2 in winter or UTC+3 in summer follows summer time, so a deal of the
// other period was stamped an hour apart; any other offset is taken as fixed.
std::int64_t deal_utc(std::int64_t server_time, std::int64_t offset_now, std::int64_t now_unix) {
    const std::int64_t near = server_time - offset_now;
    const bool same_period = us_summer_time(near) == us_summer_time(now_unix) &&
                             eu_summer_time(near) == eu_summer_time(now_unix);
    const bool summer_now = us_summer_time(now_unix) || eu_summer_time(now_unix);
    const bool follows_summer_time =
        offset_now == 7200 ? !summer_now : offset_now == 10800 && summer_now;
    if (same_period || !follows_summer_time) return near;
    return server_time - usual_broker_offset(near, KnownOffset{offset_now, now_unix});
}

void append_closed_trades_diag(const std::filesystem::path& file, const Clock& clock,
                               double from_timestamp, std::size_t deal_count) noexcept {
    try {
        if (file.empty()) return;
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // Binary, as the log: "\n" line ends on every system.
        std::ofstream out(file, std::ios::app | std::ios::binary);
        if (!out) return;
        out << "\n[" << iso_local(clock.now())
            << "] get_closed_trades from_ts=" << num::shortest(from_timestamp)
            << " deals=" << deal_count << "\n";
    } catch (...) {
    }
}

}  // namespace

std::vector<ClosedTrade> Gateway::get_closed_trades(const std::string& path,
                                                    double from_timestamp) {
    std::vector<ClosedTrade> trades;
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return trades;
    try {
        // A moment without a whole number of seconds in range is an error like any other: it
        // answers the empty list (converting it would be undefined behaviour).
        if (!std::isfinite(from_timestamp) || std::fabs(from_timestamp) >= 9.2e18) return trades;
        Terminal& t = gate.terminal();
        // Deal times are on the trade server's clock; the list (and the moment it starts from)
        // are UTC, shown in this computer's time like the journal.
        const std::int64_t now_unix = whole_unix_seconds(clock_);
        std::optional<std::int64_t> found;
        const std::int64_t offset =
            server_offset_seconds(gate, now_unix, offsets_.get(path), found);
        if (found) offsets_.put(path, KnownOffset{offset, now_unix});
        const auto from = static_cast<std::int64_t>(std::trunc(from_timestamp)) + offset - 86400;
        const std::int64_t to = now_unix + offset + 86400;
        const auto deals = t.history_deals_get(from, to);
        append_closed_trades_diag(diag_file_, clock_, from_timestamp, deals ? deals->size() : 0);
        if (!deals) return trades;

        std::unordered_map<std::uint64_t, std::string> open_times;
        for (const auto& d : *deals) {
            const std::int64_t utc = deal_utc(d.time, offset, now_unix);
            if (static_cast<double>(utc) < from_timestamp) continue;
            if (d.entry == DEAL_ENTRY_IN)
                open_times[d.position_id] =
                    format_local(static_cast<std::time_t>(utc), "%d/%m %H:%M");
        }
        for (const auto& d : *deals) {
            const std::int64_t utc = deal_utc(d.time, offset, now_unix);
            if (static_cast<double>(utc) < from_timestamp) continue;
            if (d.entry != DEAL_ENTRY_OUT) continue;
            ClosedTrade trade;
            const auto when = static_cast<std::time_t>(utc);
            trade.time = format_local(when, "%d/%m %H:%M");
            const auto it = open_times.find(d.position_id);
            trade.open_time = it != open_times.end() ? it->second : NO_OPEN_TIME;
            trade.date = format_local(when, "%d/%m/%Y");
            trade.symbol = d.symbol;
            trade.type = d.type == DEAL_TYPE_BUY ? "BUY" : "SELL";
            trade.profit = num::round_to(d.profit, 2);
            trade.volume = num::round_to(d.volume, 2);
            trade.position_id = static_cast<std::int64_t>(d.position_id);
            trade.reason = d.reason;
            trades.push_back(std::move(trade));
        }
    } catch (const std::exception& e) {
        log("get_closed_trades: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return trades;
}

std::optional<double> Gateway::get_daily_closed_pnl(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        return num::round_to(daily_closed_result(gate, clock_, path, offsets_), 2);
    } catch (const std::exception& e) {
        log("get_daily_closed_pnl: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<double> Gateway::get_daily_pnl(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        double total = daily_closed_result(gate, clock_, path, offsets_);
        // Without the open positions the day's result is unknown, not the closed result alone.
        const auto positions = read_positions(gate.terminal());
        if (!positions) return std::nullopt;
        for (const auto& p : *positions) total += p.profit + p.swap;
        return num::round_to(total, 2);
    } catch (const std::exception& e) {
        log("get_daily_pnl: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<DealHistory> Gateway::get_deal_history(const std::string& path) {
    TerminalGate& gate = gate_for(path);
    GateHold hold(gate, path);
    if (!hold || !account_ok(gate.terminal(), path)) return std::nullopt;
    try {
        Terminal& t = gate.terminal();
        const std::int64_t now_unix = whole_unix_seconds(clock_);
        std::optional<std::int64_t> found;
        const std::int64_t offset =
            server_offset_seconds(gate, now_unix, offsets_.get(path), found);
        if (found) offsets_.put(path, KnownOffset{offset, now_unix});
        auto deals = t.history_deals_get(0, now_unix + offset + 86400);
        if (!deals) {
            const LastError err = t.last_error();
            if (err.code != RES_S_OK) {
                log("get_deal_history: history_deals_get: " + std::to_string(err.code) + " " +
                        err.text,
                    LogLevel::warning);
                return std::nullopt;
            }
            deals.emplace();
        }
        DealHistory out;
        out.server_offset_minutes = static_cast<int>(offset / 60);
        out.deals.reserve(deals->size());
        for (const auto& d : *deals) {
            const bool trade = d.type == DEAL_TYPE_BUY || d.type == DEAL_TYPE_SELL;
            out.deals.push_back({d.time - offset, d.profit + d.swap + d.commission + d.fee,
                                 trade && d.entry == DEAL_ENTRY_IN});
        }
        return out;
    } catch (const std::exception& e) {
        log("get_deal_history: " + error_text(e), LogLevel::warning);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace korvel::mt5
