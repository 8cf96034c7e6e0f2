// PANIC ALL: every account closed and read back; what is not read back flat is closed again, and
// an account that does not answer is never counted as closed.
#include "card/panic_all.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "card_fakes.h"
#include "support/fake_clock.h"

namespace korvel::card {
namespace {

TEST(PanicAll, ClosesAgainWhatDidNotReadBackFlat) {
    struct Case {
        const char* name;
        int closes_until_flat;  // for account "B"
        bool b_silent_until_second_round;
        bool b_never_answers;
        int b_closes;
        int still_open;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"every account flat at once", 1, false, false, 1, 0, "PANIC: 3 chiuse!"},
        {"flat at the third close", 3, false, false, 3, 0, "PANIC: 3 chiuse!"},
        {"no answer, then flat", 1, true, false, 2, 0, "PANIC: 3 chiuse!"},
        {"still open after every round", 99, false, false, 5, 1,
         "⚠ PANIC: 1 chiuse, 1 conto ancora aperto o senza risposta!"},
        {"never answers: not closed, not flat", 1, false, true, 5, 1,
         "⚠ PANIC: 3 chiuse, 1 conto ancora aperto o senza risposta!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTradingApi api;
        test::FakeClock clock;
        api.set_snapshot("A", 1000, 0, 1);
        api.set_snapshot("B", 1000, 0, 2);
        api.acc("A").positions_to_close = 1;
        api.acc("B").positions_to_close = 2;
        api.acc("B").closes_until_empty = c.closes_until_flat;
        if (c.b_never_answers || c.b_silent_until_second_round) {
            api.acc("B").snapshot->positions = 0;  // flat, but the read fails
            api.acc("B").positions_to_close = 2;
        }
        int b_reads = 0;
        if (c.b_never_answers || c.b_silent_until_second_round) {
            api.after_close = [&](const std::string& path) {
                if (path != "B") return;
                ++b_reads;
                if (c.b_never_answers || b_reads == 1) {
                    api.set_offline("B");
                } else {
                    api.set_snapshot("B", 1000, 0, 0);
                }
            };
        }
        const auto before = clock.unix_seconds();
        const PanicAllResult r = panic_all_accounts(api, {"A", "B"}, clock);
        EXPECT_EQ(std::count(api.closes.begin(), api.closes.end(), "A"), 1);
        EXPECT_EQ(std::count(api.closes.begin(), api.closes.end(), "B"), c.b_closes);
        EXPECT_EQ(r.still_open, c.still_open);
        EXPECT_EQ(panic_all_text(r), c.text);
        // One second between rounds, on the injected clock.
        EXPECT_EQ(clock.unix_seconds() - before, c.b_closes - 1);
    }
}

// "chiuse" counts positions, not requests: a position whose close filled in part is closed again
// in the next round and still counts once; a terminal two traders name (or one written two ways)
// is closed once.
TEST(PanicAll, CountsEachPositionOnceAndEachTerminalOnce) {
    test::FakeTradingApi api;
    test::FakeClock clock;
    api.set_snapshot("C:/Broker/Hedge/terminal64.exe", 1000, 0, 4);
    auto fill = [](std::uint64_t ticket, bool done) {
        mt5::CloseFill f;
        f.position = ticket;
        f.done = done;
        return f;
    };
    auto& a = api.acc("C:/Broker/Hedge/terminal64.exe");
    // Round 1: four requests done, ticket 4 filled in part; round 2: its rest.
    a.scripted_closes.push_back(
        {mt5::CloseReport{4, {fill(1, true), fill(2, true), fill(3, true), fill(4, true)}}, 1});
    a.scripted_closes.push_back({mt5::CloseReport{1, {fill(4, true)}}, 0});
    const PanicAllResult r = panic_all_accounts(
        api, {"C:/Broker/Hedge/terminal64.exe", "c:\\broker\\hedge\\terminal64.exe", ""}, clock);
    EXPECT_EQ(api.closes.size(), 2u);
    EXPECT_EQ(r.closed, 4);
    EXPECT_EQ(r.still_open, 0);
    EXPECT_TRUE(r.left_open.empty());
    EXPECT_EQ(panic_all_text(r), "PANIC: 4 chiuse!");

    EXPECT_EQ(distinct_terminals(
                  {"C:/A/terminal64.exe", "", "C:/B/terminal64.exe", "c:\\a\\terminal64.exe "}),
              (std::vector<std::string>{"C:/A/terminal64.exe", "C:/B/terminal64.exe"}));
}

TEST(PanicAll, NamesTheAccountsLeftOpen) {
    test::FakeTradingApi api;
    test::FakeClock clock;
    api.set_snapshot("A", 1000, 0, 1);
    api.set_snapshot("B", 1000, 0, 1);
    api.set_snapshot("C", 1000, 0, 1);
    api.acc("B").close_empties = false;
    api.acc("C").close_empties = false;
    const PanicAllResult r = panic_all_accounts(api, {"A", "B", "C"}, clock);
    EXPECT_EQ(r.left_open, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(panic_all_text(r), "⚠ PANIC: 0 chiuse, 2 conti ancora aperti o senza risposta!");
}

}  // namespace
}  // namespace korvel::card
