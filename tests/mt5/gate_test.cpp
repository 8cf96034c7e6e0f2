#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mt5/fake_terminal.h"
#include "mt5/gate.h"
#include "mt5/gateway.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace std::chrono_literals;

namespace {

constexpr auto LIMIT = 50ms;
const std::string PROP = "C:\\MT5 Prop\\terminal64.exe";
const std::string HEDGE = "C:\\MT5 Hedge\\terminal64.exe";

// safe_init from another thread; releases at once when it got in.
bool enters_from_other_thread(TerminalGate& gate, const std::string& path) {
    return std::async(std::launch::async,
                      [&] {
                          const bool ok = gate.safe_init(path);
                          if (ok) gate.safe_shutdown();
                          return ok;
                      })
        .get();
}

class GateTest : public ::testing::Test {
  protected:
    test::FakeTerminal term;
    test::FakeClock clock;
    TerminalGate gate{term, clock, LIMIT};
};

}  // namespace

TEST_F(GateTest, SameThreadTakesTheLockTwiceAndNeedsTwoReleases) {
    ASSERT_TRUE(gate.safe_init(PROP));
    ASSERT_TRUE(gate.safe_init(PROP));
    EXPECT_FALSE(enters_from_other_thread(gate, PROP));
    gate.safe_shutdown();
    EXPECT_FALSE(enters_from_other_thread(gate, PROP));
    gate.safe_shutdown();
    EXPECT_TRUE(enters_from_other_thread(gate, PROP));
    // One attach, then the warm connection answers.
    EXPECT_EQ(term.count("initialize:" + PROP), 1);
    EXPECT_EQ(term.count("shutdown"), 0);
}

TEST_F(GateTest, SecondThreadGivesUpAfterTheLimitAndTheHolderKeepsItsHold) {
    ASSERT_TRUE(gate.safe_init(PROP));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(enters_from_other_thread(gate, HEDGE));
    EXPECT_GE(std::chrono::steady_clock::now() - started, LIMIT - 5ms);

    // The loser left nothing behind: still attached to the holder's terminal, still held.
    term.add_symbol("GOLD");
    EXPECT_EQ(gate.trova_simbolo("gold"), "GOLD");
    EXPECT_EQ(term.count("initialize:" + HEDGE), 0);
    EXPECT_FALSE(enters_from_other_thread(gate, PROP));
    gate.safe_shutdown();
    EXPECT_EQ(gate.current_active_path(), PROP);
    EXPECT_TRUE(enters_from_other_thread(gate, PROP));
}

TEST_F(GateTest, StrayReleaseFromAThreadHoldingNothingIsIgnored) {
    gate.safe_shutdown();  // nobody holds it
    ASSERT_TRUE(gate.safe_init(PROP));
    std::async(std::launch::async, [&] { gate.safe_shutdown(); }).get();
    EXPECT_FALSE(enters_from_other_thread(gate, PROP));
    gate.safe_shutdown();
    EXPECT_TRUE(enters_from_other_thread(gate, PROP));
}

TEST_F(GateTest, WarmConnectionCostsOneTerminalInfo) {
    ASSERT_TRUE(gate.safe_init(PROP));
    gate.safe_shutdown();
    term.clear_calls();
    ASSERT_TRUE(gate.safe_init(PROP));
    gate.safe_shutdown();
    EXPECT_EQ(term.calls(), (std::vector<std::string>{"terminal_info"}));
}

TEST_F(GateTest, SwitchingTerminalShutsDownTheWarmOne) {
    ASSERT_TRUE(gate.safe_init(PROP));
    gate.safe_shutdown();
    term.clear_calls();
    ASSERT_TRUE(gate.safe_init(HEDGE));
    gate.safe_shutdown();
    EXPECT_EQ(term.calls(), (std::vector<std::string>{"shutdown", "initialize:" + HEDGE}));
    EXPECT_EQ(gate.current_active_path(), HEDGE);
}

TEST_F(GateTest, ClosedWarmTerminalIsAttachedAgainWithoutShutdown) {
    struct Case {
        const char* name;
        bool info_throws;
    };
    for (const Case c : {Case{"terminal_info null", false}, Case{"terminal_info throws", true}}) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal t;
        TerminalGate g(t, clock, LIMIT);
        ASSERT_TRUE(g.safe_init(PROP));
        g.safe_shutdown();
        t.clear_calls();
        t.info.reset();
        if (c.info_throws) t.throw_in("terminal_info", "IPC broken");
        ASSERT_TRUE(g.safe_init(PROP));
        g.safe_shutdown();
        EXPECT_EQ(t.calls(), (std::vector<std::string>{"terminal_info", "initialize:" + PROP}));
        EXPECT_EQ(g.current_active_path(), PROP);
    }
}

TEST_F(GateTest, FailedAttachLeavesNothingAttachedAndTheLockFree) {
    struct Case {
        const char* name;
        bool initialize_throws;
    };
    for (const Case c : {Case{"initialize false", false}, Case{"initialize throws", true}}) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal t;
        TerminalGate g(t, clock, LIMIT);
        ASSERT_TRUE(g.safe_init(PROP));
        g.safe_shutdown();
        t.clear_calls();
        t.initialize_ok = false;
        if (c.initialize_throws) t.throw_in("initialize", "no such file");

        EXPECT_FALSE(g.safe_init(HEDGE));
        EXPECT_EQ(t.calls(), (std::vector<std::string>{"shutdown", "initialize:" + HEDGE}));
        EXPECT_EQ(g.current_active_path(), "");
        // Free for another thread; the lock was given back by the failed call. The other thread
        // reaches the terminal, which it would not if it gave up waiting for a held lock (a
        // check by elapsed time fails on a busy machine).
        std::async(std::launch::async, [&] { EXPECT_FALSE(g.safe_init(PROP)); }).get();
        ASSERT_FALSE(t.calls().empty());
        EXPECT_EQ(t.calls().back(), "initialize:" + PROP);
        // Nothing attached: the next attempt does not shut anything down first.
        EXPECT_EQ(t.count("shutdown"), 1);
    }
}

TEST_F(GateTest, EmptyPathIsRefusedWithoutTouchingTheTerminal) {
    EXPECT_FALSE(gate.safe_init(""));
    EXPECT_TRUE(term.calls().empty());
    EXPECT_TRUE(enters_from_other_thread(gate, PROP));
}

TEST_F(GateTest, HolderMayCallAGatedOperationOnTheSameThread) {
    test::FakeTerminal t;
    t.account = AccountInfo{7, 100.0, 100.0, "Broker", "Srv", "USD"};
    Gateway gw(t, clock, {}, LIMIT);
    ASSERT_TRUE(gw.gate().safe_init(PROP));
    EXPECT_TRUE(gw.get_account_info(PROP).has_value());
    EXPECT_FALSE(enters_from_other_thread(gw.gate(), PROP));  // the outer hold is still there
    gw.gate().safe_shutdown();
    EXPECT_TRUE(enters_from_other_thread(gw.gate(), PROP));
}

TEST(GatewayLock, QueryWaitingBehindABusyTerminalGetsItsFailureAnswer) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.account = AccountInfo{42, 1000.0, 1010.0, "Broker", "Srv", "USD"};
    Gateway gw(term, clock, {}, LIMIT);

    term.block_next("account_info");
    auto holder = std::async(std::launch::async, [&] { return gw.get_account_info(PROP); });
    term.wait_until_blocked();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(gw.get_account_info(HEDGE).has_value());
    EXPECT_EQ(gw.conta_posizioni_live(HEDGE), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * LIMIT - 10ms);

    term.release();
    const auto snap = holder.get();
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->account, "42");
    EXPECT_EQ(term.count("initialize:" + HEDGE), 0);
    EXPECT_EQ(gw.conta_posizioni_live(HEDGE), 0);  // free again once the holder is done
}

TEST(TrovaSimbolo, LooksTheNameUpInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"exact name", {"EURUSD"}, "EURUSD", "EURUSD"},
        {"upper-cased form wins over a longer match", {"GOLD#", "GOLD"}, "gold", "GOLD"},
        {"lower-cased form", {"xauusd"}, "XauUsd", "xauusd"},
        {"first listed suffix form", {"EURUSD", "GOLD#", "GOLDm"}, "GOLD", "GOLD#"},
        {"suffix form in any case", {"XAUUSD.pro"}, "xauusd", "XAUUSD.pro"},
        {"dot suffix", {"XAUUSD.r"}, "XAUUSD", "XAUUSD.r"},
        {"letter suffix", {"XAUUSDm"}, "XAUUSD", "XAUUSDm"},
        {"a future is another instrument", {"US30.fut"}, "US30", "US30"},
        {"the cash index over the future", {"US30.fut", "US30.cash"}, "US30", "US30.cash"},
        {"a longer name is another instrument", {"GOLDEN"}, "GOLD", "GOLD"},
        {"a name that merely contains it", {"XGOLD", "EURGOLD.r"}, "GOLD", "GOLD"},
        {"unknown name comes back unchanged", {"EURUSD"}, "btc", "btc"},
        {"empty input", {"EURUSD"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        for (const auto& s : c.listed) term.add_symbol(s);
        TerminalGate gate(term, clock, LIMIT);
        ASSERT_TRUE(gate.safe_init(PROP));
        EXPECT_EQ(gate.trova_simbolo(c.input), c.expected);
        gate.safe_shutdown();
        EXPECT_EQ(clock.slept(), 0ms);
    }
}

TEST(TrovaSimbolo, EmptySymbolListIsAskedTwiceWithOnePause) {
    test::FakeTerminal term;
    test::FakeClock clock;
    TerminalGate gate(term, clock, LIMIT);
    ASSERT_TRUE(gate.safe_init(PROP));
    EXPECT_EQ(gate.trova_simbolo("GOLD"), "GOLD");
    gate.safe_shutdown();
    EXPECT_EQ(term.count("symbols_get"), 2);
    EXPECT_EQ(clock.slept(), 200ms);
}

TEST(TrovaSimbolo, ErrorsFromTheTerminalAreIgnored) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.add_symbol("GOLD#");
    term.throw_in("symbol_select", "boom");
    TerminalGate gate(term, clock, LIMIT);
    ASSERT_TRUE(gate.safe_init(PROP));
    EXPECT_EQ(gate.trova_simbolo("gold"), "GOLD#");
    term.throw_in("symbols_get", "boom");
    EXPECT_EQ(gate.trova_simbolo("gold"), "gold");
    gate.safe_shutdown();
}

// What the cards ask before watching both accounts between cycles: over one attachment every
// read of the other account would switch terminals.
TEST(GatewayMode, TerminalsApartOnlyOverAPool) {
    struct OnePool final : TerminalPool {
        test::FakeTerminal term;
        Terminal& terminal_for(const std::string&) override { return term; }
    };
    test::FakeTerminal term;
    test::FakeClock clock;
    OnePool pool;
    const Gateway one_gate(term, clock, {}, LIMIT);
    const Gateway per_terminal(pool, clock, {}, LIMIT);
    EXPECT_FALSE(one_gate.terminals_apart());
    EXPECT_TRUE(per_terminal.terminals_apart());
}
