// The top bar's status line: PANIC ALL's word stands above the server poll's texts while it is
// true, and only as long as it is.
#include "card/status_line.h"

#include <gtest/gtest.h>

#include <map>

#include "core/palette.h"

namespace korvel::card {
namespace {

const std::string RED(palette::RED);
const std::string GREEN(palette::GREEN);
const std::string GOLD(palette::GOLD);

TEST(StatusLine, OrdinaryTextsComeAndGo) {
    StatusLine line;
    EXPECT_EQ(line.shown().text, STATUS_READY);
    EXPECT_TRUE(line.show("⚙ PARAMETRI AGGIORNATI", GOLD));
    EXPECT_EQ(line.shown(), (StatusText{"⚙ PARAMETRI AGGIORNATI", GOLD}));
    EXPECT_TRUE(line.ready());
    EXPECT_EQ(line.shown(), (StatusText{std::string(STATUS_READY), GREEN}));
}

// While PANIC ALL runs (a silent terminal can keep it 25 s or more), a push's status and the
// "SISTEMA PRONTO" scheduled by an earlier one do not say the system is ready.
TEST(StatusLine, PanicAllRunningStandsAboveThePoll) {
    StatusLine line;
    line.show("📡 BUY REMOTO", GREEN);
    line.panic_all_started();
    EXPECT_EQ(line.shown(), (StatusText{std::string(PANIC_ALL_RUNNING), RED}));
    EXPECT_FALSE(line.show("⚙ PARAMETRI AGGIORNATI", GOLD));
    EXPECT_FALSE(line.ready());
    EXPECT_EQ(line.shown().text, PANIC_ALL_RUNNING);

    // Every account flat: the result is shown, then ordinary texts take the line again.
    PanicAllResult done;
    done.closed = 4;
    line.panic_all_finished(done);
    EXPECT_EQ(line.shown(), (StatusText{"PANIC: 4 chiuse!", RED}));
    EXPECT_FALSE(line.held());
    EXPECT_TRUE(line.ready());
}

// Accounts left open keep the warning until a card reads each of them flat; an account no card
// has read is never taken as flat.
TEST(StatusLine, AccountsLeftOpenHoldTheWarningUntilReadFlat) {
    StatusLine line;
    line.panic_all_started();
    PanicAllResult r;
    r.closed = 3;
    r.still_open = 2;
    r.left_open = {"C:/A/terminal64.exe", "C:/B/terminal64.exe"};
    line.panic_all_finished(r);
    const StatusText warning{"⚠ PANIC: 3 chiuse, 2 conti ancora aperti o senza risposta!", RED};
    EXPECT_EQ(line.shown(), warning);
    EXPECT_FALSE(line.show("⚙ PARAMETRI AGGIORNATI", GOLD));
    EXPECT_FALSE(line.ready());

    std::map<std::string, std::optional<int>> read;
    auto positions = [&](const std::string& path) { return read[path]; };
    EXPECT_FALSE(line.accounts_read(positions));  // nothing read yet
    read["C:/A/terminal64.exe"] = 0;
    read["C:/B/terminal64.exe"] = 1;
    EXPECT_FALSE(line.accounts_read(positions));
    EXPECT_EQ(line.shown(), warning);
    read["C:/B/terminal64.exe"] = std::nullopt;  // silent again: proves nothing
    EXPECT_FALSE(line.accounts_read(positions));
    EXPECT_TRUE(line.held());
    read["C:/B/terminal64.exe"] = 0;
    EXPECT_TRUE(line.accounts_read(positions));
    EXPECT_EQ(line.shown(), (StatusText{std::string(PANIC_ALL_NOW_FLAT), GREEN}));
    EXPECT_FALSE(line.held());
    EXPECT_TRUE(line.show("⚙ PARAMETRI AGGIORNATI", GOLD));
}

}  // namespace
}  // namespace korvel::card
