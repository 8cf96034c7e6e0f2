#pragma once

// Environment variables in tests, the same on POSIX and Windows. Windows goes through the
// wide-character environment, so values outside the ANSI code page arrive whole.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::test {

#ifdef _WIN32
inline std::wstring widen_ascii(const char* text) {
    std::wstring out;
    for (const char* c = text; *c; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return out;
}
#endif

// Sets `name` to the path's text; an empty path removes the variable.
inline void set_env(const char* name, const std::filesystem::path& value) {
#ifdef _WIN32
    ::_wputenv_s(widen_ascii(name).c_str(), value.c_str());  // empty removes it
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
    set_env(name, std::filesystem::path());
}

inline std::optional<std::filesystem::path> get_env(const char* name) {
#ifdef _WIN32
    const wchar_t* value = ::_wgetenv(widen_ascii(name).c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value) return std::nullopt;
    return std::filesystem::path(value);
}

// Makes the C library read TZ again after it was changed.
inline void apply_tz() {
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
}

// Sets a variable for the life of the object, then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::filesystem::path& value)
        : name_(name), old_(get_env(name)) {
        set_env(name, value);
    }
    ~ScopedEnv() { set_env(name_.c_str(), old_.value_or(std::filesystem::path())); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::filesystem::path> old_;
};

}  // namespace korvel::test
