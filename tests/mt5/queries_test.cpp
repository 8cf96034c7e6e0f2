/*
 * Tests the Gateway's read-only queries (account snapshot, spread, closed trades, daily result and
 * the server clock offset) against a scripted FakeTerminal and FakeClock. Each test builds its own
 * terminal and clock, fills in the terminal's answers, errors or thrown calls, and then constructs
 * a Gateway over them. It then checks both what the query answers and what the fake recorded: the
 * calls made, the history range requested and the diagnostic file written. Several tests enter the
 * gate from a second thread after a failing call to show it was given back. ScopedTz pins the TZ
 * variable for the tests whose expected strings are local times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "mt5/fake_terminal.h"
#include "mt5/gateway.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace std::chrono_literals;

namespace {

constexpr auto QUERY_LIMIT = 50ms;
// Every Gateway gets the same limit and every query names the same path, so the attach calls the
// fake records all read "initialize:" + QUERY_PATH.
const std::string QUERY_PATH = "C:\\MT5\\terminal64.exe";

// Local-time expectations need a known zone; the machine's own is put back afterwards.
class ScopedTz {
  public:
    // TZ is saved only when it is set, so old_ stays empty for an unset variable and the
    // destructor removes TZ instead of leaving it set to an empty value.
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(tz);
    }
    ~ScopedTz() { set(old_ ? old_->c_str() : nullptr); }

  private:
    // tzset must follow each change because the C library reloads its zone from TZ only then;
    // without it, local-time formatting would keep the previous zone. On Windows, _putenv_s with
    // an empty value removes the variable.
    static void set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz ? tz : "");
        _tzset();
#else
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }

    std::optional<std::string> old_;
};

// Converts to std::tm conventions before utc_mktime: years since 1900 and a zero-based month, so
// utc(2024, 7, 10, 12, 0, 0) sets tm_year 124 and tm_mon 6. The tests treat the result as a UTC
// instant.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return utc_mktime(tm);
}

// Every deal is 0.5 of XAUUSD, so cases differ only in time, entry, side, position and the money
// parts. time is a stamp on the broker's clock, which is why callers add a broker offset to a UTC
// instant.
Deal deal(std::int64_t time, int entry, int type, std::uint64_t position, double profit,
          double swap = 0.0, double commission = 0.0, double fee = 0.0) {
    Deal d;
    d.time = time;
    d.entry = entry;
    d.type = type;
    d.position_id = position;
    d.symbol = "XAUUSD";
    d.volume = 0.5;
    d.profit = profit;
    d.swap = swap;
    d.commission = commission;
    d.fee = fee;
    return d;
}

// Only ticket, volume, profit and swap vary; these are the fields the snapshot count, total volume
// and daily result read in these tests.
Position position(std::uint64_t ticket, double volume, double profit = 0.0, double swap = 0.0) {
    Position p;
    p.ticket = ticket;
    p.symbol = "XAUUSD";
    p.volume = volume;
    p.profit = profit;
    p.swap = swap;
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(AccountInfo, SnapshotRoundsToTwoDecimals) {
    struct Case {
        const char* name;
        std::optional<std::vector<Position>> positions;
        int count;
        double total_volume;
    };
    // The expected pnl comes from the unrounded figures: 10012.454 - 10000.126 = 12.328, shown as
    // 12.33. Subtracting the rounded 10012.45 - 10000.13 would give 12.32 instead.
    const std::vector<Case> cases = {
        {"two positions", std::vector<Position>{position(1, 0.1), position(2, 0.2)}, 2, 0.3},
        {"no positions", std::vector<Position>{}, 0, 0.0},
        {"null list, terminal reports no error: none", std::nullopt, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.account =
            AccountInfo{5012345, 10000.126, 10012.454, "ACME Markets Ltd", "ACME-Live", "USD"};
        // An empty optional is a null answer from positions_get. With no error set on the terminal
        // it counts as zero positions, unlike the next test, where an error code makes it
        // unreadable.
        term.positions = c.positions;
        // The empty third argument is the diagnostic file path that ClosedTradesTest sets; the
        // fourth is the query limit.
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        const auto snap = gw.get_account_info(QUERY_PATH);
        ASSERT_TRUE(snap.has_value());
        EXPECT_EQ(snap->balance, 10000.13);
        EXPECT_EQ(snap->equity, 10012.45);
        EXPECT_EQ(snap->pnl, 12.33);
        EXPECT_EQ(snap->positions, c.count);
        // An exact comparison with 0.3 holds only if the total is rounded, since 0.1 + 0.2 in
        // doubles is 0.30000000000000004.
        EXPECT_EQ(snap->total_volume, c.total_volume);
        // The numeric login 5012345 comes back as text.
        EXPECT_EQ(snap->account, "5012345");
        EXPECT_EQ(snap->broker, "ACME Markets Ltd");
        EXPECT_EQ(snap->server, "ACME-Live");
        // conta_posizioni_live reports the same count as the snapshot for each case.
        EXPECT_EQ(gw.conta_posizioni_live(QUERY_PATH), c.count);
    }
}

// A positions list that could not be read makes the whole snapshot unknown: an account shown
// flat because its positions went unread would have its partner leg closed by the guards.
TEST(AccountInfo, UnreadablePositionsMakeTheSnapshotUnknown) {
    struct Case {
        const char* name;
        bool throws;
    };
    for (const Case c :
         {Case{"null list with an error code", false}, Case{"positions_get throws", true}}) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock(utc(2024, 7, 10, 12, 0, 0));
        term.account = AccountInfo{5012345, 10000.0, 9990.0, "ACME", "ACME-Live", "USD"};
        if (c.throws) {
            // A non-empty list is set so that the throw, not an empty answer, is what makes the
            // positions unreadable.
            term.positions = std::vector<Position>{position(1, 1.98)};
            term.throw_in("positions_get", "IPC timeout");
        } else {
            // A null list alone would mean no positions; the error code from the terminal is what
            // turns it into a failed read.
            term.positions.reset();
            term.error = LastError{-10005, "IPC timeout"};
        }
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        EXPECT_FALSE(gw.get_account_info(QUERY_PATH).has_value());
        // -1 is the count's way of saying unknown, distinct from 0 for an account known to be
        // flat.
        EXPECT_EQ(gw.conta_posizioni_live(QUERY_PATH), -1);
        EXPECT_FALSE(gw.posizioni_aperte(QUERY_PATH).has_value());
    }
}

TEST(AccountInfo, NoAnswerOrErrorGivesNullAndMinusOne) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "account_info throws" : "account_info null");
        test::FakeTerminal term;
        test::FakeClock clock;
        if (throws) {
            // The account is filled in so that only the throw fails the call; leaving it unset is
            // the other case, where account_info answers null.
            term.account = AccountInfo{};
            term.throw_in("account_info", "IPC timeout");
        }
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        EXPECT_FALSE(gw.get_account_info(QUERY_PATH).has_value());
        EXPECT_EQ(gw.conta_posizioni_live(QUERY_PATH), -1);
        // Released on the error path: another thread gets in at once.
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        // The shutdown runs inside the same task, so the gate is given back before
                        // the future's value is read and the next loop pass starts clean.
                        const bool in = gw.gate().safe_init(QUERY_PATH);
                        gw.gate().safe_shutdown();
                        return in;
                    }).get());
    }
}

TEST(Spread, WholePointsOfTheLookedUpSymbol) {
    test::FakeTerminal term;
    test::FakeClock clock;
    // The terminal only knows "GOLD#", yet the lookup for "gold" finds it. The name resolution
    // therefore ignores case and tolerates the suffix, and the spread is returned in whole points.
    term.add_symbol("GOLD#").spread = 25;
    Gateway gw(term, clock, {}, QUERY_LIMIT);
    EXPECT_EQ(gw.get_spread(QUERY_PATH, "gold"), 25);
    // The resolved name, not the requested one, is what gets selected, once for this call.
    EXPECT_EQ(term.count("symbol_select:GOLD#"), 1);
    // A symbol with no match answers no spread rather than zero.
    EXPECT_EQ(gw.get_spread(QUERY_PATH, "EURUSD"), std::nullopt);
    term.throw_in("symbol_info", "boom");
    EXPECT_EQ(gw.get_spread(QUERY_PATH, "gold"), std::nullopt);
}

TEST(AttachFailure, EveryOperationAnswersItsDefault) {
    test::FakeTerminal term;
    test::FakeClock clock;
    // Attaching fails, so every call below must answer its own default without any other terminal
    // call.
    term.initialize_ok = false;
    term.add_symbol("GOLD");
    term.account = AccountInfo{};
    Gateway gw(term, clock, {}, QUERY_LIMIT);

    EXPECT_EQ(gw.get_account_info(QUERY_PATH), std::nullopt);
    EXPECT_EQ(gw.conta_posizioni_live(QUERY_PATH), -1);
    EXPECT_EQ(gw.get_spread(QUERY_PATH, "GOLD"), std::nullopt);
    // from_ts is a double of seconds; an attach failure gives an empty list, the same as no
    // trades.
    EXPECT_TRUE(gw.get_closed_trades(QUERY_PATH, 1'700'000'000.0).empty());
    EXPECT_EQ(gw.get_daily_pnl(QUERY_PATH), std::nullopt);
    EXPECT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), std::nullopt);
    // Sizing falls back to the 0.01 minimum lot and explains itself in debug.
    const LotResult lot = gw.calcola_lotto(QUERY_PATH, "GOLD", 100, 100);
    EXPECT_EQ(lot.lot, 0.01);
    EXPECT_EQ(lot.debug, "no_init");
    const OrderResult order = gw.invia_ordine(QUERY_PATH, "GOLD", ORDER_TYPE_BUY, 0.1, 100);
    EXPECT_FALSE(order.ok);
    EXPECT_EQ(order.message, "Connessione fallita");
    EXPECT_EQ(gw.chiudi_posizioni(QUERY_PATH), 0);
    // Nothing but attach attempts reached the terminal.
    for (const auto& call : term.calls()) EXPECT_EQ(call, "initialize:" + QUERY_PATH);
}

// ---------------------------------------------------------------------------------------------

class ClosedTradesTest : public ::testing::Test {
  protected:
    // FROM is a UTC instant. AT stamps that instant on the broker's clock, two hours ahead, so a
    // deal at AT + n happened at FROM + n.
    static constexpr std::time_t FROM = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    // The same moment on the broker's clock: UTC+2 in November, as no tick tells otherwise.
    static constexpr std::time_t AT = FROM + 7200;
    test::FakeTerminal term;
    // The clock stands an hour after FROM, which sets the far end of the history range asked for.
    test::FakeClock clock{FROM + 3600};
    test::TempDir dir;
    // gw is declared after term, clock and dir, so it is built after them and destroyed before
    // them, and the references and log path it gets stay valid for its whole life.
    Gateway gw{term, clock, dir / "logs" / "closed_trades_diag.txt", QUERY_LIMIT};
};

TEST_F(ClosedTradesTest, ListsClosingDealsWithTheirOpeningTime) {
    ScopedTz tz("UTC");
    term.deals = std::vector<Deal>{
        deal(AT - 50, DEAL_ENTRY_IN, DEAL_TYPE_SELL, 7, 0.0),  // opened before the moment
        deal(AT, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 9, 0.0),        // FROM < FROM + 0.5: skipped
        deal(AT + 60, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 8, 0.0),
        deal(AT + 600, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 7, -12.345),
        deal(AT + 900, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 8, 2.675),
        deal(AT + 1000, 2 /* in-out */, DEAL_TYPE_SELL, 8, 1.0),
        deal(AT + 1200, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 9, 3.0),  // its opening was skipped
    };
    // With offset 7200, position 7's closing deal at AT + 600 is 22:13:20 + 10 min = 22:23:20 UTC.
    // Only entry-out deals become trades; the in-out deal is left out.
    const auto trades = gw.get_closed_trades(QUERY_PATH, FROM + 0.5);
    ASSERT_EQ(trades.size(), 3u);

    EXPECT_EQ(trades[0].time, "14/11 22:23");
    // Position 7 opened before the start moment, so no opening time is known and a dash is shown.
    EXPECT_EQ(trades[0].open_time, "—");
    EXPECT_EQ(trades[0].date, "14/11/2023");
    EXPECT_EQ(trades[0].symbol, "XAUUSD");
    // The type shown is the closing deal's own side, not the position's.
    EXPECT_EQ(trades[0].type, "BUY");  // a sell position closes with a buy deal
    // -12.345 is reported as -12.35, two decimals.
    EXPECT_EQ(trades[0].profit, -12.35);
    EXPECT_EQ(trades[0].volume, 0.5);
    EXPECT_EQ(trades[0].position_id, 7);

    EXPECT_EQ(trades[1].time, "14/11 22:28");
    // Position 8's opening at AT + 60 is 22:14:20 UTC, within the window, so its time is shown.
    EXPECT_EQ(trades[1].open_time, "14/11 22:14");
    EXPECT_EQ(trades[1].type, "SELL");
    EXPECT_EQ(trades[1].profit, 2.67);  // 2.675 is really 2.67499…
    EXPECT_EQ(trades[1].position_id, 8);

    EXPECT_EQ(trades[2].time, "14/11 22:33");
    // Position 9's opening deal fell half a second before from_ts and was skipped, so it also
    // shows a dash.
    EXPECT_EQ(trades[2].open_time, "—");

    const auto range = term.history_range();
    ASSERT_TRUE(range.has_value());
    // History is requested in broker time from a day before the start moment to a day after now:
    // AT - 86400 up to FROM + 3600 + 7200 + 86400.
    EXPECT_EQ(range->first, AT - 86400);
    EXPECT_EQ(range->second, AT + 3600 + 86400);
}

TEST_F(ClosedTradesTest, TimesAreThisComputersLocalTime) {
    // In a POSIX TZ string the sign is reversed, so "XXX-2" is two hours east of UTC.
    ScopedTz tz("XXX-2");  // two hours east of UTC, no summer time
    term.deals = std::vector<Deal>{deal(AT + 600, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 1, 1.0)};
    const auto trades = gw.get_closed_trades(QUERY_PATH, FROM);
    ASSERT_EQ(trades.size(), 1u);
    // 22:23 UTC is 00:23 the next day here, and the date rolls over with it.
    EXPECT_EQ(trades[0].time, "15/11 00:23");
    EXPECT_EQ(trades[0].date, "15/11/2023");
}

TEST_F(ClosedTradesTest, EachCallAppendsADiagnosticEntry) {
    ScopedTz tz("UTC");
    term.deals = std::vector<Deal>{deal(AT + 600, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 1, 1.0),
                                   deal(AT + 700, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 2, 0.0)};
    // This call returns two deals, one entry and one exit. The log counts both, so deals= reports
    // every deal fetched, not the trades listed.
    gw.get_closed_trades(QUERY_PATH, FROM + 0.25);
    // With a null deal list the second call finds nothing and logs deals=0.
    term.deals.reset();
    clock.advance(1500ms);
    EXPECT_TRUE(gw.get_closed_trades(QUERY_PATH, FROM).empty());
    // With TZ at UTC the entry stamps are the clock's time, FROM + 3600 and then 1.5 s later; the
    // fraction appears only when there is one. Both entries are present, so the file is appended
    // to, each entry led by a blank line.
    EXPECT_EQ(test::read_text(dir / "logs" / "closed_trades_diag.txt"),
              "\n[2023-11-14T23:13:20] get_closed_trades from_ts=1700000000.25 deals=2\n"
              "\n[2023-11-14T23:13:21.500000] get_closed_trades from_ts=1700000000.0 deals=0\n");
}

TEST_F(ClosedTradesTest, ErrorAnswersAnEmptyList) {
    // A throw while fetching history gives an empty list, and the async check below shows the gate
    // is free afterwards.
    term.throw_in("history_deals_get", "boom");
    EXPECT_TRUE(gw.get_closed_trades(QUERY_PATH, FROM).empty());
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool in = gw.gate().safe_init(QUERY_PATH);
                    gw.gate().safe_shutdown();
                    return in;
                }).get());
}

// ---------------------------------------------------------------------------------------------

namespace {

// A terminal whose GOLD tick shows the server clock `raw_offset` seconds ahead of `now`.
void with_gold_tick(test::FakeTerminal& term, std::time_t now, std::int64_t raw_offset) {
    // GOLD is added only when the terminal has no symbols yet, so a test that set up its own
    // symbols keeps them.
    if (term.symbols.empty()) term.add_symbol("GOLD");
    // The bid and ask are fixed; only the tick time, now plus the offset, matters to the offset
    // search.
    term.ticks["GOLD"] = Tick{2000.0, 2000.5, now + raw_offset};
}

}  // namespace

// The closed trades list shows the moment of each deal in this computer's time, whatever the
// season the broker stamped it in: a summer deal read in winter was stamped at UTC+3 by a broker
// at UTC+2/+3, while a broker whose clock shows another offset keeps it all year.
TEST(ClosedTradesClock, EachDealOnTheClockOfItsSeason) {
    ScopedTz tz("UTC");
    struct Case {
        const char* name;
        std::time_t now;
        std::optional<std::int64_t> tick_offset;  // nothing: no tick tells
        std::time_t deal_utc;
        std::int64_t stamped_offset;  // the broker's clock at the deal
        const char* shown;
    };
    const std::time_t winter = utc(2024, 12, 10, 12, 0, 0);
    const std::time_t summer = utc(2024, 7, 10, 12, 0, 0);
    // Each deal is stamped with the offset of its own season. The shown time equals the UTC
    // instant only if the gateway removes that offset, not the one the tick shows now: the summer
    // deal read in winter is stamped +10800 while the tick says 7200.
    const std::vector<Case> cases = {
        {"summer deal read in winter", winter, 7200, utc(2024, 8, 1, 21, 30, 0), 10800,
         "01/08 21:30"},
        {"winter deal read in summer", summer, 10800, utc(2024, 1, 5, 21, 30, 0), 7200,
         "05/01 21:30"},
        {"same season", winter, 7200, utc(2024, 12, 9, 21, 30, 0), 7200, "09/12 21:30"},
        {"no tick: the usual offsets", winter, std::nullopt, utc(2024, 8, 1, 9, 0, 0), 10800,
         "01/08 09:00"},
        // Between the American change (10 March 2024) and the European one (31 March 2024) a
        // broker on New York's calendar is already at UTC+3.
        {"between the two March changes", winter, 7200, utc(2024, 3, 20, 9, 0, 0), 10800,
         "20/03 09:00"},
        {"broker at UTC+0 all year", winter, 0, utc(2024, 8, 1, 9, 0, 0), 0, "01/08 09:00"},
        {"broker at UTC+3 in winter keeps it", winter, 10800, utc(2024, 8, 1, 9, 0, 0), 10800,
         "01/08 09:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock(c.now);
        if (c.tick_offset) with_gold_tick(term, c.now, *c.tick_offset);
        // An opening deal a minute earlier gives each trade a known opening; only the closing deal
        // is listed.
        term.deals = std::vector<Deal>{
            deal(c.deal_utc + c.stamped_offset - 60, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 4, 0.0),
            deal(c.deal_utc + c.stamped_offset, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 4, 5.0)};
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        // Starting an hour before the deal keeps it in range on either offset.
        const auto trades =
            gw.get_closed_trades(QUERY_PATH, static_cast<double>(c.deal_utc - 3600));
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_EQ(trades[0].time, c.shown);
        // A deal stamped before the moment the list starts from is not in it.
        EXPECT_TRUE(gw.get_closed_trades(QUERY_PATH, static_cast<double>(c.deal_utc + 1)).empty());
    }
}

TEST(DailyOffset, ServerClockOffsetFromTheFreshestCandidate) {
    struct Case {
        const char* name;
        std::time_t now;
        std::vector<std::pair<std::string, std::int64_t>> ticks;  // symbol, tick time - now
        std::vector<std::string> market_watch;
        std::int64_t offset;
    };
    const std::time_t july = utc(2024, 7, 10, 12, 0, 0);
    const std::time_t january = utc(2024, 1, 10, 12, 0, 0);
    // Tick offsets are rounded to whole hours: 190 s and 250 s off are still taken, while 400 s
    // off is rejected and the next candidate is tried. Candidates are a fixed set of five names
    // first, then the Market Watch symbols. When no tick is usable, the season's usual offset
    // applies: 10800 in July, 7200 in January and early March.
    const std::vector<Case> cases = {
        {"two hours and 190 s", july, {{"GOLD", 7200 + 190}}, {}, 7200},
        {"two hours less 250 s", july, {{"GOLD", 7200 - 250}}, {}, 7200},
        {"400 s off is rejected, next candidate used",
         july,
         {{"GOLD", 7200 + 400}, {"XAUUSD", 10800 - 100}},
         {},
         10800},
        {"Market Watch symbols follow the fixed five",
         july,
         {{"GOLD", 0 - 600}, {"BTCUSD", 3600}},
         {"EURUSD", "BTCUSD"},
         3600},
        {"a server behind UTC", july, {{"EURUSD", -3600 + 20}}, {}, -3600},
        {"all ticks ten minutes old, July",
         july,
         {{"GOLD", 7200 - 600}, {"XAUUSD", 7200 - 600}, {"EURUSD", 7200 - 600}},
         {},
         10800},
        {"all ticks ten minutes old, January",
         january,
         {{"GOLD", 10800 - 600}, {"XAUUSD", 10800 - 600}},
         {},
         7200},
        {"no ticks at all, October", utc(2024, 10, 31, 12, 0, 0), {}, {}, 10800},
        {"no ticks at all, April", utc(2024, 4, 1, 0, 0, 0), {}, {}, 10800},
        // Summer time began that morning in Europe and three weeks before in New York.
        {"no ticks at all, the evening of March's last Sunday",
         utc(2024, 3, 31, 23, 0, 0),
         {},
         {},
         10800},
        {"no ticks at all, early March", utc(2024, 3, 5, 12, 0, 0), {}, {}, 7200},
        {"a tick an hour old reads an hour short: the freshest wins",
         july,
         {{"GOLD", 10800 - 3600 + 30}, {"EURUSD", 10800 - 2}},
         {},
         10800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock(c.now);
        for (const auto& [name, raw] : c.ticks) {
            term.add_symbol(name);
            term.ticks[name] = Tick{1.0, 1.1, c.now + raw};
        }
        // Market Watch starts empty so only the names a case lists are in it.
        term.selected_symbols = std::vector<SymbolInfo>{};
        for (const auto& name : c.market_watch) {
            // A listed name without a tick is still added as a symbol, so it exists but gives
            // nothing to read.
            if (!term.ticks.count(name)) term.add_symbol(name);
            SymbolInfo s;
            s.name = name;
            term.selected_symbols->push_back(s);
        }
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        // No deals are set, so the closed result is zero; the call is made for the history range
        // it requests.
        ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);

        // The day starts at the last 22:00 UTC, moved onto the server clock.
        std::tm tm = utc_tm(c.now);
        // Example: at 12:00 on 10 July the hour is below 22, so the day began at 22:00 on 9 July;
        // at 23:00 on 31 March it began at 22:00 that same day.
        const bool after = tm.tm_hour >= 22;
        tm.tm_hour = 22;
        tm.tm_min = tm.tm_sec = 0;
        const std::int64_t day_start = utc_mktime(tm) - (after ? 0 : 86400);
        const auto range = term.history_range();
        ASSERT_TRUE(range.has_value());
        // The range starts a day before the day start on the server clock and ends a day after now
        // on it, so the offset found shows at both ends.
        EXPECT_EQ(range->first, day_start + c.offset - 86400);
        EXPECT_EQ(range->second, c.now + c.offset + 86400);
    }
}

TEST(DailyOffset, ErrorWhileLookingEndsTheSearch) {
    const std::time_t now = utc(2024, 1, 10, 12, 0, 0);
    test::FakeTerminal term;
    test::FakeClock clock(now);
    with_gold_tick(term, now, 3600);
    // The tick would read UTC+1; the throw stops the search, and the January usual offset, 7200,
    // is used instead.
    term.throw_in("symbol_info_tick", "boom");
    Gateway gw(term, clock, {}, QUERY_LIMIT);
    ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
    EXPECT_EQ(term.count("symbol_info_tick:GOLD"), 1);  // no second candidate
    EXPECT_EQ(term.history_range()->second, now + 7200 + 86400);
}

TEST(DailyPnl, TradingDayStartsAt2200Utc) {
    // A GOLD tick puts the server at UTC+2, overriding July's usual +3, so the day starts at
    // yesterday_22 + OFFSET.
    constexpr std::int64_t OFFSET = 7200;
    const std::time_t yesterday_22 = utc(2024, 7, 9, 22, 0, 0);
    const std::time_t today_22 = utc(2024, 7, 10, 22, 0, 0);
    // The first deal is one second before the day's start and never counts. The balance deal and
    // the in-out deal are left out whatever the time.
    const std::vector<Deal> deals = {
        deal(yesterday_22 + OFFSET - 1, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 1, 1000.0),
        deal(yesterday_22 + OFFSET, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 2, 10.0, -1.5, -0.5),
        deal(today_22 + OFFSET - 3600, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 3, 5.25),
        deal(today_22 + OFFSET - 3000, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 4, 0.0, 0.0, -2.0),
        deal(today_22 + OFFSET - 2000, DEAL_ENTRY_OUT, DEAL_TYPE_BALANCE, 0, 500.0),
        deal(today_22 + OFFSET - 1000, 2 /* in-out */, DEAL_TYPE_SELL, 5, 77.0),
    };
    struct Case {
        const char* name;
        std::time_t now;
        std::vector<Deal> extra;
        double closed;
    };
    // The day's result is profit + swap + commission + fee of exit deals, plus the commission and
    // fee of entry deals from the day start on, rounded to two decimals. The last case: 20 - 1 - 3
    // - 0.25 on exit and -3 - 0.5 on entry give 12.25.
    const std::vector<Case> cases = {
        // 10 - 1.5 - 0.5 + 5.25, and the entry deal's commission of -2.
        {"21:59:59: the day began yesterday at 22:00", today_22 - 1, {}, 11.25},
        {"22:00:00: a new day starts from zero", today_22, {}, 0.0},
        {"a deal exactly at the new day's start counts",
         today_22,
         {deal(today_22 + OFFSET, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 6, 4.0)},
         4.0},
        {"23:30: still the day that began at 22:00",
         today_22 + 5400,
         {deal(today_22 + OFFSET + 60, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 6, -0.015)},
         -0.01},
        {"commission and fee of entry and exit deals count, as the firm counts them",
         today_22 + 5400,
         {deal(today_22 + OFFSET + 60, DEAL_ENTRY_IN, DEAL_TYPE_BUY, 7, 0.0, 0.0, -3.0, -0.5),
          deal(today_22 + OFFSET + 120, DEAL_ENTRY_OUT, DEAL_TYPE_SELL, 7, 20.0, -1.0, -3.0,
               -0.25)},
         12.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock(c.now);
        with_gold_tick(term, c.now, OFFSET);
        term.deals = deals;
        // The shared deals come first, then the case's extras.
        term.deals->insert(term.deals->end(), c.extra.begin(), c.extra.end());
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        EXPECT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), c.closed);
    }
}

TEST(DailyPnl, AddsTheOpenPositionsToTheClosedResult) {
    const std::time_t now = utc(2024, 7, 10, 12, 0, 0);
    // The tick sets UTC+3, so the day started at 22:00 UTC on 9 July plus 10800 on the server
    // clock.
    const std::time_t day_start = utc(2024, 7, 9, 22, 0, 0) + 10800;
    test::FakeTerminal term;
    test::FakeClock clock(now);
    with_gold_tick(term, now, 10800);
    term.deals =
        std::vector<Deal>{deal(day_start + 10, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 1, 100.0, 0.0, -3.5)};
    term.positions = std::vector<Position>{position(2, 0.1, -20.004, -1.0), position(3, 0.1, 5.0)};
    Gateway gw(term, clock, {}, QUERY_LIMIT);
    // The closed result is 100 - 3.5 = 96.5.
    EXPECT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 96.5);
    // Open positions add profit plus swap: -20.004 - 1 + 5 = -16.004, and 96.5 - 16.004 = 80.496,
    // shown as 80.5.
    EXPECT_EQ(gw.get_daily_pnl(QUERY_PATH), 80.5);
    term.positions.reset();
    EXPECT_EQ(gw.get_daily_pnl(QUERY_PATH), 96.5);  // a null list that the terminal calls no error
    // Positions that could not be read leave the day's result unknown, not the closed part alone.
    term.error = LastError{-10005, "IPC timeout"};
    EXPECT_FALSE(gw.get_daily_pnl(QUERY_PATH).has_value());
    // The error is cleared so that only the throw makes this last read fail.
    term.error = LastError{};
    term.positions = std::vector<Position>{position(2, 0.1, -20.004, -1.0)};
    term.throw_in("positions_get", "IPC timeout");
    EXPECT_FALSE(gw.get_daily_pnl(QUERY_PATH).has_value());
}

TEST(DailyPnl, MissingHistoryIsNoDealsOnlyWhenTheTerminalSaysSo) {
    struct Case {
        const char* name;
        LastError error;
        std::optional<double> closed;
    };
    const std::vector<Case> cases = {
        {"last_error says no error", {RES_S_OK, "Success"}, 0.0},
        {"last_error reports a failure", {-10004, "No IPC connection"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::time_t now = utc(2024, 7, 10, 12, 0, 0);
        test::FakeTerminal term;
        test::FakeClock clock(now);
        with_gold_tick(term, now, 10800);
        term.deals.reset();
        term.error = c.error;
        term.positions = std::vector<Position>{position(1, 0.1, 2.0)};
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        EXPECT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), c.closed);
        EXPECT_EQ(gw.get_daily_pnl(QUERY_PATH),
                  c.closed ? std::optional<double>(2.0) : std::nullopt);
    }
}

TEST(DailyPnl, ErrorAnswersNullAndReleasesTheGate) {
    const std::time_t now = utc(2024, 7, 10, 12, 0, 0);
    test::FakeTerminal term;
    test::FakeClock clock(now);
    with_gold_tick(term, now, 10800);
    term.throw_in("positions_get", "boom");
    Gateway gw(term, clock, {}, QUERY_LIMIT);
    // Only the positions read throws, so the daily result is unknown.
    EXPECT_EQ(gw.get_daily_pnl(QUERY_PATH), std::nullopt);
    // The next query gets in and succeeds, which shows the failing call gave the gate back.
    EXPECT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
}

TEST_F(ClosedTradesTest, MomentWithoutAWholeNumberOfSecondsAnswersAnEmptyList) {
    term.deals = std::vector<Deal>{deal(AT + 600, DEAL_ENTRY_OUT, DEAL_TYPE_BUY, 1, 1.0)};
    // None of these values is a usable count of seconds. Each one answers an empty list before any
    // history is fetched or any log line is written, as the checks after the loop confirm.
    for (const double from : {1e30, -1e30, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(from);
        EXPECT_TRUE(gw.get_closed_trades(QUERY_PATH, from).empty());
    }
    EXPECT_EQ(term.count("history_deals_get"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "closed_trades_diag.txt"));
    // The gate was given back every time.
    EXPECT_EQ(gw.get_closed_trades(QUERY_PATH, FROM).size(), 1u);
}

// The offset search runs every cycle: it never scans the terminal's whole symbol list, and a
// candidate already in Market Watch is used without selecting it again.
TEST(DailyOffset, NeverScansTheWholeSymbolList) {
    const std::time_t now = utc(2024, 7, 10, 12, 0, 0);
    test::FakeTerminal term;
    test::FakeClock clock(now);
    // The only symbol has a suffix no candidate name matches, and the whole list is never scanned,
    // so its tick stays unread at first.
    term.add_symbol("XAUUSD.m");  // no candidate's exact name
    term.ticks["XAUUSD.m"] = Tick{1.0, 1.1, now + 7200};
    // Market Watch is empty here, so neither route reaches the symbol in the first call.
    term.selected_symbols = std::vector<SymbolInfo>{};
    Gateway gw(term, clock, {}, QUERY_LIMIT);
    ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
    EXPECT_EQ(term.count("symbols_get"), 0);
    EXPECT_EQ(term.history_range()->second, now + 10800 + 86400);  // no tick: the summer default

    SymbolInfo watched;
    watched.name = "XAUUSD.m";
    term.selected_symbols->push_back(watched);
    // Clearing the calls makes the counts below cover only the second query.
    term.clear_calls();
    ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
    EXPECT_EQ(term.count("symbols_get"), 0);
    EXPECT_EQ(term.count("symbol_select:XAUUSD.m"), 0);
    // Once the symbol is in Market Watch, its tick is read without selecting it and gives 7200.
    EXPECT_EQ(term.history_range()->second, now + 7200 + 86400);
}

// With no tick to read, a broker at UTC+2 with summer time: both calendars crossed in March and
// in October (2024: New York on 10 March and 3 November, Europe on 31 March and 27 October).
TEST(DailyOffset, UsualOffsetAcrossTheSummerTimeChangesOfBothCalendars) {
    struct Case {
        const char* name;
        std::time_t now;
        std::optional<KnownOffset> known;
        std::int64_t offset;
    };
    const auto seen = [](std::int64_t offset, std::time_t at) { return KnownOffset{offset, at}; };
    // The changes fall at 07:00 UTC on 10 March, 01:00 UTC on 31 March, 01:00 UTC on 27 October
    // and 06:00 UTC on 3 November. Between a New York change and Europe's, the calendar is chosen
    // by a KnownOffset seen after the New York change. If none was seen since, New York's applies.
    const std::vector<Case> cases = {
        {"winter", utc(2024, 1, 15, 12, 0, 0), std::nullopt, 7200},
        {"a second before New York's change", utc(2024, 3, 10, 6, 59, 59), std::nullopt, 7200},
        {"New York's change, Europe's to come: New York's", utc(2024, 3, 10, 7, 0, 0), std::nullopt,
         10800},
        {"between the changes, the broker seen on UTC+2 since", utc(2024, 3, 20, 12, 0, 0),
         seen(7200, utc(2024, 3, 12, 9, 0, 0)), 7200},
        {"between the changes, UTC+2 seen only before them", utc(2024, 3, 20, 12, 0, 0),
         seen(7200, utc(2024, 3, 8, 9, 0, 0)), 10800},
        {"a second before Europe's change", utc(2024, 3, 31, 0, 59, 59), std::nullopt, 10800},
        {"Europe's change", utc(2024, 3, 31, 1, 0, 0), seen(7200, utc(2024, 3, 20, 9, 0, 0)),
         10800},
        {"a second before Europe's change back", utc(2024, 10, 27, 0, 59, 59), std::nullopt, 10800},
        {"Europe's change back, the broker seen on UTC+2 since", utc(2024, 10, 30, 12, 0, 0),
         seen(7200, utc(2024, 10, 28, 9, 0, 0)), 7200},
        {"Europe's change back, nothing seen since: New York's", utc(2024, 10, 30, 12, 0, 0),
         seen(10800, utc(2024, 10, 25, 9, 0, 0)), 10800},
        {"a second before New York's change back", utc(2024, 11, 3, 5, 59, 59), std::nullopt,
         10800},
        {"New York's change back", utc(2024, 11, 3, 6, 0, 0), std::nullopt, 7200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // usual_broker_offset takes the current time and an optional offset seen earlier with the
        // time it was seen.
        EXPECT_EQ(usual_broker_offset(c.now, c.known), c.offset);
    }
}

// Near the day boundary a symbol's last tick may be an hour old (its daily break): once the
// terminal showed its offset, a stale tick cannot take an hour off it, until summer time changes.
TEST(DailyOffset, AStaleTickDoesNotTakeBackAnOffsetSeen) {
    struct Case {
        const char* name;
        std::time_t first, later;
        std::int64_t offset_later;
    };
    const std::vector<Case> cases = {
        {"an hour later, the tick an hour old", utc(2024, 7, 10, 21, 0, 0),
         utc(2024, 7, 10, 22, 1, 0), 10800},
        {"across New York's change back, the old offset no longer holds", utc(2024, 11, 3, 5, 0, 0),
         utc(2024, 11, 3, 7, 0, 0), 7200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock(c.first);
        // The first call sees GOLD at UTC+3, and the gateway keeps that offset for its later
        // calls.
        with_gold_tick(term, c.first, 10800);
        Gateway gw(term, clock, {}, QUERY_LIMIT);
        ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
        EXPECT_EQ(term.history_range()->second, c.first + 10800 + 86400);
        // Later, the only tick is the one from an hour before now: it reads UTC+2.
        clock.set_unix(c.later);
        // The tick is now an hour behind the later time and reads UTC+2.
        term.ticks["GOLD"].time = c.later + 7200;
        ASSERT_EQ(gw.get_daily_closed_pnl(QUERY_PATH), 0.0);
        // The same season keeps 10800 despite the stale tick. After New York's change back at
        // 06:00 UTC, 7200 is taken.
        EXPECT_EQ(term.history_range()->second, c.later + c.offset_later + 86400);
    }
}
