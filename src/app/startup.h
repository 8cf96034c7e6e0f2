#pragma once

// The start-up steps that need no window: data directory and migration, the log, settings,
// the single-instance guard, the stray-instance sweep and sleep prevention. The Qt entry point
// runs these, then its own window steps.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/prop_firms.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "store/config_store.h"
#include "store/state_files.h"

namespace korvel::app {

struct Process {
    Paths paths;
    std::shared_ptr<Logger> logger;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<store::ConfigStore> config;
    std::unique_ptr<store::StateFiles> state;
    // The prop-firm rules, loaded here; problems met are left in it for the window to show.
    std::shared_ptr<config::PropFirmsStore> prop_firms;
};

// Steps done before the single-instance check: folders, migration, log, settings, sleep
// prevention, prop-firm rules.
// Throws (with a message for the operator) when the data folder or the first log file cannot
// be created.
Process prepare_process(const std::filesystem::path& base_dir,
                        const std::filesystem::path& data_root, Clock& clock);

enum class StartOutcome { go_on, already_running };

// Single instance, then the sweep of stray processes of `image_name` (those without a guard that
// started at least `stray_min_age` before this one; an instance guarding another data root, or
// still starting, is left alone). A second instance on the same data root
// answers already_running before sweeping anything. The guard is returned and must live as long
// as the process; `swept`, when given, receives the ids the sweep tried to end.
StartOutcome guard_single_instance(
    const Process& process, const std::string& image_name,
    std::unique_ptr<platform::SingleInstance>& guard, std::vector<long>* swept = nullptr,
    std::chrono::milliseconds stray_min_age = platform::STRAY_MIN_AGE);

}  // namespace korvel::app
