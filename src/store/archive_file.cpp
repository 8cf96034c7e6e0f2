#include "store/archive_file.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/log.h"

namespace korvel::store {

namespace {

std::mutex& archive_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

void append_archive_record(const std::filesystem::path& file, const Json& record,
                           const Clock& clock) {
    std::lock_guard lock(archive_lock());
    Json list = Json::array();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::stringstream buf;
        {
            // Closed before the file may be set aside: Windows does not rename an open file.
            std::ifstream in(file, std::ios::binary);
            if (!in) throw std::runtime_error("archive.json non leggibile");
            buf << in.rdbuf();
        }
        Json parsed;
        bool parsed_ok = true;
        try {
            parsed = Json::parse(buf.str());
        } catch (const std::exception&) {
            parsed_ok = false;
        }
        if (parsed_ok && !parsed.is_array())
            throw std::runtime_error("archive.json non è una lista");
        if (parsed_ok) {
            list = std::move(parsed);
        } else {
            const auto aside = set_aside(file, clock);
            if (aside.empty()) throw std::runtime_error("archive.json illeggibile");
            log("archive.json unreadable; kept as " + aside.string(), LogLevel::warning);
        }
    }
    list.push_back(record);
    write_text_atomic(file, dump_json(list, JsonText::utf8));
}

}  // namespace korvel::store
