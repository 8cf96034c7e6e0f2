// Orders, guards, PANIC, archive and notifications of a card.
#include <fstream>
#include <iterator>
#include <thread>

#include "core/log.h"
#include "core/palette.h"
#include "engine_fixture.h"
#include "mt5/terminal.h"

using namespace korvel;
using namespace korvel::test;

namespace {

// Fixture for one card's actions: live() builds an engine on two flat accounts, and
// run_order_worker_with_ui() plays the operator while a queued order job waits on its confirmation
// dialog.
class Actions : public EngineFixture {
  protected:
    // Both accounts live and flat, first cycle done.
    void live(double prop_balance = 100000, double hedge_balance = 1200,
              const Json& changes = Json::object()) {
        // A prop account of 100,000 and a hedge of 1,200 are the figures the expected amounts
        // derive from, such as the $5,000 daily limit and the 90,000 total floor the tests name.
        api->set_snapshot("P", prop_balance, 0, 0);
        api->set_snapshot("H", hedge_balance, 0, 0);
        // The changes go into the trader's record before the engine starts, e.g. auto_ratio false
        // to keep the fixed 1:4 band.
        make_engine(changes);
        cycle();
        cycle();
    }
    // Runs the queued order worker while the test thread plays the UI (confirmation dialog).
    void run_order_worker_with_ui() {
        // Atomic because the worker thread sets it while the test thread polls it.
        std::atomic<bool> done{false};
        // The order job runs on its own thread because it blocks until the confirmation is
        // answered or times out; run on the test thread it would wait on a dialog that is never
        // shown.
        std::thread worker([&] {
            workers->run_all();
            done = true;
        });
        // Pumping the UI port is what shows the dialog and hands it the queued view.answers; the 1
        // ms sleep only keeps the loop from spinning.
        while (!done) {
            port->run_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        // A last pump delivers what the job posted after the loop's final pass, such as its
        // closing message.
        port->run_all();
    }
};

}  // namespace

TEST_F(Actions, ConfirmedBuyPlacesPropThenOppositeHedge) {
    // With auto_ratio off, the prop keeps sl 1 and tp 4 and the hedge takes the mirror, sl 4 and
    // tp 1.
    live(100000, 1200, Json{{"auto_ratio", false}});
    view.answers = {true};
    engine->korvel_buy();
    run_order_worker_with_ui();
    // The prop leg is sent first; the hedge goes out only after it, with the opposite type.
    ASSERT_EQ(api->orders.size(), 2u);
    EXPECT_EQ(api->orders[0].path, "P");
    EXPECT_EQ(api->orders[0].type, mt5::ORDER_TYPE_BUY);
    EXPECT_EQ(api->orders[0].volume, 2.0);
    EXPECT_EQ(api->orders[0].sl, 1);
    EXPECT_EQ(api->orders[0].tp, 4);
    EXPECT_EQ(api->orders[1].path, "H");
    EXPECT_EQ(api->orders[1].type, mt5::ORDER_TYPE_SELL);
    EXPECT_EQ(api->orders[1].sl, 4);
    EXPECT_EQ(api->orders[1].tp, 1);
    ASSERT_EQ(view.confirmations.size(), 1u);
    const auto& conf = view.confirmations[0];
    EXPECT_EQ(conf.heading, "▲ CONFERMA BUY");
    EXPECT_EQ(conf.ratio_text, "1:4");
    EXPECT_EQ(conf.hedge_ratio_text, "4:1");
    EXPECT_EQ(conf.notice, "");
    // The six legs' rows, then the risk: the $1,920 hedge stop is beyond the €1,200 account.
    ASSERT_EQ(conf.rows.size(), 9u);
    // The prop stop, $4,000, is weighed against the $5,000 daily limit and then against the
    // $10,000 between the balance and the floor (100,000 − 90,000).
    EXPECT_EQ(conf.rows[6].value, "$4,000 su $5,000");
    EXPECT_EQ(conf.rows[7].value, "$4,000 su $10,000");
    // The hedge's stop, €1,920, exceeds its €1,200 balance, so the row is red and the warning
    // below is added.
    EXPECT_EQ(conf.rows[8].value, "€1,920 su €1,200");
    EXPECT_EQ(conf.rows[8].tone, card::Tone::red);
    EXPECT_EQ(
        conf.warnings,
        (std::vector<std::string>{"⚠ SL HEDGE €1,920 oltre il saldo del conto HEDGE (€1,200)"}));
    EXPECT_EQ(conf.rows[0].value, "2.00");
    // One number format, and each account's amounts in its own currency (the hedge's, not
    // given by this account, in the card's euro).
    EXPECT_EQ(conf.rows[1].value, "$4,000");
    // The prop's profit, $16,000, is four times its $4,000 stop; the hedge's €480 and €1,920 are
    // 0.12 of the prop's stop and profit.
    EXPECT_EQ(conf.rows[2].value, "$16,000");
    EXPECT_EQ(conf.rows[4].value, "€480");
    EXPECT_EQ(conf.rows[5].value, "€1,920");
    EXPECT_EQ(conf.heading_tone, card::Tone::green);
    const std::vector<card::Tone> tones = {card::Tone::green, card::Tone::pale_red,
                                           card::Tone::green, card::Tone::pale_blue,
                                           card::Tone::green, card::Tone::pale_red};
    // The index is printed so a failure names the row whose tone is wrong.
    for (std::size_t i = 0; i < tones.size(); ++i) EXPECT_EQ(conf.rows[i].tone, tones[i]) << i;
    EXPECT_TRUE(has_message("🔥 FUOCO! BUY PROP / SELL HEDGE"));
    // The in-progress guard is released once the job ends.
    EXPECT_FALSE(engine->order_in_progress());
}

// Every amount in its account's currency, as the terminal gives it; a lost account is named first.
TEST_F(Actions, ConfirmationSpeaksEachAccountsCurrencyAndNamesABurntAccountFirst) {
    struct Case {
        const char* prop;
        const char* hedge;
        const char* prop_sl;
        const char* hedge_tp;
        const char* hedge_risk;
    };
    const Case cases[] = {
        {"USD", "EUR", "$4,000", "€480", "€1,920 su €1,200"},
        {"USD", "USD", "$4,000", "$480", "$1,920 su $1,200"},
        {"EUR", "GBP", "€4,000", "£480", "£1,920 su £1,200"},
        {"USD", "CHF", "$4,000", "CHF 480", "CHF 1,920 su CHF 1,200"},
    };
    // Each case builds a new card; clearing the confirmations keeps index 0 this case's dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hedge);
        view.confirmations.clear();
        live(100000, 1200, Json{{"auto_ratio", false}});
        api->acc("P").snapshot->currency = c.prop;
        api->acc("H").snapshot->currency = c.hedge;
        // One more cycle so the card reads the changed currencies before the order is asked.
        cycle();
        // Answering No: only the dialog's text is checked. The CHF case shows the code, not a
        // symbol, before the amount with a space.
        view.answers = {false};
        engine->korvel_buy();
        run_order_worker_with_ui();
        ASSERT_EQ(view.confirmations.size(), 1u);
        const auto& conf = view.confirmations[0];
        EXPECT_EQ(conf.rows[1].value, c.prop_sl);
        EXPECT_EQ(conf.rows[4].value, c.hedge_tp);
        EXPECT_EQ(conf.rows[8].value, c.hedge_risk);
        EXPECT_EQ(conf.notice, "");
    }
}

TEST_F(Actions, ConfirmationOnABurntCardNamesTheStampFirst) {
    // A balance of 89,000 is below the floor, so the card is stamped before the order is asked.
    live(89000, 1200, Json{{"auto_ratio", false}});  // below the 90,000 total floor
    ASSERT_EQ(engine->current_stamp(), "BRUCIATA");
    view.answers = {false};
    engine->korvel_buy();
    run_order_worker_with_ui();
    ASSERT_EQ(view.confirmations.size(), 1u);
    // rfind with position 0 checks that the notice starts with the stamp.
    EXPECT_EQ(view.confirmations[0].notice.rfind("⛔ BRUCIATA:", 0), 0u)
        << view.confirmations[0].notice;
    EXPECT_TRUE(api->orders.empty());
}

TEST_F(Actions, CancelOrNoAnswerSendsNothing) {
    // The operator's cancel and a dialog left to time out (no answer queued) must end alike.
    for (bool answer_given : {true, false}) {
        SCOPED_TRACE(answer_given ? "cancel" : "time-out");
        live();
        if (answer_given) view.answers = {false};
        engine->korvel_sell();
        run_order_worker_with_ui();
        EXPECT_TRUE(api->orders.empty());
        EXPECT_TRUE(has_message("Ordine annullato"));
        EXPECT_FALSE(engine->order_in_progress());
        // Cleared so the second pass cannot pass on the first pass's message.
        view.messages.clear();
    }
}

TEST_F(Actions, SecondPressWithin30sIsRefusedAndAStaleGuardIsTakenOver) {
    live();
    engine->korvel_buy();  // the dialog stays unanswered: the first worker holds the guard
    // The first job holds the guard while its dialog stays open; the loop below waits until the
    // dialog is shown.
    std::thread first([&] { workers->run_all(); });
    while (view.confirmations.empty()) {
        port->run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // At 29 s the guard is still within its 30 s, so a second press is refused.
    clock.advance(std::chrono::seconds(29));
    engine->execute_buy_direct();
    // The refusal may be shown at once or only once the port runs; the comma operator pumps the
    // port before checking again.
    EXPECT_TRUE(has_message("⛔ Ordine già in corso!") ||
                (port->run_all(), has_message("⛔ Ordine già in corso!")));
    EXPECT_TRUE(api->orders.empty());
    // At 31 s the guard is taken as stale and taken over: the direct buy sends both legs.
    clock.advance(std::chrono::seconds(2));  // 31 s after the guard was taken
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_EQ(api->orders.size(), 2u);
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    // Waits for the first job, still on its unanswered dialog, to end.
    first.join();
}

TEST_F(Actions, PropFailingThreeTimesNeverTouchesTheHedge) {
    // Three rejects queued: the prop is tried three times and the hedge never.
    live();
    for (int i = 0; i < 3; ++i)
        api->acc("P").order_results.push_back({false, "retcode=10006 Request rejected"});
    engine->execute_sell_direct();
    port->run_all();
    ASSERT_EQ(api->orders.size(), 3u);
    for (const auto& o : api->orders) EXPECT_EQ(o.path, "P");
    EXPECT_TRUE(has_message("⛔ PROP fallita: retcode=10006 Request rejected"));
    // The fake clock records 1,500 ms slept in all between the attempts; no real time passes.
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(1500));
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Actions, HedgeFailureRollsBackAndSucceedsOnSecondAttempt) {
    // All three hedge attempts fail with the prop leg already open, so the prop is rolled back.
    live();
    for (int i = 0; i < 3; ++i)
        api->acc("H").order_results.push_back({false, "Connessione fallita"});
    api->set_snapshot("P", 100000, 0, 1);  // the prop leg is open
    api->acc("P").live_count_override = 0;
    // The first close leaves the account open and the second empties it, hence two closes on P.
    api->acc("P").closes_until_empty = 2;
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P", "P"}));
    EXPECT_TRUE(has_message("⛔ HEDGE fallita - annullo PROP..."));
    // The last message names both the hedge's failure and the prop's rollback.
    EXPECT_EQ(view.messages.back().text, "⛔ HEDGE fallita: Connessione fallita — PROP annullata");
}

TEST_F(Actions, RollbackLogsTheAttemptThatEmptiedTheAccount) {
    // The day's log is read back afterwards to find the rollback's start and its count of
    // attempts.
    auto logger = std::make_shared<Logger>(dir / "logs", clock);
    install_logger(logger);
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->acc("P").closes_until_empty = 2;
    // flat is returned once the account is empty, here after the second close.
    EXPECT_EQ(engine->emergency_close_rollback("P"), card::RollbackEnd::flat);
    install_logger(nullptr);
    const std::string text = read_text(logger->current_file());
    EXPECT_NE(text.find("[ROLLBACK] Successo: conto PROP chiuso completamente dopo 2 tentativi."),
              std::string::npos);
    EXPECT_NE(
        text.find("[ROLLBACK] Avvio Emergency Close Loop per conto orfano PROP sul terminale: P"),
        std::string::npos);
}

TEST_F(Actions, AutomaticRatioCapsTheTakeProfitAtTheTarget) {
    live();  // balance 100000, target 110000: 1:4, but 2.0 lots reach the target in 5000 points
    view.answers = {true};
    engine->korvel_buy();
    run_order_worker_with_ui();
    ASSERT_EQ(api->orders.size(), 2u);
    // The prop's take profit is cut to 2 while the hedge's stop stays at 4.
    EXPECT_EQ(api->orders[0].tp, 2);
    EXPECT_EQ(api->orders[1].sl, 4);  // the hedge keeps the band's mirror
    EXPECT_EQ(view.confirmations[0].ratio_text, "1:2");
    // The message reports the band's 1:4 from before the cap.
    EXPECT_TRUE(has_message("Ratio auto: 1:4 (dist 100%)"));
}

TEST_F(Actions, BoostDoublesBothLots) {
    live();
    // Lots from the card: 0.13 and 0.02.
    record->set("stop_prop", 260);    // 260 / 2000 = 0.13
    record->set("target_hedge", 40);  // 40 / 2000 = 0.02
    // Reset before the cycle so the lots are worked out again from the changed record.
    engine->reset_lotto_ts();
    cycle();
    ASSERT_EQ(engine->state().lotto_prop, 0.13);
    ASSERT_EQ(engine->state().lotto_hedge, 0.02);
    // Boost doubles both lots, 0.13 to 0.26 and 0.02 to 0.04, and the prop stop becomes 2 × 260 =
    // $520.
    engine->on_boost_change(true);
    port->run_all();
    ASSERT_FALSE(view.boosts.empty());
    EXPECT_EQ(view.boosts.back().lots_line, "→ PROP: 0.26  HEDGE: 0.04");
    view.answers = {true};
    engine->korvel_buy();
    run_order_worker_with_ui();
    ASSERT_EQ(api->orders.size(), 2u);
    EXPECT_EQ(api->orders[0].volume, 0.26);
    EXPECT_EQ(api->orders[1].volume, 0.04);
    EXPECT_EQ(view.confirmations[0].rows[1].value, "$520");  // twice "stop_prop"
}

// A save rebuilds the cards: the daily-limit question is asked once for the day, not again by
// the card that replaces the one that asked.
TEST_F(Actions, TheDailyLimitQuestionIsNotAskedAgainAfterARebuild) {
    live();
    // A loss of 5,000 is at the $5,000 limit, so the question is asked.
    api->acc("P").daily_pnl = -5000.0;
    cycle();
    ASSERT_EQ(view.questions.size(), 1u);
    // carried() holds what a rebuilt card takes over; applied to the new engine before its first
    // cycle, it keeps the question from being asked again the same day.
    const auto carried = engine->carried();
    ASSERT_TRUE(carried.has_value());
    engine->stop();
    settle();
    make_engine();
    engine->apply_carried(*carried);
    cycle();
    cycle();
    EXPECT_EQ(view.questions.size(), 1u);
}

TEST_F(Actions, DailyStopAndLimitQuestionInTheSameCycle) {
    live();
    // A loss of 5,000 is past the stop at 4,600 (4.6% of 100,000) and at the limit, with both legs
    // open, so one cycle both closes and asks.
    api->acc("P").daily_pnl = -5000.0;
    api->set_snapshot("P", 95000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    // run_cycle and the port without settle: the close still waits on a worker when the question
    // is checked.
    engine->run_cycle();
    port->run_all();
    EXPECT_TRUE(has_message("⛔ DD STOP 4.6% — Chiusura posizioni..."));
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].title, "KORVEL — Scheda Bruciata");
    EXPECT_EQ(view.questions[0].text,
              "⚠ DD GIORNALIERO LIMITE SUPERATO\n\nScheda:  Prop Number One\nPerdita giornaliera: "
              "$5,000.00\n"
              "Limite ufficiale:    $5,000.00\n\nLa prop firm potrebbe dichiararla BRUCIATA.\n\n"
              "Archiviare la scheda come BRUCIATA?");
    EXPECT_TRUE(view.questions[0].default_no);
    // One of the port's posts carries a delay of 100.
    EXPECT_NE(std::find(port->last_delays.begin(), port->last_delays.end(), 100),
              port->last_delays.end());
    settle();
    // settle lets the close run: prop first, then hedge.
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P", "H"}));
    EXPECT_TRUE(has_message("⛔ DD STOP — Posizioni chiuse!"));
    const auto s = engine->state();
    EXPECT_TRUE(s.auto_archiving);
    EXPECT_TRUE(s.dd_just_triggered);
    // Not again the same trading day.
    cycle();
    settle();
    // Still two closes; a failure prints the closes and the messages.
    EXPECT_EQ(api->closes.size(), 2u)
        << ::testing::PrintToString(api->closes) << ::testing::PrintToString(view.message_texts());
}

TEST_F(Actions, DailyStopAt4600WithoutTheLimitQuestion) {
    live();
    // 4,600 reaches the stop but stays below the 5,000 limit, so no question.
    api->acc("P").daily_pnl = -4600.0;
    cycle();
    EXPECT_TRUE(has_message("⛔ DD STOP 4.6% — Chiusura posizioni..."));
    EXPECT_TRUE(view.questions.empty());
}

TEST_F(Actions, NearLimitWarningOncePerTradingDay) {
    live();
    // 4,500 is 90% of 5,000; over fifteen cycles the warning is shown once.
    api->acc("P").daily_pnl = -4500.0;
    for (int i = 0; i < 15; ++i) {
        cycle();
        settle();
    }
    ASSERT_EQ(view.warnings.size(), 1u);
    EXPECT_EQ(view.warnings[0].title, "⚠ Attenzione DD Giornaliero");
    EXPECT_NE(view.warnings[0].text.find("Utilizzo: 90.0% del DD"), std::string::npos);
    // The loss is printed signed and the limit unsigned.
    EXPECT_NE(view.warnings[0].text.find(
                  "Perdita giornaliera: $-4,500.00\nLimite DD daily:     $5,000.00"),
              std::string::npos);
}

// The warning is true of the figure it shows: from 90 % of the daily limit up to a cent below it,
// "VICINO" with the use rounded down; at the limit and past it the daily-limit question speaks
// alone, never a second box over it.
TEST_F(Actions, NearLimitWarningOnlyBelowTheLimit) {
    struct Case {
        double loss;
        const char* use;  // nullptr: no near-limit warning
    };
    // 4,499.99 is 89.9998%, below 90%, so no warning; 4,999.99 is 99.9998%, shown as 99.9%,
    // rounded down; 5,000 and past it are left to the question.
    const Case cases[] = {{4499.99, nullptr},
                          {4500.0, "Utilizzo: 90.0% del DD"},
                          {4999.99, "Utilizzo: 99.9% del DD"},
                          {5000.0, nullptr},
                          {5010.0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loss);
        view.warnings.clear();
        view.questions.clear();
        live();
        api->acc("P").daily_pnl = -c.loss;
        for (int i = 0; i < 15; ++i) {
            cycle();
            settle();
        }
        if (!c.use) {
            EXPECT_TRUE(view.warnings.empty()) << view.warnings[0].text;
            continue;
        }
        ASSERT_EQ(view.warnings.size(), 1u);
        EXPECT_NE(view.warnings[0].text.find(c.use), std::string::npos) << view.warnings[0].text;
        EXPECT_NE(view.warnings[0].text.find("Sei VICINO"), std::string::npos);
        // Below the limit, the warning stands alone.
        EXPECT_TRUE(view.questions.empty());
    }
}

TEST_F(Actions, StampThresholdsInDoublePrecision) {
    struct Case {
        double balance;
        const char* stamp;
    };
    // 110,000.0 equals the target and gets no stamp, 110,000.50 is past it and passes; 90,000 is
    // at the floor and burns; a zero balance gets no stamp.
    const Case cases[] = {
        {110000.0, ""}, {110000.50, "PASSATA"}, {90000.0, "BRUCIATA"}, {0.0, ""}, {100000.0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        live(c.balance);
        cycle();
        EXPECT_EQ(engine->state().current_stamp, c.stamp);
        // Each engine is stopped before live() builds the next.
        engine->stop();
    }
}

// The server cannot see a stamp: a remote order on a burnt account is refused on the card, with
// the stamp named.
TEST_F(Actions, ARemoteOrderOnABurntCardIsRefused) {
    // 90,000 is at the floor, so the card is BRUCIATA.
    live(90000.0);
    cycle();
    settle();
    ASSERT_EQ(engine->state().current_stamp, "BRUCIATA");
    // Cleared so only an order from the remote buy could show.
    api->orders.clear();
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_TRUE(has_message("⛔ BRUCIATA — ordine remoto rifiutato"));
}

TEST_F(Actions, PassedStampClosesOnceAndShowsTheArchiveButton) {
    live(110000.50);
    cycle();
    settle();
    // Reaching the target closes both accounts once, prop first.
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P", "H"}));
    EXPECT_TRUE(has_message("🎯 PASSATA — Posizioni chiuse"));
    ASSERT_FALSE(view.props.empty());
    EXPECT_TRUE(view.props.back().stamp.archive.has_value());
    // Another cycle on the same stamp closes nothing more.
    cycle();
    settle();
    EXPECT_EQ(api->closes.size(), 2u);
}

// A stamp stays once the balance gave it: a payout that takes a passed account back below the
// target, or a deposit over a burnt one, does not make it live again; the status says so.
TEST_F(Actions, AStampStaysOnTheCardAndTheStatusIsNotLive) {
    struct Case {
        const char* name;
        double stamped_at, later;
        const char* stamp;
        const char* status;
    };
    const Case cases[] = {
        {"passed, then a payout", 110000.50, 101000.0, "PASSATA", "✅ PASSATA — non operare"},
        {"burnt, then a deposit", 90000.0, 100000.0, "BRUCIATA", "⛔ BRUCIATA — non operare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live(c.stamped_at);
        settle();
        // The balance goes back across the threshold; the stamp must not follow it.
        api->set_snapshot("P", c.later, 0, 0);
        cycle();
        settle();
        EXPECT_EQ(engine->state().current_stamp, c.stamp);
        ASSERT_FALSE(view.props.empty());
        EXPECT_EQ(view.props.back().stamp.text, std::string("● ") + c.stamp);
        EXPECT_EQ(view.props.back().status.text, c.status);
        // A card rebuilt meanwhile keeps it.
        const auto carried = engine->carried();
        ASSERT_TRUE(carried.has_value());
        // stamp_kept is what a rebuilt card takes the stamp from.
        EXPECT_EQ(carried->stamp_kept, c.stamp);
        engine->stop();
    }
    // Without a stamp the account is live.
    live(100000);
    settle();
    EXPECT_EQ(view.props.back().status.text, "LIVE");
}

TEST_F(Actions, WatchdogClosesALoneLegAfterFiveUnbalancedCycles) {
    live();
    // The prop holds one position and the hedge none; four such cycles close nothing, the fifth
    // closes the prop.
    api->set_snapshot("P", 100000, 0, 1);
    for (int i = 0; i < 4; ++i) cycle();
    settle();
    EXPECT_TRUE(api->closes.empty());
    cycle();
    settle();
    EXPECT_TRUE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P"}));
}

TEST_F(Actions, OrphanQuestionAtStartThenWatchdog) {
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    // At start a lone leg is asked about rather than closed; answered No, it is ignored.
    view.answers = {false};
    cycle();
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0].title, "KORVEL — Posizione orfana");
    EXPECT_EQ(view.questions[0].text,
              "⚠ POSIZIONE ORFANA RILEVATA\n\nScheda: Prop Number One\nPROP: 1 posizione "
              "aperta\nHEDGE: 0 posizioni"
              "\n\nL'altra si è probabilmente chiusa mentre il PC era spento.\n\n"
              "Vuoi chiudere la posizione PROP rimasta?");
    EXPECT_TRUE(has_message("Orfana PROP ignorata"));
    EXPECT_FALSE(engine->state().orphan_dialog_open);
    // The watchdog still closes it after five unbalanced cycles.
    for (int i = 0; i < 5; ++i) cycle();
    settle();
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P"}));
}

TEST_F(Actions, PartnerLegIsClosedWhenPropCloses) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    // A cycle with both legs open, then the prop at zero: the hedge is closed as its partner.
    cycle();
    api->set_snapshot("P", 96000, 0, 0);
    cycle();
    settle();
    EXPECT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_EQ(api->closes, (std::vector<std::string>{"H"}));
}

TEST_F(Actions, ArchiveRecordOfAPhaseTwoTrader) {
    api->set_snapshot("P", 101000, 0, 0);
    api->set_snapshot("H", 1500, 0, 0);
    make_engine(Json{{"fase", "Fase 2"},
                     {"costo_prop", 500},
                     {"perdita_hedge_f1", 300},
                     {"perdita_hedge_f2", 200}});
    // 1,234.567 is archived rounded to 1,234.57.
    state->save_hedge_cum(engine->trader_id(), 1234.567);
    engine->prepare();
    cycle();
    view.answers = {true};
    engine->do_archive("PASSATA");
    port->run_all();
    settle();
    // The question names the card it archives and starts on "No".
    ASSERT_FALSE(view.questions.empty());
    EXPECT_EQ(view.questions.back().text,
              "Archiviare la scheda " + engine->card_name() + " come PASSATA?");
    EXPECT_NE(engine->card_name().find("Prop Number One"), std::string::npos);
    EXPECT_TRUE(view.questions.back().default_no);
    const Json list = Json::parse(read_text(paths.archive_file()));
    ASSERT_EQ(list.size(), 1u);
    const Json& a = list[0];
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    // The exact key order is part of the file's form.
    EXPECT_EQ(keys, (std::vector<std::string>{"esito", "archived_at", "prop_firm", "size", "fase",
                                              "costo_prop", "perdita_hedge_f1", "perdita_hedge_f2",
                                              "prop_bal_final", "prop_cum", "hedge_bal_final",
                                              "hedge_cum", "guadagno_hedge", "target_pct",
                                              "dd_totale_pct", "trader_id"}));
    EXPECT_EQ(a["hedge_cum"], 1234.57);
    EXPECT_EQ(a["perdita_hedge_f1"], 300.0);
    // perdita_hedge_f2 is archived as 0.0 though the record had 200.
    EXPECT_EQ(a["perdita_hedge_f2"], 0.0);
    // 1,234.57 − 500 − 300 − 0 = 434.57.
    EXPECT_EQ(a["guadagno_hedge"], 434.57);
    EXPECT_EQ(a["prop_bal_final"], 101000.0);
    const std::string text = read_text(paths.archive_file());
    // Amounts are written with a decimal point even when whole.
    EXPECT_NE(text.find("\"size\": 100000.0"), std::string::npos);
    EXPECT_NE(text.find("\"costo_prop\": 500.0"), std::string::npos);
    // The archived trader is replaced by one new default trader.
    EXPECT_EQ(config->get_traders().size(), 1u);  // a new default: the archived one is gone
    EXPECT_NE(config->get_traders()[0]->id(), engine->trader_id());
    EXPECT_TRUE(has_message("📁 Archiviato — PASSATA"));
    EXPECT_EQ(view.reloads, 1);
    // One reload, posted with a last delay of 1,000.
    EXPECT_EQ(port->last_delays.back(), 1000);
}

TEST_F(Actions, UnreadableArchiveIsKeptAsideAndNotAListIsRefused) {
    live();
    // Truncated JSON: it is set aside byte for byte under a name starting archive.json.corrupt-,
    // and a new list holds the one record.
    write_text(paths.archive_file(), "[{\"esito\": \"PASSATA\", ");
    view.answers = {true};
    engine->do_archive("BRUCIATA");
    port->run_all();
    settle();
    bool kept = false;
    for (auto& e : std::filesystem::directory_iterator(paths.data_dir))
        if (e.path().filename().string().rfind("archive.json.corrupt-", 0) == 0)
            kept = read_text(e.path()) == "[{\"esito\": \"PASSATA\", ";
    EXPECT_TRUE(kept);
    EXPECT_EQ(Json::parse(read_text(paths.archive_file())).size(), 1u);

    live();
    // Valid JSON that is not a list is left untouched and the archive is refused with a red error.
    write_text(paths.archive_file(), "{\"not\": \"a list\"}");
    view.answers = {true};
    engine->do_archive("BRUCIATA");
    port->run_all();
    settle();
    EXPECT_EQ(read_text(paths.archive_file()), "{\"not\": \"a list\"}");
    EXPECT_EQ(view.messages.back().tone, card::Tone::red);
    // The same red is what the status color reports.
    EXPECT_EQ(engine->state().last_status_color, "red");  // as the heartbeat reports it
    EXPECT_EQ(view.messages.back().text.rfind("Errore: ", 0), 0u);
}

TEST_F(Actions, AnsweringNoToArchiveChangesNothing) {
    live();
    view.answers = {false};
    engine->do_archive("PASSATA");
    port->run_all();
    settle();
    // With No, no archive file is created and the trader stays.
    EXPECT_FALSE(std::filesystem::exists(paths.archive_file()));
    EXPECT_EQ(config->get_traders()[0]->id(), engine->trader_id());
}

// The server hears why a hedge leg closed: "reason" keeps its two values but follows the closing
// deal where the deal says stop loss or take profit (a stop in profit is "SL"); "cause" names
// the program's close when the program closed it, and is left out otherwise.
TEST_F(Actions, TheNotificationFollowsTheDealAndNamesTheProgramsCause) {
    // Builds a closing deal with a deal reason code and a profit.
    const auto closing = [](int reason, double profit) {
        mt5::ClosedTrade t;
        t.profit = profit;
        t.reason = reason;
        return t;
    };
    api->set_snapshot("P", 100000, 0, 2);
    // Two hedge positions of 0.4 lots in all.
    api->set_snapshot("H", 1000, 0, 2, 0.4);
    make_engine();
    cycle();
    cycle();
    // Two stops that closed in profit (a trailed stop), by the broker.
    api->acc("H").closed_trades = {closing(5, 10.0), closing(4, 25.0), closing(4, 25.0)};
    api->set_snapshot("H", 1050, 0, 0, 0.0);
    cycle();
    settle();
    ASSERT_EQ(http->requests.size(), 2u);
    for (const auto& r : http->requests) {
        EXPECT_NE(r.body.find(R"("reason": "SL")"), std::string::npos) << r.body;
        // Closed by the broker: no cause key.
        EXPECT_EQ(r.body.find("cause"), std::string::npos) << r.body;
    }

    // The prop leg goes: the partner close closes the hedge leg, and the server hears why.
    http->requests.clear();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1050, 0, 1, 0.2);
    cycle();
    // The prop going from one position to none starts the partner close of the hedge.
    api->set_snapshot("P", 99000, 0, 0);
    cycle();
    settle();
    ASSERT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    api->acc("H").closed_trades = {closing(3, -20.0)};  // closed by a program
    api->set_snapshot("H", 1030, 0, 0, 0.0);
    cycle();
    settle();
    ASSERT_EQ(http->requests.size(), 1u);
    const std::string& body = http->requests[0].body;
    EXPECT_NE(body.find(R"("reason": "SL")"), std::string::npos) << body;
    // reason stays one of its two values, SL here, and cause names the partner close.
    EXPECT_NE(body.find(R"("cause": "partner_close"})"), std::string::npos) << body;
}

TEST_F(Actions, TwoHedgeClosesSendTwoEqualNotificationsButNoneAfterPanic) {
    api->set_snapshot("P", 100000, 0, 2);
    api->set_snapshot("H", 1000, 0, 2, 0.4);
    // daily_closed of 50 is sent as pnl_day.
    api->acc("H").daily_closed = 50.0;
    make_engine();
    cycle();
    cycle();
    // Balance +50 over two closes: 25 each, on 0.2 lots each; with no closed deals listed, reason
    // is TP.
    api->set_snapshot("H", 1050, 0, 0, 0.0);
    cycle();
    settle();
    ASSERT_EQ(http->requests.size(), 2u);
    const std::string expected =
        R"({"client_id": "ABCDEFGHJKLM", "prop_firm": "Prop Number One", "symbol": "XAUUSD", "profit": 25.0, )"
        R"("lots": 0.2, "reason": "TP", "pnl_day": 50.0})";
    EXPECT_EQ(http->requests[0].url, "http://127.0.0.1:9/api/notify_trade");
    // Both notifications are equal, byte for byte.
    EXPECT_EQ(http->requests[0].body, expected);
    EXPECT_EQ(http->requests[1].body, expected);

    // PANIC with two hedge positions open: their closes are counted but not notified.
    http->requests.clear();
    // Two positions reopened so PANIC has something to close.
    api->set_snapshot("H", 1050, 0, 2, 0.4);
    cycle();
    engine->panic_trader();
    settle();
    EXPECT_TRUE(has_message("PANIC..."));
    // Balance falls 20: the closes after PANIC are counted but not notified.
    api->set_snapshot("H", 1030, 0, 0, 0.0);
    cycle();
    settle();
    EXPECT_TRUE(http->requests.empty());
    // Both closes are counted as negative operations.
    EXPECT_EQ(engine->state().day_ops_negative, 2);
}

TEST_F(Actions, PanicWithNothingOpenReportsZero) {
    live();
    engine->panic_trader();
    settle();
    // With nothing open, exactly these two messages.
    EXPECT_EQ(view.message_texts(), (std::vector<std::string>{"PANIC...", "PANIC: 0 chiuse"}));
    EXPECT_TRUE(engine->state().panic_just_pressed);
}

TEST_F(Actions, ResetHedgeCumAsksThenSaves) {
    live();
    state->save_hedge_cum(engine->trader_id(), 77.0);
    engine->prepare();
    view.answers = {true};
    // The reset asks first; the question defaults to No.
    engine->reset_hedge_cum();
    port->run_all();
    settle();
    EXPECT_EQ(view.questions.back().title, "Reset Cumulativo");
    EXPECT_EQ(view.questions.back().text, "Azzerare il cumulativo HEDGE della scheda " +
                                              engine->card_name() +
                                              "?\nQuesta azione non può essere annullata.");
    EXPECT_TRUE(view.questions.back().default_no);
    EXPECT_EQ(engine->state().hedge_pnl_cum, 0.0);
    // Both memory and the stored total are zero.
    EXPECT_EQ(state->load_hedge_cum(engine->trader_id()), 0.0);
    EXPECT_TRUE(has_message("Cumulativo HEDGE azzerato"));
}

TEST_F(Actions, LateResetSaveDoesNotOverwriteACloseCountedAfterIt) {
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1000, 0, 1, 0.2);
    make_engine();
    state->save_hedge_cum(engine->trader_id(), 77.0);
    engine->prepare();
    cycle();
    cycle();
    view.answers = {true};
    engine->reset_hedge_cum();
    // The reset's save of 0.0 is queued on a worker, not yet run.
    port->run_all();  // answered: the total is 0.0 and its save waits on a worker
    api->set_snapshot("H", 1050, 0, 0, 0.0);
    // A +50 close is counted and saved first; the queued save of zero must not overwrite it.
    engine->run_cycle();  // a close of +50 is counted and saved before that worker runs
    settle();
    EXPECT_DOUBLE_EQ(engine->state().hedge_pnl_cum, 50.0);
    // 50 in memory and on disk.
    EXPECT_DOUBLE_EQ(state->load_hedge_cum(engine->trader_id()), 50.0);
}

TEST_F(Actions, RemoteResetsLeaveTheStoredTotalsEqualToMemory) {
    live();
    state->save_hedge_cum(engine->trader_id(), 12.0);
    state->save_hedge_lots(engine->trader_id(), 3.5);
    engine->prepare();
    // Remote resets ask nothing and save on workers; settle comes before checking the store.
    engine->reset_hedge_pnl_cum_now();
    engine->reset_hedge_lots_cum();
    settle();  // the saves run on workers
    EXPECT_EQ(engine->state().hedge_pnl_cum, 0.0);
    EXPECT_EQ(engine->state().hedge_lots_cum, 0.0);
    EXPECT_EQ(state->load_hedge_cum(engine->trader_id()), 0.0);
    EXPECT_EQ(state->load_hedge_lots(engine->trader_id()), 0.0);
}

// What the operator did is in the day's log: PANIC and its outcome, the resets with the value
// they cleared, and the archive.
TEST_F(Actions, PanicResetsAndArchiveAreInTheDaysLog) {
    live();
    // probe_card_lock gives the logger whose file is read back below.
    const auto logger = probe_card_lock();
    state->save_hedge_cum(engine->trader_id(), 77.5);
    engine->prepare();
    engine->panic_trader();
    settle();
    view.answers = {true};
    engine->reset_hedge_cum();
    port->run_all();
    settle();
    // No lots were saved, so the log shows era=0.00.
    engine->reset_hedge_lots_cum();
    view.answers = {true};
    engine->do_archive("PASSATA");
    port->run_all();
    settle();
    // Flushed so the file holds every line before it is read.
    logger->flush();
    std::ifstream in(logger->current_file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = engine->card_name();
    for (const std::string& line : std::vector<std::string>{
             "WARNING | PANIC | scheda=" + name, "chiusura PANIC verificata: PANIC: 0 chiuse",
             "RESET cumulativo HEDGE | scheda=" + name + " | era=77.50",
             "RESET remoto lotti HEDGE | scheda=" + name + " | era=0.00",
             "ARCHIVIO | scheda=" + name + " | esito=PASSATA"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(Actions, ArchiveErrorKeepsFortyCharactersNotBytes) {
    // A folder that does not exist, named in two-byte characters: the write fails with a
    // message whose first 40 characters end among them.
    std::string folder;
    // Thirty "à", each two bytes in UTF-8: 60 bytes for the folder's name.
    for (int i = 0; i < 30; ++i) folder += "à";
    // From UTF-8 text as such: a plain narrow string is read in the ANSI code page on Windows.
    archive_file =
        std::filesystem::path(std::u8string(folder.begin(), folder.end())) / "archive.json";
    live();
    view.answers = {true};
    engine->do_archive("BRUCIATA");
    port->run_all();
    settle();
    ASSERT_FALSE(view.messages.empty());
    const card::CardMessage& m = view.messages.back();
    EXPECT_EQ(m.tone, card::Tone::red);
    ASSERT_EQ(m.text.rfind("Errore: ", 0), 0u);
    // Skips the eight bytes of "Errore: ".
    const std::string rest = m.text.substr(8);
    // Whole UTF-8 characters only, 40 of them.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < rest.size();) {
        const auto b = static_cast<unsigned char>(rest[i]);
        // Length from the lead byte: under 0x80 one byte, 110xxxxx two, 1110xxxx three, otherwise
        // four.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        ASSERT_LE(i + len, rest.size()) << "a character cut in half";
        // Each following byte must be a continuation byte, 10xxxxxx.
        for (std::size_t k = 1; k < len; ++k)
            ASSERT_EQ(static_cast<unsigned char>(rest[i + k]) >> 6, 0x2u);
        i += len;
        ++chars;
    }
    // Exactly 40 whole characters, including at least one "à".
    EXPECT_EQ(chars, 40u);
    EXPECT_NE(rest.find("à"), std::string::npos);
    EXPECT_EQ(config->get_traders()[0]->id(), engine->trader_id());  // nothing was archived
}

TEST_F(Actions, ThrowingHttpClientIsLoggedAsAFailedNotification) {
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1000, 0, 1, 0.2);
    make_engine();
    const auto logger = probe_card_lock();
    lock_probe.disarm();
    // The client throws on each post.
    http->throws = true;
    cycle();
    cycle();
    api->set_snapshot("H", 1010, 0, 0, 0.0);
    cycle();
    settle();  // the sending worker must not let the error out
    // The post was tried once and its error logged.
    EXPECT_EQ(http->requests.size(), 1u);
    EXPECT_NE(read_text(logger->current_file()).find("ERROR | notify POST error: connection reset"),
              std::string::npos);
}

TEST_F(Actions, CardLockIsFreeWheneverOrdersGuardsAndActionsLogQueryOrPost) {
    live();
    const auto logger = probe_card_lock();
    // An order whose hedge leg fails, rolled back.
    for (int i = 0; i < 3; ++i)
        api->acc("H").order_results.push_back({false, "Connessione fallita"});
    // A buy whose hedge leg fails three times and whose prop is rolled back.
    engine->execute_buy_direct();
    // A confirmed order.
    view.answers = {true};
    engine->korvel_sell();
    run_order_worker_with_ui();
    // The daily stop and the daily-limit question, then PANIC.
    api->acc("P").daily_pnl = -5000.0;
    api->set_snapshot("P", 95000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    // The daily stop closes both legs and asks the limit question in one cycle.
    cycle();
    settle();
    engine->panic_trader();
    settle();
    lock_probe.disarm();
    EXPECT_NE(read_text(logger->current_file()).find("DD GIORNALIERO LIMITE UFFICIALE"),
              std::string::npos);
    // No place was recorded where the card lock was held.
    EXPECT_EQ(lock_probe.held_at(), std::vector<std::string>{});
}
