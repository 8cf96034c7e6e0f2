#pragma once

// A card engine over fakes: run cycles on the test thread, then play the UI tasks and the
// background work it queued.
#include <gtest/gtest.h>

#include <cstdlib>

#include "card/engine.h"
#include "card_fakes.h"
#include "core/log.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvel::test {

// 2025-03-08 12:00:00 UTC
inline constexpr std::time_t kSaturdayNoon = 1741435200;

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        test::set_env("TZ", "UTC");
        test::apply_tz();
        paths = make_paths(dir.path(), dir.path());
        ensure_dirs(paths);
        state = std::make_shared<store::StateFiles>(paths, clock);
        config = std::make_shared<store::ConfigStore>(paths.config_file(), clock);
    }
    void TearDown() override {
        lock_probe.disarm();
        lock_probe.wait_for_late_probes();
        api->probe = nullptr;
        port->probe = nullptr;
        if (engine) engine->stop();
        workers->run_all();
        if (probe_logger) install_logger(nullptr);
        test::unset_env("TZ");
        test::apply_tz();
    }

    // A trader on terminals "P" and "H"; `changes` overrides record keys.
    void make_engine(const Json& changes = Json::object(),
                     card::EngineTiming timing = fast_timing()) {
        Json rec = store::make_default_trader();
        rec["broker_prop_path"] = "P";
        rec["broker_hedge_path"] = "H";
        for (auto it = changes.begin(); it != changes.end(); ++it) rec[it.key()] = it.value();
        record = config->make_record(rec);
        config->save_traders({record});
        record = config->get_traders()[0];
        card::EngineServices svc;
        svc.gateway = api;
        svc.state = state;
        svc.config = config;
        svc.http = http;
        svc.workers = workers;
        svc.clock = &clock;
        svc.server_url = [] { return std::string("http://127.0.0.1:9"); };
        svc.client_id = [] { return std::string("ABCDEFGHJKLM"); };
        svc.archive_file = archive_file.value_or(paths.archive_file());
        svc.journal = journal;
        svc.accounts = accounts;
        svc.firm_rules = firm_rules;
        services = svc;
        engine = card::CardEngine::create(svc, record, port, timing);
        engine->prepare();
    }

    // What the window does on a rebuild: the card stops, and a new one for the same record starts
    // with the fields it carries. Answers the new card (the old one stays alive while its work
    // runs).
    std::shared_ptr<card::CardEngine> rebuild(card::EngineTiming timing = fast_timing()) {
        engine->stop();
        const auto carried = engine->carried();
        auto next = card::CardEngine::create(services, record, port, timing);
        next->prepare(carried);
        return next;
    }

    // From now on every log record, terminal call and post checks that the card's lock is free.
    // Returns the logger it installed for the rest of the test.
    std::shared_ptr<Logger> probe_card_lock() {
        api->probe = &lock_probe;
        port->probe = &lock_probe;
        std::weak_ptr<card::CardEngine> weak = engine;
        lock_probe.arm([weak] {
            if (auto e = weak.lock()) (void)e->state();
        });
        probe_logger = std::make_shared<Logger>(dir / "logs", probe_log_clock);
        install_logger(probe_logger);
        return probe_logger;
    }

    static card::EngineTiming fast_timing() {
        card::EngineTiming t;
        // Real time for the query threads to answer: the fakes answer at once, so a passing test
        // never waits this long, but a loaded machine (or Wine starting its threads) may need
        // seconds before a query thread runs at all.
        t.account_wait = std::chrono::milliseconds(10000);
        t.spread_wait = std::chrono::milliseconds(10000);
        t.confirmation_wait = std::chrono::milliseconds(200);
        return t;
    }

    // One cycle, then the UI tasks it posted; the clock moves on by a cycle's pause.
    void cycle() {
        engine->run_cycle();
        port->run_all();
        clock.advance(std::chrono::seconds(3));
    }
    // Background work queued so far (closing, notifications), then the UI tasks it posted.
    void settle() {
        while (workers->run_all() > 0) port->run_all();
        port->run_all();
    }
    bool has_message(const std::string& text) const {
        for (const auto& m : view.messages)
            if (m.text == text) return true;
        return false;
    }

    TempDir dir;
    FakeClock clock{kSaturdayNoon};
    LockProbe lock_probe;
    LockProbeClock probe_log_clock{clock, lock_probe};
    std::optional<std::filesystem::path> archive_file;  // default: the data folder's archive.json
    std::shared_ptr<card::ExecutionJournal> journal;    // default: none, nothing recorded
    std::shared_ptr<card::AccountRegistry> accounts;    // default: none, no card checked
    // default: none, every card measures its record's own percentages
    std::function<std::optional<rules::FirmRules>(const std::string&, const card::FirmPercentages&)>
        firm_rules;
    std::shared_ptr<Logger> probe_logger;
    Paths paths;
    std::shared_ptr<FakeTradingApi> api = std::make_shared<FakeTradingApi>();
    std::shared_ptr<store::StateFiles> state;
    std::shared_ptr<store::ConfigStore> config;
    std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
    std::shared_ptr<QueuedWorkers> workers = std::make_shared<QueuedWorkers>();
    RecordingView view;
    std::shared_ptr<QueuedPort> port = std::make_shared<QueuedPort>(view);
    store::RecordPtr record;
    std::shared_ptr<card::CardEngine> engine;
    card::EngineServices services;
};

}  // namespace korvel::test
