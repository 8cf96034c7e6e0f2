/*
 * Writes timestamped records to one append-mode file per local day, and keeps a process-wide
 * logger behind the free log() functions. A Logger holds the open FILE and the path it belongs to,
 * both guarded by its mutex. write() rebuilds today's path from the injected clock and reopens
 * whenever it differs, so open_now() only makes the file exist early. install_logger stores a
 * shared_ptr in an atomic slot and log() loads it on each call, so a logger replaced meanwhile
 * stays alive until the running write returns.
 */
#include "core/log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace korvel {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARNING";
        case LogLevel::error:
            return "ERROR";
        case LogLevel::critical:
            return "CRITICAL";
    }
    return "INFO";
}

namespace {

// Case-insensitive comparison with an upper-case level name, without allocating: parse_level
// runs inside log(), which must never throw.
bool same_level_name(std::string_view name, std::string_view upper) {
    // Sizes are compared first so the loop can index both views in step: "warning" matches
    // "WARNING" letter by letter, while "warn" fails here.
    if (name.size() != upper.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) !=
            static_cast<unsigned char>(upper[i]))
            return false;
    return true;
}

// The log file is opened through its wide-character path on Windows, so a user folder whose name
// lies outside the ANSI code page still gets its log.
std::FILE* open_append(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

// INFO needs no test, being the fallback: "info", "" and "verbose" all give LogLevel::info.
LogLevel parse_level(std::string_view name) {
    if (same_level_name(name, "DEBUG")) return LogLevel::debug;
    if (same_level_name(name, "WARNING")) return LogLevel::warning;
    if (same_level_name(name, "ERROR")) return LogLevel::error;
    if (same_level_name(name, "CRITICAL")) return LogLevel::critical;
    return LogLevel::info;
}

Logger::Logger(std::filesystem::path log_dir, const Clock& clock)
    : log_dir_(std::move(log_dir)), clock_(clock) {}

Logger::~Logger() {
    if (file_) std::fclose(file_);
}

std::filesystem::path Logger::file_for_today() const {
    return log_dir_ / ("korvel_" + format_local(clock_.unix_time(), "%Y-%m-%d") + ".txt");
}

std::filesystem::path Logger::current_file() const {
    std::error_code ec;
    std::filesystem::create_directories(log_dir_, ec);
    return file_for_today();
}

void Logger::open_now() {
    // Unlike current_file and write, this call throws if the folder cannot be made, in keeping
    // with open_now throwing on failure.
    std::filesystem::create_directories(log_dir_);
    std::lock_guard lock(mutex_);
    const auto path = file_for_today();
    // With today's file already open, a second call on the same day keeps the same FILE.
    if (file_ && path == open_path_) return;
    std::FILE* f = open_append(path);
    if (!f) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    // The old file is closed only after the new one has opened, so a failed open leaves the
    // previous file in use.
    if (file_) std::fclose(file_);
    file_ = f;
    open_path_ = path;
}

void Logger::write(std::string_view message, LogLevel level) noexcept {
    try {
        std::lock_guard lock(mutex_);
        const std::time_t now = clock_.unix_time();
        // The path is built from the same `now` that stamps the line, so a record written just
        // after midnight goes to the new day's file with a matching date.
        const auto path = log_dir_ / ("korvel_" + format_local(now, "%Y-%m-%d") + ".txt");
        if (!file_ || path != open_path_) {
            // First record after local midnight: close yesterday's file, open today's.
            if (file_) std::fclose(file_);
            file_ = nullptr;
            std::error_code ec;
            std::filesystem::create_directories(log_dir_, ec);
            file_ = open_append(path);
            // file_ stays null and the record is dropped; the next write tries the open again.
            if (!file_) return;
            open_path_ = path;
        }
        std::string line = "[";
        line.append(format_local(now, "%Y-%m-%d %H:%M:%S")).append("] ");
        line += level_name(level);
        line += " | ";
        line += message;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    } catch (...) {
        // The record is lost; the caller goes on.
    }
}

void Logger::flush() noexcept {
    std::lock_guard lock(mutex_);
    if (file_) std::fflush(file_);
}

namespace {
std::atomic<std::shared_ptr<Logger>>& global_logger() {
    static std::atomic<std::shared_ptr<Logger>> logger;
    return logger;
}
}  // namespace

void install_logger(std::shared_ptr<Logger> logger) {
    global_logger().store(std::move(logger));
}

std::shared_ptr<Logger> installed_logger() {
    return global_logger().load();
}

void log(std::string_view message, std::string_view level) noexcept {
    log(message, parse_level(level));
}

void log(std::string_view message, LogLevel level) noexcept {
    try {
        if (auto logger = global_logger().load()) logger->write(message, level);
    } catch (...) {
    }
}

}  // namespace korvel
