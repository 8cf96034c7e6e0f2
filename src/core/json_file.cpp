#include "core/json_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/log.h"

namespace korvel {

namespace fs = std::filesystem;

std::string dump_json(const Json& value) { return value.dump(2, ' ', true); }

std::string dump_json_line(const Json& value) {
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += Json(it.key()).dump(-1, ' ', true);
            out += ": ";
            out += dump_json_line(it.value());
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            out += dump_json_line(item);
        }
        return out + "]";
    }
    return value.dump(-1, ' ', true);
}

namespace {

std::atomic<unsigned> g_temp_counter{0};

fs::path temp_path_for(const fs::path& path) {
#ifdef _WIN32
    const unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    return path.parent_path() /
           fmt::format(".{}.tmp-{}-{}", path.filename().string(), pid, g_temp_counter++);
}

}  // namespace

void write_text_atomic(const fs::path& path, const std::string& text) {
    const fs::path tmp = temp_path_for(path);
    std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f) throw std::runtime_error(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
#ifndef _WIN32
    ok = (::fsync(::fileno(f)) == 0) && ok;
#endif
    const int saved_errno = errno;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (!ok) {
        fs::remove(tmp, ec);
        throw std::runtime_error(
            fmt::format("cannot write {}: {}", path.string(), std::strerror(saved_errno)));
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    }
}

void write_json_atomic(const fs::path& path, const Json& value) {
    write_text_atomic(path, dump_json(value) );
}

fs::path set_aside(const fs::path& path, const Clock& clock) {
    const std::string stamp = format_local(clock.unix_time(), "%Y%m%d-%H%M%S");
    std::error_code ec;
    for (int n = 0; n < 1000; ++n) {
        fs::path target = path;
        target += n == 0 ? ".corrupt-" + stamp : fmt::format(".corrupt-{}-{}", stamp, n);
        if (fs::exists(target, ec)) continue;
        fs::rename(path, target, ec);
        if (!ec) return target;
        return {};
    }
    return {};
}

LoadedJson load_json_file(const fs::path& path, JsonKind kind, const Clock& clock,
                          std::string_view what) {
    LoadedJson out;
    out.value = kind == JsonKind::object ? Json::object() : Json::array();
    std::error_code ec;
    if (!fs::exists(path, ec)) return out;
    out.existed = true;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open: " + std::string(std::strerror(errno)));
        std::stringstream buffer;
        buffer << in.rdbuf();
        Json parsed = Json::parse(buffer.str());
        const bool right_kind = kind == JsonKind::object ? parsed.is_object() : parsed.is_array();
        if (!right_kind)
            throw std::runtime_error(std::string("top level is ") + parsed.type_name() +
                                     ", expected " +
                                     (kind == JsonKind::object ? "object" : "array"));
        out.value = std::move(parsed);
        return out;
    } catch (const std::exception& e) {
        out.corrupt = true;
        out.error = e.what();
    }
    out.set_aside_to = set_aside(path, clock);
    if (out.set_aside_to.empty()) {
        out.safe_to_write = false;
        log(fmt::format("{} unreadable ({}): {}; could not set it aside, it will not be overwritten",
                        what, path.string(), out.error),
            LogLevel::error);
    } else {
        log(fmt::format("{} unreadable ({}): {}; kept as {}", what, path.string(), out.error,
                        out.set_aside_to.string()),
            LogLevel::warning);
    }
    return out;
}

}  // namespace korvel
