#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "mt5/bridge_terminal.h"
#include "mt5/gateway.h"
#include "mt5/sim/package_server.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "mt5/sim/sim_pool.h"
#include "support/bridge_world.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace std::chrono_literals;

namespace {

// Terminals are keyed by these executable paths, while terminal_info reports only the folder (see
// the check of "C:\\Bridge\\Prop" below).
const std::string kProp = "C:\\Bridge\\Prop\\terminal64.exe";
const std::string kHedge = "C:\\Bridge\\Hedge\\terminal64.exe";
// Same folder as kProp, another account: what a terminal logged into another account looks like.
const std::string kPropOtherLogin = "C:\\Bridge\\Prop\\terminal64_other.exe";

// The two terminals of demo_config(1) take the bridge paths. A third terminal is added as a copy
// of the prop one, with another path and login, so redirect and relogin can show a different
// account in the prop folder.
sim::SimConfig bridge_config() {
    sim::SimConfig c = sim::demo_config(1);
    c.terminals[0].path = kProp;
    c.terminals[1].path = kHedge;
    // The copy is taken after terminal 0 got kProp, so it keeps the prop account's setup and
    // differs only in the two fields set next.
    sim::TerminalConfig other = c.terminals[0];
    other.path = kPropOtherLogin;
    other.account.login = 5199999;
    c.terminals.push_back(other);
    return c;
}

// Attaches, allowing for a slow interpreter start when the wait per call is short.
bool attach(WorkerTerminal& t, const std::string& path) {
    // The loop stops at the first success and tries at most 100 times. With a short attach_wait,
    // one initialize can return false while the worker is still starting.
    for (int i = 0; i < 100; ++i)
        if (t.initialize(path)) return true;
    return false;
}

// The members are built in declaration order, and each one uses the ones above it: the broker
// needs the clock, the server needs the broker and the clock, and the options need the server.
// Reordering them would hand over objects that are not yet built. Tests may change options before
// making a WorkerTerminal.
class BridgeTest : public ::testing::Test {
  protected:
    test::FakeClock clock{1741435200};
    sim::SimBroker broker{bridge_config(), clock};
    sim::PackageServer server{broker, clock};
    BridgeOptions options = test::fake_bridge_options(server);
};

TEST_F(BridgeTest, AttachesAndAnswersForItsOwnTerminalOnly) {
    WorkerTerminal prop(kProp, options);
    WorkerTerminal hedge(kHedge, options);
    // The error text is printed on failure, so a broken attach shows its reason.
    ASSERT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    ASSERT_TRUE(hedge.initialize(kHedge)) << hedge.last_error().text;

    // Interleaved calls: each worker stays on its own terminal, nothing switches.
    const auto a = prop.account_info();
    // Prop and hedge calls are interleaved here; each answer must still carry its own terminal's
    // login.
    const auto b = hedge.account_info();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->login, broker.account(kProp).login);
    EXPECT_EQ(b->login, broker.account(kHedge).login);
    EXPECT_EQ(b->company, "SimBroker Markets Ltd");
    // first_login holds the login seen at the first attach; later tests refuse any change from it.
    EXPECT_EQ(prop.first_login(), broker.account(kProp).login);

    const auto info = prop.terminal_info();
    ASSERT_TRUE(info);
    // The path comes back as the folder, without the executable's name.
    EXPECT_EQ(info->path, "C:\\Bridge\\Prop");
    const auto tick = hedge.symbol_info_tick("XAUUSD.r");
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->bid, broker.quote(kHedge, "XAUUSD.r").bid);
    // A symbol the terminal does not list: null, with the package's code.
    EXPECT_FALSE(prop.symbol_info("NOPE"));
    // The package's own code is passed through unchanged, not a bridge code.
    EXPECT_EQ(prop.last_error().code, sim::RES_E_NOT_FOUND);
    // Market Watch only, read from the symbols' own "select" flag.
    ASSERT_TRUE(prop.symbol_select("EURUSD", false));
    const auto selected = prop.symbols_get(true);
    const auto all = prop.symbols_get(false);
    ASSERT_TRUE(selected && all);
    EXPECT_EQ(all->size(), selected->size() + 1);
    // An empty period: null with code 1, as the package answers.
    EXPECT_FALSE(prop.history_deals_get(1, 2));
    // A null answer with a success code means "nothing in the period", not a failed call, so
    // callers must read the code before treating null as an error.
    EXPECT_EQ(prop.last_error().code, RES_S_OK);
    // Only its own path.
    EXPECT_FALSE(prop.initialize(kHedge));
    EXPECT_EQ(prop.starts(), 1);
}

TEST_F(BridgeTest, OrdersAndTheirIdentifiersPassThrough) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    const Tick q = broker.quote(kProp, "XAUUSD");
    TradeRequest r;
    r.symbol = "XAUUSD";
    r.volume = 0.10;
    r.type = ORDER_TYPE_BUY;
    r.price = q.ask;
    r.sl = q.ask - 5.0;
    r.tp = q.ask + 10.0;
    r.magic = 424242;
    r.comment = "K-7f3a";
    r.type_filling = ORDER_FILLING_FOK;
    const auto res = prop.order_send(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->retcode, TRADE_RETCODE_DONE);
    // The request's own identifiers reach the terminal unchanged.
    const auto sent = server.last_request(kProp);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->magic, 424242);
    EXPECT_EQ(sent->comment, "K-7f3a");
    EXPECT_EQ(sent->type_filling, ORDER_FILLING_FOK);
    EXPECT_DOUBLE_EQ(*sent->sl, q.ask - 5.0);
    // An opening order leaves position unset; only the close below sets it.
    EXPECT_FALSE(sent->position);
    EXPECT_GT(res->order, 0u);
    const auto positions = prop.positions_get();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    // The position's ticket equals the ticket of the order that opened it; the close below relies
    // on this.
    EXPECT_EQ((*positions)[0].ticket, res->order);
    EXPECT_DOUBLE_EQ((*positions)[0].sl, broker.positions(kProp)[0].sl);

    // Closing by ticket, and the deals of both sides in the history.
    TradeRequest close;
    close.symbol = "XAUUSD";
    close.volume = 0.10;
    close.type = ORDER_TYPE_SELL;
    close.price = q.bid;
    // The close names the position by the opening order's ticket, selling at the bid the volume
    // that was bought.
    close.position = res->order;
    close.type_filling = ORDER_FILLING_FOK;
    const auto closed = prop.order_send(close);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->retcode, TRADE_RETCODE_DONE);
    // The upper bound is 10 past the current server time, so deals stamped at the current second
    // are included.
    const auto deals = prop.history_deals_get(0, broker.server_time(kProp) + 10);
    ASSERT_TRUE(deals);
    ASSERT_EQ(deals->size(), 3u);  // deposit, in, out
    EXPECT_EQ((*deals)[2].entry, DEAL_ENTRY_OUT);
    // The out deal points back to the same position identifier, the opening order's ticket.
    EXPECT_EQ((*deals)[2].position_id, res->order);
    EXPECT_TRUE(broker.positions(kProp).empty());
}

// These helpers use EXPECT and not ASSERT, so one call reports every field that differs.
// EXPECT_DOUBLE_EQ allows a few ULPs of difference, which absorbs text round trips of doubles.
void expect_same_order(const Order& got, const Order& want) {
    EXPECT_EQ(got.ticket, want.ticket);
    EXPECT_EQ(got.time_setup, want.time_setup);
    EXPECT_EQ(got.time_setup_msc, want.time_setup_msc);
    EXPECT_EQ(got.time_done, want.time_done);
    EXPECT_EQ(got.time_done_msc, want.time_done_msc);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.type_filling, want.type_filling);
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.magic, want.magic);
    EXPECT_EQ(got.position_id, want.position_id);
    EXPECT_DOUBLE_EQ(got.volume_initial, want.volume_initial);
    EXPECT_DOUBLE_EQ(got.volume_current, want.volume_current);
    EXPECT_DOUBLE_EQ(got.price_open, want.price_open);
    EXPECT_DOUBLE_EQ(got.sl, want.sl);
    EXPECT_DOUBLE_EQ(got.tp, want.tp);
    EXPECT_DOUBLE_EQ(got.price_current, want.price_current);
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.external_id, want.external_id);
}

void expect_same_position(const Position& got, const Position& want) {
    EXPECT_EQ(got.ticket, want.ticket);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.time_msc, want.time_msc);
    EXPECT_EQ(got.time_update, want.time_update);
    EXPECT_EQ(got.time_update_msc, want.time_update_msc);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.magic, want.magic);
    EXPECT_EQ(got.identifier, want.identifier);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_DOUBLE_EQ(got.volume, want.volume);
    EXPECT_DOUBLE_EQ(got.price_open, want.price_open);
    EXPECT_DOUBLE_EQ(got.sl, want.sl);
    EXPECT_DOUBLE_EQ(got.tp, want.tp);
    EXPECT_DOUBLE_EQ(got.price_current, want.price_current);
    EXPECT_DOUBLE_EQ(got.swap, want.swap);
    EXPECT_DOUBLE_EQ(got.profit, want.profit);
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.external_id, want.external_id);
}

void expect_same_deal(const Deal& got, const Deal& want) {
    EXPECT_EQ(got.ticket, want.ticket);
    EXPECT_EQ(got.order, want.order);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.time_msc, want.time_msc);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.entry, want.entry);
    EXPECT_EQ(got.magic, want.magic);
    EXPECT_EQ(got.position_id, want.position_id);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_DOUBLE_EQ(got.volume, want.volume);
    EXPECT_DOUBLE_EQ(got.price, want.price);
    EXPECT_DOUBLE_EQ(got.commission, want.commission);
    EXPECT_DOUBLE_EQ(got.swap, want.swap);
    EXPECT_DOUBLE_EQ(got.profit, want.profit);
    EXPECT_DOUBLE_EQ(got.fee, want.fee);
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.external_id, want.external_id);
}

void expect_same_symbol(const SymbolInfo& got, const SymbolInfo& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_DOUBLE_EQ(got.point, want.point);
    EXPECT_EQ(got.digits, want.digits);
    EXPECT_EQ(got.spread, want.spread);
    EXPECT_DOUBLE_EQ(got.volume_min, want.volume_min);
    EXPECT_DOUBLE_EQ(got.volume_max, want.volume_max);
    EXPECT_DOUBLE_EQ(got.volume_step, want.volume_step);
    EXPECT_DOUBLE_EQ(got.trade_tick_value, want.trade_tick_value);
    EXPECT_DOUBLE_EQ(got.trade_tick_size, want.trade_tick_size);
    EXPECT_EQ(got.filling_mode, want.filling_mode);
    EXPECT_EQ(got.trade_exemode, want.trade_exemode);
}

// Every record kind read through the worker and the stand-in package equals the simulator's own
// answer, field by field: nothing a record carries is dropped on the way.
TEST_F(BridgeTest, EveryFieldOfEachRecordSurvivesTheBridge) {
    // This pool reads the same broker without the bridge; its answers are the reference each
    // bridged record is compared with.
    sim::SimPool direct_pool(broker, clock);
    Terminal& direct = direct_pool.terminal_for(kProp);
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    ASSERT_TRUE(direct.initialize(kProp));
    broker.set_filling_modes(kProp, {ORDER_FILLING_IOC});  // flags 2, market execution

    const Tick q = broker.quote(kProp, "XAUUSD");
    TradeRequest r;
    r.symbol = "XAUUSD";
    r.volume = 0.20;
    r.type = ORDER_TYPE_SELL;
    r.price = q.bid;
    r.sl = q.bid + 5.0;
    r.tp = q.bid - 10.0;
    r.magic = KORVEL_MAGIC;
    r.comment = "KV1a2b3cP";
    r.type_filling = ORDER_FILLING_IOC;
    const auto result = prop.order_send(r);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(result->comment, "Request executed");
    EXPECT_GT(result->deal, 0u);
    EXPECT_GT(result->order, 0u);
    EXPECT_DOUBLE_EQ(result->volume, 0.20);
    EXPECT_DOUBLE_EQ(result->price, q.bid);
    EXPECT_DOUBLE_EQ(result->bid, q.bid);
    EXPECT_DOUBLE_EQ(result->ask, q.ask);
    // This partial close of 0.05 against the 0.20 sell leaves 0.15 open. It gives the history a
    // third deal and a second order carrying the same marks.
    TradeRequest part;
    part.symbol = "XAUUSD";
    part.volume = 0.05;
    part.type = ORDER_TYPE_BUY;
    part.price = q.ask;
    part.position = result->order;
    part.magic = KORVEL_MAGIC;
    part.comment = "KV1a2b3cP";
    part.type_filling = ORDER_FILLING_IOC;
    ASSERT_EQ(prop.order_send(part)->retcode, TRADE_RETCODE_DONE);
    // Both sides below read at the same advanced clock time, so no field can differ just because
    // the two reads happened at different moments.
    clock.advance(2s);

    const auto positions = prop.positions_get();
    const auto want_positions = direct.positions_get();
    ASSERT_TRUE(positions && want_positions);
    ASSERT_EQ(positions->size(), 1u);
    ASSERT_EQ(want_positions->size(), 1u);
    expect_same_position((*positions)[0], (*want_positions)[0]);
    EXPECT_EQ((*positions)[0].magic, KORVEL_MAGIC);
    EXPECT_EQ((*positions)[0].comment, "KV1a2b3cP");
    // The position identifier is the opening order's ticket, which matches how the close above
    // named it.
    EXPECT_EQ((*positions)[0].identifier, result->order);

    const std::int64_t now = broker.server_time(kProp);
    const auto deals = prop.history_deals_get(0, now);
    const auto want_deals = direct.history_deals_get(0, now);
    ASSERT_TRUE(deals && want_deals);
    // The partial close is an out deal too, so the count is three even though the position is
    // still open.
    ASSERT_EQ(deals->size(), 3u);  // deposit, in, part out
    ASSERT_EQ(want_deals->size(), 3u);
    for (std::size_t i = 0; i < deals->size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_deal((*deals)[i], (*want_deals)[i]);
    }
    EXPECT_EQ((*deals)[2].magic, KORVEL_MAGIC);
    EXPECT_EQ((*deals)[2].comment, "KV1a2b3cP");
    // Deal 0 is the deposit, so the in deal is at index 1 and must name the opening order.
    EXPECT_EQ((*deals)[1].order, result->order);

    const auto symbol = prop.symbol_info("XAUUSD");
    const auto want_symbol = direct.symbol_info("XAUUSD");
    ASSERT_TRUE(symbol && want_symbol);
    expect_same_symbol(*symbol, *want_symbol);
    // The flag set by set_filling_modes earlier in this test comes back through the bridge as the
    // symbol's filling mode.
    EXPECT_EQ(symbol->filling_mode, SYMBOL_FILLING_IOC);
    EXPECT_EQ(symbol->trade_exemode, SYMBOL_TRADE_EXECUTION_MARKET);
    const auto listed = prop.symbols_get(false);
    ASSERT_TRUE(listed && !listed->empty());
    // symbols_get carries the same filling flag as symbol_info, not a default value.
    EXPECT_EQ(listed->front().filling_mode, SYMBOL_FILLING_IOC);

    const auto history = prop.history_orders_get(0, now);
    const auto want_history = direct.history_orders_get(0, now);
    ASSERT_TRUE(history && want_history);
    // Two history orders are expected: the opening sell and the partial buy.
    ASSERT_EQ(history->size(), 2u);
    ASSERT_EQ(want_history->size(), 2u);
    for (std::size_t i = 0; i < history->size(); ++i)
        expect_same_order((*history)[i], (*want_history)[i]);
}

// placed_later with odds 1.0 makes the order wait on the book, so the answer is PLACED and
// orders_get has something to list.
TEST_F(BridgeTest, PendingOrdersAreListedCancelledAndFoundInTheHistory) {
    sim::OutcomeFaults faults;
    faults.open.placed_later = 1.0;
    faults.late_by = 5s;
    broker.set_outcome_faults(kProp, faults);
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    const Tick q = broker.quote(kProp, "XAUUSD");
    TradeRequest r;
    r.symbol = "XAUUSD";
    r.volume = 0.10;
    r.type = ORDER_TYPE_BUY;
    r.price = q.ask;
    r.sl = q.ask - 5.0;
    r.tp = q.ask + 10.0;
    r.magic = 424242;
    r.comment = "KV-pending";
    r.type_filling = ORDER_FILLING_FOK;
    const auto placed = prop.order_send(r);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->retcode, TRADE_RETCODE_PLACED);

    const auto pending = prop.orders_get();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u);
    // The pending order is compared with the broker's own list, not only with the values sent.
    expect_same_order((*pending)[0], broker.orders(kProp).at(0));
    EXPECT_EQ((*pending)[0].ticket, placed->order);
    EXPECT_EQ((*pending)[0].magic, 424242);
    EXPECT_EQ((*pending)[0].comment, "KV-pending");
    EXPECT_EQ((*pending)[0].state, ORDER_STATE_PLACED);

    TradeRequest remove;
    // A remove names only the order ticket; no symbol, volume or price is set.
    remove.action = TRADE_ACTION_REMOVE;
    remove.order = placed->order;
    const auto removed = prop.order_send(remove);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(server.last_request(kProp)->order, placed->order);
    EXPECT_EQ(server.last_request(kProp)->action, TRADE_ACTION_REMOVE);
    ASSERT_TRUE(prop.orders_get());
    EXPECT_TRUE(prop.orders_get()->empty());
    // Removing the same order again gives a result with retcode INVALID, not a null answer: the
    // call itself worked.
    const auto again = prop.order_send(remove);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->retcode, TRADE_RETCODE_INVALID);

    // The cancelled order leaves the live list and shows up in the history with state CANCELED.
    const auto history = prop.history_orders_get(0, broker.server_time(kProp) + 10);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    expect_same_order((*history)[0], broker.history_orders(kProp).at(0));
    EXPECT_EQ((*history)[0].state, ORDER_STATE_CANCELED);
    // An empty period: null with code 1, as for deals.
    EXPECT_FALSE(prop.history_orders_get(1, 2));
    EXPECT_EQ(prop.last_error().code, RES_S_OK);
}

TEST_F(BridgeTest, TheAttachPassesAnExplicitTimeOut) {
    // The time-out reaches the package as whole milliseconds, so 12345ms arrives as 12345.
    options.package_timeout = 12345ms;
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    const auto passed = server.last_attach(kProp);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->first, 12345);
    EXPECT_FALSE(passed->second);  // no data folder beside the terminal: not portable
}

TEST_F(BridgeTest, AnotherTerminalReachedIsAnErrorNeverData) {
    // The package now attaches to the hedge terminal when asked for the prop one. The worker must
    // refuse the mismatch rather than serve the hedge's data.
    server.redirect(kProp, kHedge);  // another terminal answers first
    WorkerTerminal prop(kProp, options);
    EXPECT_FALSE(prop.initialize(kProp));
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_WRONG_TERMINAL);
    // After the refusal nothing is answered, not even the login of a first attach.
    EXPECT_FALSE(prop.account_info());
    EXPECT_FALSE(prop.first_login());

    // Once the redirect is undone, the same worker attaches again without being replaced.
    server.redirect(kProp, kProp);
    EXPECT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    EXPECT_EQ(prop.account_info()->login, broker.account(kProp).login);
}

TEST_F(BridgeTest, TheLoginStaysTheOneFirstSeen) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    // The terminal in the same folder now shows another account; the next attach refuses it.
    server.redirect(kProp, kPropOtherLogin);
    // The login remembered from the first attach is enforced on every attach after it, even though
    // the folder is the same.
    EXPECT_FALSE(prop.initialize(kProp));
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_WRONG_ACCOUNT);
    EXPECT_FALSE(prop.account_info());
    server.redirect(kProp, kProp);
    EXPECT_TRUE(prop.initialize(kProp));
}

// The login saved with the trader is expected from the first attach on: a terminal on another
// account is refused and the refusal names the account it shows, until that one is accepted.
TEST_F(BridgeTest, TheSavedLoginIsExpectedFromTheFirstAttach) {
    WorkerTerminal prop(kProp, options);
    // An expected login set before any attach makes the very first attach check against it. 12345
    // is not the prop account's login, so the attach is refused.
    prop.expect_login(12345);
    EXPECT_FALSE(prop.initialize(kProp));
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_WRONG_ACCOUNT);
    // refused_login names the account the terminal actually shows, so it can be reported or
    // accepted.
    EXPECT_EQ(prop.refused_login(), broker.account(kProp).login);
    EXPECT_FALSE(prop.account_info());
    EXPECT_FALSE(prop.positions_get());

    // Expecting the shown login clears the recorded refusal before the next attach is made.
    prop.expect_login(broker.account(kProp).login);
    EXPECT_FALSE(prop.refused_login());
    EXPECT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    EXPECT_EQ(prop.first_login(), broker.account(kProp).login);

    // Logged into another account while attached: refused, naming it, by the worker's own check.
    server.relogin(kProp, kPropOtherLogin);
    EXPECT_FALSE(prop.positions_get());
    EXPECT_EQ(prop.refused_login(), broker.account(kPropOtherLogin).login);
    server.relogin(kProp, kProp);
    EXPECT_TRUE(prop.account_info());
    // Once the expected account is back, calls succeed and the refusal is cleared.
    EXPECT_FALSE(prop.refused_login());
}

// A terminal logged into another account after the attach: no order is sent and no position
// read passes for ours, whatever was attached before.
TEST_F(BridgeTest, TheAccountIsCheckedBeforeAnOrderAndBeforeAPositionsRead) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    ASSERT_TRUE(prop.positions_get());
    server.relogin(kProp, kPropOtherLogin);
    EXPECT_FALSE(prop.positions_get());
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_WRONG_ACCOUNT);
    const Tick q = broker.quote(kPropOtherLogin, "XAUUSD");
    TradeRequest r;
    r.symbol = "XAUUSD";
    r.volume = 0.10;
    r.type = ORDER_TYPE_BUY;
    r.price = q.ask;
    r.type_filling = ORDER_FILLING_FOK;
    // The account check comes before the send: the other account gets no position and the server
    // records no request.
    EXPECT_FALSE(prop.order_send(r));
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_WRONG_ACCOUNT);
    EXPECT_TRUE(broker.positions(kPropOtherLogin).empty());
    EXPECT_FALSE(server.last_request(kPropOtherLogin));

    server.relogin(kProp, kProp);
    ASSERT_TRUE(prop.positions_get());
    // Once the right account is back, the same request goes through.
    EXPECT_EQ(prop.order_send(r)->retcode, TRADE_RETCODE_DONE);
}

// A closed terminal fails calls while the worker process itself stays up.
TEST_F(BridgeTest, AClosedTerminalIsNoticedAndAttachedAgain) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    broker.close_terminal(kProp);
    EXPECT_FALSE(prop.terminal_info());
    // This is the package's code, passed through as is.
    EXPECT_EQ(prop.last_error().code, -10004);
    // Attaching fails while the terminal is closed and succeeds once it is open again, all in the
    // same worker.
    EXPECT_FALSE(prop.initialize(kProp));
    broker.open_terminal(kProp);
    EXPECT_TRUE(prop.initialize(kProp));
    EXPECT_TRUE(prop.terminal_info());
    EXPECT_EQ(prop.starts(), 1);  // the worker itself never went away
}

TEST_F(BridgeTest, AHangingAttachAnswersOfflineAtOnceAndGoesOnInTheBackground) {
    // Each initialize waits at most 150 ms for the attach before returning.
    options.attach_wait = 150ms;
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(attach(prop, kProp));  // the worker is up
    broker.close_terminal(kProp);
    ASSERT_FALSE(prop.terminal_info());
    broker.open_terminal(kProp);
    server.hang(kProp, true);  // the package's initialize does not come back

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(prop.initialize(kProp));
    // While the first attach is still pending, a second initialize returns false at once and sends
    // no new attach.
    EXPECT_FALSE(prop.initialize(kProp));  // still attaching: no second attach is sent
    const auto waited = std::chrono::steady_clock::now() - t0;
    // This covers two bounded waits of about 150 ms each, well under 2 s.
    EXPECT_LT(waited, 2s);  // two bounded waits, never the package's time-out
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_ATTACHING);
    // Calls are refused outright while an attach is in progress.
    EXPECT_FALSE(prop.account_info());  // nothing is asked while attaching

    server.hang(kProp, false);
    // After the hang ends, the pending attach completes in the same worker, so starts stays 1.
    EXPECT_TRUE(attach(prop, kProp));
    EXPECT_EQ(prop.starts(), 1);
}

TEST_F(BridgeTest, AWorkerThatStopsAnsweringIsReplaced) {
    // A call that gets no answer within 200 ms fails with a time-out, and the next initialize
    // replaces the worker (starts becomes 2).
    options.call_timeout = 200ms;
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    server.hang(kProp, true);
    EXPECT_FALSE(prop.account_info());
    EXPECT_EQ(prop.last_error().code, BRIDGE_E_TIMEOUT);
    server.hang(kProp, false);
    ASSERT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    EXPECT_EQ(prop.starts(), 2);
    EXPECT_TRUE(prop.account_info());
}

TEST_F(BridgeTest, AWorkerThatDiesIsRestarted) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    // The next call kills the worker; both calls fail until initialize starts a new one.
    server.crash_next(kProp);
    EXPECT_FALSE(prop.account_info());
    EXPECT_FALSE(prop.terminal_info());
    ASSERT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    EXPECT_EQ(prop.starts(), 2);
    EXPECT_TRUE(prop.account_info());
}

// A worker that dies on an order: the answer is lost and the request never reached the
// terminal; the calls before it are answered, and nothing was opened.
TEST_F(BridgeTest, AWorkerThatDiesOnAnOrderSendsNothing) {
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    // Only the named call crashes, so the two reads before it are answered normally.
    server.crash_next(kProp, "order_send");
    EXPECT_TRUE(prop.account_info());
    EXPECT_TRUE(prop.positions_get());
    const Tick q = broker.quote(kProp, "XAUUSD");
    TradeRequest r;
    r.symbol = "XAUUSD";
    r.volume = 0.10;
    r.type = ORDER_TYPE_BUY;
    r.price = q.ask;
    r.magic = 424242;
    r.comment = "K-crash";
    EXPECT_FALSE(prop.order_send(r));
    // The request is lost before reaching the terminal: no request is recorded and no position
    // exists.
    EXPECT_FALSE(server.last_request(kProp));
    EXPECT_TRUE(broker.positions(kProp).empty());
    ASSERT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    EXPECT_EQ(prop.starts(), 2);
    const auto positions = prop.positions_get();
    ASSERT_TRUE(positions);
    // The new worker's read-back shows no position, which agrees with the lost send.
    EXPECT_TRUE(positions->empty());
}

TEST_F(BridgeTest, RestartsWaitOutTheBackOff) {
    // With both back-off bounds at an hour, the initialize right after the crash does not start a
    // worker, so starts stays 1.
    options.backoff_min = 1h;
    options.backoff_max = 1h;
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp));
    server.crash_next(kProp);
    EXPECT_FALSE(prop.account_info());
    EXPECT_FALSE(prop.initialize(kProp));
    EXPECT_EQ(prop.starts(), 1);
}

// Each case breaks one part of the worker's start, and the two texts are what the pool's problem
// and the start-up probe must contain.
struct MissingCase {
    const char* name;
    std::string python;
    bool keep_package;
    bool keep_script;
    const char* says;        // in the pool's problem
    const char* probe_says;  // in the start-up probe's answer
};

// The same failure must be named both by probe_worker before any pool exists and by the pool's
// problems list after a failed attach.
TEST_F(BridgeTest, AMissingInterpreterPackageOrScriptIsOneClearError) {
    const std::vector<MissingCase> cases = {
        {"interpreter", "/nonexistent/python3", true, true, "interprete Python non avviabile",
         "interprete Python non avviabile"},
        {"package", KORVEL_TEST_PYTHON, false, true, "cannot import the MetaTrader5 package",
         "cannot import the MetaTrader5 package"},
        {"script", KORVEL_TEST_PYTHON, true, false, "programma di collegamento mancante",
         "programma di collegamento mancante"},
        // Starts, says nothing and ends (as the Windows Store's stand-in "python" does).
        {"silent interpreter", "/bin/false", true, true, "si è chiuso prima di avviare",
         "non ha avviato il programma di collegamento"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeOptions o = options;
        o.python = c.python;
        // The worker's environment points PYTHONPATH at a missing folder, so the package import is
        // the step that fails.
        if (!c.keep_package) o.env = {{"PYTHONPATH", "/nonexistent"}};
        if (!c.keep_script) o.worker_script = "/nonexistent/korvel_mt5_worker.py";
        const std::string probed = probe_worker(o, 10s);
        EXPECT_NE(probed.find(c.probe_says), std::string::npos) << probed;

        BridgePool pool(o);
        Terminal& t = pool.terminal_for(kProp);
        EXPECT_FALSE(t.initialize(kProp));
        EXPECT_FALSE(t.account_info());
        // The reason is known once the process has ended.
        for (int i = 0; i < 200 && pool.problems().empty(); ++i) std::this_thread::sleep_for(10ms);
        const auto problems = pool.problems();
        // Exactly one problem is expected, so a repeated start attempt would show up here as a
        // second one.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.says), std::string::npos) << problems[0];
    }
    // An empty string from the probe means the intact setup starts.
    EXPECT_EQ(probe_worker(options, 10s), "");
}

TEST_F(BridgeTest, BadWorkerAnswersGiveEmptyAnswersAndAClearError) {
    test::TempDir dir;
    // A worker that attaches, then answers each request with something that is not a record.
    const auto script = dir / "bad_worker.py";
    // The script hands out answers by request index, and past the end the last answer repeats. The
    // first answer is used up by the attach; each call below then gets one malformed answer.
    std::ofstream(script) << R"(import json, sys
print(json.dumps({"event": "ready"}), flush=True)
answers = [{"value": {"path": "C:\\Bridge\\Prop", "login": 5100001}, "err": [1, "Success"]},
           {"value": {"login": "not a number"}, "err": [1, "Success"]},
           {"value": [{"ticket": 1, "volume": "big"}], "err": [1, "Success"]},
           {"value": 7, "err": [1, "Success"]},
           "not json at all",
           {"raised": "TypeError: boom", "err": [-2, "Invalid arguments"]}]
for i, line in enumerate(sys.stdin):
    rid = json.loads(line)["id"]
    a = answers[min(i, len(answers) - 1)]
    if isinstance(a, str):
        print(a, flush=True)
        print(json.dumps({"id": rid, "value": None, "err": [-1, "late"]}), flush=True)
    else:
        a = dict(a); a["id"] = rid
        print(json.dumps(a), flush=True)
)";
    options.worker_script = script;
    WorkerTerminal prop(kProp, options);
    ASSERT_TRUE(prop.initialize(kProp)) << prop.last_error().text;
    // A wrongly typed field fails the whole record with a "bad answer" text, not a partly filled
    // one.
    EXPECT_FALSE(prop.account_info());
    EXPECT_NE(prop.last_error().text.find("bad answer"), std::string::npos);
    EXPECT_FALSE(prop.positions_get());
    EXPECT_FALSE(prop.symbol_info_tick("XAUUSD"));  // a number where a record belongs
    EXPECT_FALSE(prop.terminal_info());             // a garbage line, then its real answer
    // The line that is not JSON is skipped and the answer carrying the request's id is used, so
    // its error text comes back.
    EXPECT_EQ(prop.last_error().text, "late");
    EXPECT_FALSE(prop.symbols_get(false));  // the package raised
    // An exception raised in the package comes back as the error code sent with it.
    EXPECT_EQ(prop.last_error().code, -2);
    // None of these bad answers restarts the worker.
    EXPECT_EQ(prop.starts(), 1);
}

TEST_F(BridgeTest, GatewayOverThePoolTakesOneLockPerTerminal) {
    BridgePool pool(options);
    test::TempDir dir;
    Gateway gw(pool, clock, dir / "diag.txt");
    // There is one gate per terminal path, and asking twice gives the same object.
    EXPECT_NE(&gw.gate_for(kProp), &gw.gate_for(kHedge));
    EXPECT_EQ(&gw.gate_for(kProp), &gw.gate_for(kProp));

    // Holding the prop terminal's lock does not keep the hedge terminal waiting.
    ASSERT_TRUE(gw.gate_for(kProp).safe_init(kProp));
    // If the hedge shared the prop lock, .get() would block and the test would hang instead of
    // failing.
    const auto hedge =
        std::async(std::launch::async, [&] { return gw.get_account_info(kHedge); }).get();
    ASSERT_TRUE(hedge);
    EXPECT_EQ(hedge->account, std::to_string(broker.account(kHedge).login));
    // The prop lock is released before the gateway reads the prop account through the same gate.
    gw.gate_for(kProp).safe_shutdown();
    const auto prop = gw.get_account_info(kProp);
    ASSERT_TRUE(prop);
    EXPECT_EQ(prop->balance, 100000.0);
}

}  // namespace
