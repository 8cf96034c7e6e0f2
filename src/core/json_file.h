#pragma once

// JSON files on disk. Every file is written whole to a temporary file in the same folder and
// renamed over the old one, so a crash never leaves half a file. A file that exists but cannot
// be read as the expected JSON is renamed aside ("name.corrupt-YYYYmmdd-HHMMSS") and logged
// before anything may replace it.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"

namespace korvel {

using Json = nlohmann::ordered_json;

enum class JsonKind { object, array };

// Two-space indentation, every character outside ASCII escaped as \uXXXX. A text that is not
// valid UTF-8 (a path found on disk, say) has each bad byte written as U+FFFD rather than making
// every later save fail.
enum class JsonText { ascii, utf8 };
// `utf8` keeps characters outside ASCII as themselves (the archive file is written that way).
std::string dump_json(const Json& value, JsonText text = JsonText::ascii);

// One line with ", " between members and items and ": " after names, every character outside
// ASCII escaped: the form request bodies are sent in.
std::string dump_json_line(const Json& value);

// usual: a new file gets the default permissions, a replaced one keeps its own.
// owner_only: readable and writable by the owner alone from its first byte (POSIX).
enum class FileAccess { usual, owner_only };

// Writes atomically. Throws std::runtime_error (with the reason) on failure; the old file,
// if any, is then unchanged.
void write_json_atomic(const std::filesystem::path& path, const Json& value,
                       FileAccess access = FileAccess::usual);
// Same, for text.
void write_text_atomic(const std::filesystem::path& path, const std::string& text,
                       FileAccess access = FileAccess::usual);

// Renames an unreadable file aside, next to it. Returns the new path, or empty on failure.
std::filesystem::path set_aside(const std::filesystem::path& path, const Clock& clock);

struct LoadedJson {
    Json value;                 // the content, or an empty object/array
    bool existed = false;       // the file was there
    bool corrupt = false;       // it was there but not readable as the expected kind
    bool safe_to_write = true;  // false: corrupt and could not be set aside
    std::filesystem::path set_aside_to;
    std::string error;  // why it was unreadable
};

// Reads a file expected to hold a JSON value of `kind`. Missing: empty value. Unreadable or of
// another kind: set aside (and logged as `what`), empty value. Never throws.
LoadedJson load_json_file(const std::filesystem::path& path, JsonKind kind, const Clock& clock,
                          std::string_view what);

}  // namespace korvel
