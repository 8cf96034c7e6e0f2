#include "card/history_view.h"

#include <algorithm>
#include <cmath>

#include "core/numfmt.h"

namespace korvel::card {

namespace {

constexpr const char* NONE = "—";
constexpr const char* PROP_SIGN = "$";
constexpr const char* HEDGE_SIGN = "€";

// Green "+€12.00" from zero up, red "€-12.00" below, as the window's net profit.
Styled signed_figure(double amount, const char* sign) {
    if (amount >= 0) return {num::signed_money(amount, sign), Tone::green};
    return {num::money(amount, sign), Tone::red};
}

Styled plain_money(const std::optional<double>& amount, const char* sign) {
    if (!amount) return {NONE, Tone::grey};
    return {num::money(*amount, sign), Tone::white};
}

Styled maybe_signed(const std::optional<double>& amount, const char* sign) {
    if (!amount) return {NONE, Tone::grey};
    return signed_figure(*amount, sign);
}

std::string points_text(double points) {
    return num::fixed(points, 1) + " pt";
}

// "0.5 pt · $1.20", or the part that is known.
std::string slip_text(const std::optional<double>& points, const std::optional<double>& money,
                      const char* sign) {
    std::string out;
    if (points) out = points_text(*points);
    if (money) out += (out.empty() ? "" : " · ") + num::money(*money, sign);
    return out.empty() ? NONE : out;
}

ExecutionRow slippage_row(const std::string& label, const LegSlippage& s, const char* sign) {
    ExecutionRow r;
    r.label = label;
    r.median = slip_text(s.median_points, s.median_money, sign);
    r.worst = slip_text(s.worst_points, s.worst_money, sign);
    r.count = std::to_string(s.fills) + (s.fills == 1 ? " eseguito" : " eseguiti");
    return r;
}

void add_day(std::vector<DayPoint>& series, const std::string& day,
             const std::optional<double>& value) {
    if (value && std::isfinite(*value)) series.push_back({day, *value});
}

}  // namespace

HistorySeries history_series(const std::vector<HistoryDay>& days) {
    HistorySeries s;
    for (const auto& d : days) {
        // Plotted on the date the trading day ends on: Thursday's trades on Thursday.
        const std::string& day = d.ends_on.empty() ? d.day : d.ends_on;
        add_day(s.prop_balance, day, d.prop_balance);
        add_day(s.hedge_result, day, d.hedge_result);
    }
    return s;
}

std::vector<FigureRow> economics_rows(const ChallengeEconomics& m) {
    return {
        {"Costo della challenge", {num::money(m.cost, HEDGE_SIGN), Tone::white}},
        {"Risultato hedge", signed_figure(m.hedge_result, HEDGE_SIGN)},
        {"Netto ora", signed_figure(m.net_now, HEDGE_SIGN)},
        {"Saldo prop", plain_money(m.prop_balance, PROP_SIGN)},
        {"Distanza dal target", plain_money(m.to_target, PROP_SIGN)},
        {"Distanza dal limite totale", plain_money(m.to_fail, PROP_SIGN)},
        {"Netto se passa ora", maybe_signed(m.net_if_passed, HEDGE_SIGN)},
        {"Netto se fallisce ora", maybe_signed(m.net_if_failed, HEDGE_SIGN)},
    };
}

std::string delay_text(double ms) {
    if (std::fabs(num::round_to(ms, 0)) < 1000.0) return num::fixed(ms, 0) + " ms";
    return num::fixed(ms / 1000.0, 2) + " s";
}

ExecutionTexts execution_texts(const ExecutionFigures& f) {
    ExecutionTexts t;
    t.nothing_sent = f.legs == 0 && f.closes == 0;
    t.table.push_back(slippage_row("Slippage PROP", f.prop, PROP_SIGN));
    t.table.push_back(slippage_row("Slippage HEDGE", f.hedge, HEDGE_SIGN));
    ExecutionRow delay;
    delay.label = "Ritardo tra le gambe";
    delay.median = f.median_delay_ms ? delay_text(*f.median_delay_ms) : NONE;
    delay.worst = f.worst_delay_ms ? delay_text(static_cast<double>(*f.worst_delay_ms)) : NONE;
    delay.count = std::to_string(f.pairs) + (f.pairs == 1 ? " coppia" : " coppie");
    t.table.push_back(delay);
    t.counts = {
        {"Gambe inviate", {std::to_string(f.legs), Tone::white}},
        {"Rifiuti del server",
         {std::to_string(f.rejections), f.rejections > 0 ? Tone::red : Tone::white}},
        {"Esiti sconosciuti",
         {std::to_string(f.unknown), f.unknown > 0 ? Tone::gold : Tone::white}},
        {"Chiusure", {std::to_string(f.closes), Tone::white}},
    };
    return t;
}

AxisTicks axis_ticks(double low, double high, int wanted) {
    if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0.0;
    if (low > high) std::swap(low, high);
    if (wanted < 2) wanted = 2;
    if (high - low <= 0.0) {
        // One value: a range of about 1 % of it around it (at least 1).
        const double pad = std::max(std::fabs(low) * 0.01, 1.0);
        low -= pad;
        high += pad;
    }
    const double rough = (high - low) / (wanted - 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10.0;
    for (const double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    }
    AxisTicks t;
    // Decimals a label needs so that two ticks never read alike.
    while (t.decimals < 6) {
        const double scaled = step * std::pow(10.0, t.decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6) break;
        ++t.decimals;
    }
    // A value a rounding error above a tick is on it, not one step further.
    const double first = std::floor(low / step + 1e-9);
    const double last = std::ceil(high / step - 1e-9);
    // Each tick is the value its label reads: i * step alone may land an ulp off it (0.01 as
    // 0.010000000000000002 with another C library's pow), above the lowest value it must cover.
    for (double i = first; i <= last; i += 1.0)
        t.values.push_back(num::round_to(i * step, t.decimals));
    if (t.values.size() < 2) t.values.push_back(num::round_to(t.values.back() + step, t.decimals));
    return t;
}

std::string tick_label(double value, int decimals) {
    // A tick at a tiny negative remainder of the step would read "-0".
    const double v = num::round_to(value, decimals);
    return num::grouped(v == 0.0 ? 0.0 : v, decimals);
}

}  // namespace korvel::card
