// Writes the built-in prop-firm rules as a "prop_firms.json", for the Windows package: the program
// reads and edits the file beside its executable.
//     korvel_prop_firms_default OUT.json
#include <cstdio>
#include <exception>
#include <filesystem>

#include "config/prop_firms.h"
#include "core/json_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korvel_prop_firms_default OUT.json\n", stderr);
        return 2;
    }
    try {
        korvel::write_json_atomic(
            std::filesystem::path(argv[1]),
            korvel::config::prop_firms_to_json(korvel::config::default_prop_firms()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel_prop_firms_default: %s\n", e.what());
        return 1;
    }
    return 0;
}
