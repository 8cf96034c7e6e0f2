#include "core/json_file.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/log.h"
#include "core/numfmt.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Leaves: texts with every character outside ASCII escaped, integers as they are, decimals in
// the shortest form that reads back to the same double with a ".0" kept on whole values and the
// exponent form only below 1e-4 and from 1e16 on (1000000000000000.0, 1e+16), the same rule as
// every other number text of the program. The JSON library's own float printer switches to the
// exponent form one decade earlier (1e+15). NaN and infinities have no JSON form: null.
void dump_leaf(const Json& value, bool ascii, std::string& out) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        out += std::isfinite(d) ? num::shortest(d) : std::string("null");
        return;
    }
    out += value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// indent < 0: one line with ", " and ": "; otherwise one member or item per line, `indent`
// blanks per level, "," at line ends and ": " after names.
void dump_value(const Json& value, int indent, int level, bool ascii, std::string& out) {
    const bool is_object = value.is_object();
    if (!is_object && !value.is_array()) {
        dump_leaf(value, ascii, out);
        return;
    }
    if (value.empty()) {
        out += is_object ? "{}" : "[]";
        return;
    }
    out += is_object ? '{' : '[';
    const std::string inner =
        indent >= 0 ? "\n" + std::string(static_cast<size_t>(indent * (level + 1)), ' ') : "";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += indent >= 0 ? "," : ", ";
        first = false;
        out += inner;
        if (is_object) {
            out += Json(it.key()).dump(-1, ' ', ascii, Json::error_handler_t::replace);
            out += ": ";
        }
        dump_value(it.value(), indent, level + 1, ascii, out);
    }
    if (indent >= 0) out += "\n" + std::string(static_cast<size_t>(indent * level), ' ');
    out += is_object ? '}' : ']';
}

}  // namespace

std::string dump_json(const Json& value, JsonText text) {
    std::string out;
    dump_value(value, 2, 0, text == JsonText::ascii, out);
    return out;
}

std::string dump_json_line(const Json& value) {
    std::string out;
    dump_value(value, -1, 0, true, out);
    return out;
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

namespace {

// Opens the temporary file for writing. On Windows through the wide-character path, so a data
// folder whose name lies outside the ANSI code page still works. On POSIX, when the file being
// replaced exists, the temporary is created readable by its owner only and given the old
// file's permission bits before the rename, so a save keeps the file's permissions and its
// content is never readable by others, not even for a moment. An owner-only file (settings.json
// holds a password) is 0600 from its first byte, new or not.
std::FILE* open_temp(const fs::path& tmp, const fs::path& target, FileAccess access) {
#ifdef _WIN32
    (void)target;
    (void)access;
    return ::_wfopen(tmp.c_str(), L"wb");
#else
    struct stat st {};
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    if (!replacing && access == FileAccess::usual) return std::fopen(tmp.c_str(), "wb");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    ::fchmod(fd, access == FileAccess::owner_only ? 0600 : (st.st_mode & 07777));
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
#endif
}

// Puts the finished temporary file in the target's place. Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, as the C library's rename refuses an existing target there, and
// write-through so the move is on disk when this returns. POSIX rename replaces atomically.
void replace_with(const fs::path& tmp, const fs::path& target, std::error_code& ec) {
#ifdef _WIN32
    ec.clear();
    if (!::MoveFileExW(tmp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
    fs::rename(tmp, target, ec);
#endif
}

}  // namespace

void write_text_atomic(const fs::path& path, const std::string& text, FileAccess access) {
    const fs::path tmp = temp_path_for(path);
    std::FILE* f = open_temp(tmp, path, access);
    if (!f)
        throw std::runtime_error(
            fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fflush(f) == 0) && ok;
#ifdef _WIN32
    ok = (::_commit(::_fileno(f)) == 0) && ok;
#else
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
    replace_with(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw std::runtime_error(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    }
}

void write_json_atomic(const fs::path& path, const Json& value, FileAccess access) {
    write_text_atomic(path, dump_json(value), access);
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
        log(fmt::format(
                "{} unreadable ({}): {}; could not set it aside, it will not be overwritten", what,
                path.string(), out.error),
            LogLevel::error);
    } else {
        log(fmt::format("{} unreadable ({}): {}; kept as {}", what, path.string(), out.error,
                        out.set_aside_to.string()),
            LogLevel::warning);
    }
    return out;
}

}  // namespace korvel
