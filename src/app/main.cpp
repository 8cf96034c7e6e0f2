// Entry point. Until the window lands this prepares the data directory and the log, takes the
// single-instance guard, loads the trader list and says what it did.
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "app/startup.h"
#include "core/layout.h"

int main() {
    using namespace korvel;
    Clock& clock = system_clock();
    app::Process process;
    try {
        process = app::prepare_process(executable_dir(), default_data_root(), clock);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Korvel: cannot prepare the data folder: %s\n", e.what());
        return 0;
    }
    std::unique_ptr<platform::SingleInstance> guard;
    if (app::guard_single_instance(process, platform::own_image_name(), guard) == app::StartOutcome::already_running)
        return 0;
    clock.sleep_for(std::chrono::milliseconds(500));

    const auto traders = process.config->get_traders();
    log(fmt::format("AVVIO | client_id={}", process.settings->client_id()), LogLevel::info);
    std::printf("Korvel %s\n", APP_VERSION);
    std::printf("data folder: %s\n", process.paths.data_dir.string().c_str());
    std::printf("log file:    %s\n", process.logger->current_file().string().c_str());
    std::printf("traders:     %zu\n", traders.size());
    for (const auto& t : traders)
        std::printf("  %s  %s\n", t->id().c_str(), t->text("prop_firm", "").c_str());
    process.logger->flush();
    return 0;
}
