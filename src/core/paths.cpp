/*
 * Finds where the program's files live and prepares that tree. The data root is an environment
 * override or a per-user folder; make_paths places "data" and "data/logs" beneath it, and
 * ensure_dirs creates them. migrate_legacy_files copies older files from base_dir, or its "data"
 * subfolder, into the data folder when they are not already there. Every environment read goes
 * through env_path, which on Windows uses the wide environment so folder names outside the ANSI
 * code page survive.
 */
#include "core/paths.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvel {

std::string journal_file_name(const std::string& month) {
    return std::string(JOURNAL_FILE_PREFIX) + month + JOURNAL_FILE_SUFFIX;
}

fs::path env_path(const char* name) {
#ifdef _WIN32
    // The narrow environment is in the ANSI code page: a user folder such as "C:\Users\Łukasz"
    // would come back with "?" in it.
    std::wstring wide_name;
    // Each byte is widened as it is, which gives the right wide name only for ASCII variable
    // names.
    for (const char* c = name; *c; ++c)
        wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    // Unset and empty both give an empty path, which callers treat as absent.
    return value && *value ? fs::path(value) : fs::path();
#else
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fs::path();
#endif
}

fs::path home_dir() {
#ifdef _WIN32
    // As the user's home folder is found elsewhere on Windows: USERPROFILE, then
    // HOMEDRIVE + HOMEPATH.
    if (fs::path p = env_path("USERPROFILE"); !p.empty()) return p;
    const fs::path drive = env_path("HOMEDRIVE");
    const fs::path homepath = env_path("HOMEPATH");
    // Joined as plain strings: "C:" and "\Users\name" give "C:\Users\name".
    if (!drive.empty() && !homepath.empty()) return fs::path(drive.native() + homepath.native());
#endif
    if (fs::path p = env_path("HOME"); !p.empty()) return p;
    return fs::current_path();
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path default_data_root() {
    if (fs::path env = env_path(DATA_ROOT_ENV); !env.empty()) return env;
#ifdef _WIN32
    if (fs::path appdata = env_path("APPDATA"); !appdata.empty()) return appdata / "KORVEL";
    return home_dir() / "KORVEL";
#else
    return home_dir() / ".korvel";
#endif
}

Paths make_paths(const fs::path& base_dir, const fs::path& data_root) {
    Paths p;
    p.base_dir = base_dir;
    p.data_root = data_root;
    p.data_dir = data_root / "data";
    p.log_dir = p.data_dir / "logs";
    return p;
}

void ensure_dirs(const Paths& paths) {
    fs::create_directories(paths.data_dir);
    fs::create_directories(paths.log_dir);
}

const std::vector<std::string>& legacy_file_names() {
    static const std::vector<std::string> names = {CONFIG_FILE_NAME, TRADING_DAYS_FILE_NAME,
                                                   TRADES_HISTORY_FILE_NAME, HEDGE_CUM_FILE_NAME,
                                                   HEDGE_LOTS_FILE_NAME};
    return names;
}

namespace {

bool copy_keeping_attributes(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // copy_options::none makes the copy fail on an existing target; a failed copy's leftover is
    // removed so the next start can try again.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
        fs::remove(to, ec);
        return false;
    }
    // Time and permissions are copied on a best-effort basis; a failure here still counts as
    // copied.
    const auto mtime = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, mtime, ec);
    const auto perms = fs::status(from, ec).permissions();
    if (!ec) fs::permissions(to, perms, fs::perm_options::replace, ec);
    return true;
}

}  // namespace

std::vector<std::string> migrate_legacy_files(const Paths& paths) {
    std::vector<std::string> copied;
    for (const auto& name : legacy_file_names()) {
        std::error_code ec;
        const fs::path target = paths.data_dir / name;
        // An existing target, or one whose existence cannot be checked, is never overwritten.
        if (fs::exists(target, ec) || ec) continue;
        // base_dir is tried before its "data" subfolder; the first source that copies ends the
        // search.
        for (const fs::path& source : {paths.base_dir / name, paths.base_dir / "data" / name}) {
            if (!fs::is_regular_file(source, ec)) continue;
            if (copy_keeping_attributes(source, target)) {
                copied.push_back(name);
                break;
            }
        }
    }
    return copied;
}

fs::path executable_dir() {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    if (n == 0) return {};
    return fs::path(std::wstring(buf, n)).parent_path();
#else
    // /proc/self/exe links to the running binary on Linux; where it cannot be read, an empty path
    // is returned.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
#endif
}

}  // namespace korvel
