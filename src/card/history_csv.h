#pragma once

// A trader's history as CSV files the operator's spreadsheet opens in columns as it stands: the
// Italian form (fields separated by semicolons, decimal commas, no thousands separators), written
// the same whatever the process's locale; money to the cent, other figures without float noise;
// headers and the journal's words in Italian, dates and times as the spreadsheet reads dates
// ("17/12/2026 21:25:31"); UTF-8 with a byte-order mark (without it an Italian Excel reads
// "Società" as Latin-1), every line ending in CRLF, a field quoted (its quotes doubled)
// when it holds a semicolon, a quote, a line break or blanks at its ends (RFC 4180's quoting).
// Each file is written whole through a temporary file and a rename.
#include <filesystem>
#include <string>
#include <vector>

#include "card/history.h"

namespace korvel::card {

inline constexpr char CSV_SEPARATOR = ';';

// One CSV field, quoted where it needs to be.
std::string csv_field(const std::string& text);

// The trader's journal lines (orders and closes), one row each, with a header row.
std::string journal_csv(const TraderHistory& history);
// The day-by-day series, one row per day, with a header row.
std::string days_csv(const TraderHistory& history);

// Where the days go beside the journal file the operator chose: "storico.csv" ->
// "storico_giorni.csv".
std::filesystem::path days_csv_path(const std::filesystem::path& journal_file);

// Writes journal_csv to `journal_file` and days_csv to days_csv_path(journal_file). Throws
// std::runtime_error with the reason when a file cannot be written; a file already there is then
// unchanged.
void export_history_csv(const std::filesystem::path& journal_file, const TraderHistory& history);

}  // namespace korvel::card
