#include "store/first_run.h"

#include "core/json_file.h"

namespace korvel::store {

bool is_first_run(const std::filesystem::path& marker_file) {
    std::error_code ec;
    return !std::filesystem::exists(marker_file, ec);
}

void mark_first_run_done(const std::filesystem::path& marker_file, const Clock& clock) {
    try {
        Json j = Json::object();
        j["done"] = true;
        j["ts"] = iso_local(clock.now());
        write_json_atomic(marker_file, j);
    } catch (...) {
    }
}

}  // namespace korvel::store
