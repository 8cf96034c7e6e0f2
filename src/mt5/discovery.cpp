#include "mt5/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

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
    // the file system lists each folder. NTFS lists by name already (ignoring case), and a
    // byte-wise sort would move "Beta" before "alpha"; elsewhere the order is arbitrary, so it is
    // sorted to keep the list stable between runs.
#ifndef _WIN32
    std::sort(out.subfolders.begin(), out.subfolders.end());
#endif
    return true;
}

void walk(const fs::path& folder, int depth, std::vector<std::string>& found) {
    if (depth > MT5_SEARCH_MAX_DEPTH) return;
    FolderListing listing;
    if (!list_folder(folder, listing)) return;
    if (listing.has_terminal) {
        std::string full = (folder / TERMINAL_EXE_NAME).string();
        if (std::find(found.begin(), found.end(), full) == found.end()) found.push_back(std::move(full));
    }
    if (depth == MT5_SEARCH_MAX_DEPTH) return;
    for (const auto& sub : listing.subfolders) walk(sub, depth + 1, found);
}

}  // namespace

std::vector<fs::path> default_mt5_search_roots() {
#ifdef _WIN32
    std::vector<fs::path> roots = {fs::path("C:\\Program Files"), fs::path("C:\\Program Files (x86)")};
    fs::path home;
    if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
        home = profile;
    } else {
        const char* drive = std::getenv("HOMEDRIVE");
        const char* homepath = std::getenv("HOMEPATH");
        if (drive && homepath) home = fs::path(std::string(drive) + homepath);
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

}  // namespace korvel::mt5
