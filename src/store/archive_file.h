#pragma once

// "archive.json": the list of finished accounts, oldest first, written whole with characters
// outside ASCII kept as themselves. Every read-append-write of the file runs under one
// process-wide lock, so two cards archiving at the same moment keep both records.
#include <filesystem>

#include "core/clock.h"
#include "core/json_file.h"

namespace korvel::store {

// Appends `record` to the list in `file` (a missing file starts a new list). A file that cannot
// be parsed is set aside under another name and a new list is started; one that parses but is
// not a list is left untouched and the append refused. Throws std::runtime_error with the reason
// on refusal or when the file cannot be written.
void append_archive_record(const std::filesystem::path& file, const Json& record,
                           const Clock& clock);

}  // namespace korvel::store
