/*
 * Tests the Gateway's order paths against a scripted FakeTerminal. These cover market orders with
 * stop and target (invia_ordine) and their tagged form (invia_ordine_marcato), closing all or only
 * tagged positions, reducing a tagged leg, reading open positions, and the UTF-8 cutting and
 * matching of order marks. Each test scripts symbols, ticks, positions and canned trade answers,
 * calls one Gateway method, then inspects the TradeRequest list the terminal recorded. Throughout,
 * a refusal of the filling mode is the only answer that leads to a resend in another mode. No
 * answer, a partial fill or a placed order is reported as unknown and never sent again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "mt5/fake_terminal.h"
#include "mt5/gateway.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace std::chrono_literals;

namespace {

constexpr auto ORDER_LIMIT = 50ms;
const std::string ORDER_PATH = "C:\\MT5\\terminal64.exe";

// Returns the type_filling of each recorded request in send order, so a test can compare the
// sequence of modes tried.
std::vector<int> fillings(const std::vector<TradeRequest>& requests) {
    std::vector<int> out;
    for (const auto& r : requests) out.push_back(r.type_filling);
    return out;
}

// Tries to take the gateway's gate from a new thread and gives it back at once if it got it. A
// true result means the method under test left the gate free.
bool gate_is_free(Gateway& gw) {
    return std::async(std::launch::async,
                      [&] {
                          const bool in = gw.gate().safe_init(ORDER_PATH);
                          if (in) gw.gate().safe_shutdown();
                          return in;
                      })
        .get();
}

}  // namespace

// The distance is punti * point. The stop sits sl_ratio distances against the trade and the target
// tp_ratio distances with it, measured from the ask for a buy and from the bid for a sell. In the
// first row, 200 * 0.01 = 2.0, so from 100.0 the stop is 98.0 and the target is 100.0 + 4 * 2.0 =
// 108.0.
TEST(InviaOrdine, StopAndTargetFromTheDistanceAndRatios) {
    struct Case {
        const char* name;
        int tipo;
        Tick tick;
        double point, punti, sl_ratio, tp_ratio;
        double price, sl, tp;
        std::string message;
    };
    // The last rows check the message format. 123.4 is written without trailing zeros, and 1.08437
    // is written as "1.08" while the request keeps the full price. There the stop and target lie
    // 100 * 0.00001 = 0.001 away from the ask.
    const std::vector<Case> cases = {
        {"buy at the ask",
         ORDER_TYPE_BUY,
         {99.9, 100.0, 1},
         0.01,
         200,
         1,
         4,
         100.0,
         98.0,
         108.0,
         "OK @ 100.0"},
        {"sell at the bid",
         ORDER_TYPE_SELL,
         {100.0, 100.1, 1},
         0.01,
         200,
         1,
         4,
         100.0,
         102.0,
         92.0,
         "OK @ 100.0"},
        {"default ratios 1:3",
         ORDER_TYPE_BUY,
         {2000.0, 2000.5, 1},
         0.01,
         1000,
         1,
         3,
         2000.5,
         1990.5,
         2030.5,
         "OK @ 2000.5"},
        {"price shown in shortest form",
         ORDER_TYPE_SELL,
         {123.40, 123.5, 1},
         0.1,
         10,
         2,
         1,
         123.4,
         125.4,
         122.4,
         "OK @ 123.4"},
        {"price rounded to two decimals",
         ORDER_TYPE_BUY,
         {1.08412, 1.08437, 1},
         0.00001,
         100,
         1,
         1,
         1.08437,
         1.08337,
         1.08537,
         "OK @ 1.08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        // The symbol exists only as "XAUUSD.m" while the order asks for "xauusd". The request must
        // carry the terminal's name, and that symbol must be selected exactly once.
        term.add_symbol("XAUUSD.m", c.point);
        term.ticks["XAUUSD.m"] = c.tick;
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        const OrderResult r = gw.invia_ordine(ORDER_PATH, "xauusd", c.tipo, 0.37, c.punti, true,
                                              c.sl_ratio, c.tp_ratio);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.message, c.message);
        const auto requests = term.requests();
        ASSERT_EQ(requests.size(), 1u);
        const TradeRequest& q = requests[0];
        EXPECT_EQ(q.action, TRADE_ACTION_DEAL);
        EXPECT_EQ(q.symbol, "XAUUSD.m");
        EXPECT_EQ(q.volume, 0.37);
        EXPECT_EQ(q.type, c.tipo);
        EXPECT_EQ(q.price, c.price);
        ASSERT_TRUE(q.sl && q.tp);
        // Stop and target come from floating-point sums such as 100.0 - 200 * 0.01, so they are
        // compared with a tolerance. The price is compared exactly because it is the tick's own
        // value.
        EXPECT_DOUBLE_EQ(*q.sl, c.sl);
        EXPECT_DOUBLE_EQ(*q.tp, c.tp);
        // With no tag, the order carries magic 0 and an empty comment. With no filling flags on
        // the symbol, the first mode is RETURN.
        EXPECT_EQ(q.magic, 0);
        EXPECT_EQ(q.comment, "");
        // How the deviation is chosen is covered by DeviationFromTheSettingOrTwiceTheSpread.
        EXPECT_EQ(q.deviation, 20);
        EXPECT_EQ(q.type_filling, ORDER_FILLING_RETURN);
        // An opening deal names no position; only close requests set one.
        EXPECT_FALSE(q.position.has_value());
        EXPECT_EQ(term.count("symbol_select:XAUUSD.m"), 1);
    }
}

// send_results supplies one answer per send, in order. send_default is emptied so that no fallback
// answer is scripted beyond that list.
TEST(InviaOrdine, OnlyARefusalOfTheFillingModeTriesTheNextOne) {
    // Wraps the fake terminal's refusal in an optional so it fits the answer list.
    const auto refused = [](int code, const char* comment) {
        return std::optional<TradeResult>(test::FakeTerminal::refused(code, comment));
    };
    // done is a filled answer, and the empty optional none means the terminal gave no answer.
    const std::optional<TradeResult> done = test::FakeTerminal::done();
    const std::optional<TradeResult> none;
    struct Case {
        const char* name;
        std::vector<std::optional<TradeResult>> results;
        bool ok;
        bool unknown;
        std::string message;
        std::vector<int> tried;
    };
    // The symbol says nothing of its modes (no flags, not market execution): RETURN first.
    const std::vector<int> all = {ORDER_FILLING_RETURN, ORDER_FILLING_FOK, ORDER_FILLING_IOC};
    // Only TRADE_RETCODE_INVALID_FILL moves on to the next mode. When all three modes are refused
    // that way, the caller sees the third refusal's text. A refusal with another code ends the
    // attempt even though a fill is queued next. No answer, 10010 and 10008 leave the outcome
    // open: ok is false, unknown is true, and the queued fill is never used.
    const std::vector<Case> cases = {
        {"first mode fills", {done}, true, false, "OK @ 2000.5", {ORDER_FILLING_RETURN}},
        {"RETURN refused as a mode, FOK fills",
         {refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"), done},
         true,
         false,
         "OK @ 2000.5",
         {ORDER_FILLING_RETURN, ORDER_FILLING_FOK}},
        {"every mode refused as a mode: the third result",
         {refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"),
          refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"),
          refused(TRADE_RETCODE_INVALID_FILL, "Filling mode IOC")},
         false,
         false,
         "retcode=10030 Filling mode IOC",
         all},
        {"another refusal ends the attempt",
         {refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"),
          refused(TRADE_RETCODE_REJECT, "Request rejected"), done},
         false,
         false,
         "retcode=10006 Request rejected",
         {ORDER_FILLING_RETURN, ORDER_FILLING_FOK}},
        {"no answer is unknown, never sent again",
         {none, done},
         false,
         true,
         "Nessuna risposta dal terminale",
         {ORDER_FILLING_RETURN}},
        {"a partial fill is unknown, never sent again",
         {refused(10010, "Request executed partially"), done},
         false,
         true,
         "retcode=10010 Request executed partially",
         {ORDER_FILLING_RETURN}},
        {"an order placed is unknown, never sent again",
         {refused(10008, "Order placed"), done},
         false,
         true,
         "retcode=10008 Order placed",
         {ORDER_FILLING_RETURN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.add_symbol("XAUUSD");
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
        term.send_results = c.results;
        term.send_default = std::nullopt;
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        const OrderResult r =
            gw.invia_ordine(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 100, false, 1, 4);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.unknown, c.unknown);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(fillings(term.requests()), c.tried);
    }
}

// The symbol's filling flags pick the first modes, FOK before IOC, and the rest follow in the
// order RETURN, FOK, IOC. For example, IOC alone gives IOC, RETURN, FOK, and FOK and IOC together
// give FOK, IOC, RETURN. In these rows the execution mode changes nothing, and with no flags
// RETURN comes first. Each row runs twice: once with every mode refused, to see the whole order,
// and once with the first mode accepted.
TEST(InviaOrdine, TheFirstModeTriedIsOneTheSymbolAllows) {
    struct Case {
        const char* name;
        int flags;
        int exemode;
        std::vector<int> tried;  // every mode refused as a mode
    };
    const int fok = ORDER_FILLING_FOK, ioc = ORDER_FILLING_IOC, ret = ORDER_FILLING_RETURN;
    const std::vector<Case> cases = {
        {"FOK and IOC, market execution",
         SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC,
         SYMBOL_TRADE_EXECUTION_MARKET,
         {fok, ioc, ret}},
        {"IOC only, market execution",
         SYMBOL_FILLING_IOC,
         SYMBOL_TRADE_EXECUTION_MARKET,
         {ioc, ret, fok}},
        {"FOK only, instant execution",
         SYMBOL_FILLING_FOK,
         SYMBOL_TRADE_EXECUTION_INSTANT,
         {fok, ret, ioc}},
        {"no flags, exchange execution", 0, SYMBOL_TRADE_EXECUTION_EXCHANGE, {ret, fok, ioc}},
        {"IOC, request execution",
         SYMBOL_FILLING_IOC,
         SYMBOL_TRADE_EXECUTION_REQUEST,
         {ioc, ret, fok}},
        {"nothing allowed: the usual order", 0, SYMBOL_TRADE_EXECUTION_MARKET, {ret, fok, ioc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool refuse_all : {false, true}) {
            test::FakeTerminal term;
            test::FakeClock clock;
            auto& s = term.add_symbol("XAUUSD");
            s.filling_mode = c.flags;
            s.trade_exemode = c.exemode;
            term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
            // Only send_default scripts the answers in this loop, so every send gets the same
            // reply.
            term.send_default =
                refuse_all ? test::FakeTerminal::refused(TRADE_RETCODE_INVALID_FILL, "Unsupported")
                           : test::FakeTerminal::done();
            Gateway gw(term, clock, {}, ORDER_LIMIT);
            const OrderResult r =
                gw.invia_ordine(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 100, false, 1, 4);
            EXPECT_EQ(r.ok, !refuse_all);
            const auto tried = fillings(term.requests());
            if (refuse_all) {
                EXPECT_EQ(tried, c.tried);
            } else {
                // Once the first mode is accepted, nothing else is sent.
                EXPECT_EQ(tried, std::vector<int>{c.tried.front()});  // accepted the first time
            }
        }
    }
}

// Problems met before any send give ok false, a message and no request. An unknown symbol and a
// symbol without a tick both report "Simbolo non trovato:" with the caller's spelling, and an
// exception from the terminal reports its own text.
TEST(InviaOrdine, FailuresBeforeSending) {
    struct Case {
        const char* name;
        bool info;
        bool tick;
        const char* throw_op;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown symbol", false, false, nullptr, "Simbolo non trovato: btcusd"},
        {"no tick", true, false, nullptr, "Simbolo non trovato: btcusd"},
        {"terminal error", true, true, "symbol_info_tick", "IPC recv failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        if (c.info) term.add_symbol("BTCUSD");
        if (c.tick) term.ticks["BTCUSD"] = Tick{60000.0, 60010.0, 1};
        if (c.throw_op) term.throw_in(c.throw_op, "IPC recv failed");
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        // Only five arguments are passed here, so the remaining parameters keep their defaults.
        const OrderResult r = gw.invia_ordine(ORDER_PATH, "btcusd", ORDER_TYPE_SELL, 0.1, 100);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(term.requests().empty());
        // The gate must be given back even on these early returns.
        EXPECT_TRUE(gate_is_free(gw));
    }
}

// Each open position is closed by a deal of the opposite type for its whole volume. The buy is
// closed with a sell at the bid 2000.0, and the sell with a buy at the ask 1.1002. Each request
// names its position's ticket and carries no stop or target.
TEST(ChiudiPosizioni, ClosesEveryPositionWithTheOppositeDeal) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
    term.ticks["EURUSD"] = Tick{1.1, 1.1002, 1};
    // Positions are built from ticket, symbol, position type and volume, in that order.
    Position buy{11, "XAUUSD", POSITION_TYPE_BUY, 0.5};
    Position sell{12, "EURUSD", POSITION_TYPE_SELL, 1.25};
    term.positions = std::vector<Position>{buy, sell};
    Gateway gw(term, clock, {}, ORDER_LIMIT);

    // The return value is the number of positions closed.
    EXPECT_EQ(gw.chiudi_posizioni(ORDER_PATH), 2);
    const auto requests = term.requests();
    ASSERT_EQ(requests.size(), 2u);
    struct Expected {
        std::uint64_t ticket;
        const char* symbol;
        double volume;
        int type;
        double price;
    };
    const Expected expected[] = {{11, "XAUUSD", 0.5, ORDER_TYPE_SELL, 2000.0},
                                 {12, "EURUSD", 1.25, ORDER_TYPE_BUY, 1.1002}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TradeRequest& q = requests[i];
        EXPECT_EQ(q.action, TRADE_ACTION_DEAL);
        EXPECT_EQ(q.position, expected[i].ticket);
        EXPECT_EQ(q.symbol, expected[i].symbol);
        EXPECT_EQ(q.volume, expected[i].volume);
        EXPECT_EQ(q.type, expected[i].type);
        EXPECT_EQ(q.price, expected[i].price);
        EXPECT_FALSE(q.sl.has_value());
        EXPECT_FALSE(q.tp.has_value());
        EXPECT_EQ(q.magic, 0);
        EXPECT_EQ(q.comment, "");
        EXPECT_EQ(q.deviation, 20);
        EXPECT_EQ(q.type_filling, ORDER_FILLING_RETURN);
    }
    // The position's own symbol is used as it is: no lookup, no select.
    EXPECT_EQ(term.count("symbols_get"), 0);
    EXPECT_EQ(term.count("symbol_select:XAUUSD"), 0);
}

// Only closes the terminal confirmed are counted. A refused close leaves that position open and is
// not sent again. A position whose symbol has no tick stops the whole pass, so the third position
// is never tried. An empty or unreadable position list gives 0 with no request sent.
TEST(ChiudiPosizioni, CountsOnlyWhatClosed) {
    struct Case {
        const char* name;
        std::optional<std::vector<Position>> positions;
        int closed;
        std::size_t requests;
    };
    const auto pos = [](std::uint64_t ticket, const char* symbol) {
        return Position{ticket, symbol, POSITION_TYPE_BUY, 0.1};
    };
    const std::vector<Case> cases = {
        {"no positions", std::vector<Position>{}, 0, 0},
        {"positions unreadable", std::nullopt, 0, 0},
        {"middle one refused stays open, sent once",
         std::vector<Position>{pos(1, "XAUUSD"), pos(2, "XAUUSD"), pos(3, "XAUUSD")}, 2, 3},
        {"a symbol without a tick ends the pass",
         std::vector<Position>{pos(1, "XAUUSD"), pos(4, "NOTICK"), pos(3, "XAUUSD")}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
        term.positions = c.positions;
        // The close of position 2 is refused, and every other close is filled.
        term.on_send = [](const TradeRequest& q) -> std::optional<TradeResult> {
            if (q.position == 2u)
                return test::FakeTerminal::refused(TRADE_RETCODE_REJECT, "Request rejected");
            return test::FakeTerminal::done();
        };
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        EXPECT_EQ(gw.chiudi_posizioni(ORDER_PATH), c.closed);
        EXPECT_EQ(term.requests().size(), c.requests);
        // Every outcome, including a pass stopped early, must leave the gate free.
        EXPECT_TRUE(gate_is_free(gw));
    }
}

// A close whose outcome is open (no answer, part closed, a closing order placed) is not counted
// and not sent again in another mode: the caller reads the account back.
TEST(ChiudiPosizioni, AnOpenOutcomeIsNotCountedNorSentAgain) {
    const std::optional<TradeResult> none;
    for (const auto& answer :
         {none, std::optional<TradeResult>(test::FakeTerminal::refused(10010, "partial")),
          std::optional<TradeResult>(test::FakeTerminal::refused(10008, "placed"))}) {
        // The trace shows the answer's retcode, or 0 when there was no answer.
        SCOPED_TRACE(answer ? answer->retcode : 0);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
        term.positions = std::vector<Position>{Position{7, "XAUUSD", POSITION_TYPE_BUY, 0.4}};
        term.send_results = {answer};
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        EXPECT_EQ(gw.chiudi_posizioni(ORDER_PATH), 0);
        EXPECT_EQ(term.requests().size(), 1u);
    }
}

// The same mode-fallback rules apply as for invia_ordine, with a check on the reported volume. An
// answer of 10009 for less than the 0.1 asked is treated as a partial fill: unknown, not resent,
// and described with the filled and asked lots. Every request, including a resend in another mode,
// carries the tag's magic and comment.
TEST(InviaOrdineMarcato, OnlyARefusalIsSentAgainInAnotherMode) {
    const auto refused = [](int code, const char* comment) {
        return std::optional<TradeResult>(test::FakeTerminal::refused(code, comment));
    };
    const std::optional<TradeResult> done = test::FakeTerminal::done();
    const std::optional<TradeResult> none;
    // Done, with the volume the broker says filled (the request asks 0.1).
    const auto done_with = [](int retcode, double volume) {
        TradeResult r = test::FakeTerminal::done();
        r.retcode = retcode;
        r.volume = volume;
        return std::optional<TradeResult>(r);
    };
    struct Case {
        const char* name;
        std::vector<std::optional<TradeResult>> results;
        bool ok, unknown;
        std::string message;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"filled", {done}, true, false, "OK @ 2000.5", 1},
        {"filled, the whole volume said", {done_with(10009, 0.1)}, true, false, "OK @ 2000.5", 1},
        {"done with less than asked: a partial fill, nothing sent again",
         {done_with(10009, 0.06)},
         false,
         true,
         "Eseguito in parte: 0.06/0.1 lotti (retcode=10009 done)",
         1},
        {"partial fill with its volume",
         {done_with(10010, 0.04)},
         false,
         true,
         "Eseguito in parte: 0.04/0.1 lotti (retcode=10010 done)",
         1},
        {"RETURN refused, FOK fills",
         {refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"), done},
         true,
         false,
         "OK @ 2000.5",
         2},
        {"no answer: nothing sent again", {none}, false, true, "Nessuna risposta dal terminale", 1},
        {"partial fill: nothing sent again",
         {refused(10010, "Request executed partially")},
         false,
         true,
         "retcode=10010 Request executed partially",
         1},
        {"placed, not filled: nothing sent again",
         {refused(10008, "Order placed")},
         false,
         true,
         "retcode=10008 Order placed",
         1},
        {"a refusal, then no answer",
         {refused(TRADE_RETCODE_INVALID_FILL, "Unsupported filling mode"), none},
         false,
         true,
         "Nessuna risposta dal terminale",
         2},
        {"a refusal that is not about the mode ends the attempt",
         {refused(10006, "a"), done},
         false,
         false,
         "retcode=10006 a",
         1},
        {"refused as a mode in every mode",
         {refused(TRADE_RETCODE_INVALID_FILL, "a"), refused(TRADE_RETCODE_INVALID_FILL, "b"),
          refused(TRADE_RETCODE_INVALID_FILL, "c")},
         false,
         false,
         "retcode=10030 c",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.add_symbol("XAUUSD");
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
        term.send_results = c.results;
        term.send_default = std::nullopt;
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        // The tag pairs a magic number with a comment text, and every request in this test must
        // carry both.
        const OrderTag tag{KORVEL_MAGIC, "KVabc-1P"};
        const OrderResult r = gw.invia_ordine_marcato(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1,
                                                      100, true, 1, 4, tag);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.unknown, c.unknown);
        EXPECT_EQ(r.message, c.message);
        const auto requests = term.requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (const auto& q : requests) {
            EXPECT_EQ(q.magic, KORVEL_MAGIC);
            EXPECT_EQ(q.comment, "KVabc-1P");
        }
        EXPECT_TRUE(gate_is_free(gw));
    }
}

// posizioni_aperte tells "no positions" apart from "could not read". A null answer with no last
// error reads as an empty list. The same answer with an error set, or a terminal that cannot be
// attached, gives no value.
TEST(PosizioniAperte, ReadsTheMarksAndTellsAFailedReadFromNone) {
    test::FakeTerminal term;
    test::FakeClock clock;
    Gateway gw(term, clock, {}, ORDER_LIMIT);
    Position marked{21, "XAUUSD", POSITION_TYPE_SELL, 0.3};
    marked.magic = KORVEL_MAGIC;
    marked.comment = "KVabc-1H";
    term.positions = std::vector<Position>{marked};
    auto read = gw.posizioni_aperte(ORDER_PATH);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].ticket, 21u);
    EXPECT_EQ((*read)[0].volume, 0.3);
    EXPECT_EQ((*read)[0].magic, KORVEL_MAGIC);
    // Magic and comment are read back unchanged, which is what later mark matching depends on.
    EXPECT_EQ((*read)[0].comment, "KVabc-1H");

    term.positions = std::nullopt;  // null with "no error": no positions
    read = gw.posizioni_aperte(ORDER_PATH);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->empty());

    term.error = LastError{-10004, "No IPC connection"};  // null with an error: unknown
    EXPECT_FALSE(gw.posizioni_aperte(ORDER_PATH).has_value());
    term.initialize_ok = false;
    term.info = std::nullopt;
    EXPECT_FALSE(gw.posizioni_aperte(ORDER_PATH).has_value());
}

// Only positions whose magic and comment both match the tag are closed. A position under another
// tag's comment, and one with the same comment but no magic, stay open.
TEST(ChiudiPosizioniMarcate, ClosesOnlyTheMarkedLeg) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
    Position mine{1, "XAUUSD", POSITION_TYPE_BUY, 0.2};
    mine.magic = KORVEL_MAGIC;
    mine.comment = "KVabc-1H";
    Position other_order = mine;
    other_order.ticket = 2;
    other_order.comment = "KVabc-2H";
    Position by_hand{3, "XAUUSD", POSITION_TYPE_BUY, 0.5};
    by_hand.comment = "KVabc-1H";  // same text, no program mark
    term.positions = std::vector<Position>{mine, other_order, by_hand};
    Gateway gw(term, clock, {}, ORDER_LIMIT);
    EXPECT_EQ(gw.chiudi_posizioni_marcate(ORDER_PATH, OrderTag{KORVEL_MAGIC, "KVabc-1H"}), 1);
    const auto requests = term.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].position, 1u);
    EXPECT_EQ(requests[0].type, ORDER_TYPE_SELL);
    EXPECT_EQ(requests[0].volume, 0.2);
}

// When the same tag already has an open part, the rest of the leg is sent with that part's stop
// and target, not ones planned from the new price. Here the first send fills 0.04 of 0.1 and is
// reported unknown. The position then holds the first request's stops, the price moves to 2003.5,
// and the 0.06 rest must repeat those stops.
TEST(InviaOrdineMarcato, TheRestOfALegTakesTheStopsOfThePartThatIsOpen) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.add_symbol("XAUUSD");
    term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
    TradeResult partial = test::FakeTerminal::done();
    partial.retcode = TRADE_RETCODE_DONE_PARTIAL;
    partial.volume = 0.04;
    term.send_results = {partial};
    Gateway gw(term, clock, {}, ORDER_LIMIT);
    const OrderTag tag{KORVEL_MAGIC, "KVabc-1P"};
    const OrderResult first =
        gw.invia_ordine_marcato(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 100, true, 1, 4, tag);
    EXPECT_TRUE(first.unknown);
    const TradeRequest asked = term.requests().at(0);
    // The 0.04 fill as the terminal lists it: the tag's magic and comment, plus the stops of the
    // first request.
    Position part{7, "XAUUSD", POSITION_TYPE_BUY, 0.04};
    part.magic = KORVEL_MAGIC;
    part.comment = tag.comment;
    part.identifier = 7;
    part.sl = asked.sl.value_or(0);
    part.tp = asked.tp.value_or(0);
    term.positions = std::vector<Position>{part};
    term.ticks["XAUUSD"] = Tick{2003.0, 2003.5, 2};  // the market moved before the rest goes

    EXPECT_TRUE(
        gw.invia_ordine_marcato(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.06, 100, true, 1, 4, tag)
            .ok);
    const TradeRequest rest = term.requests().at(1);
    EXPECT_DOUBLE_EQ(rest.price, 2003.5);
    EXPECT_EQ(rest.sl, asked.sl);
    EXPECT_EQ(rest.tp, asked.tp);

    // Another order's leg is planned from its own price.
    EXPECT_TRUE(gw.invia_ordine_marcato(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 100, true, 1, 4,
                                        OrderTag{KORVEL_MAGIC, "KVabc-2P"})
                    .ok);
    const TradeRequest other = term.requests().at(2);
    // A different tag has no open part, so its stops are planned from the new ask of 2003.5. That
    // puts them 1.0 below and 4.0 above, matching ratios 1 and 4.
    EXPECT_DOUBLE_EQ(other.sl.value_or(0), 2002.5);
    EXPECT_DOUBLE_EQ(other.tp.value_or(0), 2007.5);
}

// Reducing a leg closes the tag's positions in list order until reduce_by is met, closing the last
// one only in part. For example, 0.3 closes the first 0.2 whole and 0.1 of the next. The other
// tag's position, listed first, is never touched. A request with no answer stops the pass with
// nothing counted, and 0 sends nothing. fills holds one entry per request sent.
TEST(RiduciPosizioniMarcate, ClosesOnlyWhatIsAskedOfTheLegAndStopsAtARequestNotDone) {
    struct Case {
        const char* name;
        double reduce_by;
        std::vector<std::optional<TradeResult>> results;
        std::vector<std::pair<std::uint64_t, double>> requests;  // position, volume
        int closed;
    };
    const std::optional<TradeResult> done = test::FakeTerminal::done();
    const std::vector<Case> cases = {
        {"part of the first position", 0.15, {done}, {{1, 0.15}}, 1},
        {"the first whole and part of the next", 0.3, {done, done}, {{1, 0.2}, {2, 0.1}}, 2},
        {"no further than a request not done", 0.3, {std::nullopt}, {{1, 0.2}}, 0},
        {"nothing asked, nothing sent", 0.0, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.add_symbol("XAUUSD");
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
        Position first{1, "XAUUSD", POSITION_TYPE_BUY, 0.2};
        first.magic = KORVEL_MAGIC;
        first.comment = "KVabc-1P";
        Position second = first;
        second.ticket = 2;
        Position other{3, "XAUUSD", POSITION_TYPE_BUY, 0.5};
        other.magic = KORVEL_MAGIC;
        other.comment = "KVabc-2P";  // another order's leg
        term.positions = std::vector<Position>{other, first, second};
        term.send_results = c.results;
        term.send_default = std::nullopt;
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        const CloseReport r = gw.riduci_posizioni_marcate(
            ORDER_PATH, OrderTag{KORVEL_MAGIC, "KVabc-1P"}, c.reduce_by);
        EXPECT_EQ(r.closed, c.closed);
        std::vector<std::pair<std::uint64_t, double>> sent;
        for (const auto& q : term.requests()) {
            // Every close of these buy positions must be a sell.
            EXPECT_EQ(q.type, ORDER_TYPE_SELL);
            sent.emplace_back(q.position.value_or(0), q.volume);
        }
        EXPECT_EQ(sent, c.requests);
        EXPECT_EQ(r.fills.size(), c.requests.size());
    }
}

// utf8_tail keeps at most max bytes from the end, and utf8_head at most max bytes from the start.
// Neither splits a multi-byte character: a cut that would fall inside one drops that whole
// character, so the result can be shorter than max.
TEST(Marks, TextIsCutOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string tail;
        std::string head;
    };
    const std::string e = "\xC3\xA9";         // é, two bytes
    const std::string euro = "\xE2\x82\xAC";  // €, three bytes
    const std::vector<Case> cases = {
        {"abcdef", 6, "abcdef", "abcdef"},
        {"abcdef", 3, "def", "abc"},
        {"Jos" + e, 1, "", "J"},          // the last byte alone is half a character
        {"Jos" + e, 2, e, "Jo"},          // exactly the character
        {"Jos" + e, 4, "os" + e, "Jos"},  // the head stops before a half
        {euro + "12", 3, "12", euro},     // a tail would start inside the euro sign
        {euro + "12", 4, "12", euro + "1"},
        {"", 5, "", ""},
    };
    for (const auto& c : cases) {
        // The trace names the text and the limit, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(c.text + " / " + std::to_string(c.max));
        EXPECT_EQ(utf8_tail(c.text, c.max), c.tail);
        EXPECT_EQ(utf8_head(c.text, c.max), c.head);
    }
}

// carries_mark needs the exact magic number and a comment that matches the tag's comment. A match
// is the full text, the full text with more appended, or a long enough leading part of it, as left
// by a broker's cut. A part as short as "KVabc12", another order's comment, an empty comment or
// magic 0 does not match.
TEST(Marks, TheMagicNumberCarriesTheIdentityAndACommentCutByTheBrokerStillMatches) {
    const OrderTag tag{KORVEL_MAGIC, "KVabc123-65f1e2a0-7P"};
    struct Case {
        const char* name;
        std::int64_t magic;
        std::string comment;
        bool match;
    };
    const std::vector<Case> cases = {
        {"as sent", KORVEL_MAGIC, tag.comment, true},
        {"end cut by the broker", KORVEL_MAGIC, "KVabc123-65f1", true},
        {"end rewritten after the mark", KORVEL_MAGIC, tag.comment + " [sl]", true},
        {"cut too short to tell", KORVEL_MAGIC, "KVabc12", false},
        {"another order", KORVEL_MAGIC, "KVabc123-65f1e2a0-8P", false},
        {"the same text by hand", 0, tag.comment, false},
        {"empty comment", KORVEL_MAGIC, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(carries_mark(c.magic, c.comment, tag), c.match);
    }
}

// A tag comment longer than the limit is sent cut before the character that crosses the limit.
// Closing by the same tag still finds the position whose comment is that cut text, and it skips
// the copy that lacks the magic.
TEST(Marks, ALongMarkIsSentCutOnACharacterBoundaryAndClosedByItsMark) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.add_symbol("XAUUSD");
    term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1};
    Gateway gw(term, clock, {}, ORDER_LIMIT);
    // 30 bytes, then a two-byte character across the 31-byte limit.
    const OrderTag tag{KORVEL_MAGIC, std::string(30, 'x') + "\xC3\xA9" + "P"};
    ASSERT_TRUE(
        gw.invia_ordine_marcato(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 100, true, 1, 4, tag)
            .ok);
    ASSERT_EQ(term.requests().size(), 1u);
    EXPECT_EQ(term.requests()[0].comment, std::string(30, 'x'));

    Position mine{1, "XAUUSD", POSITION_TYPE_BUY, 0.1};
    mine.magic = KORVEL_MAGIC;
    mine.comment = std::string(30, 'x');  // as the server kept it
    Position other = mine;
    other.ticket = 2;
    other.magic = 0;
    term.positions = std::vector<Position>{mine, other};
    // clear_calls also empties the recorded requests, so the size check below sees only the close.
    term.clear_calls();
    EXPECT_EQ(gw.chiudi_posizioni_marcate(ORDER_PATH, tag), 1);
    ASSERT_EQ(term.requests().size(), 1u);
    EXPECT_EQ(term.requests()[0].position, 1u);
}

// OrderResult.fill reports the answer's figures and leaves empty whatever the answer did not give:
// a price or volume of 0 becomes empty, and no answer leaves retcode empty. sends counts every
// send, including a resend in another mode. price_asked is the ask, server_time is the tick's
// time, and point_value is 2.0 * 0.01 / 0.1 = 0.2.
TEST(InviaOrdine, ReportsWhatTheAnswerSaidAndLeavesTheRestEmpty) {
    const auto result = [](int code, double price, double volume) {
        TradeResult r = test::FakeTerminal::done();
        r.retcode = code;
        r.price = price;
        r.volume = volume;
        return std::optional<TradeResult>(r);
    };
    struct Case {
        const char* name;
        std::vector<std::optional<TradeResult>> answers;
        bool ok, unknown;
        std::optional<int> retcode;
        int sends;
        std::optional<double> price_filled, volume_filled;
    };
    const std::vector<Case> cases = {
        {"filled",
         {result(TRADE_RETCODE_DONE, 2000.62, 0.37)},
         true,
         false,
         TRADE_RETCODE_DONE,
         1,
         2000.62,
         0.37},
        {"filled, the backend gave no price",
         {result(TRADE_RETCODE_DONE, 0, 0)},
         true,
         false,
         TRADE_RETCODE_DONE,
         1,
         std::nullopt,
         std::nullopt},
        {"filling mode refused, then filled",
         {result(TRADE_RETCODE_INVALID_FILL, 0, 0), result(TRADE_RETCODE_DONE, 2000.5, 0.37)},
         true,
         false,
         TRADE_RETCODE_DONE,
         2,
         2000.5,
         0.37},
        {"refused",
         {result(TRADE_RETCODE_REJECT, 0, 0)},
         false,
         false,
         TRADE_RETCODE_REJECT,
         1,
         std::nullopt,
         std::nullopt},
        {"no answer", {std::nullopt}, false, true, std::nullopt, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        auto& s = term.add_symbol("XAUUSD", 0.01);
        // With FOK and IOC allowed, FOK is tried first, which is why the "filling mode refused"
        // row sends twice.
        s.filling_mode = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;
        s.trade_exemode = SYMBOL_TRADE_EXECUTION_MARKET;
        s.trade_tick_value = 2.0;
        s.trade_tick_size = 0.1;
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1764583200};
        term.send_results = c.answers;
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        const OrderResult r = gw.invia_ordine(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.37, 100);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.unknown, c.unknown);
        EXPECT_EQ(r.fill.retcode, c.retcode);
        EXPECT_EQ(r.fill.sends, c.sends);
        EXPECT_EQ(r.fill.price_asked, 2000.5);
        EXPECT_EQ(r.fill.price_filled, c.price_filled);
        EXPECT_EQ(r.fill.volume_filled, c.volume_filled);
        EXPECT_EQ(r.fill.server_time, 1764583200);
        EXPECT_EQ(r.fill.point, 0.01);
        ASSERT_TRUE(r.fill.point_value.has_value());
        EXPECT_DOUBLE_EQ(*r.fill.point_value, 0.2);
    }
}

// chiudi_posizioni_dettaglio returns one CloseFill per request, done or not, and closed counts
// only the done ones, as chiudi_posizioni does. A symbol without symbol data leaves point empty,
// and a tick time of 0 leaves server_time empty. found_flat is true for a readable empty list and
// false when the list cannot be read or had positions to close.
TEST(ChiudiPosizioni, TheDetailedCloseNamesEachRequestAndCountsAsThePlainOne) {
    test::FakeTerminal term;
    test::FakeClock clock;
    term.add_symbol("XAUUSD", 0.01);
    term.ticks["XAUUSD"] = Tick{2000.0, 2000.5, 1764583200};
    term.ticks["EURUSD"] = Tick{1.1, 1.1002, 0};  // no symbol data, no server time
    term.positions = std::vector<Position>{{11, "XAUUSD", POSITION_TYPE_BUY, 0.5},
                                           {12, "EURUSD", POSITION_TYPE_SELL, 1.25}};
    TradeResult filled = test::FakeTerminal::done();
    filled.price = 1999.9;
    filled.volume = 0.5;
    // The first send fills the XAUUSD close, and the second is refused.
    term.send_results = {filled, test::FakeTerminal::refused(TRADE_RETCODE_REJECT, "no")};
    Gateway gw(term, clock, {}, ORDER_LIMIT);

    const CloseReport report = gw.chiudi_posizioni_dettaglio(ORDER_PATH);
    EXPECT_EQ(report.closed, 1);
    ASSERT_EQ(report.fills.size(), 2u);
    const CloseFill& a = report.fills[0];
    EXPECT_EQ(a.symbol, "XAUUSD");
    EXPECT_EQ(a.type, ORDER_TYPE_SELL);
    EXPECT_EQ(a.volume, 0.5);
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.fill.price_asked, 2000.0);
    EXPECT_EQ(a.fill.price_filled, 1999.9);
    EXPECT_EQ(a.fill.point, 0.01);
    EXPECT_EQ(a.fill.server_time, 1764583200);
    const CloseFill& b = report.fills[1];
    EXPECT_EQ(b.type, ORDER_TYPE_BUY);
    EXPECT_FALSE(b.done);
    EXPECT_EQ(b.fill.retcode, TRADE_RETCODE_REJECT);
    EXPECT_EQ(b.fill.price_asked, 1.1002);
    EXPECT_FALSE(b.fill.price_filled.has_value());
    EXPECT_FALSE(b.fill.point.has_value());
    EXPECT_FALSE(b.fill.server_time.has_value());
    // One symbol read per symbol, as the plain close does.
    EXPECT_EQ(term.count("symbol_info:XAUUSD"), 1);
    EXPECT_FALSE(report.found_flat);
    EXPECT_EQ(report.fills[0].position, 11u);

    // Read with nothing to close: said, so the journal writes no "not_closed" line; an account
    // that cannot be read is never said flat.
    term.positions = std::vector<Position>{};
    EXPECT_TRUE(gw.chiudi_posizioni_dettaglio(ORDER_PATH).found_flat);
    term.positions = std::nullopt;
    EXPECT_FALSE(gw.chiudi_posizioni_dettaglio(ORDER_PATH).found_flat);
}

// The price deviation a request accepts: the operator's setting, or twice the symbol's spread
// (at least 20 points), so that it is the same room in price whatever the symbol's digits.
TEST(InviaOrdine, DeviationFromTheSettingOrTwiceTheSpread) {
    // Without a setting, the deviation is twice the symbol's spread with a floor of 20: 25 gives
    // 50, 11 gives 22, and 9 gives 18, which is raised to 20. A setting is used as given, even
    // when it is below twice the spread (30 against 500).
    struct Case {
        const char* name;
        int spread;
        std::optional<int> setting;
        int deviation;
    };
    const std::vector<Case> cases = {
        {"2-digit gold, spread 25", 25, std::nullopt, 50},
        {"3-digit gold, spread 250", 250, std::nullopt, 500},
        {"a narrow spread keeps 20 points", 9, std::nullopt, 20},
        {"at the floor", 10, std::nullopt, 20},
        {"just above the floor", 11, std::nullopt, 22},
        {"the setting rules", 250, 30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTerminal term;
        test::FakeClock clock;
        term.add_symbol("XAUUSD", 0.01).spread = c.spread;
        // The tick's bid and ask stay the same in every row while the deviation changes, so the
        // deviation follows the symbol's spread field, not the tick.
        term.ticks["XAUUSD"] = Tick{2000.0, 2000.25, 1};
        Gateway gw(term, clock, {}, ORDER_LIMIT);
        // Passing an empty optional leaves the spread rule in charge.
        gw.set_deviation_points(c.setting);
        ASSERT_TRUE(gw.invia_ordine(ORDER_PATH, "XAUUSD", ORDER_TYPE_BUY, 0.1, 200, true, 1, 4).ok);
        ASSERT_EQ(term.requests().size(), 1u);
        EXPECT_EQ(term.requests()[0].deviation, c.deviation);
    }
}
