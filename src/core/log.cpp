#include "core/log.h"

#include <atomic>
#include <cctype>
#include <system_error>

namespace korvel {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
        case LogLevel::critical: return "CRITICAL";
    }
    return "INFO";
}

LogLevel parse_level(std::string_view name) {
    std::string upper;
    upper.reserve(name.size());
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "DEBUG") return LogLevel::debug;
    if (upper == "WARNING") return LogLevel::warning;
    if (upper == "ERROR") return LogLevel::error;
    if (upper == "CRITICAL") return LogLevel::critical;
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
    std::filesystem::create_directories(log_dir_);
    std::lock_guard lock(mutex_);
    const auto path = file_for_today();
    if (file_ && path == open_path_) return;
    std::FILE* f = std::fopen(path.string().c_str(), "ab");
    if (!f)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    if (file_) std::fclose(file_);
    file_ = f;
    open_path_ = path;
}

void Logger::write(std::string_view message, LogLevel level) noexcept {
    try {
        std::lock_guard lock(mutex_);
        const std::time_t now = clock_.unix_time();
        const auto path = log_dir_ / ("korvel_" + format_local(now, "%Y-%m-%d") + ".txt");
        if (!file_ || path != open_path_) {
            // First record after local midnight: close yesterday's file, open today's.
            if (file_) std::fclose(file_);
            file_ = nullptr;
            std::error_code ec;
            std::filesystem::create_directories(log_dir_, ec);
            file_ = std::fopen(path.string().c_str(), "ab");
            if (!file_) return;
            open_path_ = path;
        }
        std::string line = "[" + format_local(now, "%Y-%m-%d %H:%M:%S") + "] ";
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

void install_logger(std::shared_ptr<Logger> logger) { global_logger().store(std::move(logger)); }

std::shared_ptr<Logger> installed_logger() { return global_logger().load(); }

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
