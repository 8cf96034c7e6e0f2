#pragma once

// Finding MetaTrader 5 installations on this computer: every "terminal64.exe" in a few usual
// folders, at most three folder levels below each.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::mt5 {

inline constexpr const char* TERMINAL_EXE_NAME = "terminal64.exe";
inline constexpr int MT5_SEARCH_MAX_DEPTH = 3;

// The usual places, in search order: "C:\Program Files", "C:\Program Files (x86)" and the
// user's "AppData\Roaming\MetaQuotes\Terminal". Empty on systems other than Windows.
std::vector<std::filesystem::path> default_mt5_search_roots();

// Full paths (UTF-8) of "terminal64.exe" under `roots`, in the order found, each once. The root
// itself is depth 0; folders deeper than MT5_SEARCH_MAX_DEPTH are not looked into. Roots that do
// not exist are skipped, folders that cannot be listed are skipped, and any other error ends the
// walk of that root only. Never throws.
std::vector<std::string> find_mt5_installations(const std::vector<std::filesystem::path>& roots);

// The search over the default roots (always empty on systems other than Windows).
std::vector<std::string> find_mt5_installations();

// The usual places inside Wine prefixes, where MetaTrader 5 lives on Linux: for `home`/.wine and
// then `wineprefix` (when set and not the same folder), "drive_c/Program Files",
// "drive_c/Program Files (x86)" and every user's "AppData/Roaming/MetaQuotes/Terminal" under
// "drive_c/users". Prefixes that do not exist give nothing.
std::vector<std::filesystem::path> wine_mt5_search_roots(const std::filesystem::path& home,
                                                         const std::filesystem::path& wineprefix);
// From HOME and WINEPREFIX; empty on Windows.
std::vector<std::filesystem::path> wine_mt5_search_roots();

// Which terminals the process talks to, as far as the picker cares.
enum class TerminalKind { simulated, real };

// What the terminal picker searches: the default roots, and with real terminals on a system
// other than Windows the Wine prefixes too.
std::vector<std::filesystem::path> picker_search_roots(TerminalKind kind);

// A path inside a Wine prefix as the Windows programs in it (the worker, the terminal) see it:
// "<prefix>/drive_c/Program Files/MT5/terminal64.exe" becomes
// "C:\Program Files\MT5\terminal64.exe". A path not below a "drive_c" folder is returned as
// given.
std::string wine_windows_path(std::string_view path);

// The picker's list: the installations under `roots` in the order found (outside Windows, those
// inside a Wine prefix as Windows paths, each once), then each of `known` (the simulated broker's
// terminals) not listed already.
std::vector<std::string> picker_list(const std::vector<std::filesystem::path>& roots,
                                     const std::vector<std::string>& known);

// A picker button's text: the path without every "C:\Program Files\" and every
// "\terminal64.exe" (or "/terminal64.exe", for paths inside a Wine prefix), and then without
// every "C:\Program Files (x86)\".
std::string installation_label(std::string_view path);

}  // namespace korvel::mt5
