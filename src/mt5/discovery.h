#pragma once

// Finding MetaTrader 5 installations on this computer: every "terminal64.exe" in a few usual
// folders, at most three folder levels below each.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::mt5 {

inline constexpr const char* TERMINAL_EXE_NAME = "terminal64.exe";
inline constexpr int MT5_SEARCH_MAX_DEPTH = 3;

// The usual places, in search order: "C:\Program Files", "C:\Program Files (x86)" and the
// user's "AppData\Roaming\MetaQuotes\Terminal". Empty on systems other than Windows.
std::vector<std::filesystem::path> default_mt5_search_roots();

// Full paths of "terminal64.exe" under `roots`, in the order found, each once. The root itself
// is depth 0; folders deeper than MT5_SEARCH_MAX_DEPTH are not looked into. Roots that do not
// exist are skipped, folders that cannot be listed are skipped, and any other error ends the
// walk of that root only. Never throws.
std::vector<std::string> find_mt5_installations(const std::vector<std::filesystem::path>& roots);

// The search over the default roots (always empty on systems other than Windows).
std::vector<std::string> find_mt5_installations();

}  // namespace korvel::mt5
