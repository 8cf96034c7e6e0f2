// Second-process helper for the platform tests.
//   probe lock <file>          exit 0 when the guard was acquired, 3 when another holds it
//   probe hold <file>          acquire, print "held", then sleep until killed
//   probe sleep                sleep until killed
//   probe sweep <image name>   sweep others of that name, print how many, exit 0
//   probe start <file>         what the program does at start-up: take the guard (exit 0 at once
//                              when another holds it, printing "already running"), sweep strays of
//                              its own image name, print "swept N", then hold the guard until
//                              killed
// Windows only, the same on a mutex of the given name instead of the program's:
//   probe lock-named <name>    probe hold-named <name>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "platform/platform.h"

using namespace korvel::platform;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    const bool named = mode == "lock-named" || mode == "hold-named";
    if (mode == "lock" || mode == "hold" || named) {
        if (argc < 3) return 2;
        auto outcome = SingleInstance::Outcome::unguarded;
#ifdef _WIN32
        auto guard = named ? SingleInstance::acquire_named(argv[2], outcome)
                           : SingleInstance::acquire(argv[2], outcome);
#else
        if (named) return 2;
        auto guard = SingleInstance::acquire(argv[2], outcome);
#endif
        if (outcome == SingleInstance::Outcome::already_running) return 3;
        if (outcome != SingleInstance::Outcome::acquired) return 4;
        if (mode == "lock" || mode == "lock-named") return 0;
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sleep") {
        std::printf("sleeping\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "start" && argc >= 3) {
        // The program's own start-up step, on the data root that holds <file>.
        korvel::app::Process process;
        process.paths = korvel::make_paths(std::filesystem::path(argv[2]).parent_path(),
                                           std::filesystem::path(argv[2]).parent_path());
        std::unique_ptr<SingleInstance> guard;
        std::vector<long> swept;
        if (korvel::app::guard_single_instance(process, own_image_name(), guard, &swept) ==
            korvel::app::StartOutcome::already_running) {
            std::printf("already running\n");
            return 0;
        }
        if (!guard) return 4;
        std::printf("swept %zu\n", swept.size());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sweep" && argc >= 3) {
        std::printf("%zu\n", sweep_stray_instances(argv[2]).size());
        return 0;
    }
    return 2;
}
