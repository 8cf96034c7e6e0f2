#include "core/terminal_path.h"

#include <vector>

namespace korvel {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string terminal_path_key(std::string_view path) {
    std::size_t b = 0;
    std::size_t e = path.size();
    while (b < e && is_blank(path[b])) ++b;
    while (e > b && is_blank(path[e - 1])) --e;
    path = path.substr(b, e - b);
    if (path.empty()) return {};

    // The root: a network path's "\\", a drive's "c:", or a lone leading separator.
    std::string root;
    std::size_t i = 0;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        root = "\\\\";
        i = 2;
    } else if (path.size() >= 2 && path[1] == ':') {
        root = {lower_ascii(path[0]), ':'};
        i = 2;
        if (i < path.size() && is_separator(path[i])) {
            root += '\\';
            ++i;
        }
    } else if (is_separator(path[0])) {
        root = "\\";
        i = 1;
    }

    std::vector<std::string> names;
    while (i <= path.size()) {
        std::size_t end = i;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string name(path.substr(i, end - i));
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (name != ".") {
            while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
            if (!name.empty()) {
                for (char& c : name) c = lower_ascii(c);
                names.push_back(std::move(name));
            }
        }
        i = end + 1;
    }

    std::string key = root;
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (n > 0) key += '\\';
        key += names[n];
    }
    return key;
}

bool same_terminal_path(std::string_view a, std::string_view b) {
    const std::string ka = terminal_path_key(a);
    return !ka.empty() && ka == terminal_path_key(b);
}

}  // namespace korvel
