// A card's engine against the faults found in review: values of the wrong kind in the record,
// a rebuild before the start-up load, a replaced card counting a close, archives and deletions
// at the same moment, saves on the caller's thread.
#include <thread>

#include "core/palette.h"
#include "engine_fixture.h"
#include "store/archive_file.h"

using namespace korvel;
using namespace korvel::test;

namespace {

class Review : public EngineFixture {
  protected:
    bool has_message_starting(const std::string& prefix) const {
        for (const auto& m : view.messages)
            if (m.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace

// A value of the wrong kind ends the display update with "Err: …" and no guard acts on a default
// put in its place: a day loss far beyond any stop closes nothing, no stamp, no close at target.
TEST_F(Review, WrongKindOfRecordValueIsReportedAndNoGuardActs) {
    struct Case {
        const char* key;
        Json value;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"size", nullptr, "Err: Size Conto PROP ($) non valido: null"},
        {"size", "abc", "Err: Size Conto PROP ($) non valido: \"abc\""},
        {"dd_stop_pct", Json::array({1}), nullptr},  // only the guards read it: the display goes on
        {"target_pct", Json::object(), "Err: Target Profitto (%) non valido: {}"},
        {"size", "inf", "Err: Size Conto PROP ($) non valido: \"inf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + std::string(" = ") + c.value.dump());
        view = RecordingView{};
        api->closes.clear();
        // A day loss of 20 000 on a 100K account, equity far above the target: every guard
        // would act on the defaults.
        api->set_snapshot("P", c.message ? 150000 : 100000, 0, 1, 0.5);
        api->set_snapshot("H", 1200, 0, 1, 0.5);
        api->acc("P").daily_pnl = -20000.0;
        make_engine(Json{{c.key, c.value}});
        cycle();
        cycle();
        cycle();
        settle();
        EXPECT_TRUE(api->closes.empty());
        EXPECT_EQ(engine->current_stamp(), "");
        EXPECT_FALSE(engine->state().dd_just_triggered);
        for (const auto& q : view.questions) EXPECT_EQ(q.title.find("Bruciata"), std::string::npos);
        if (c.message) {
            EXPECT_TRUE(view.props.empty());
            EXPECT_TRUE(has_message(c.message))
                << (view.messages.empty() ? "" : view.messages.back().text);
        } else {
            EXPECT_FALSE(view.props.empty());
        }
        engine->stop();
    }
}

// A distance beyond any symbol's reach is reported too (the guards, which do not read it, go on).
TEST_F(Review, HugeDistanceIsReported) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine(Json{{"distanza", 1e300}});
    cycle();
    cycle();
    EXPECT_TRUE(view.props.empty());
    EXPECT_TRUE(has_message("Err: Distanza punti non valido: 1e+300"));
    EXPECT_TRUE(view.lots.empty());  // no lot sized over it either
}

TEST_F(Review, NumericTextAndDecimalFormsStillRead) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine(Json{{"size", "100000"}, {"target_pct", 10}, {"dd_totale_pct", 10.0}});
    cycle();
    cycle();
    ASSERT_FALSE(view.props.empty());
    EXPECT_EQ(view.props.back().balance, "$100,000.00");
    EXPECT_FALSE(has_message_starting("Err: "));
}

// A rebuild that backs up a card whose start-up load has not run yet must not carry its blank
// start values over what the state files hold.
TEST_F(Review, RebuildBeforeTheStartUpLoadKeepsTheFilesValues) {
    make_engine();
    const std::string id = engine->trader_id();
    state->save_hedge_cum(id, 321.5);
    state->save_hedge_lots(id, 4.25);
    state->save_trading_days(id, {"05/03/2025"});
    store::TradeRow row{"HEDGE", "01/03 10:00", "01/03 11:00", "01/03/2025", "SELL", 12.5, 0.2};
    state->save_trades_history(id, {row});
    card::EngineServices svc{
        api, state, config, http, workers, &clock, {}, {}, paths.archive_file()};
    auto pending = card::CardEngine::create(svc, record, port, fast_timing());  // load not run yet
    EXPECT_FALSE(pending->prepared());
    const std::optional<card::CarriedState> backup = pending->carried();
    EXPECT_FALSE(backup.has_value());
    pending->stop();
    auto next = card::CardEngine::create(svc, record, port, fast_timing());
    next->prepare(backup);
    const auto s = next->state();
    EXPECT_EQ(s.hedge_pnl_cum, 321.5);
    EXPECT_EQ(s.hedge_lots_cum, 4.25);
    EXPECT_EQ(s.trading_days, (std::set<std::string>{"05/03/2025"}));
    ASSERT_EQ(s.trades_history.size(), 1u);
    EXPECT_EQ(s.trades_history[0], row);
    // Once prepared, the card carries its fields as usual.
    ASSERT_TRUE(next->carried().has_value());
    EXPECT_EQ(next->carried()->hedge_pnl_cum, 321.5);
}

// The window stops a card and then reads its fields: a close the old card would count after
// its spread waits is left to its successor, so it is counted and notified once.
TEST_F(Review, CardStoppedDuringItsQueriesDoesNotCountTheClose) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 10000, 0, 1, 0.2);
    make_engine();
    cycle();
    cycle();
    api->set_snapshot("H", 10050, 0, 0, 0.0);
    std::optional<card::CarriedState> backup;
    api->on_daily_closed = [&](const std::string& path) {
        if (path != "H" || backup) return;
        engine->stop();  // the window's rebuild, between the spread waits and the counting
        backup = engine->carried();
    };
    cycle();
    api->on_daily_closed = nullptr;
    settle();
    EXPECT_EQ(engine->state().hedge_pnl_cum, 0.0);
    EXPECT_TRUE(http->requests.empty());
    ASSERT_TRUE(backup);
    // The successor counts it, once.
    card::EngineServices svc{api,
                             state,
                             config,
                             http,
                             workers,
                             &clock,
                             [] { return std::string("http://127.0.0.1:9"); },
                             [] { return std::string("ABCDEFGHJKLM"); },
                             paths.archive_file()};
    auto next = card::CardEngine::create(svc, record, port, fast_timing());
    next->prepare(*backup);
    next->run_cycle();
    settle();
    EXPECT_EQ(next->state().hedge_pnl_cum, 50.0);
    EXPECT_EQ(http->requests.size(), 1u);
    next->stop();
}

// The remote resets come from the UI thread: they change memory at once and save on a worker.
TEST_F(Review, RemoteResetsSaveOnAWorker) {
    make_engine();
    state->save_hedge_cum(engine->trader_id(), 12.0);
    state->save_hedge_lots(engine->trader_id(), 3.5);
    engine->prepare();
    engine->reset_hedge_pnl_cum_now();
    engine->reset_hedge_lots_cum();
    EXPECT_EQ(engine->state().hedge_pnl_cum, 0.0);
    EXPECT_EQ(engine->state().hedge_lots_cum, 0.0);
    const Json on_disk_before = Json::parse(read_text(paths.data_dir / "hedge_cum.json"));
    EXPECT_EQ(on_disk_before[engine->trader_id()], 12.0);  // not written on the caller's thread
    EXPECT_EQ(workers->pending(), 2u);
    settle();
    EXPECT_EQ(Json::parse(read_text(paths.data_dir / "hedge_cum.json"))[engine->trader_id()], 0.0);
    EXPECT_EQ(Json::parse(read_text(paths.data_dir / "hedge_lots.json"))[engine->trader_id()], 0.0);
}

// The daily recap writes the integer 0 for a side that did not answer.
TEST_F(Review, RecapWritesIntegerZeroForASideThatDidNotAnswer) {
    clock.set_unix(1741471199 - 9);  // 21:59:50 UTC
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1000, 0, 1);
    make_engine();
    cycle();
    api->set_snapshot("H", 1040, 0, 0);
    engine->run_cycle();
    settle();
    http->requests.clear();
    clock.set_unix(1741471200);  // 22:00:00 UTC
    api->set_offline("P");
    engine->run_cycle();
    settle();
    ASSERT_EQ(http->requests.size(), 1u);
    const std::string& body = http->requests[0].body;
    EXPECT_NE(body.find(R"("prop_bal": 0, "hedge_bal": 1040.0})"), std::string::npos) << body;
}

// Two cards archiving at the same moment keep both records.
TEST_F(Review, ConcurrentArchivesKeepEveryRecord) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([this, i] {
            store::append_archive_record(paths.archive_file(),
                                         Json{{"trader_id", "t_" + std::to_string(i)}}, clock);
        });
    for (auto& t : threads) t.join();
    const Json list = Json::parse(read_text(paths.archive_file()));
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kThreads));
    std::set<std::string> ids;
    for (const auto& r : list) ids.insert(r["trader_id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

// An archive and a deletion at the same moment both hold: neither trader comes back.
TEST_F(Review, ArchiveAndDeletionAtTheSameMomentBothHold) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    Json other = store::make_default_trader();
    const std::string other_id = other["id"].get<std::string>();
    config->update_traders([&](std::vector<store::RecordPtr>& list) {
        list.push_back(config->make_record(other));
        return true;
    });
    cycle();
    view.answers = {true};
    engine->do_archive("PASSATA");
    port->run_all();
    std::thread deletion([&] {
        config->update_traders([&](std::vector<store::RecordPtr>& list) {
            std::erase_if(list, [&](const store::RecordPtr& r) {
                return store::ConfigStore::fields_locked(*r).value("id", "") == other_id;
            });
            return true;
        });
    });
    workers->run_all();  // the archive, at the same time as the deletion
    deletion.join();
    const Json saved = Json::parse(read_text(paths.config_file()));
    for (const auto& t : saved["traders"]) {
        EXPECT_NE(t["id"], engine->trader_id());
        EXPECT_NE(t["id"], other_id);
    }
    EXPECT_EQ(Json::parse(read_text(paths.archive_file())).size(), 1u);
}
