#pragma once

// Where Korvel keeps its files, and the one-time copy of an older installation's data.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

namespace fs = std::filesystem;

// Environment variable that moves the data root (tests and demos); unset in normal use.
inline constexpr const char* DATA_ROOT_ENV = "KORVEL_DATA_ROOT";

inline constexpr const char* CONFIG_FILE_NAME = "config.json";
inline constexpr const char* TRADING_DAYS_FILE_NAME = "trading_days.json";
// The high-water marks of trailing firm rules (not among the legacy files migrated at start).
inline constexpr const char* HIGH_WATER_MARKS_FILE_NAME = "high_water_marks.json";
inline constexpr const char* TRADES_HISTORY_FILE_NAME = "trades_history.json";
inline constexpr const char* HEDGE_CUM_FILE_NAME = "hedge_cum.json";
inline constexpr const char* HEDGE_LOTS_FILE_NAME = "hedge_lots.json";
inline constexpr const char* FIRST_RUN_FILE_NAME = "first_run.json";
inline constexpr const char* ARCHIVE_FILE_NAME = "archive.json";
inline constexpr const char* DIAG_FILE_NAME = "closed_trades_diag.txt";
inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* LOCK_FILE_NAME = "korvel.lock";
// The execution journal: one file per local month, "journal_YYYY-MM.jsonl" in this folder of the
// data directory, lines appended and never rewritten.
inline constexpr const char* JOURNAL_DIR_NAME = "journal";
inline constexpr const char* JOURNAL_FILE_PREFIX = "journal_";
inline constexpr const char* JOURNAL_FILE_SUFFIX = ".jsonl";

// "journal_2026-12.jsonl" for the month "2026-12".
std::string journal_file_name(const std::string& month);

struct Paths {
    fs::path base_dir;   // the program's own folder (legacy data, icon, prop-firm rules)
    fs::path data_root;  // settings, single-instance lock
    fs::path data_dir;   // data_root/"data": the JSON files
    fs::path log_dir;    // data_dir/"logs"

    fs::path config_file() const { return data_dir / CONFIG_FILE_NAME; }
    fs::path trading_days_file() const { return data_dir / TRADING_DAYS_FILE_NAME; }
    fs::path high_water_marks_file() const { return data_dir / HIGH_WATER_MARKS_FILE_NAME; }
    fs::path trades_history_file() const { return data_dir / TRADES_HISTORY_FILE_NAME; }
    fs::path hedge_cum_file() const { return data_dir / HEDGE_CUM_FILE_NAME; }
    fs::path hedge_lots_file() const { return data_dir / HEDGE_LOTS_FILE_NAME; }
    fs::path first_run_file() const { return data_dir / FIRST_RUN_FILE_NAME; }
    fs::path archive_file() const { return data_dir / ARCHIVE_FILE_NAME; }
    fs::path diag_file() const { return log_dir / DIAG_FILE_NAME; }
    fs::path journal_dir() const { return data_dir / JOURNAL_DIR_NAME; }
    fs::path settings_file() const { return data_root / SETTINGS_FILE_NAME; }
    fs::path lock_file() const { return data_root / LOCK_FILE_NAME; }
    fs::path prop_firms_file() const { return base_dir / "prop_firms.json"; }
    fs::path icon_file() const { return base_dir / "korvel.ico"; }
};

// An environment variable's value as a path; empty when unset or empty. Read through the
// wide-character environment on Windows, so folder names in any script survive.
fs::path env_path(const char* name);

// The user's home folder. Windows: USERPROFILE, else HOMEDRIVE + HOMEPATH; then HOME; then the
// current folder.
fs::path home_dir();

// The path as UTF-8 text, the encoding of every JSON file and log line (on Windows a plain
// narrow string would be in the ANSI code page, or differ between standard libraries).
std::string path_to_utf8(const fs::path& path);

// The data root as the platform and environment give it:
// $KORVEL_DATA_ROOT if set; Windows: %APPDATA%\KORVEL (home folder when APPDATA is unset);
// elsewhere ~/.korvel.
fs::path default_data_root();

// Paths under a data root. Creates nothing.
Paths make_paths(const fs::path& base_dir, const fs::path& data_root);

// Creates data_dir (with parents) and log_dir. Throws std::filesystem::filesystem_error.
void ensure_dirs(const Paths& paths);

// The legacy files, in migration order.
const std::vector<std::string>& legacy_file_names();

// Copies each legacy file that data_dir lacks from base_dir, else base_dir/"data", keeping
// its modification time and permission bits. Returns the names copied. Never throws.
std::vector<std::string> migrate_legacy_files(const Paths& paths);

// The folder of the running executable (empty when it cannot be found).
fs::path executable_dir();

}  // namespace korvel
