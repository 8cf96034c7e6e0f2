#include "mt5/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/paths.h"

namespace korvel::mt5 {

namespace fs = std::filesystem;

namespace {

struct FolderListing {
    bool has_terminal = false;
    std::vector<fs::path> subfolders;
};

// False when the folder cannot be listed; the walk then skips it like an unreadable folder.
bool list_folder(const fs::path& folder, FolderListing& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        // Linked folders are not followed, so a link back up the tree cannot loop the walk.
        const bool is_link = entry.is_symlink(type_ec);
        const bool is_dir = entry.is_directory(type_ec);
        if (is_dir && !is_link) {
            out.subfolders.push_back(entry.path());
        } else if (!is_dir && entry.path().filename() == TERMINAL_EXE_NAME) {
            out.has_terminal = true;
        }
    }
    if (ec) return false;
        // Installations are listed in the order the walk finds them, which is the order in which
        // the file system lists each folder. NTFS lists by name ignoring case ("alpha" before
        // "Beta"); FAT drives, network shares and Wine list in other orders, so Windows sorts the
        // NTFS way everywhere. Elsewhere the order is arbitrary and a plain sort keeps it stable.
#ifdef _WIN32
    std::sort(out.subfolders.begin(), out.subfolders.end(),
              [](const fs::path& a, const fs::path& b) {
                  const std::wstring& x = a.native();
                  const std::wstring& y = b.native();
                  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
              });
#else
    std::sort(out.subfolders.begin(), out.subfolders.end());
#endif
    return true;
}

void walk(const fs::path& folder, int depth, std::vector<std::string>& found) {
    if (depth > MT5_SEARCH_MAX_DEPTH) return;
    FolderListing listing;
    if (!list_folder(folder, listing)) return;
    if (listing.has_terminal) {
        std::string full = path_to_utf8(folder / TERMINAL_EXE_NAME);
        if (std::find(found.begin(), found.end(), full) == found.end())
            found.push_back(std::move(full));
    }
    if (depth == MT5_SEARCH_MAX_DEPTH) return;
    for (const auto& sub : listing.subfolders) walk(sub, depth + 1, found);
}

}  // namespace

std::vector<fs::path> default_mt5_search_roots() {
#ifdef _WIN32
    std::vector<fs::path> roots = {fs::path("C:\\Program Files"),
                                   fs::path("C:\\Program Files (x86)")};
    fs::path home = env_path("USERPROFILE");
    if (home.empty()) {
        const fs::path drive = env_path("HOMEDRIVE");
        const fs::path homepath = env_path("HOMEPATH");
        if (!drive.empty() && !homepath.empty())
            home = fs::path(drive.native() + homepath.native());
    }
    if (!home.empty()) roots.push_back(home / "AppData" / "Roaming" / "MetaQuotes" / "Terminal");
    return roots;
#else
    return {};
#endif
}

std::vector<std::string> find_mt5_installations(const std::vector<fs::path>& roots) {
    std::vector<std::string> found;
    for (const auto& root : roots) {
        try {
            std::error_code ec;
            if (!fs::is_directory(root, ec)) continue;
            walk(root, 0, found);
        } catch (...) {
            // The next root is still searched.
        }
    }
    return found;
}

std::vector<std::string> find_mt5_installations() {
    return find_mt5_installations(default_mt5_search_roots());
}

namespace {

void add_prefix_roots(const fs::path& prefix, std::vector<fs::path>& roots) {
    std::error_code ec;
    const fs::path drive_c = prefix / "drive_c";
    if (!fs::is_directory(drive_c, ec)) return;
    roots.push_back(drive_c / "Program Files");
    roots.push_back(drive_c / "Program Files (x86)");
    std::vector<fs::path> users;
    fs::directory_iterator it(drive_c / "users", fs::directory_options::skip_permission_denied, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) users.push_back(it->path());
    }
    std::sort(users.begin(), users.end());
    for (const auto& user : users)
        roots.push_back(user / "AppData" / "Roaming" / "MetaQuotes" / "Terminal");
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

std::vector<fs::path> wine_mt5_search_roots(const fs::path& home, const fs::path& wineprefix) {
    std::vector<fs::path> roots;
    const fs::path standard = home.empty() ? fs::path() : home / ".wine";
    if (!standard.empty()) add_prefix_roots(standard, roots);
    if (!wineprefix.empty() && (standard.empty() || !same_folder(standard, wineprefix)))
        add_prefix_roots(wineprefix, roots);
    return roots;
}

std::vector<fs::path> wine_mt5_search_roots() {
#ifdef _WIN32
    return {};
#else
    const char* home = std::getenv("HOME");
    const char* prefix = std::getenv("WINEPREFIX");
    return wine_mt5_search_roots(home && *home ? fs::path(home) : fs::path(),
                                 prefix && *prefix ? fs::path(prefix) : fs::path());
#endif
}

std::vector<fs::path> picker_search_roots(TerminalKind kind) {
    std::vector<fs::path> roots = default_mt5_search_roots();
    if (kind == TerminalKind::real) {
        const auto wine = wine_mt5_search_roots();
        roots.insert(roots.end(), wine.begin(), wine.end());
    }
    return roots;
}

std::string wine_windows_path(std::string_view path) {
    constexpr std::string_view drive = "/drive_c";
    for (auto at = path.find(drive); at != std::string_view::npos; at = path.find(drive, at + 1)) {
        const auto end = at + drive.size();
        if (end != path.size() && path[end] != '/') continue;  // "drive_cx" is another folder
        std::string out = "C:\\";
        for (char c : path.substr(std::min(end + 1, path.size()))) out += c == '/' ? '\\' : c;
        while (out.size() > 3 && out.back() == '\\') out.pop_back();
        return out;
    }
    return std::string(path);
}

std::vector<std::string> picker_list(const std::vector<fs::path>& roots,
                                     const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (auto& found : find_mt5_installations(roots)) {
#ifndef _WIN32
        // The worker compares the path the terminal reports, which is the Windows one.
        found = wine_windows_path(found);
#endif
        if (std::find(out.begin(), out.end(), found) == out.end()) out.push_back(std::move(found));
    }
    for (const auto& path : known)
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    return out;
}

namespace {

void erase_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

}  // namespace

std::string installation_label(std::string_view path) {
    std::string text(path);
    erase_all(text, "C:\\Program Files\\");
    erase_all(text, "\\terminal64.exe");
    erase_all(text, "/terminal64.exe");
    erase_all(text, "C:\\Program Files (x86)\\");
    return text;
}

}  // namespace korvel::mt5
