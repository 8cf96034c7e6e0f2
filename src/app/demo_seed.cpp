// Prepares a demo data root: a few traders wired to the simulated broker's demo terminals and
// the terms marked as accepted. Leaves an existing configuration alone. Used by scripts/run.sh;
// the program itself never runs it.
//   korvel_demo_seed <data root> [traders] [server url]
// A server URL, when given, becomes the demo's server link (scripts/run.sh passes the stand-in's).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/demo_traders.h"
#include "app/terminal_backend.h"
#include "core/clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "store/config_store.h"
#include "store/first_run.h"

int main(int argc, char** argv) {
    using namespace korvel;
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvel_demo_seed <data root> [traders] [server url]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const int n = argc > 2 ? std::max(1, std::min(app::DEMO_TRADERS, std::atoi(argv[2]))) : 3;
    try {
        const Paths paths = make_paths(executable_dir(), root);
        ensure_dirs(paths);
        Clock& clock = system_clock();
        if (!fs::exists(paths.config_file())) {
            store::ConfigStore config(paths.config_file(), clock);
            std::vector<store::RecordPtr> traders;
            for (const Json& t : app::demo_traders(n)) traders.push_back(config.make_record(t));
            config.save_traders(traders);
            std::printf("demo traders written: %s\n", paths.config_file().string().c_str());
        }
        Settings settings(paths.settings_file(), clock);
        if (!settings.terms_accepted()) settings.set_terms_accepted();
        if (argc > 3) settings.set_server_url(argv[3]);
        if (store::is_first_run(paths.first_run_file()))
            store::mark_first_run_done(paths.first_run_file(), clock);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel_demo_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
