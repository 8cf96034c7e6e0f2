// Prepares a demo data root: a few traders wired to the simulated broker's demo terminals and
// the terms marked as accepted. Leaves an existing configuration alone. Used by scripts/run.sh;
// the program itself never runs it.
//   korvel_demo_seed <data root> [traders] [server url]
// A server URL, when given, becomes the demo's server link (scripts/run.sh passes the stand-in's).
// With KORVEL_DEMO_HISTORY=1, a journal that has no month file yet gets eight past days of day
// rows for the first trader (and that trader's running hedge result), so the history window's
// chart has a shape before the demo's own run adds today.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/demo_traders.h"
#include "app/terminal_backend.h"
#include "core/clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "store/config_store.h"
#include "store/first_run.h"
#include "store/journal.h"
#include "store/state_files.h"

namespace {

using namespace korvel;

// "YYYY-MM-DD" of the UTC date `days_back` trading days ago (a trading day turns at 22:00 UTC).
std::string day_key(std::time_t now, int days_back) {
    const std::time_t t = now - static_cast<std::time_t>(days_back) * 86400 - 22 * 3600;
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

void seed_history(const Paths& paths, store::ConfigStore& config, Clock& clock) {
    if (!store::journal_files(paths.journal_dir()).empty()) return;
    const auto traders = config.get_traders();
    if (traders.empty()) return;
    const std::string id = traders.front()->id();
    struct Past {
        double prop;
        std::optional<double> hedge_cum;  // none: the hedge account was not read that day
    };
    const std::vector<Past> past = {{100000.0, 0.0},    {100480.0, -58.0}, {101150.0, -138.0},
                                    {100620.0, -74.0},  {101900.0, {}},    {102350.0, -282.0},
                                    {101200.0, -144.0}, {100300.0, -36.0}};
    const std::time_t now = clock.unix_time();
    std::vector<store::JournalEntry> rows;
    for (std::size_t i = 0; i < past.size(); ++i) {
        store::JournalEntry e;
        const int back = static_cast<int>(past.size() - i);
        e.day = day_key(now, back);
        e.ts_ms = (static_cast<std::int64_t>(now) - back * 86400LL) * 1000;
        e.local = e.day + "T21:30:00";
        e.trader = id;
        e.action = "day";
        e.prop_balance = past[i].prop;
        if (past[i].hedge_cum) {
            e.hedge_cum = past[i].hedge_cum;
            e.hedge_balance = 1200.0 + *past[i].hedge_cum;
        }
        rows.push_back(e);
    }
    for (const auto& e : rows) {
        const auto file = paths.journal_dir() / journal_file_name(store::journal_month(e));
        std::string error;
        if (!store::append_journal_lines(file, {store::journal_line(e)}, &error))
            throw std::runtime_error("journal: " + error);
    }
    store::StateFiles(paths, clock).save_hedge_cum(id, *past.back().hedge_cum);
    std::printf("demo history written: %s\n", paths.journal_dir().string().c_str());
}

}  // namespace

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
        // The installation id is made here, with the root: a copy of a seeded root is the same
        // installation (the Windows smoke run compares its window with the Linux one on a copy).
        settings.client_id();
        if (argc > 3) settings.set_server_url(argv[3]);
        if (store::is_first_run(paths.first_run_file()))
            store::mark_first_run_done(paths.first_run_file(), clock);
        const char* history = std::getenv("KORVEL_DEMO_HISTORY");
        if (history && std::string(history) == "1") {
            store::ConfigStore config(paths.config_file(), clock);
            seed_history(paths, config, clock);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel_demo_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
