#include "app/startup.h"

#include <fmt/format.h>

#include "core/layout.h"

namespace korvel::app {

Process prepare_process(const std::filesystem::path& base_dir,
                        const std::filesystem::path& data_root, Clock& clock) {
    Process p;
    p.paths = make_paths(base_dir, data_root);
    ensure_dirs(p.paths);
    const auto migrated = migrate_legacy_files(p.paths);
    p.logger = std::make_shared<Logger>(p.paths.log_dir, clock);
    p.logger->open_now();
    install_logger(p.logger);
    for (const auto& name : migrated)
        log(fmt::format("migrated {} from {}", name, p.paths.base_dir.string()), LogLevel::info);
    p.settings = std::make_unique<Settings>(p.paths.settings_file(), clock);
    p.config = std::make_unique<store::ConfigStore>(p.paths.config_file(), clock);
    p.state = std::make_unique<store::StateFiles>(p.paths, clock);
    if (!platform::prevent_sleep())
        log("sleep prevention not available on this system", LogLevel::debug);
    p.prop_firms = std::make_shared<config::PropFirmsStore>(
        config::prop_firms_locations(p.paths.base_dir, p.paths.data_dir), clock);
    const auto rules = p.prop_firms->load();
    log(fmt::format(
            "prop firms: {} entries from {}", rules.table.size(),
            rules.source.empty() ? std::string("the built-in rules") : rules.source.string()),
        LogLevel::info);
    return p;
}

StartOutcome guard_single_instance(const Process& process, const std::string& image_name,
                                   std::unique_ptr<platform::SingleInstance>& guard,
                                   std::vector<long>* swept_out,
                                   std::chrono::milliseconds stray_min_age) {
    auto outcome = platform::SingleInstance::Outcome::unguarded;
    guard = platform::SingleInstance::acquire(process.paths.lock_file(), outcome);
    if (outcome == platform::SingleInstance::Outcome::already_running)
        return StartOutcome::already_running;
    if (outcome == platform::SingleInstance::Outcome::unguarded)
        log("single-instance guard not available; going on without it", LogLevel::warning);
    const auto swept = platform::sweep_stray_instances(image_name, stray_min_age);
    for (long pid : swept) log(fmt::format("ended stray instance pid={}", pid), LogLevel::warning);
    if (swept_out) *swept_out = swept;
    return StartOutcome::go_on;
}

}  // namespace korvel::app
