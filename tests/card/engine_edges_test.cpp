// The guards and the money conditions of a card at their exact edges, and on both sides.
#include "core/log.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "engine_fixture.h"

using namespace korvel;
using namespace korvel::test;

namespace {

class Edges : public EngineFixture {
  protected:
    void live(double prop_balance, const Json& changes = Json::object()) {
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        api->set_snapshot("P", prop_balance, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        make_engine(changes);
        cycle();
        cycle();
        settle();
    }
    void done_with_engine() {
        engine->stop();
        settle();
    }
};

}  // namespace

TEST_F(Edges, DailyStopFiresWhenTheDayLossReachesTheStopAmount) {
    struct Case {
        double size, stop_pct, day_pnl;
        bool fires;
    };
    const Case cases[] = {
        {100000, 3.0, -3000.0, true},  // exactly the stop amount
        {100000, 3.0, -2999.99, false}, {100000, 3.0, -3000.01, true},
        {100000, 4.6, -4600.0, true},  // 4.6 % of 100 000 is a hair below 4600 in double precision
        {100000, 4.6, -4599.99, false}, {50000, 4.0, -2000.0, true},
        {50000, 4.0, -1999.99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.stop_pct << " " << c.day_pnl);
        live(c.size, Json{{"size", c.size}, {"dd_stop_pct", c.stop_pct}});
        api->acc("P").daily_pnl = c.day_pnl;
        cycle();
        EXPECT_EQ(engine->state().auto_archiving, c.fires);
        EXPECT_EQ(
            has_message("⛔ DD STOP " + num::fixed(c.stop_pct, 1) + "% — Chiusura posizioni..."),
            c.fires);
        done_with_engine();
    }
}

TEST_F(Edges, DailyLimitQuestionFromTheExactLimit) {
    struct Case {
        double day_pnl;
        bool asks;
    };
    const Case cases[] = {{-5000.0, true}, {-4999.99, false}, {-5000.01, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day_pnl);
        live(100000, Json{{"dd_stop_pct", 6.0}});  // the stop stays out of the way
        api->acc("P").daily_pnl = c.day_pnl;
        cycle();
        EXPECT_EQ(view.questions.size(), c.asks ? 1u : 0u);
        done_with_engine();
    }
}

TEST_F(Edges, NearLimitWarningFromNinetyPercentOfTheDailyLimit) {
    struct Case {
        double day_pnl;
        bool warns;
        const char* use;
    };
    const Case cases[] = {
        {-4500.0, true, "Utilizzo: 90.0% del DD"},  // exactly 90 %
        {-4499.99, false, ""},
        {-4500.01, true, "Utilizzo: 90.0% del DD"},
        {-4000.0, false, ""},  // 80 %
        {-4600.0, true, "Utilizzo: 92.0% del DD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day_pnl);
        live(100000, Json{{"dd_stop_pct", 6.0}});
        api->acc("P").daily_pnl = c.day_pnl;
        for (int i = 0; i < 12; ++i) {
            cycle();
            settle();
        }
        ASSERT_EQ(view.warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_NE(view.warnings[0].text.find(c.use), std::string::npos);
        }
        done_with_engine();
    }
}

TEST_F(Edges, StampsAtTheTargetAndBurnBalances) {
    struct Case {
        double size, target_pct, total_pct, balance;
        const char* stamp;
    };
    const Case cases[] = {
        {200000, 5, 10, 210000.0, "PASSATA"},  // 200 000 × 1.05 is exactly 210 000
        {200000, 5, 10, 209999.99, ""},
        {50000, 8, 10, 54000.0, "PASSATA"},
        {50000, 8, 10, 53999.99, ""},
        {100000, 10, 10, 110000.0, ""},  // 100 000 × 1.1 is a hair above 110 000
        {100000, 10, 10, 110000.01, "PASSATA"},
        // The burn balance belongs to BRUCIATA: a balance equal to it is burnt.
        {100000, 10, 10, 90000.0, "BRUCIATA"},
        {100000, 10, 10, 90000.01, ""},
        {100000, 10, 10, 89999.99, "BRUCIATA"},
        {200000, 5, 5, 190000.0, "BRUCIATA"},
        {200000, 5, 5, 190000.01, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.balance);
        live(c.balance, Json{{"size", c.size},
                             {"target_pct", c.target_pct},
                             {"dd_totale_pct", c.total_pct},
                             {"dd_stop_pct", 50.0}});
        cycle();
        EXPECT_EQ(engine->state().current_stamp, c.stamp);
        done_with_engine();
    }
}

TEST_F(Edges, WatchdogCountsOnlyConsecutiveUnbalancedCycles) {
    live(100000);
    auto unbalanced = [&](int n) {
        api->set_snapshot("P", 100000, 0, 1);
        api->set_snapshot("H", 1200, 0, 0);
        for (int i = 0; i < n; ++i) cycle();
        settle();
    };
    auto balanced = [&] {
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        cycle();
        settle();
    };
    // Unbalanced runs of four, each broken by a balanced cycle: nothing closes.
    for (int round = 0; round < 5; ++round) {
        unbalanced(4);
        balanced();
    }
    EXPECT_TRUE(api->closes.empty());
    EXPECT_FALSE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
    // A cycle without an answer neither counts nor breaks the run.
    unbalanced(4);
    api->set_offline("H");
    cycle();
    EXPECT_TRUE(api->closes.empty());
    unbalanced(1);
    EXPECT_EQ(api->closes, (std::vector<std::string>{"P"}));
    EXPECT_TRUE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
}

TEST_F(Edges, PartnerCloseNeedsBothLegsBefore) {
    struct Case {
        const char* name;
        int prop_before, hedge_before, prop_now, hedge_now;
        const char* message;  // "" for none
        const char* closed;
    };
    const Case cases[] = {
        {"prop closes, hedge was open", 1, 1, 0, 1, "PROP chiusa - chiudo HEDGE...", "H"},
        {"prop closes, hedge was already flat", 1, 0, 0, 0, "", ""},
        {"hedge closes, prop was open", 1, 1, 1, 0, "HEDGE chiusa - chiudo PROP...", "P"},
        {"hedge closes, prop was already flat", 0, 1, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live(100000);
        api->set_snapshot("P", 100000, 0, c.prop_before);
        api->set_snapshot("H", 1200, 0, c.hedge_before);
        cycle();
        const int ops_before = engine->state().trade_count;
        api->set_snapshot("P", 100000, 0, c.prop_now);
        api->set_snapshot("H", 1200, 0, c.hedge_now);
        cycle();
        settle();
        const std::string message = c.message;
        EXPECT_EQ(has_message("PROP chiusa - chiudo HEDGE...") ||
                      has_message("HEDGE chiusa - chiudo PROP..."),
                  !message.empty());
        if (!message.empty()) {
            EXPECT_TRUE(has_message(message));
        }
        EXPECT_EQ(engine->state().trade_count, ops_before + (message.empty() ? 0 : 1));
        const std::string closed = c.closed;
        EXPECT_EQ(api->closes,
                  closed.empty() ? std::vector<std::string>{} : std::vector<std::string>{closed});
        done_with_engine();
    }
}

// A leg that goes while its partner's account does not answer: the partner is closed at the
// first cycle in which both answer again, not left to the watchdog; and nothing is done while
// one side is still unanswered.
TEST_F(Edges, PartnerCloseAfterACycleWithOneSideUnanswered) {
    struct Case {
        const char* name;
        bool prop_goes;     // the PROP leg goes (otherwise the HEDGE leg)
        int silent_cycles;  // cycles with the partner's account unanswered
        bool answers_after;
        const char* message;  // "" for none
        const char* closed;
    };
    const Case cases[] = {
        {"prop goes, hedge silent one cycle", true, 1, true, "PROP chiusa - chiudo HEDGE...", "H"},
        {"hedge goes, prop silent one cycle", false, 1, true, "HEDGE chiusa - chiudo PROP...", "P"},
        {"prop goes, hedge silent three cycles", true, 3, true, "PROP chiusa - chiudo HEDGE...",
         "H"},
        {"prop goes, hedge still silent", true, 2, false, "", ""},
        {"hedge goes, prop still silent", false, 2, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        live(100000);
        api->set_snapshot("P", 100000, 0, 1);
        api->set_snapshot("H", 1200, 0, 1);
        cycle();
        const std::string gone = c.prop_goes ? "P" : "H";
        const std::string silent = c.prop_goes ? "H" : "P";
        c.prop_goes ? api->set_snapshot("P", 100000, 0, 0) : api->set_snapshot("H", 1200, 0, 0);
        api->set_offline(silent);
        for (int i = 0; i < c.silent_cycles; ++i) cycle();
        settle();
        EXPECT_TRUE(api->closes.empty());
        if (c.answers_after) {
            c.prop_goes ? api->set_snapshot("H", 1200, 0, 1) : api->set_snapshot("P", 100000, 0, 1);
        }
        cycle();
        settle();
        const std::string message = c.message;
        EXPECT_EQ(has_message("PROP chiusa - chiudo HEDGE...") ||
                      has_message("HEDGE chiusa - chiudo PROP..."),
                  !message.empty());
        if (!message.empty()) {
            EXPECT_TRUE(has_message(message));
        }
        const std::string closed = c.closed;
        EXPECT_EQ(api->closes,
                  closed.empty() ? std::vector<std::string>{} : std::vector<std::string>{closed});
        EXPECT_FALSE(has_message("⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP"));
        EXPECT_FALSE(has_message("⚠ WATCHDOG: PROP orfana - forzo chiusura HEDGE"));
        done_with_engine();
    }
}

TEST_F(Edges, HedgeCloseAtZeroProfitIsNotifiedAsTakeProfit) {
    struct Case {
        double balance_after;
        const char* reason;
        const char* profit;
    };
    const Case cases[] = {{1000.0, "TP", "0.0"}, {1000.01, "TP", "0.01"}, {999.99, "SL", "-0.01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance_after);
        api = std::make_shared<FakeTradingApi>();
        http->requests.clear();
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1000, 0, 1, 0.2);
        make_engine();
        cycle();
        cycle();
        api->set_snapshot("H", c.balance_after, 0, 0, 0.0);
        cycle();
        settle();
        ASSERT_EQ(http->requests.size(), 1u);
        const Json body = Json::parse(http->requests[0].body);
        EXPECT_EQ(body["reason"], c.reason);
        EXPECT_NE(http->requests[0].body.find(std::string("\"profit\": ") + c.profit + ","),
                  std::string::npos)
            << http->requests[0].body;
        done_with_engine();
    }
}

TEST_F(Edges, RollbackRunsItsTenthAttemptBeforeTheEmergency) {
    struct Case {
        int closes_until_empty;
        bool emptied;
    };
    const Case cases[] = {{9, true}, {10, true}, {11, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closes_until_empty);
        auto logger = std::make_shared<Logger>(dir / "logs", clock);
        install_logger(logger);
        live(100000);
        for (int i = 0; i < 3; ++i)
            api->acc("H").order_results.push_back({false, "Connessione fallita"});
        api->acc("P").closes_until_empty = c.closes_until_empty;
        bool emergency_before_last_close = false;
        api->after_close = [&](const std::string&) {
            emergency_before_last_close = emergency_before_last_close ||
                                          engine->state().last_status_msg ==
                                              "🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!";
        };
        engine->execute_buy_direct();
        port->run_all();
        api->after_close = nullptr;
        install_logger(nullptr);
        const auto prop_closes = std::count(api->closes.begin(), api->closes.end(), "P");
        EXPECT_EQ(prop_closes, std::min(c.closes_until_empty, 10));
        EXPECT_FALSE(emergency_before_last_close);
        const std::string text = read_text(logger->current_file());
        if (c.emptied) {
            EXPECT_EQ(view.messages.back().text,
                      "⛔ HEDGE fallita: Connessione fallita — PROP annullata");
            EXPECT_NE(text.find("chiuso completamente dopo " +
                                std::to_string(c.closes_until_empty) + " tentativi."),
                      std::string::npos);
        } else {
            EXPECT_EQ(view.messages.back().text,
                      "🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!");
            EXPECT_NE(text.find("[CRITICAL ERROR] Rollback di emergenza fallito su PROP P."),
                      std::string::npos);
        }
        done_with_engine();
    }
}
