#pragma once

// When two terminal paths name one terminal. Windows reads a path without regard to the case of
// its letters, takes '/' for '\', drops the spaces and dots that end a folder or file name, and
// resolves "." and ".." before it opens anything; MetaTrader's initialize(path) attaches to the
// terminal the system finds there. "C:/SimBroker/Hedge1/terminal64.exe" and
// "c:\SimBroker\Hedge1\..\Hedge1\terminal64.exe " are therefore one terminal.
#include <string>
#include <string_view>

namespace korvel {

// The form two paths are compared in: separators as '\', repeated ones as one (a leading "\\" of
// a network path kept), "." and ".." resolved (never above the root), names without their
// trailing spaces and dots, no trailing separator, ASCII letters in lower case. Letters outside
// ASCII are compared as written. Not a path to open: only to compare.
std::string terminal_path_key(std::string_view path);

// Whether `a` and `b` name one terminal; an empty (or blank) path names none.
bool same_terminal_path(std::string_view a, std::string_view b);

}  // namespace korvel
