// Orders whose answers leave the outcome open, the order guard's owner, PANIC during an order,
// and closes that say "chiuse" only when the accounts read back flat.
#include <thread>

#include "core/log.h"
#include "core/palette.h"
#include "engine_fixture.h"
#include "mt5/terminal.h"

using namespace korvel;
using namespace korvel::test;

namespace {

const mt5::OrderResult kUnknown{false, "Nessuna risposta dal terminale", true};
const mt5::OrderResult kRefused{false, "retcode=10006 Request rejected"};

class Orders : public EngineFixture {
  protected:
    // Both accounts live and flat, first cycle done; lots 2.0 (prop) and 0.24 (hedge).
    void live(card::EngineTiming timing = fast_timing()) {
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        make_engine(Json{{"auto_ratio", false}}, timing);
        cycle();
        cycle();
        settle();
    }
    std::vector<FakeTradingApi::Order> orders_on(const std::string& path) const {
        std::vector<FakeTradingApi::Order> out;
        for (const auto& o : api->orders)
            if (o.path == path) out.push_back(o);
        return out;
    }
    static card::EngineTiming long_dialog() {
        auto t = fast_timing();
        t.confirmation_wait = std::chrono::milliseconds(20000);
        return t;
    }
    // Runs the queued workers on a thread of their own; answers the dialogs from the test.
    std::thread run_workers_aside() {
        return std::thread([this] { workers->run_all(); });
    }
    void wait_for_dialogs(std::size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (view.confirmations.size() < n && std::chrono::steady_clock::now() < give_up) {
            port->run_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(view.confirmations.size(), n);
    }
};

}  // namespace

TEST_F(Orders, EveryLegCarriesTheProgramsMarkAndAMarkOfItsOwn) {
    live();
    engine->execute_buy_direct();
    port->run_all();
    ASSERT_EQ(api->orders.size(), 2u);
    // Copies: the next order appends to the fake's list.
    const mt5::OrderTag p = api->orders[0].tag;
    const mt5::OrderTag h = api->orders[1].tag;
    EXPECT_EQ(p.magic, mt5::KORVEL_MAGIC);
    EXPECT_EQ(h.magic, mt5::KORVEL_MAGIC);
    EXPECT_FALSE(p.comment.empty());
    EXPECT_NE(p.comment, h.comment);
    EXPECT_LE(p.comment.size(), 31u);  // what a terminal keeps of a comment
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    // The next order is told apart from this one.
    api->set_snapshot("P", 100000, 0, 0);
    api->acc("P").open.clear();
    engine->execute_buy_direct();
    ASSERT_EQ(api->orders.size(), 4u);
    EXPECT_NE(api->orders[2].tag.comment, p.comment);
}

TEST_F(Orders, AnUnknownAnswerIsReadBackBeforeAnythingIsSentAgain) {
    struct Case {
        const char* name;
        std::vector<mt5::OrderResult> prop_answers;
        std::vector<double> seen_after_unknown;  // prop volume that shows after each unknown answer
        std::vector<double> prop_volumes_sent;
        bool hedge_sent;
        const char* last_message;
    };
    const std::vector<Case> cases = {
        {"executed, answer lost: counts as placed",
         {kUnknown},
         {2.0},
         {2.0},
         true,
         "✅ BUY REMOTO eseguito!"},
        {"partial fill: only the missing volume",
         {kUnknown},
         {0.5},
         {2.0, 1.5},
         true,
         "✅ BUY REMOTO eseguito!"},
        {"shown absent: sent again whole",
         {kUnknown},
         {0.0},
         {2.0, 2.0},
         true,
         "✅ BUY REMOTO eseguito!"},
        {"absent three times: the last refusal is reported",
         {kUnknown, kRefused, kRefused},
         {0.0},
         {2.0, 2.0, 2.0},
         false,
         "⛔ PROP fallita: retcode=10006 Request rejected"},
        {"refusals keep the three attempts",
         {kRefused, kRefused, kRefused},
         {},
         {2.0, 2.0, 2.0},
         false,
         "⛔ PROP fallita: retcode=10006 Request rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        for (const auto& r : c.prop_answers) api->acc("P").order_results.push_back(r);
        for (double v : c.seen_after_unknown) api->acc("P").fill_on_unknown.push_back(v);
        engine->execute_buy_direct();
        port->run_all();
        std::vector<double> sent;
        for (const auto& o : orders_on("P")) sent.push_back(o.volume);
        EXPECT_EQ(sent, c.prop_volumes_sent);
        EXPECT_EQ(orders_on("H").size(), c.hedge_sent ? 1u : 0u);
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().text, c.last_message);
        EXPECT_FALSE(engine->order_in_progress());
        engine->stop();
        workers->run_all();
    }
}

TEST_F(Orders, ALegFilledShortKeepsThePairInProportion) {
    // Lots 2.0 (prop) and 0.24 (hedge); the short leg's first answer is lost with part of it
    // filled, and both top-ups are refused.
    struct Case {
        const char* name;
        const char* short_side;
        double filled;
        bool reduce_refused;
        std::vector<double> hedge_sent;
        double prop_open, hedge_open;
        const char* warning;  // shown while the order runs; empty: none
        const char* last_message;
    };
    const std::vector<Case> cases = {
        {"prop short: the hedge leg sized to its share",
         "P",
         1.2,
         false,
         {0.14},
         1.2,
         0.14,
         "⚠ PROP eseguito 1.20/2.00 lotti — HEDGE in proporzione: 0.14 lotti",
         "✅ BUY REMOTO eseguito! — ⚠ lotti PROP 1.20/2.00, HEDGE 0.14/0.24"},
        {"prop short, its share of the hedge at the hedge's minimum (0.006 lots)",
         "P",
         0.05,
         false,
         {0.01},
         0.05,
         0.01,
         "⚠ PROP eseguito 0.05/2.00 lotti — HEDGE in proporzione: 0.01 lotti",
         "✅ BUY REMOTO eseguito! — ⚠ lotti PROP 0.05/2.00, HEDGE 0.01/0.24"},
        {"prop short, its share of the hedge below the minimum (0.0048 lots): undone",
         "P",
         0.04,
         false,
         {},
         0.0,
         0.0,
         "",
         "⛔ PROP fallita: retcode=10006 Request rejected"},
        {"hedge short: the prop leg reduced to its share",
         "H",
         0.1,
         false,
         {0.24, 0.14, 0.14},
         0.83,
         0.1,
         "⚠ HEDGE eseguito 0.10/0.24 lotti — PROP ridotta a 0.83/2.00 lotti",
         "✅ BUY REMOTO eseguito! — ⚠ lotti PROP 0.83/2.00, HEDGE 0.10/0.24"},
        {"hedge short, the reduction refused: both undone",
         "H",
         0.1,
         true,
         {0.24, 0.14, 0.14},
         0.0,
         0.0,
         "",
         "⛔ HEDGE fallita: retcode=10006 Request rejected — PROP annullata"},
    };
    const auto open_on = [&](const std::string& path) {
        double v = 0;
        for (const auto& p : api->acc(path).open) v += p.volume;
        return std::round(v * 100) / 100;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        auto& short_leg = api->acc(c.short_side);
        short_leg.order_results = {kUnknown, kRefused, kRefused};
        short_leg.fill_on_unknown = {c.filled};
        api->acc("P").reduce_refused = c.reduce_refused;
        engine->execute_buy_direct();
        port->run_all();
        std::vector<double> hedge_sent;
        for (const auto& o : orders_on("H")) hedge_sent.push_back(o.volume);
        EXPECT_EQ(hedge_sent, c.hedge_sent);
        EXPECT_DOUBLE_EQ(open_on("P"), c.prop_open);
        EXPECT_DOUBLE_EQ(open_on("H"), c.hedge_open);
        if (*c.warning) {
            EXPECT_TRUE(has_message(c.warning));
        }
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().text, c.last_message);
        EXPECT_FALSE(engine->order_in_progress());
        engine->stop();
        workers->run_all();
    }
}

TEST_F(Orders, ADoneAnswerThatFilledShortIsNotCountedWhole) {
    live();
    mt5::OrderResult short_done{true, "OK @ 100.0"};
    short_done.fill.volume_filled = 1.5;
    api->acc("P").order_results = {short_done};
    engine->execute_buy_direct();
    port->run_all();
    std::vector<double> sent;
    for (const auto& o : orders_on("P")) sent.push_back(o.volume);
    EXPECT_EQ(sent, (std::vector<double>{2.0, 0.5}));  // the missing half lot, read back first
    EXPECT_EQ(view.messages.back().text, "✅ BUY REMOTO eseguito!");
}

TEST_F(Orders, AnAccountThatCannotBeReadBackIsEmptiedNotSentAgain) {
    live();
    api->acc("P").order_results.push_back(kUnknown);
    api->acc("P").open_unreadable = true;
    engine->execute_sell_direct();
    port->run_all();
    EXPECT_EQ(orders_on("P").size(), 1u);
    EXPECT_TRUE(orders_on("H").empty());
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P"}));  // the prop account is emptied
    EXPECT_EQ(view.messages.back().text, "⛔ PROP fallita: Nessuna risposta dal terminale");
}

TEST_F(Orders, ALegFoundOpenAfterAFailedHedgeIsClosedOnBothAccounts) {
    struct Case {
        const char* name;
        int hedge_tag_closes_until_empty;
        int prop_closes_until_empty;
        const char* last_message;
    };
    const std::vector<Case> cases = {
        {"both emptied", 1, 1, "⛔ HEDGE fallita: retcode=10006 Request rejected — PROP annullata"},
        {"hedge left open", 11, 1, "🚨 EMERGENZA: HEDGE NON CHIUSA! Chiudere manualmente!"},
        {"prop left open", 1, 11, "🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!"},
        {"both left open", 11, 11, "🚨 EMERGENZA: PROP e HEDGE NON CHIUSE! Chiudere manualmente!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        // The hedge leg's first answer is lost with part of it filled; two refusals follow.
        api->acc("H").order_results = {kUnknown, kRefused, kRefused};
        api->acc("H").fill_on_unknown = {0.1};
        // The prop leg cannot be brought down to the hedge's share: the pair is undone.
        api->acc("P").reduce_refused = true;
        api->acc("H").tagged_closes_until_empty = c.hedge_tag_closes_until_empty;
        api->acc("P").closes_until_empty = c.prop_closes_until_empty;
        engine->execute_buy_direct();
        port->run_all();
        const auto hedge_sent = orders_on("H");
        ASSERT_EQ(hedge_sent.size(), 3u);
        EXPECT_DOUBLE_EQ(hedge_sent[1].volume, 0.14);  // only what was missing
        EXPECT_TRUE(has_message("⛔ HEDGE fallita - annullo PROP..."));
        EXPECT_EQ(view.messages.back().text, c.last_message);
        // Only this order's own hedge leg is closed on the hedge account.
        EXPECT_NE(std::find(api->closes.begin(), api->closes.end(), "tag H"), api->closes.end());
        EXPECT_EQ(std::find(api->closes.begin(), api->closes.end(), "H"), api->closes.end());
        EXPECT_FALSE(engine->order_in_progress());  // held until the rollback ended
        engine->stop();
        workers->run_all();
    }
}

TEST_F(Orders, TheGuardIsHeldUntilTheRollbackEnds) {
    live();
    api->acc("H").order_results = {kRefused, kRefused, kRefused};
    bool held_during_rollback = false;
    api->acc("P").closes_until_empty = 2;
    api->after_close = [&](const std::string& path) {
        if (path == "P") held_during_rollback = engine->order_in_progress();
    };
    engine->execute_buy_direct();
    port->run_all();
    api->after_close = nullptr;
    EXPECT_TRUE(held_during_rollback);
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Orders, AnOldDialogConfirmedAfterATakeoverPlacesNothingAndFreesNothing) {
    live(long_dialog());
    engine->korvel_buy();  // first dialog left open
    std::thread first = run_workers_aside();
    wait_for_dialogs(1);
    auto first_answer = std::move(view.pending[0]);
    clock.advance(std::chrono::seconds(31));
    engine->korvel_sell();  // takes the stale guard over; its dialog stays open too
    std::thread second = run_workers_aside();
    wait_for_dialogs(2);
    auto second_answer = std::move(view.pending[1]);

    first_answer(true);  // the operator confirms the old dialog
    first.join();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_EQ(view.messages.back().text, "⛔ Ordine già in corso!");
    EXPECT_TRUE(engine->order_in_progress());  // still the second order's

    second_answer(true);
    second.join();
    port->run_all();
    ASSERT_EQ(api->orders.size(), 2u);
    EXPECT_EQ(api->orders[0].type, mt5::ORDER_TYPE_SELL);
    EXPECT_TRUE(has_message("🔥 FUOCO! SELL PROP / BUY HEDGE"));
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Orders, ConfirmingReadsTheAccountAgain) {
    live(long_dialog());
    engine->korvel_buy();
    std::thread worker = run_workers_aside();
    wait_for_dialogs(1);
    api->set_snapshot("P", 100000, 0, 1);  // a position opened while the dialog was open
    view.pending[0](true);
    worker.join();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_EQ(view.messages.back().text, "⛔ Posizione già aperta su PROP!");
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Orders, PanicDuringTheDialogEndsTheOrder) {
    live(long_dialog());
    engine->korvel_buy();
    std::thread worker = run_workers_aside();
    wait_for_dialogs(1);
    engine->panic_trader();
    worker.join();  // woken by PANIC, not by the 20 s wait
    port->run_all();
    EXPECT_EQ(view.withdrawals, 1);  // no CONFERMA is left open that would do nothing
    view.pending[0](true);           // a late confirmation opens nothing
    settle();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_TRUE(has_message("Ordine annullato"));
    EXPECT_FALSE(engine->order_in_progress());
}

// After PANIC ALL the card says how its accounts read back, once both answered: its message does
// not keep the order's "FUOCO!" over a closed pair.
class PanicAllOnCard : public Orders {
  protected:
    void close_all_leaving(int hedge_left) {
        live();
        api->set_snapshot("P", 100000, 0, 1);
        api->set_snapshot("H", 1200, 0, 2);
        cycle();
        engine->set_msg("🔥 FUOCO! BUY PROP / SELL HEDGE", card::Tone::green);
        engine->begin_close_all();
        api->set_snapshot("P", 100000, 0, 0);
        api->set_offline("H");
        engine->end_close_all();
        cycle();  // one side silent: nothing is said yet
        settle();
        EXPECT_EQ(view.messages.back().text, "🔥 FUOCO! BUY PROP / SELL HEDGE");
        api->set_snapshot("H", 1200, 0, hedge_left);
        cycle();
        cycle();
        settle();
    }
    long panic_all_messages() const {
        return std::count_if(view.messages.begin(), view.messages.end(), [](const auto& m) {
            return m.text.find("PANIC ALL") != std::string::npos;
        });
    }
};

TEST_F(PanicAllOnCard, BothFlat) {
    close_all_leaving(0);
    EXPECT_TRUE(has_message("🛑 PANIC ALL: PROP e HEDGE chiusi (letti a zero)"));
    EXPECT_EQ(panic_all_messages(), 1);  // said once
}

TEST_F(PanicAllOnCard, HedgeLeftOpen) {
    close_all_leaving(1);
    EXPECT_TRUE(
        has_message("⚠ PANIC ALL: PROP nessuna posizione aperta, HEDGE 1 posizione aperta"));
    EXPECT_EQ(panic_all_messages(), 1);
}

TEST_F(Orders, PanicBetweenTheLegsSendsNoHedgeAndEmptiesTheProp) {
    live();
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path == "P") engine->panic_trader();
    };
    engine->execute_buy_direct();
    api->after_order = nullptr;
    settle();
    EXPECT_EQ(orders_on("P").size(), 1u);
    EXPECT_TRUE(orders_on("H").empty());
    EXPECT_EQ(api->closes.front(), "P");  // the order's own rollback, before PANIC's worker ran
    EXPECT_FALSE(has_message("✅ BUY REMOTO eseguito!"));
    EXPECT_EQ(view.messages.back().text, "PANIC: 0 chiuse");
    EXPECT_FALSE(engine->order_in_progress());
}

TEST_F(Orders, PanicNamesWhyATerminalThatCannotTradeKeepsItsPositions) {
    using Cause = mt5::OrderCheck::Cause;
    struct Case {
        const char* name;
        std::optional<Cause> cause;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"algorithmic trading off", Cause::algo_off,
         "⚠ PANIC: HEDGE ancora aperta (trading algoritmico disattivato nel terminale) — "
         "riprovo"},
        {"not connected", Cause::not_connected,
         "⚠ PANIC: HEDGE ancora aperta (terminale non connesso al server) — riprovo"},
        {"a netting account closes like any other: no cause", Cause::netting,
         "⚠ PANIC: HEDGE ancora aperta — riprovo"},
        {"nothing known against it", std::nullopt, "⚠ PANIC: HEDGE ancora aperta — riprovo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        api->set_snapshot("P", 100000, 0, 1);
        api->set_snapshot("H", 1200, 0, 1);
        api->acc("P").positions_to_close = 1;
        api->acc("H").close_empties = false;
        api->acc("H").snapshot->cannot_trade = c.cause;
        engine->panic_trader();
        settle();
        EXPECT_EQ(view.messages.back().text, c.message);
        engine->stop();
        workers->run_all();
    }
}

TEST_F(Orders, PanicSaysChiuseOnlyWhenBothAccountsReadBackFlat) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("P").positions_to_close = 1;
    api->acc("H").close_empties = false;  // the hedge close is refused
    engine->panic_trader();
    settle();
    EXPECT_EQ(view.messages.back().text, "⚠ PANIC: HEDGE ancora aperta — riprovo");
    EXPECT_EQ(view.messages.back().tone, card::Tone::red);
    EXPECT_FALSE(has_message("PANIC: 1 chiuse"));
    // No new order while the close is still due.
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(api->orders.empty());
    EXPECT_EQ(view.message_texts().back(), "⛔ Chiusura posizioni in corso!");
    // Tried again at the next cycle; now it closes.
    api->acc("H").close_empties = true;
    api->acc("H").positions_to_close = 1;
    cycle();
    settle();
    EXPECT_EQ(view.messages.back().text, "PANIC: 2 chiuse");
    EXPECT_FALSE(engine->state().close_retry.has_value());
}

TEST_F(Orders, DailyStopSaysChiuseOnlyWhenBothAccountsReadBackFlat) {
    live();
    api->acc("P").daily_pnl = -4600.0;
    api->set_snapshot("P", 95400, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("H").close_empties = false;
    cycle();
    settle();
    EXPECT_FALSE(has_message("⛔ DD STOP — Posizioni chiuse!"));
    EXPECT_EQ(view.messages.back().text, "⚠ DD STOP: HEDGE ancora aperta — riprovo");
    // A cycle in which the hedge does not answer does not clear the stop's flag.
    api->set_offline("H");
    cycle();
    settle();
    EXPECT_TRUE(engine->state().dd_just_triggered);
    // The hedge answers again, still open: the retry closes it, and the flag clears on the
    // first cycle in which both answer flat.
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("H").close_empties = true;
    cycle();
    settle();
    EXPECT_EQ(view.messages.back().text, "⛔ DD STOP — Posizioni chiuse!");
    cycle();
    EXPECT_FALSE(engine->state().dd_just_triggered);
}

TEST_F(Orders, ALoneLegIsWatchedAfterTheDailyStopClosedWhatItCould) {
    live();
    api->acc("P").daily_pnl = -4600.0;
    api->set_snapshot("P", 95400, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("P").close_empties = false;  // the prop stays open, its hedge closes
    cycle();
    settle();
    ASSERT_TRUE(engine->state().dd_just_triggered);
    // Retried every cycle; and the watchdog is armed again, the stop's flag notwithstanding.
    for (int i = 0; i < 5; ++i) {
        cycle();
        settle();
    }
    EXPECT_TRUE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
    const auto prop_closes = std::count(api->closes.begin(), api->closes.end(), "P");
    EXPECT_GE(prop_closes, 6);
}

TEST_F(Orders, PartnerCloseThatLeavesTheLegOpenIsRetried) {
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    api->set_snapshot("P", 96000, 0, 0);
    api->acc("H").close_empties = false;
    cycle();
    settle();
    EXPECT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_EQ(view.messages.back().text, "⚠ Chiusura HEDGE: HEDGE ancora aperta — riprovo");
    api->acc("H").close_empties = true;
    cycle();
    settle();
    EXPECT_EQ(api->closes, (std::vector<std::string>{"H", "H"}));
    EXPECT_FALSE(engine->state().close_retry.has_value());
    // The line ends in the outcome once the partner reads back flat.
    EXPECT_EQ(view.messages.back().text, "PROP chiusa - HEDGE chiusa ✓");
}

// A pair the card placed and read back is a pair the partner-leg close knows of, even when one
// account stops answering before any cycle read both: the leg that goes meanwhile has its
// partner closed at the first cycle with both answers, not left to the watchdog.
TEST_F(Orders, APairReadBackByItsOrderIsKnownToThePartnerClose) {
    struct Case {
        const char* name;
        const char* silent;  // unreadable right after the order
        const char* gone;    // the leg that goes meanwhile
        const char* closed;
        const char* message;
        const char* outcome;
    };
    const Case cases[] = {
        {"prop silent, prop leg goes", "P", "P", "H", "PROP chiusa - chiudo HEDGE...",
         "PROP chiusa - HEDGE chiusa ✓"},
        {"hedge silent, prop leg goes", "H", "P", "H", "PROP chiusa - chiudo HEDGE...",
         "PROP chiusa - HEDGE chiusa ✓"},
        {"prop silent, hedge leg goes", "P", "H", "P", "HEDGE chiusa - chiudo PROP...",
         "HEDGE chiusa - PROP chiusa ✓"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        engine->execute_buy_direct();
        port->run_all();
        ASSERT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
        const std::string gone = c.gone;
        api->set_snapshot("P", 100000, 0, gone == "P" ? 0 : 1);
        api->set_snapshot("H", 1200, 0, gone == "H" ? 0 : 1);
        api->set_offline(c.silent);
        cycle();
        cycle();
        settle();
        EXPECT_TRUE(api->closes.empty());
        const std::string silent = c.silent;
        if (silent == "P")
            api->set_snapshot("P", 100000, 0, gone == "P" ? 0 : 1);
        else
            api->set_snapshot("H", 1200, 0, gone == "H" ? 0 : 1);
        cycle();
        settle();
        EXPECT_TRUE(has_message(c.message));
        EXPECT_EQ(view.messages.back().text, c.outcome);
        EXPECT_EQ(api->closes, (std::vector<std::string>{c.closed}));
        engine->stop();
        settle();
    }
}

TEST_F(Orders, ALateFillOfAFailedOrderIsClosedWhenItShows) {
    live();
    // The prop leg is lost three times and never shows while the order runs.
    api->acc("P").order_results = {kUnknown, kUnknown, kUnknown};
    api->acc("P").fill_on_unknown = {0.0, 0.0, 0.0};
    engine->execute_buy_direct();
    port->run_all();
    ASSERT_TRUE(orders_on("H").empty());
    const auto tag = api->orders[0].tag;
    // It executes afterwards.
    api->acc("P").open.push_back({99, "XAUUSD", mt5::ORDER_TYPE_BUY, 2.0, tag.magic, tag.comment});
    api->set_snapshot("P", 100000, 0, 1);
    cycle();
    settle();
    EXPECT_TRUE(has_message("⚠ Esecuzione tardiva di un ordine fallito — chiudo"));
    EXPECT_TRUE(api->acc("P").open.empty());
}

TEST_F(Orders, AnOrderLeftOnTheBookIsCancelledAndSeenGoneBeforeAnythingIsSentAgain) {
    struct Case {
        const char* name;
        bool cancel_refused;
        std::vector<double> prop_volumes_sent;
        bool hedge_sent;
    };
    const std::vector<Case> cases = {
        {"cancelled, then sent again whole", false, {2.0, 2.0}, true},
        {"cannot be cancelled: not sent again, the order fails", true, {2.0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        // Placed but not filled (10008): the whole leg waits on the book.
        api->acc("P").order_results = {kUnknown};
        api->acc("P").pending_on_unknown = {2.0};
        api->acc("P").cancel_refused = c.cancel_refused;
        std::vector<int> cancels_at_send;
        api->after_order = [&](const FakeTradingApi::Order& o) {
            if (o.path == "P") cancels_at_send.push_back(api->acc("P").cancels);
        };
        engine->execute_buy_direct();
        port->run_all();
        std::vector<double> sent;
        for (const auto& o : orders_on("P")) sent.push_back(o.volume);
        EXPECT_EQ(sent, c.prop_volumes_sent);
        EXPECT_EQ(orders_on("H").size(), c.hedge_sent ? 1u : 0u);
        // The second send came only after the cancel.
        if (cancels_at_send.size() == 2) {
            EXPECT_EQ(cancels_at_send[1], 1);
        }
        if (c.cancel_refused) {
            // Still pending: the order's legs stay watched, and the cancel is tried each cycle.
            ASSERT_EQ(engine->leg_watches().size(), 1u);
            EXPECT_FALSE(engine->leg_watches()[0].settled);
            api->acc("P").cancel_refused = false;
            cycle();
            cycle();
            EXPECT_TRUE(api->acc("P").pending.empty());
            EXPECT_TRUE(engine->leg_watches()[0].settled);
        } else {
            EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
        }
        engine->stop();
        settle();
    }
}

TEST_F(Orders, AFillLaterThanAnyWaitIsStillCaughtByItsMark) {
    live();
    api->acc("P").order_results = {kUnknown, kUnknown, kUnknown};
    engine->execute_buy_direct();
    port->run_all();
    settle();
    ASSERT_EQ(engine->leg_watches().size(), 1u);
    // Nothing of it anywhere: the watch settles and stops asking the terminals.
    cycle();
    ASSERT_TRUE(engine->leg_watches()[0].settled);
    api->calls.clear();
    clock.advance(std::chrono::hours(2));
    cycle();
    EXPECT_EQ(std::count(api->calls.begin(), api->calls.end(), "trace P"), 0);
    // Hours later the request executes after all: the cycle's own read shows its mark.
    const auto tag = api->orders[0].tag;
    api->acc("P").open.push_back({99, "XAUUSD", mt5::ORDER_TYPE_BUY, 2.0, tag.magic, tag.comment});
    api->set_snapshot("P", 100000, 0, 1);
    cycle();
    settle();
    EXPECT_TRUE(has_message("⚠ Esecuzione tardiva di un ordine fallito — chiudo"));
    EXPECT_TRUE(api->acc("P").open.empty());
}

// The hedge leg is looked for by its mark as the prop leg is: once the watch has settled, the
// cycle's own read of the hedge account finds a late fill of a failed order, or a second fill of
// a placed pair, and it is closed by that mark, not with the whole account.
TEST_F(Orders, AHedgeLegThatFillsAfterItsWatchSettledIsClosedByItsMark) {
    struct Case {
        const char* name;
        bool pair_placed;
        const char* order_message;
        const char* watch_message;
    };
    const Case cases[] = {
        {"late fill of a failed order", false,
         "⛔ HEDGE fallita: Nessuna risposta dal terminale — PROP annullata",
         "⚠ Esecuzione tardiva di un ordine fallito — chiudo"},
        {"second fill of a placed pair", true, "✅ BUY REMOTO eseguito!",
         "⚠ Esecuzione doppia rilevata — chiudo l'ordine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        // Every hedge answer is lost: the leg either fills at the first (the pair is placed, but
        // watched) or shows nowhere while the order runs (the order fails, watched).
        if (c.pair_placed) {
            api->acc("H").order_results = {kUnknown};
            api->acc("H").fill_on_unknown = {0.24};
        } else {
            api->acc("H").order_results = {kUnknown, kUnknown, kUnknown};
            api->acc("H").fill_on_unknown = {0.0, 0.0, 0.0};
        }
        engine->execute_buy_direct();
        port->run_all();
        settle();
        ASSERT_EQ(view.messages.back().text, c.order_message);
        ASSERT_EQ(engine->leg_watches().size(), 1u);
        cycle();
        ASSERT_TRUE(engine->leg_watches()[0].settled);
        {
            std::lock_guard lock(api->m);
            api->calls.clear();
        }
        clock.advance(std::chrono::hours(2));
        cycle();
        EXPECT_EQ(std::count(api->calls.begin(), api->calls.end(), "trace H"), 0);

        // Hours later the hedge request fills (again): the cycle's read shows its mark.
        const auto hedge_sent = orders_on("H");
        ASSERT_FALSE(hedge_sent.empty());
        const mt5::OrderTag tag = hedge_sent[0].tag;
        api->acc("H").open.push_back(
            {99, hedge_sent[0].symbol, mt5::ORDER_TYPE_SELL, 0.24, tag.magic, tag.comment});
        api->set_snapshot("H", 1200, 0, c.pair_placed ? 2 : 1);
        api->closes.clear();
        cycle();
        settle();
        EXPECT_TRUE(has_message(c.watch_message));
        EXPECT_TRUE(api->acc("H").open.empty());
        if (c.pair_placed) {
            EXPECT_TRUE(api->acc("P").open.empty());  // the whole order is undone
        }
        EXPECT_NE(std::find(api->closes.begin(), api->closes.end(), "tag H"), api->closes.end());
        EXPECT_EQ(std::find(api->closes.begin(), api->closes.end(), "H"), api->closes.end());
        engine->stop();
        settle();
    }
}

// A rollback whose account could not be read back has no outcome the card may claim: neither
// "annullata" nor a side left open, but the side that did not answer, as unknown. The order's
// legs stay watched, so a leg that shows once the account answers again is closed by its mark.
TEST_F(Orders, ARollbackThatCannotBeReadBackIsUnknownAndItsLegsStayWatched) {
    struct Case {
        const char* name;
        const char* silent;  // the account that stops answering during the order
        bool prop_stays_open;
        const char* message;
    };
    const Case cases[] = {
        {"hedge answer lost, hedge account silent", "H", false,
         "🚨 EMERGENZA: esito annullamento sconosciuto — HEDGE non risponde! Verificare "
         "manualmente!"},
        {"hedge silent, prop left open", "H", true,
         "🚨 EMERGENZA: esito annullamento sconosciuto — PROP ancora aperta, HEDGE non risponde! "
         "Verificare manualmente!"},
        {"hedge refused, prop account silent", "P", true,
         "🚨 EMERGENZA: esito annullamento sconosciuto — PROP non risponde! Verificare "
         "manualmente!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live();
        const std::string silent = c.silent;
        if (silent == "H") {
            // The hedge leg fills with its answer lost, and the account stops answering.
            api->acc("H").order_results = {kUnknown};
            api->acc("H").fill_on_unknown = {0.24};
            api->acc("H").open_unreadable = true;
            api->acc("H").tagged_closes_until_empty = 100;
        } else {
            // Plain refusals: the prop account goes silent once the hedge leg is tried.
            api->acc("H").order_results = {kRefused, kRefused, kRefused};
            api->after_order = [&](const FakeTradingApi::Order& o) {
                if (o.path == "H") api->set_offline("P");
            };
        }
        if (c.prop_stays_open) api->acc("P").closes_until_empty = 100;
        engine->execute_buy_direct();
        port->run_all();
        api->after_order = nullptr;
        EXPECT_EQ(view.messages.back().text, c.message);
        for (const auto& m : view.message_texts()) {
            EXPECT_EQ(m.find("annullata"), std::string::npos) << m;
            EXPECT_EQ(m.find("NON CHIUS"), std::string::npos) << m;
        }
        EXPECT_FALSE(engine->order_in_progress());
        const auto watches = engine->leg_watches();
        ASSERT_EQ(watches.size(), 1u);
        EXPECT_EQ(watches[0].prop_tag.comment, api->orders[0].tag.comment);
        EXPECT_FALSE(watches[0].pair_placed);
        EXPECT_FALSE(watches[0].settled);

        // The account answers again: whatever of the order shows is closed by its mark.
        api->acc("H").open_unreadable = false;
        api->acc("H").tagged_closes_until_empty = 1;
        api->set_snapshot("P", 100000, 0, static_cast<int>(api->acc("P").open.size()));
        api->set_snapshot("H", 1200, 0, static_cast<int>(api->acc("H").open.size()));
        cycle();
        settle();
        EXPECT_TRUE(has_message("⚠ Esecuzione tardiva di un ordine fallito — chiudo"));
        EXPECT_EQ(view.messages.back().text, "Ordine tardivo chiuso");
        EXPECT_TRUE(api->acc("P").open.empty());
        EXPECT_TRUE(api->acc("H").open.empty());
        engine->stop();
        settle();
    }
}

// PANIC closes both accounts itself. A read between its two closes (the light watch's or a
// cycle's) sees the prop gone and the hedge still open: no leg gone, no partner close, and the
// pair read flat afterwards is none either. The card ends on PANIC's own outcome.
TEST_F(Orders, TheGuardsStandStillWhilePanicClosesAndAfterIt) {
    api->apart = true;
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    api->acc("P").positions_to_close = 1;
    api->acc("H").positions_to_close = 1;
    cycle();
    cycle();  // the pair is known to the partner-leg close
    int reads_between = 0;
    api->after_close = [&](const std::string& path) {
        if (path != "P" || reads_between > 0) return;
        ++reads_between;
        engine->light_watch(std::chrono::seconds(1));
        engine->run_cycle();
    };
    engine->panic_trader();
    settle();
    api->after_close = nullptr;
    EXPECT_EQ(reads_between, 1);
    cycle();
    settle();
    cycle();
    settle();
    EXPECT_FALSE(has_message("PROP chiusa - chiudo HEDGE..."))
        << ::testing::PrintToString(view.message_texts());
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P", "H"}));
    EXPECT_EQ(view.messages.back().text, "PANIC: 2 chiuse");

    // A pair opened after PANIC is guarded again: its prop leg gone closes its hedge.
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    api->set_snapshot("P", 100000, 0, 0);
    cycle();
    settle();
    EXPECT_TRUE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_EQ(api->closes.back(), "H");
}

// A read begun while PANIC (the card's or PANIC ALL) closed the accounts and decided after it
// ended: it may show the first account closed and the second not yet. Nothing is acted on.
TEST_F(Orders, AReadBegunWhilePanicClosedIsNotActedOnAfterItEnds) {
    api->apart = true;
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    cycle();  // the pair is known to the partner-leg close
    engine->begin_close_all();
    api->set_snapshot("P", 100000, 0, 0);  // its first close is done
    bool ended = false;
    api->on_live_count = [&](const std::string& path) {
        if (path != "H" || ended) return;
        ended = true;
        engine->end_close_all();  // the hedge's close lands after this read
    };
    EXPECT_FALSE(engine->light_watch(std::chrono::seconds(1)));
    api->on_live_count = nullptr;
    settle();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(has_message("PROP chiusa - chiudo HEDGE..."));
    EXPECT_TRUE(api->closes.empty());
}

// A cycle that read both accounts flat while PANIC was still closing, and decided after it ended,
// moved no counts: it does not end the guards' silence either, so the next read of the flat
// accounts is not taken for a leg gone against the pair from before PANIC.
TEST_F(Orders, ACycleBegunDuringPanicDoesNotEndTheSilenceAfterIt) {
    api->apart = true;
    live();
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 1);
    cycle();
    cycle();
    engine->begin_close_all();
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    bool ended = false;
    api->on_daily_closed = [&](const std::string&) {
        if (ended) return;
        ended = true;
        engine->end_close_all();  // PANIC ends between this cycle's reads and its guards
    };
    cycle();
    api->on_daily_closed = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_FALSE(engine->light_watch(std::chrono::seconds(1)));
    cycle();
    settle();
    EXPECT_FALSE(has_message("PROP chiusa - chiudo HEDGE..."))
        << ::testing::PrintToString(view.message_texts());
    EXPECT_TRUE(api->closes.empty());
}
