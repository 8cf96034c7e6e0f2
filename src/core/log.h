#pragma once

// The daily log: one file per local day, "korvel_YYYY-MM-DD.txt" in the log folder, lines
// "[YYYY-mm-dd HH:MM:SS] LEVEL | message". Written by hand rather than with spdlog because the
// file must switch at local midnight by an injected clock (spdlog's daily sink reads the wall
// clock) and the level names are fixed upper-case words.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace korvel {

enum class LogLevel { debug, info, warning, error, critical };

// "DEBUG", "INFO", ...
std::string_view level_name(LogLevel level);
// Case-insensitive; anything that is not one of the five names gives INFO.
LogLevel parse_level(std::string_view name);

class Logger {
  public:
    Logger(std::filesystem::path log_dir, const Clock& clock);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Writes one record; never throws. Safe from any thread.
    void write(std::string_view message, LogLevel level) noexcept;
    // Today's file path (local date); creates the folder.
    std::filesystem::path current_file() const;
    // Opens today's file now, so it exists from start-up on. Throws on failure.
    void open_now();
    void flush() noexcept;

  private:
    std::filesystem::path file_for_today() const;

    std::filesystem::path log_dir_;
    const Clock& clock_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::filesystem::path open_path_;
};

// The process-wide logger behind log(). Until one is installed, log() writes nothing.
void install_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> installed_logger();

void log(std::string_view message, std::string_view level = "INFO") noexcept;
void log(std::string_view message, LogLevel level) noexcept;

}  // namespace korvel
