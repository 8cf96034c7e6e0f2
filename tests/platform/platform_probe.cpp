// Second-process helper for the platform tests.
//   probe lock <file>          exit 0 when the guard was acquired, 3 when another holds it
//   probe hold <file>          acquire, print "held", then sleep until killed
//   probe sleep                sleep until killed
//   probe sweep <image name>   sweep others of that name, print how many, exit 0
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"

using namespace korvel::platform;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "lock" || mode == "hold") {
        if (argc < 3) return 2;
        auto outcome = SingleInstance::Outcome::unguarded;
        auto guard = SingleInstance::acquire(argv[2], outcome);
        if (outcome == SingleInstance::Outcome::already_running) return 3;
        if (outcome != SingleInstance::Outcome::acquired) return 4;
        if (mode == "lock") return 0;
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
    if (mode == "sweep" && argc >= 3) {
        std::printf("%zu\n", sweep_stray_instances(argv[2]).size());
        return 0;
    }
    return 2;
}
