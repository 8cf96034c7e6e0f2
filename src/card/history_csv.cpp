#include "card/history_csv.h"

#include <optional>

#include "core/json_file.h"
#include "core/numfmt.h"

namespace korvel::card {

namespace {

std::string decimal_comma(std::string text) {
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

// A money figure to the cent: a sum of balances is 99871.99, never 99871.98999999999.
std::string money(const std::optional<double>& v) {
    if (!v) return {};
    const double cents = num::round_to(*v, 2);
    // A loss of less than half a cent is no "-0,00".
    return decimal_comma(num::fixed(cents == 0.0 ? 0.0 : cents, 2));
}

// Lots, prices and points as they are, less the float noise of the arithmetic behind them and
// never in exponent form: 0,26, 2034,5, 0.
std::string number(const std::optional<double>& v) {
    if (!v) return {};
    std::string text = num::fixed(*v, 8);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return decimal_comma(std::move(text));
}

template <typename I>
std::string whole(const std::optional<I>& v) {
    return v ? std::to_string(*v) : std::string();
}

void add_row(std::string& out, const std::vector<std::string>& fields) {
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out += CSV_SEPARATOR;
        first = false;
        out += csv_field(f);
    }
    out += "\r\n";
}

// UTC instant as ISO 8601 with milliseconds and "Z".
std::string utc_text(std::int64_t ts_ms) {
    std::int64_t seconds = ts_ms / 1000;
    std::int64_t ms = ts_ms % 1000;
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    std::string s = format_utc(static_cast<std::time_t>(seconds), "%Y-%m-%dT%H:%M:%S");
    std::string frac = std::to_string(ms);
    while (frac.size() < 3) frac.insert(frac.begin(), '0');
    return s + "." + frac + "Z";
}

}  // namespace

std::string csv_field(const std::string& text) {
    const bool needs_quotes = text.find_first_of(";\"\r\n") != std::string::npos ||
                              (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                                 text.front() == '\t' || text.back() == '\t'));
    if (!needs_quotes) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string journal_csv(const TraderHistory& h) {
    std::string out;
    add_row(out,
            {"utc",        "local",       "server",       "trader",      "name",       "action",
             "leg",        "ref",         "symbol",       "side",        "result",     "vol_asked",
             "vol_filled", "price_asked", "price_filled", "slip_points", "slip_money", "retcode",
             "attempts",   "refusals",    "closed",       "delay_ms",    "msg"});
    for (const auto& e : h.entries) {
        add_row(out, {utc_text(e.ts_ms),
                      e.local,
                      e.server.value_or(""),
                      e.trader,
                      h.name,
                      e.action,
                      e.leg,
                      e.ref,
                      e.symbol,
                      e.side,
                      e.result,
                      number(e.vol_asked),
                      number(e.vol_filled),
                      number(e.price_asked),
                      number(e.price_filled),
                      number(e.slip_points),
                      money(e.slip_money),
                      whole(e.retcode),
                      whole(e.attempts),
                      whole(e.refusals),
                      whole(e.closed),
                      whole(e.delay_ms),
                      e.msg});
    }
    return out;
}

std::string days_csv(const TraderHistory& h) {
    std::string out;
    add_row(out, {"day", "trader", "name", "source", "prop_balance", "hedge_balance",
                  "hedge_result", "prop_closed", "hedge_closed"});
    for (const auto& d : h.days) {
        add_row(out, {d.day, h.trader_id, h.name,
                      d.source == HistoryDay::Source::journal ? "journal" : "trades",
                      money(d.prop_balance), money(d.hedge_balance), money(d.hedge_result),
                      money(d.prop_closed), money(d.hedge_closed)});
    }
    return out;
}

std::filesystem::path days_csv_path(const std::filesystem::path& journal_file) {
    std::filesystem::path out = journal_file;
    std::filesystem::path name = journal_file.stem();
    name += "_giorni";
    name += journal_file.has_extension() ? journal_file.extension() : std::filesystem::path(".csv");
    out.replace_filename(name);
    return out;
}

void export_history_csv(const std::filesystem::path& journal_file, const TraderHistory& history) {
    write_text_atomic(journal_file, journal_csv(history));
    write_text_atomic(days_csv_path(journal_file), days_csv(history));
}

}  // namespace korvel::card
