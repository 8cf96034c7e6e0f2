// The history's CSV export: the Italian spreadsheet's form (semicolons, decimal commas) whatever
// the process's locale, money to the cent, RFC 4180's quoting, UTF-8 text kept as it is, files
// written whole.
#include "card/history_csv.h"

#include <gtest/gtest.h>

#include "support/decimal_comma_locale.h"
#include "support/temp_dir.h"

using namespace korvel;

namespace {

card::TraderHistory sample() {
    card::TraderHistory h;
    h.trader_id = "t_abcdef";
    h.name = "Prop Ünïcødé, “Ltd”";
    store::JournalEntry e;
    e.ts_ms = 1764583200123;  // 2025-12-01 10:00:00.123 UTC
    e.local = "2025-12-01T11:00:00.123000";
    e.server = "2025-12-01T12:00:00";
    e.trader = "t_abcdef";
    e.action = "order";
    e.leg = "hedge";
    e.ref = "KVabcdef-1-1H";
    e.symbol = "XAUUSD";
    e.side = "sell";
    e.result = "refused";
    e.vol_asked = 0.26;
    e.vol_filled = 0.0;
    e.price_asked = 2034.5;
    e.retcode = 10006;
    e.attempts = 3;
    e.refusals = 3;
    e.msg = "retcode=10006 \"Rifiutato\", riprova";
    h.entries.push_back(e);
    card::HistoryDay d;
    d.day = "2025-12-01";
    d.ends_on = "2025-12-02";
    d.prop_balance = 100250.5;
    d.hedge_balance = 1234.25;
    d.hedge_result = -15.75;
    d.prop_closed = 250.5;
    d.hedge_closed = -15.75;
    h.days.push_back(d);
    card::HistoryDay t;
    t.day = "2025-11-15";
    t.source = card::HistoryDay::Source::trades;
    t.prop_closed = 120.0;
    h.days.push_back(t);
    return h;
}

}  // namespace

TEST(CsvField, QuotesOnlyWhereNeeded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"1234,5", "1234,5"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded", "\" padded\""},
        {"Ünïcødé — ok", "Ünïcødé — ok"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(card::csv_field(in), out);
    }
}

TEST(HistoryCsv, RowsUnderADecimalCommaLocale) {
    test::DecimalCommaLocale italian;
    const card::TraderHistory h = sample();
    const std::string journal = card::journal_csv(h);
    // A byte-order mark first, so an Italian Excel reads the UTF-8; headers and words in
    // Italian; dates and times as the spreadsheet reads dates.
    const std::string expected_journal =
        "\xEF\xBB\xBF"
        "Data e ora UTC;Data e ora locale;Ora del server;ID trader;Scheda;Azione;Conto;"
        "Riferimento;Simbolo;Direzione;Esito;Lotti chiesti;Lotti eseguiti;Prezzo chiesto;"
        "Prezzo eseguito;Slippage (punti);Slippage (valuta del conto);Codice di ritorno;"
        "Tentativi;Rifiuti;Posizioni chiuse;Ritardo (ms);Messaggio\r\n"
        "01/12/2025 10:00:00;01/12/2025 11:00:00;01/12/2025 12:00:00;t_abcdef;"
        "Prop Ünïcødé, “Ltd”;ordine;HEDGE;KVabcdef-1-1H;XAUUSD;SELL;rifiutato;0,26;0;2034,5;;"
        ";;10006;3;3;;;\"retcode=10006 \"\"Rifiutato\"\", riprova\"\r\n";
    EXPECT_EQ(journal, expected_journal);
    const std::string days = card::days_csv(h);
    // A day is named by the date it ends on.
    const std::string expected_days =
        "\xEF\xBB\xBF"
        "Giorno;ID trader;Scheda;Fonte;Saldo prop ($);Saldo hedge (€);Risultato hedge (€);"
        "Chiuso prop ($);Chiuso hedge (€)\r\n"
        "02/12/2025;t_abcdef;Prop Ünïcødé, “Ltd”;giornale;100250,50;1234,25;-15,75;"
        "250,50;-15,75\r\n"
        "15/11/2025;t_abcdef;Prop Ünïcødé, “Ltd”;operazioni;;;;120,00;\r\n";
    EXPECT_EQ(days, expected_days);
}

// Sums of balances carry float noise; the file says what the operator's statement says.
TEST(HistoryCsv, MoneyToTheCentAndFiguresWithoutNoise) {
    card::TraderHistory h = sample();
    h.days.resize(1);
    h.days[0].prop_balance = 99871.98999999999;
    h.days[0].hedge_balance = 0.1 + 0.2;
    h.days[0].hedge_result = -0.004;  // rounds to nothing: no "-0,00"
    h.entries[0].vol_asked = 0.1 + 0.2;
    h.entries[0].price_asked = 1.0854300000000001;
    h.entries[0].slip_points = 0.00001;
    h.entries[0].slip_money = 0.1 + 0.2 + 1.0;
    const std::string days = card::days_csv(h);
    EXPECT_NE(days.find(";giornale;99871,99;0,30;0,00;250,50;-15,75\r\n"), std::string::npos)
        << days;
    const std::string journal = card::journal_csv(h);
    EXPECT_NE(journal.find(";0,3;0;1,08543;;0,00001;1,30;10006;"), std::string::npos) << journal;
    // Every line, the last one too, ends in CRLF and in nothing else.
    for (const std::string& text : {days, journal}) {
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                EXPECT_EQ(text[i - 1], '\r') << "a bare line feed at " << i;
            }
        }
    }
}

TEST(HistoryCsv, ExportWritesBothFilesWholeBesideEachOther) {
    test::TempDir dir;
    const auto file = dir / "storico Ünïcødé.csv";
    test::write_text(file, "old content");
    card::export_history_csv(file, sample());
    EXPECT_EQ(test::read_text(file), card::journal_csv(sample()));
    EXPECT_EQ(card::days_csv_path(file), dir / "storico Ünïcødé_giorni.csv");
    EXPECT_EQ(test::read_text(dir / "storico Ünïcødé_giorni.csv"), card::days_csv(sample()));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2) << "no temporary file left behind";
}

TEST(HistoryCsv, AFolderThatIsNotThereIsAnErrorAndNothingIsWritten) {
    test::TempDir dir;
    EXPECT_THROW(card::export_history_csv(dir / "missing" / "x.csv", sample()), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(HistoryCsv, DaysPathKeepsTheFolderAndTheExtension) {
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {
        {"/tmp/a.csv", "/tmp/a_giorni.csv"},
        {"/tmp/a", "/tmp/a_giorni.csv"},
        {"b.txt", "b_giorni.txt"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.string());
        EXPECT_EQ(card::days_csv_path(in), out);
    }
}
