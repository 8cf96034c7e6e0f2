// What a card owes the accounts beyond one cycle: the daily stop of every trading day, no order
// on a guessed lot or a guessed account, guards that leave a running order alone, "eseguito" only
// after reading the legs back, and duties that survive a rebuild of the cards.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "mt5/terminal.h"

using namespace korvel;
using namespace korvel::test;

namespace {

const mt5::OrderResult kNoAnswer{false, "Nessuna risposta dal terminale", true};

class Duties : public EngineFixture {
  protected:
    // Both accounts live and flat, two cycles done; lots 2.0 (prop) and 0.24 (hedge).
    void live(const Json& changes = Json{{"auto_ratio", false}}) {
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        make_engine(changes);
        cycle();
        cycle();
        settle();
    }
    std::size_t sent_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& o : api->orders) n += o.path == path;
        return n;
    }
    std::size_t closes_of(const std::string& path) const {
        return static_cast<std::size_t>(std::count(api->closes.begin(), api->closes.end(), path));
    }
};

}  // namespace

TEST_F(Duties, TheDailyStopFiresAgainOnTheNextTradingDay) {
    live();
    api->acc("P").daily_pnl = -4600.0;
    api->set_snapshot("P", 95400, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    settle();
    EXPECT_EQ(closes_of("P"), 1u);
    // The same day: once.
    api->set_snapshot("P", 95400, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    for (int i = 0; i < 3; ++i) cycle();
    settle();
    EXPECT_EQ(closes_of("P"), 1u);
    // The next trading day the same loss, with a pair open, is stopped again.
    clock.advance(std::chrono::hours(24));
    for (int i = 0; i < 3; ++i) cycle();
    settle();
    EXPECT_EQ(closes_of("P"), 2u) << ::testing::PrintToString(view.message_texts());
    EXPECT_EQ(closes_of("H"), 2u);
}

TEST_F(Duties, OrdersAreRefusedWhileTheDayIsPastItsStop) {
    struct Case {
        const char* name;
        double day_result;
        bool refused;
    };
    // dd_stop_pct 5 on 100 000: the stop amount is 5 000.00 exactly.
    for (const Case c : {Case{"at the stop", -5000.0, true}, Case{"past it", -5000.01, true},
                         Case{"a cent short of it", -4999.99, false}}) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live(Json{{"auto_ratio", false}, {"dd_stop_pct", 5}});
        api->acc("P").daily_pnl = c.day_result;
        cycle();
        settle();
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        engine->execute_buy_direct();
        port->run_all();
        EXPECT_EQ(sent_to("P"), c.refused ? 0u : 1u);
        EXPECT_EQ(has_message("⛔ DD STOP raggiunto oggi — nessun nuovo ordine"), c.refused);
        EXPECT_FALSE(engine->order_in_progress());
        engine->stop();
        settle();
    }
}

TEST_F(Duties, NoOrderIsSentOnTheMinimumPutInPlaceOfAnUnknownLot) {
    api->lots_unknown = true;
    live();
    EXPECT_FALSE(engine->state().lots_known);
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    // The order names the cause, and the card said it when it appeared.
    EXPECT_TRUE(has_message("⛔ Terminale PROP non risponde: P — ordine non inviato"));
    EXPECT_TRUE(has_message("⚠ Terminale PROP non risponde: P"));
    EXPECT_FALSE(engine->order_in_progress());

    // Once computed, a later failure keeps the last lot instead of the minimum.
    api->lots_unknown = false;
    cycle();
    EXPECT_EQ(engine->state().lotto_prop, 2.0);
    api->lots_unknown = true;
    clock.advance(std::chrono::seconds(31));
    cycle();
    EXPECT_EQ(engine->state().lotto_prop, 2.0);
    engine->execute_buy_direct();
    port->run_all();
    ASSERT_EQ(sent_to("P"), 1u);
    EXPECT_EQ(api->orders[0].volume, 2.0);
}

// Both lots, or no order: a lot worked out on one side while the other side's terminal is busy,
// or does not know its symbol yet, leaves that other side at the minimum put in its place.
TEST_F(Duties, NoOrderGoesOutWhileOnlyOneOfTheTwoLotsIsKnown) {
    struct Case {
        const char* name;
        const char* unknown;  // the side whose lot is not known
        const char* why;      // the gateway's reason
        bool confirmed;       // the card's own order, or a remote one
    };
    const Case cases[] = {
        {"hedge terminal busy, remote order", "H", "no_init", false},
        {"prop terminal busy, remote order", "P", "no_init", false},
        {"hedge symbol not known, card order", "H", "no_info", true},
        {"prop symbol not known, card order", "P", "no_info", true},
        {"another error, card order", "H", "boom", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        const std::string unknown = c.unknown;
        api->acc(unknown).lot_failure = c.why;
        live();
        // The other side's lot is there: only one of the two is missing.
        const auto st = engine->state();
        EXPECT_FALSE(st.lots_known);
        if (unknown == "H") {
            EXPECT_EQ(st.lotto_prop, 2.0);
        } else {
            EXPECT_EQ(st.lotto_hedge, 0.24);
        }
        if (c.confirmed) {
            view.answers.push_back(true);
            engine->korvel_buy();
        } else {
            engine->execute_buy_direct();
        }
        settle();
        EXPECT_TRUE(api->orders.empty());
        EXPECT_TRUE(view.confirmations.empty());  // refused before anything is asked or sent
        ASSERT_FALSE(view.messages.empty());
        // The refusal names the cause: the symbol the terminal does not know, the terminal that
        // does not answer; without a particular cause, the lots not worked out yet.
        const std::string side = unknown == "H" ? "HEDGE" : "PROP";
        const std::string symbol = engine->record()->text(
            unknown == "H" ? store::RecordKey::simbolo_hedge : store::RecordKey::simbolo_prop);
        const std::string why = c.why;
        const std::string expected =
            why == "no_info"
                ? "⛔ Simbolo " + side + " sconosciuto: " + symbol + " — ordine non inviato"
            : why == "no_init"
                ? "⛔ Terminale " + side + " non risponde: " + unknown + " — ordine non inviato"
                : "⛔ Lotti non ancora calcolati — riprova tra poco";
        EXPECT_EQ(view.messages.back().text, expected);
        EXPECT_FALSE(engine->order_in_progress());

        // The side answers: both lots are worked out at the next cycle and the order goes out.
        api->acc(unknown).lot_failure.clear();
        cycle();
        EXPECT_TRUE(engine->state().lots_known);
        engine->execute_buy_direct();
        port->run_all();
        ASSERT_EQ(api->orders.size(), 2u);
        EXPECT_EQ(api->orders[0].volume, 2.0);
        EXPECT_EQ(api->orders[1].volume, 0.24);
        engine->stop();
        settle();
    }
}

TEST_F(Duties, AnUnreadablePropAccountRefusesTheOrder) {
    live();
    api->acc("P").live_count_override = -1;
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_TRUE(has_message("⛔ PROP non risponde — ordine non inviato"));
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Duties, TheWatchdogAndThePartnerCloseLeaveARunningOrderAlone) {
    live();
    bool checked = false;
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path != "P" || checked) return;
        checked = true;
        // The prop leg is open, the hedge leg not yet: as long as the order runs, no guard acts.
        api->set_snapshot("P", 100000, 0, 1);
        for (int i = 0; i < 6; ++i) {
            engine->run_cycle();
            clock.advance(std::chrono::seconds(3));
        }
        workers->run_all();
        EXPECT_TRUE(api->closes.empty());
    };
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    EXPECT_TRUE(api->closes.empty());
}

TEST_F(Duties, AGuardInUseNeverGoesStale) {
    live();
    bool tried = false;
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path != "P" || tried) return;
        tried = true;
        // The prop leg took 45 s to answer; another order must still find the guard taken.
        clock.advance(std::chrono::seconds(45));
        engine->execute_sell_direct();
    };
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(has_message("⛔ Ordine già in corso!"));
    EXPECT_EQ(sent_to("P"), 1u);
    EXPECT_EQ(sent_to("H"), 1u);
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
}

TEST_F(Duties, EseguitoOnlyOnceBothLegsReadBackAtTheirVolumes) {
    struct Case {
        const char* name;
        std::function<void(FakeTradingApi&)> after_hedge;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"both legs read back", [](FakeTradingApi&) {}, "✅ BUY REMOTO eseguito!"},
        {"hedge leg gone", [](FakeTradingApi& a) { a.acc("H").open.clear(); },
         "⚠ Esito da verificare: PROP 2.00/2.00 lotti, HEDGE 0.00/0.24 lotti"},
        {"hedge account unreadable", [](FakeTradingApi& a) { a.acc("H").open_unreadable = true; },
         "⚠ Esito da verificare: PROP 2.00/2.00 lotti, HEDGE ?/0.24 lotti"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        api->after_order = [&](const FakeTradingApi::Order& o) {
            if (o.path == "H") c.after_hedge(*api);
        };
        engine->execute_buy_direct();
        port->run_all();
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().text, c.message);
        engine->stop();
        settle();
    }
}

TEST_F(Duties, ACloseStillDueSurvivesARebuild) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("P").positions_to_close = 1;
    api->acc("P").closes_until_empty = 3;
    cycle();
    engine->panic_trader();
    settle();
    EXPECT_TRUE(has_message("⚠ PANIC: PROP ancora aperta — riprovo"));
    engine = rebuild();
    for (int i = 0; i < 3; ++i) {
        cycle();
        settle();
    }
    EXPECT_TRUE(has_message("PANIC: 1 chiuse")) << ::testing::PrintToString(view.message_texts());
    EXPECT_FALSE(engine->state().close_retry.has_value());
}

TEST_F(Duties, AnOrderRunningOnTheOldCardKeepsItsGuardAndPanicStillStopsIt) {
    live();
    std::shared_ptr<card::CardEngine> rebuilt;
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path != "P" || rebuilt) return;
        // The cards are rebuilt while the prop leg is on its way.
        rebuilt = rebuild();
        EXPECT_TRUE(rebuilt->order_in_progress());
        rebuilt->execute_sell_direct();
        rebuilt->panic_trader();
    };
    auto old_card = engine;
    old_card->execute_buy_direct();
    port->run_all();
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(has_message("⛔ Ordine già in corso!"));
    // PANIC on the new card reached the order of the old one: no hedge leg was sent.
    EXPECT_EQ(sent_to("P"), 1u);
    EXPECT_EQ(sent_to("H"), 0u);
    EXPECT_FALSE(rebuilt->order_in_progress());
    engine = rebuilt;
}

TEST_F(Duties, ALegWatchOfTheOldCardIsKeptByTheNewOne) {
    live();
    // The hedge leg's answer is lost and it cannot be read back: the order fails and its legs
    // are watched.
    api->acc("H").order_results = {kNoAnswer, kNoAnswer, kNoAnswer};
    api->acc("H").open_unreadable = true;
    engine->execute_buy_direct();
    port->run_all();
    settle();
    ASSERT_EQ(engine->leg_watches().size(), 1u);
    engine = rebuild();
    EXPECT_EQ(engine->leg_watches().size(), 1u);
    // The hedge leg executes late; the new card closes it.
    api->acc("H").open_unreadable = false;
    api->acc("H").open.push_back({77, "XAUUSD", mt5::POSITION_TYPE_SELL, 0.24, mt5::KORVEL_MAGIC,
                                  api->orders[1].tag.comment});
    cycle();  // the new card's first cycle only looks for orphans
    cycle();
    settle();
    EXPECT_TRUE(has_message("⚠ Esecuzione tardiva di un ordine fallito — chiudo"))
        << ::testing::PrintToString(view.message_texts());
    EXPECT_TRUE(api->acc("H").open.empty());
}

TEST_F(Duties, ASecondDoubtfulOrderDoesNotHideTheFirstOnesWatch) {
    live();
    for (int order = 0; order < 2; ++order) {
        api->acc("H").order_results = {kNoAnswer, kNoAnswer, kNoAnswer};
        api->acc("H").open_unreadable = true;
        api->set_snapshot("P", 100000, 0, 0);
        engine->execute_buy_direct();
        port->run_all();
        settle();
        api->acc("H").open_unreadable = false;
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(engine->leg_watches().size(), 2u);
}

TEST_F(Duties, AnOrderBetweenTheCyclesReadsAndItsGuardsIsNotTakenForAClose) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    // Both legs closed (a PANIC); the next cycle reads both accounts flat, and before its guards
    // run a new pair is placed.
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    bool placed = false;
    api->on_daily_closed = [&](const std::string& path) {
        if (placed || path != "P") return;
        placed = true;
        engine->execute_buy_direct();
    };
    cycle();
    settle();
    ASSERT_TRUE(placed);
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    // The reads predate the new legs: no partner close may shut the new hedge leg.
    EXPECT_FALSE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_TRUE(api->closes.empty());
    EXPECT_EQ(api->acc("H").open.size(), 1u);
}

// The other way round: an order already holds the guard when the cycle starts reading, and ends
// before the cycle's guards run. The counts were read while its legs were going out, so they
// are no more to be acted on than counts read before it began (the campaign over the bridge
// found the partner close shutting the new hedge leg this way, leaving the prop leg alone).
TEST_F(Duties, AnOrderRunningWhenTheCycleReadsAndEndingBeforeItsGuardsIsNotTakenForAClose) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    // Both legs closed (a PANIC) and no cycle since: the card's last counts are still one each.
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    std::mutex m;
    std::condition_variable cv;
    bool sending = false, go = false;
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path != "P") return;
        std::unique_lock lock(m);
        sending = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    };
    const auto let_the_order_end = [&] {
        {
            std::lock_guard lock(m);
            go = true;
        }
        cv.notify_all();
    };
    std::thread order([&] { engine->execute_buy_direct(); });
    {
        std::unique_lock lock(m);
        const bool sent = cv.wait_for(lock, std::chrono::seconds(10), [&] { return sending; });
        lock.unlock();
        if (!sent) {
            let_the_order_end();
            order.join();
            FAIL() << "the order sent no prop leg";
        }
    }
    // The cycle reads while the order's legs are going out: no prop leg yet, a hedge leg already
    // (two terminals answer in any order).
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 1);
    api->on_daily_closed = [&](const std::string& path) {
        if (path != "P" || !order.joinable()) return;
        let_the_order_end();
        order.join();  // the order ends between the cycle's reads and its guards
    };
    engine->run_cycle();
    if (order.joinable()) {
        let_the_order_end();
        order.join();
    }
    port->run_all();
    settle();
    EXPECT_FALSE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_TRUE(api->closes.empty());
    // Nor do they replace the counts the order read back (both legs open).
    ASSERT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    EXPECT_EQ(engine->state().prev_prop_pos, 1);
    EXPECT_EQ(engine->state().prev_hedge_pos, 1);
}

TEST_F(Duties, NoOrderStartsWhileAGuardCloseRuns) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    api->set_snapshot("P", 96000, 0, 0);
    cycle();  // the partner close is decided; its worker has not run yet
    ASSERT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(has_message("⛔ Chiusura posizioni in corso!"));
    EXPECT_TRUE(api->orders.empty());
    settle();  // the close ends; orders may start again
    api->set_snapshot("H", 1200, 0, 0);
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_EQ(sent_to("P"), 1u);
}
