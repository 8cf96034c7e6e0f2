#pragma once

// The first-run marker: only its existence matters.
#include <filesystem>

#include "core/clock.h"

namespace korvel::store {

bool is_first_run(const std::filesystem::path& marker_file);
// Writes {"done": true, "ts": <local ISO time>}; errors are ignored.
void mark_first_run_done(const std::filesystem::path& marker_file, const Clock& clock);

}  // namespace korvel::store
