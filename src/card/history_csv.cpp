#include "card/history_csv.h"

#include <optional>
#include <string_view>
#include <utility>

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

// An ISO date and time ("2025-12-01T11:00:00.123000", "2025-12-01") as an Italian spreadsheet
// reads a date: "01/12/2025 11:00:00", "01/12/2025". Parts past the seconds are left out (the
// spreadsheet would take them for text); a text that is not such a date is kept as it is.
std::string excel_date(const std::string& iso) {
    const auto digits = [&](std::size_t from, std::size_t n) {
        if (iso.size() < from + n) return false;
        for (std::size_t i = from; i < from + n; ++i)
            if (iso[i] < '0' || iso[i] > '9') return false;
        return true;
    };
    if (!digits(0, 4) || iso.size() < 10 || iso[4] != '-' || iso[7] != '-' || !digits(5, 2) ||
        !digits(8, 2))
        return iso;
    std::string out = iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
    if (iso.size() == 10) return out;
    if (iso.size() < 19 || (iso[10] != 'T' && iso[10] != ' ') || iso[13] != ':' || iso[16] != ':' ||
        !digits(11, 2) || !digits(14, 2) || !digits(17, 2))
        return iso;
    return out + " " + iso.substr(11, 8);
}

// UTC instant as a spreadsheet date: "01/12/2025 10:00:00".
std::string utc_text(std::int64_t ts_ms) {
    std::int64_t seconds = ts_ms / 1000;
    if (ts_ms % 1000 < 0) seconds -= 1;
    return format_utc(static_cast<std::time_t>(seconds), "%d/%m/%Y %H:%M:%S");
}

// The journal's keys in the operator's words; a key not listed is written as it is.
std::string italian(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"order", "ordine"},
        {"remote", "ordine remoto"},
        {"rollback", "annullamento coppia"},
        {"partner_close", "chiusura compagna"},
        {"watchdog", "watchdog"},
        {"orphan", "posizione orfana"},
        {"panic", "PANIC"},
        {"panic_all", "PANIC ALL"},
        {"target", "target raggiunto"},
        {"stamp", "timbro"},
        {"daily_stop", "DD STOP"},
        {"retry", "nuova chiusura"},
        {"late_fill", "esecuzione tardiva"},
        {"day", "giorno"},
        {"prop", "PROP"},
        {"hedge", "HEDGE"},
        {"buy", "BUY"},
        {"sell", "SELL"},
        {"filled", "eseguito"},
        {"partial", "eseguito in parte"},
        {"refused", "rifiutato"},
        {"unknown", "esito sconosciuto"},
        {"aborted", "interrotto"},
        {"closed", "chiuso"},
        {"not_closed", "non chiuso"},
    };
    for (const auto& [k, word] : words)
        if (k == key) return std::string(word);
    return std::string(key);
}

// What an Italian spreadsheet needs to read the file as UTF-8 ("Società", not "SocietÃ ").
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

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
    std::string out(UTF8_BOM);
    add_row(out, {"Data e ora UTC",
                  "Data e ora locale",
                  "Ora del server",
                  "ID trader",
                  "Scheda",
                  "Azione",
                  "Conto",
                  "Riferimento",
                  "Simbolo",
                  "Direzione",
                  "Esito",
                  "Lotti chiesti",
                  "Lotti eseguiti",
                  "Prezzo chiesto",
                  "Prezzo eseguito",
                  "Slippage (punti)",
                  "Slippage (valuta del conto)",
                  "Codice di ritorno",
                  "Tentativi",
                  "Rifiuti",
                  "Posizioni chiuse",
                  "Ritardo (ms)",
                  "Messaggio"});
    for (const auto& e : h.entries) {
        add_row(out, {utc_text(e.ts_ms),
                      excel_date(e.local),
                      e.server ? excel_date(*e.server) : std::string(),
                      e.trader,
                      h.name,
                      italian(e.action),
                      italian(e.leg),
                      e.ref,
                      e.symbol,
                      italian(e.side),
                      italian(e.result),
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
    std::string out(UTF8_BOM);
    add_row(out, {"Giorno", "ID trader", "Scheda", "Fonte", "Saldo prop ($)", "Saldo hedge (€)",
                  "Risultato hedge (€)", "Chiuso prop ($)", "Chiuso hedge (€)"});
    for (const auto& d : h.days) {
        // Named by the date the trading day ends on, as the chart shows it.
        const std::string& day = d.ends_on.empty() ? d.day : d.ends_on;
        add_row(out, {excel_date(day), h.trader_id, h.name,
                      d.source == HistoryDay::Source::journal ? "giornale" : "operazioni",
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
