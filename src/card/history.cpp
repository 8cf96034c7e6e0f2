#include "card/history.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "card/display.h"
#include "card/engine.h"
#include "card/history_chart.h"
#include "card/record_read.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

bool is_order_leg(const store::JournalEntry& e) {
    return e.action == "order" || e.action == "remote";
}

template <typename T>
std::optional<double> median_of(std::vector<T> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n % 2 == 1) return static_cast<double>(v[n / 2]);
    return (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2.0;
}

LegSlippage slippage_of(const std::vector<const store::JournalEntry*>& fills) {
    LegSlippage s;
    std::vector<double> points, money;
    for (const auto* e : fills) {
        if (e->slip_points) points.push_back(*e->slip_points);
        if (e->slip_money) money.push_back(*e->slip_money);
    }
    s.fills = static_cast<int>(points.size());
    if (!points.empty()) {
        s.median_points = median_of(points);
        s.worst_points = *std::max_element(points.begin(), points.end());
    }
    if (!money.empty()) {
        s.median_money = median_of(money);
        s.worst_money = *std::max_element(money.begin(), money.end());
    }
    return s;
}

// "05/03/2025" -> "2025-03-05"; empty for anything else ("—").
std::string iso_from_day_text(const std::string& d) {
    if (d.size() != 10 || d[2] != '/' || d[5] != '/') return "";
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(d[i]))) return "";
    return d.substr(6, 4) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2);
}

// A "YYYY-MM-DD" date moved by `days`; empty for a text that is not a date.
std::string shift_date(const std::string& key, int days) {
    const std::optional<std::int64_t> day = day_number(key);
    if (!day) return {};
    return format_utc(static_cast<std::time_t>((*day + days) * 86400), "%Y-%m-%d");
}

// The trading day a trade row belongs to: its local close date and time ("%d/%m/%Y" and
// "%d/%m %H:%M") read back to an instant, whose trading-day key is the UTC date of 22 hours
// earlier, as the journal's day rows are keyed. A row without a readable close time belongs to the
// trading day that ends on its local date (most of a local day does).
std::string trading_day_of_row(const store::TradeRow& row) {
    const std::string date = iso_from_day_text(row.date);
    if (date.empty()) return "";
    const std::string& t = row.close_time;
    if (t.size() != 11 || t[5] != ' ' || t[8] != ':') return shift_date(date, -1);
    for (std::size_t i : {6u, 7u, 9u, 10u})
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return shift_date(date, -1);
    // Digits only, checked above: read without any locale.
    const auto digits = [](const std::string& text, std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm local{};
    local.tm_year = digits(date, 0, 4) - 1900;
    local.tm_mon = digits(date, 5, 2) - 1;
    local.tm_mday = digits(date, 8, 2);
    local.tm_hour = digits(t, 6, 2);
    local.tm_min = digits(t, 9, 2);
    local.tm_isdst = -1;  // the local zone says whether summer time applied
    const std::time_t at = std::mktime(&local);
    if (at == static_cast<std::time_t>(-1)) return date;
    return trading_day_key(at);
}

}  // namespace

double challenge_cost(const store::TraderRecord& record) {
    double cost = record.number(K::costo_prop);
    const std::string fase = record.text(K::fase, store::record_fallback::PHASE_AS_NOTHING);
    if (fase == "Fase 2") {
        cost += record.number(K::perdita_hedge_f1);
    } else if (fase == "Funded") {
        cost += record.number(K::perdita_hedge_f1);
        cost += record.number(K::perdita_hedge_f2);
    }
    return cost;
}

ExecutionFigures execution_figures(const std::vector<store::JournalEntry>& entries) {
    ExecutionFigures f;
    std::vector<const store::JournalEntry*> prop_fills, hedge_fills;
    std::vector<std::int64_t> delays;
    for (const auto& e : entries) {
        if (e.action == "day") continue;
        if (!is_order_leg(e)) {
            f.closes += 1;
            continue;
        }
        f.legs += 1;
        f.rejections += e.refusals.value_or(0);
        if (e.result == "unknown") f.unknown += 1;
        if (e.result == "filled") (e.leg == "prop" ? prop_fills : hedge_fills).push_back(&e);
        if (e.leg == "hedge" && e.delay_ms) delays.push_back(*e.delay_ms);
    }
    f.prop = slippage_of(prop_fills);
    f.hedge = slippage_of(hedge_fills);
    f.pairs = static_cast<int>(delays.size());
    if (!delays.empty()) {
        f.median_delay_ms = median_of(delays);
        f.worst_delay_ms = *std::max_element(delays.begin(), delays.end());
    }
    return f;
}

namespace {

// The series of `trader`'s day rows (an empty id: every row).
std::vector<HistoryDay> days_of(const std::vector<store::JournalEntry>& entries,
                                const std::string& trader,
                                const std::vector<store::TradeRow>& trade_rows) {
    // The last row of each trading day holds its closing figures (the lines are in time order).
    std::map<std::string, HistoryDay> days;
    for (const auto& e : entries) {
        if (e.action != "day" || e.day.empty()) continue;
        if (!trader.empty() && e.trader != trader) continue;
        HistoryDay d;
        d.day = e.day;
        d.source = HistoryDay::Source::journal;
        d.prop_balance = e.prop_balance;
        d.hedge_balance = e.hedge_balance;
        d.hedge_result = e.hedge_cum;
        d.prop_closed = e.prop_day;
        d.hedge_closed = e.hedge_day;
        days[d.day] = d;
    }
    // Days before the journal began: the closed results of the trade rows, by the trading day
    // they closed in.
    const std::string first_journal_day = days.empty() ? std::string() : days.begin()->first;
    std::map<std::string, HistoryDay> from_trades;
    for (const auto& row : trade_rows) {
        const std::string day = trading_day_of_row(row);
        if (day.empty()) continue;
        if (!first_journal_day.empty() && day >= first_journal_day) continue;
        HistoryDay& d = from_trades[day];
        d.day = day;
        d.source = HistoryDay::Source::trades;
        auto& sum = row.conto == "PROP" ? d.prop_closed : d.hedge_closed;
        if (row.conto != "PROP" && row.conto != "HEDGE") continue;
        sum = sum.value_or(0.0) + row.profit;
    }
    for (auto& [day, d] : from_trades) days.emplace(day, d);
    std::vector<HistoryDay> out;
    out.reserve(days.size());
    for (auto& [day, d] : days) {
        d.ends_on = trading_day_ends_on(d.day);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::string trading_day_ends_on(const std::string& key) {
    return shift_date(key, 1);
}

std::vector<HistoryDay> history_days(const std::vector<store::JournalEntry>& entries,
                                     const std::vector<store::TradeRow>& trade_rows) {
    return days_of(entries, "", trade_rows);
}

TraderHistory build_trader_history(const store::JournalRead& journal,
                                   const store::TraderRecord& record, double stored_hedge_result,
                                   const std::vector<store::TradeRow>& trade_rows,
                                   const LiveFigures& live) {
    TraderHistory h;
    h.trader_id = record.id();
    h.name = record.text(K::prop_firm, "");
    h.damaged_lines = journal.damaged;
    std::size_t kept = 0;
    for (const auto& e : journal.entries) kept += e.trader == h.trader_id && e.action != "day";
    h.entries.reserve(kept);
    for (const auto& e : journal.entries)
        if (e.trader == h.trader_id && e.action != "day") h.entries.push_back(e);
    h.days = days_of(journal.entries, h.trader_id, trade_rows);
    h.execution = execution_figures(h.entries);

    ChallengeEconomics& m = h.economics;
    m.cost = challenge_cost(record);
    m.hedge_result = live.hedge_result.value_or(stored_hedge_result);
    m.net_now = m.hedge_result - m.cost;
    m.prop_balance = live.prop_balance;
    if (!m.prop_balance) {
        for (auto it = h.days.rbegin(); it != h.days.rend() && !m.prop_balance; ++it)
            m.prop_balance = it->prop_balance;
    }
    if (m.prop_balance) {
        PropInputs in;
        in.balance = *m.prop_balance;
        in.pnl =
            live.prop_equity && live.prop_balance ? *live.prop_equity - *live.prop_balance : 0.0;
        const PropFigures f = prop_figures(record_fields(record.snapshot()), in);
        // What the prop account still has to gain is the card's own "manca" (one evaluator: the
        // firm's target as the card measures it); what it may still lose is the distance from
        // the equity to the total floor set from the size.
        if (f.has_target) m.to_target = f.missing;
        m.to_fail = std::max(f.equity - (f.size - f.total_limit), 0.0);
    }
    // Read as the order path reads them (the table's fallback for a missing key).
    const double stop = record.number(K::stop_prop);
    const double target = record.number(K::target_hedge);
    if (stop > 0 && target > 0) m.hedge_per_prop = target / stop;
    if (m.hedge_per_prop && m.to_target)
        m.net_if_passed = m.net_now - *m.to_target * *m.hedge_per_prop;
    if (m.hedge_per_prop && m.to_fail) m.net_if_failed = m.net_now + *m.to_fail * *m.hedge_per_prop;
    return h;
}

TraderHistory load_trader_history(const std::filesystem::path& journal_dir,
                                  const store::TraderRecord& record, store::StateFiles& state,
                                  const LiveFigures& live) {
    const std::string id = record.id();
    const store::JournalRead journal = store::read_journal(journal_dir, id);
    return build_trader_history(journal, record, state.load_hedge_cum(id),
                                state.load_trades_history(id), live);
}

}  // namespace korvel::card
