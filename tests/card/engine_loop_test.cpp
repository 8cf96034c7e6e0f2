// The refresh loop and the daily results of a card, one cycle at a time.
#include <thread>

#include "engine_fixture.h"

using namespace korvel;
using namespace korvel::test;
using korvel::card::Side;

TEST(TradingDay, KeyChangesAt2200Utc) {
    struct Case {
        std::time_t t;
        const char* key;
    };
    const Case cases[] = {
        {1741471199, "2025-03-07"},  // 2025-03-08 21:59:59 UTC
        {1741471200, "2025-03-08"},  // 2025-03-08 22:00:00 UTC
        {1741435200, "2025-03-07"},  // noon
        {1741478400, "2025-03-08"},  // 2025-03-09 00:00:00 UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(card::trading_day_key(c.t), c.key);
    }
}

using Loop = EngineFixture;

TEST_F(Loop, NoTerminalPathsShowsBothSidesOfflineAndRunsNoGuard) {
    make_engine(Json{{"broker_prop_path", ""}, {"broker_hedge_path", ""}});
    for (int i = 0; i < 3; ++i) cycle();
    ASSERT_EQ(view.offline.size(), 6u);
    EXPECT_EQ(view.offline[0].first, Side::prop);
    EXPECT_EQ(view.offline[0].second.pnl.text, "MT5 OFFLINE");
    EXPECT_EQ(view.offline[1].first, Side::hedge);
    EXPECT_TRUE(view.props.empty());
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(api->closes.empty());
    EXPECT_EQ(workers->pending(), 0u);
}

TEST_F(Loop, FirstCycleWithBothAnswersDrawsNothingTheNextDoes) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    cycle();
    EXPECT_TRUE(view.props.empty());
    EXPECT_TRUE(view.hedges.empty());
    EXPECT_TRUE(engine->state().first_cycle_done);
    cycle();
    ASSERT_EQ(view.props.size(), 1u);
    ASSERT_EQ(view.hedges.size(), 1u);
    EXPECT_EQ(view.props[0].balance, "$100,000.00");
    EXPECT_EQ(view.props[0].status.text, "LIVE");
    EXPECT_EQ(view.hedges[0].balance, "€1,200.00");
}

TEST_F(Loop, LateAccountAnswerCountsAsNone) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    auto timing = fast_timing();
    timing.account_wait = std::chrono::milliseconds(50);
    make_engine(Json::object(), timing);
    api->block_account_queries = true;
    engine->run_cycle();
    port->run_all();
    EXPECT_FALSE(engine->state().first_cycle_done);
    ASSERT_EQ(view.offline.size(), 2u);
    api->release();  // the late answers arrive now and must change nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(engine->state().last_prop.has_value());
    cycle();
    EXPECT_TRUE(engine->state().first_cycle_done);
}

TEST_F(Loop, LotsEveryThirtySecondsOrWhenForced) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    auto lot_calls = [&] {
        int n = 0;
        for (const auto& c : api->calls) n += c.rfind("calcola_lotto", 0) == 0;
        return n;
    };
    cycle();
    EXPECT_EQ(lot_calls(), 2);
    EXPECT_EQ(engine->state().lotto_prop, 2.0);  // 4000 / (2000 * 1.0)
    EXPECT_EQ(engine->state().val_punto_prop, 1.0);
    ASSERT_EQ(view.lots.size(), 1u);
    EXPECT_EQ(view.lots[0].lots_line, "Lotto PROP: 2.0  |  HEDGE: 0.24");
    for (int i = 0; i < 9; ++i) cycle();  // 27 s later
    EXPECT_EQ(lot_calls(), 2);
    cycle();  // 30 s
    cycle();  // 33 s: more than 30 s old
    EXPECT_EQ(lot_calls(), 4);
    engine->reset_lotto_ts();
    cycle();
    EXPECT_EQ(lot_calls(), 6);
}

TEST_F(Loop, TwoHedgeClosesShareTheBalanceChange) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 10000, 0, 2, 0.4);
    make_engine();
    cycle();
    cycle();
    api->set_snapshot("H", 9970, 0, 0, 0.0);
    cycle();
    const auto s = engine->state();
    EXPECT_DOUBLE_EQ(s.hedge_pnl_cum, -30.0);
    EXPECT_EQ(s.day_ops_negative, 2);
    EXPECT_EQ(s.day_ops_positive, 0);
    EXPECT_DOUBLE_EQ(s.day_loss_neg, -30.0);
    EXPECT_DOUBLE_EQ(state->load_hedge_cum(engine->trader_id()), -30.0);
}

TEST_F(Loop, ZeroResultCloseCountsAsPositive) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 10000, 0, 1, 0.2);
    make_engine();
    cycle();
    api->set_snapshot("H", 10000, 0, 0, 0.0);
    cycle();
    EXPECT_EQ(engine->state().day_ops_positive, 1);
    EXPECT_EQ(engine->state().day_ops_negative, 0);
}

TEST_F(Loop, HedgeLotTotalCountsGrowthOnly) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 1, 0.3);
    make_engine();
    cycle();  // first answer: nothing counted, whatever the volume
    EXPECT_EQ(engine->state().hedge_lots_cum, 0.0);
    api->set_snapshot("H", 1200, 0, 0, 0.0);
    cycle();
    api->set_snapshot("H", 1200, 0, 1, 0.5);
    cycle();
    EXPECT_DOUBLE_EQ(engine->state().hedge_lots_cum, 0.5);
    api->set_snapshot("H", 1200, 0, 0, 0.0);
    cycle();
    api->set_snapshot("H", 1200, 0, 0, 0.0005);  // a rise of 0.001 or less is not counted
    cycle();
    EXPECT_DOUBLE_EQ(engine->state().hedge_lots_cum, 0.5);
    EXPECT_DOUBLE_EQ(state->load_hedge_lots(engine->trader_id()), 0.5);
}

TEST_F(Loop, FlatMomentRebuildsRowsButBothDownKeepsStoredRows) {
    const std::vector<store::TradeRow> stored = {
        {"PROP", "—", "01/03 10:00", "01/03/2025", "BUY", 5.0, 1.0}};
    make_engine();
    state->save_trades_history(engine->trader_id(), stored);
    engine->prepare();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    cycle();
    api->set_offline("P");
    api->set_offline("H");
    cycle();  // looks flat: the queries answer nothing
    auto s = engine->state();
    EXPECT_EQ(s.trade_count, 0);
    EXPECT_TRUE(s.trades_log.empty());
    EXPECT_EQ(s.trades_history, stored);
    EXPECT_EQ(state->load_trades_history(engine->trader_id()), stored);
}

TEST_F(Loop, FlatMomentBuildsSortedRowsFromBothAccounts) {
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    make_engine();
    cycle();
    cycle();
    mt5::ClosedTrade h1{"31/03 23:00", "31/03 22:00", "31/03/2025", "XAUUSD", "BUY", 12.5, 0.24, 7};
    mt5::ClosedTrade p1{"01/04 09:00", "", "01/04/2025", "XAUUSD", "SELL", -40.0, 2.0, 8};
    api->acc("H").closed_trades = {h1};
    api->acc("P").closed_trades = {p1};
    api->set_snapshot("P", 99960, 0, 0);
    api->set_snapshot("H", 1212.5, 0, 0);
    cycle();
    const auto s = engine->state();
    // One hedge trade closed, and the partner-leg rule of the same cycle counts one more.
    EXPECT_EQ(s.trade_count, 2);
    EXPECT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    ASSERT_EQ(s.trades_history.size(), 2u);
    EXPECT_EQ(s.trades_history[0].close_time, "01/04 09:00");  // texts compare day first
    EXPECT_EQ(s.trades_history[0].conto, "PROP");
    EXPECT_EQ(s.trades_history[0].open_time, "—");
    EXPECT_EQ(s.trades_history[1].conto, "HEDGE");
}

TEST_F(Loop, DayValuesResetAt2200AndRecapIsSentForTheFinishedDay) {
    clock.set_unix(1741471199 - 9);  // 21:59:50 UTC
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1000, 0, 3);
    api->acc("H").daily_closed = 0.0;
    make_engine();
    cycle();
    // Three closes during the day: +40, +60, -30.
    api->set_snapshot("H", 1040, 0, 2);
    engine->run_cycle();
    api->set_snapshot("H", 1100, 0, 1);
    engine->run_cycle();
    api->set_snapshot("H", 1070, 0, 0);
    api->acc("H").daily_closed = 70.0;
    engine->run_cycle();
    port->run_all();
    settle();
    http->requests.clear();
    clock.set_unix(1741471200);  // 22:00:00 UTC
    api->acc("H").daily_closed = 0.0;
    engine->run_cycle();
    settle();
    const auto s = engine->state();
    EXPECT_EQ(s.day_ops_positive, 0);
    EXPECT_EQ(s.hedge_pnl_day_date, "2025-03-08");
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_EQ(http->requests[0].url, "http://127.0.0.1:9/api/notify_daily_recap");
    EXPECT_EQ(
        http->requests[0].body,
        R"({"client_id": "ABCDEFGHJKLM", "prop_firm": "Prop Number One", "date": "2025-03-07", )"
        R"("ops_pos": 2, "ops_neg": 1, "profit_pos": 100.0, "loss_neg": -30.0, "net": 70.0, )"
        R"("prop_bal": 100000.0, "hedge_bal": 1070.0})");
    // Once only.
    clock.advance(std::chrono::seconds(3));
    engine->run_cycle();
    settle();
    EXPECT_EQ(http->requests.size(), 1u);
}

TEST_F(Loop, BalanceAtDayStartFallsBackThenRebuilds) {
    api->set_snapshot("P", 100500, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    cycle();
    auto s = engine->state();
    EXPECT_EQ(s.balance_start_day, 100500.0);
    EXPECT_TRUE(s.balance_start_is_fallback);
    api->set_snapshot("P", 100600, 0, 0);
    cycle();  // still no history: the stand-by value stays
    EXPECT_EQ(engine->state().balance_start_day, 100500.0);
    api->acc("P").daily_closed = 600.0;
    cycle();
    s = engine->state();
    EXPECT_EQ(s.balance_start_day, 100000.0);
    EXPECT_FALSE(s.balance_start_is_fallback);
}

TEST_F(Loop, PositionHeldAcrossLocalMidnightCountsBothDays) {
    clock.set_unix(1741478400 - 2);  // 2025-03-08 23:59:58 local (UTC)
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    make_engine();
    cycle();
    cycle();
    const auto days = state->load_trading_days(engine->trader_id());
    EXPECT_EQ(days, (std::set<std::string>{"08/03/2025", "09/03/2025"}));
}

TEST_F(Loop, CarriedFieldsSurviveARebuild) {
    api->set_snapshot("P", 100000, -120, 1);
    api->set_snapshot("H", 1000, 0, 1, 0.2);
    api->acc("P").daily_pnl = -120.0;
    make_engine();
    cycle();
    cycle();
    api->set_snapshot("H", 1010, 0, 0, 0.0);
    cycle();
    const auto carried = engine->carried();
    auto old_state = engine->state();
    engine->stop();
    auto next = card::CardEngine::create(
        {api, state, config, http, workers, &clock, {}, {}, paths.archive_file()}, record, port,
        fast_timing());
    next->prepare();
    ASSERT_TRUE(carried.has_value());
    next->apply_carried(*carried);
    const auto s = next->state();
    EXPECT_EQ(s.hedge_pnl_cum, old_state.hedge_pnl_cum);
    EXPECT_EQ(s.prev_hedge_bal, old_state.prev_hedge_bal);
    EXPECT_EQ(s.session_start_ts, old_state.session_start_ts);
    EXPECT_EQ(s.pnl_day_cache, old_state.pnl_day_cache);
    EXPECT_FALSE(s.first_cycle_done);  // not a carried field
    EXPECT_EQ(s.day_ops_positive, 0);  // day counters start again
}

TEST_F(Loop, StoppedCardLeavesTheRestOfItsCycleToItsSuccessor) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 10000, 0, 1, 0.2);
    make_engine();
    cycle();
    cycle();
    api->set_snapshot("H", 10050, 0, 0, 0.0);
    engine->stop();
    cycle();
    EXPECT_EQ(engine->state().hedge_pnl_cum, 0.0);
    EXPECT_EQ(engine->state().prev_hedge_pos_c, 1);
    settle();
    EXPECT_TRUE(http->requests.empty());
}

TEST_F(Loop, CardLockIsFreeWheneverTheLoopLogsQueriesOrPosts) {
    clock.set_unix(1741471199 - 9);  // 21:59:50 UTC: the trading day changes during the test
    api->set_snapshot("P", 100000, 0, 1, 0.5);
    api->set_snapshot("H", 1000, 0, 2, 0.4);
    api->acc("P").daily_closed = 10.0;
    api->acc("H").daily_closed = 5.0;
    make_engine();
    const auto logger = probe_card_lock();
    cycle();                                  // seeds of both day results, balance at day start
    api->set_snapshot("H", 1030, 0, 1, 0.2);  // one hedge position closes
    cycle();
    api->set_snapshot("P", 99900, 0, 0);      // the prop closes
    api->set_snapshot("H", 1030, 0, 1, 0.7);  // the hedge volume grows
    api->acc("P").daily_closed.reset();       // the next day's start balance falls back
    for (int i = 0; i < 3; ++i) cycle();      // past 22:00 UTC
    settle();
    lock_probe.disarm();
    const std::string text = read_text(logger->current_file());
    for (const char* line : {"SEED daily PROP", "SEED daily HEDGE", "balance_start ricostruito",
                             "HEDGE pos change", "PROP close | delta=-100.00", "Lotti HEDGE +0.50",
                             "RESET DD daily PROP (22:00 UTC) | era 2025-03-07",
                             "RESET DD daily HEDGE (22:00 UTC) | era 2025-03-07",
                             "WARNING | balance_start fallback"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos);
    }
    EXPECT_EQ(lock_probe.held_at(), std::vector<std::string>{});
}

TEST_F(Loop, AFailingCycleDoesNotEndTheMonitoringThread) {
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    api->throw_in_closed_pnl = true;  // every cycle fails in its prop day results
    make_engine();
    const auto logger = probe_card_lock();
    lock_probe.disarm();  // only the log is wanted here
    engine->start();
    auto account_calls = [&] {
        std::lock_guard lock(api->m);
        int n = 0;
        for (const auto& c : api->calls) n += c == "account P";
        return n;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (account_calls() < 3 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(account_calls(), 3);  // the loop went on after the first failure
    engine->stop();
    // Wait for the loop to let go of the engine: it uses the test's clock until it ends.
    while (engine.use_count() > 1 &&
           std::chrono::steady_clock::now() < give_up + std::chrono::seconds(5)) {
        workers->run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(engine.use_count(), 1);
    EXPECT_NE(
        read_text(logger->current_file()).find("ERROR | ciclo scheda fallito: history unavailable"),
        std::string::npos);
}
