// What a real broker adds to the simulator's kind one, on both paths (the simulated broker behind
// the one gate, and the bridge over the stand-in package): gold quoted at 3 digits on the hedge
// broker, a price grid coarser than the point, stops and freeze levels, volume grids and limits,
// and terminals that may not trade by program. A pair the hedge broker would refuse is refused
// before the prop leg is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "card/card_fakes.h"
#include "card/engine.h"
#include "support/env.h"
#include "support/trading_world.h"

using namespace korvel;
using namespace korvel::test;

namespace {

class BrokerTerms : public ::testing::TestWithParam<Backend> {};

using Terms = std::function<void(mt5::sim::TerminalConfig& prop, mt5::sim::TerminalConfig& hedge,
                                 mt5::sim::SimSymbol& hedge_gold)>;

// The demo market with the hedge broker's gold ("XAUUSD.r") quoted at 3 digits (the same spread
// and offset in price), then `terms` applied.
mt5::sim::SimConfig market(const Terms& terms = {}) {
    mt5::sim::SimConfig config = mt5::sim::demo_config(1);
    mt5::sim::SimSymbol& gold = config.terminals[1].symbols[0];
    gold.point = gold.tick_size = 0.001;
    gold.digits = 3;
    gold.tick_value /= 10;
    gold.spread *= 10;
    gold.price_offset_points *= 10;
    if (terms) terms(config.terminals[0], config.terminals[1], gold);
    return config;
}

// A card engine over a world, as the program runs one.
struct CardOnWorld {
    CardOnWorld(Backend backend, mt5::sim::SimConfig config) : w(backend, std::move(config)) {
        test::set_env("TZ", "UTC");
        test::apply_tz();
        paths = make_paths(w.dir.path(), w.dir.path());
        ensure_dirs(paths);
        auto state = std::make_shared<store::StateFiles>(paths, w.clock);
        auto config_store = std::make_shared<store::ConfigStore>(paths.config_file(), w.clock);
        Json rec = store::make_default_trader();
        rec["broker_prop_path"] = w.prop;
        rec["broker_hedge_path"] = w.hedge;
        rec["auto_ratio"] = false;  // ratio 1:4 on the prop leg, 4:1 on the hedge leg
        config_store->save_traders({config_store->make_record(rec)});
        port = std::make_shared<QueuedPort>(view);
        workers = std::make_shared<QueuedWorkers>();
        card::EngineServices svc{w.gateway, state, config_store,        nullptr, workers, &w.clock,
                                 {},        {},    paths.archive_file()};
        engine = card::CardEngine::create(svc, config_store->get_traders()[0], port);
        engine->prepare();
        cycle();
        cycle();
    }
    ~CardOnWorld() {
        while (workers->run_all() > 0) port->run_all();
        test::unset_env("TZ");
        test::apply_tz();
    }
    void cycle() {
        engine->run_cycle();
        port->run_all();
        w.clock.advance(std::chrono::seconds(3));
    }
    std::string buy() {
        engine->execute_buy_direct();
        port->run_all();
        return view.messages.empty() ? std::string() : view.messages.back().text;
    }
    // Nothing reached the prop account: no position, no deal but the first deposit, no order.
    bool prop_untouched() {
        return w.broker.positions(w.prop).empty() && w.broker.deals(w.prop).size() == 1 &&
               w.broker.history_orders(w.prop).empty();
    }

    TradingWorld w;
    Paths paths;
    RecordingView view;
    std::shared_ptr<QueuedPort> port;
    std::shared_ptr<QueuedWorkers> workers;
    std::shared_ptr<card::CardEngine> engine;
};

}  // namespace

// "distanza" is points of the prop symbol: a 3-digit hedge gold gets the same price distance, in
// its stops and in its lot, as a 2-digit one.
TEST_P(BrokerTerms, TheDistanceIsOnePriceOnBothLegs) {
    CardOnWorld same_digits(GetParam(), mt5::sim::demo_config(1));
    CardOnWorld three_digits(GetParam(), market());
    const double lot = same_digits.engine->state().lotto_hedge;
    EXPECT_GT(lot, 0.1);
    EXPECT_EQ(three_digits.engine->state().lotto_hedge, lot);

    EXPECT_EQ(three_digits.buy(), "✅ BUY REMOTO eseguito!");
    const auto prop = three_digits.w.broker.positions(three_digits.w.prop).at(0);
    const auto hedge = three_digits.w.broker.positions(three_digits.w.hedge).at(0);
    EXPECT_EQ(hedge.volume, lot);
    // The prop leg's stop and the hedge leg's target are one distance (ratio 1 each), and so are
    // the prop leg's target and the hedge leg's stop (ratio 4 each).
    EXPECT_NEAR(prop.price_open - prop.sl, 20.0, 1e-6);
    EXPECT_NEAR(hedge.price_open - hedge.tp, 20.0, 1e-6);
    EXPECT_NEAR(prop.tp - prop.price_open, 80.0, 1e-6);
    EXPECT_NEAR(hedge.sl - hedge.price_open, 80.0, 1e-6);
}

// A pair that either broker would refuse is refused before the prop leg is sent, naming the leg
// and the figure; at the exact edge it goes through.
TEST_P(BrokerTerms, APairEitherBrokerWouldRefuseIsRefusedBeforeThePropLeg) {
    struct Case {
        const char* name;
        Terms terms;
        std::string message;  // empty: the pair is placed
    };
    // The hedge leg is a sell: its target lies 20.000 below the bid, 20.250 below the ask it is
    // compared with (spread 0.250), so 20250 points.
    const std::vector<Case> cases = {
        {"hedge stops level at the target's distance",
         [](auto&, auto&, auto& gold) { gold.stops_level = 20250; }, ""},
        {"hedge stops level one point beyond it",
         [](auto&, auto&, auto& gold) { gold.stops_level = 20251; },
         "⛔ HEDGE: TP a 20250 punti dal prezzo, il broker ne chiede almeno 20251 (stops level) "
         "— ordine non inviato"},
        {"hedge freeze level one point short of it",
         [](auto&, auto&, auto& gold) { gold.freeze_level = 20249; }, ""},
        {"hedge freeze level at it", [](auto&, auto&, auto& gold) { gold.freeze_level = 20250; },
         "⛔ HEDGE: TP a 20250 punti dal prezzo, il broker ne chiede almeno 20251 (freeze level) "
         "— ordine non inviato"},
        {"hedge maximum at the lot", [](auto&, auto&, auto& gold) { gold.volume_max = 0.26; }, ""},
        {"hedge maximum below the lot", [](auto&, auto&, auto& gold) { gold.volume_max = 0.25; },
         "⛔ HEDGE: servono 0.26 lotti, il massimo del simbolo è 0.25 — ordine non inviato"},
        {"algorithmic trading off in the hedge terminal",
         [](auto&, auto& hedge, auto&) { hedge.algo_trading = false; },
         "⛔ Trading algoritmico disattivato nel terminale HEDGE — ordine non inviato"},
        {"programs not allowed on the prop account",
         [](auto& prop, auto&, auto&) { prop.account.trade_expert = false; },
         "⛔ Trading algoritmico non consentito dal server sul conto PROP — ordine non inviato"},
        {"an investor login on the hedge account",
         [](auto&, auto& hedge, auto&) { hedge.account.trade_allowed = false; },
         "⛔ Conto HEDGE senza permesso di trading — ordine non inviato"},
        {"a netting account on the hedge side",
         [](auto&, auto& hedge, auto&) { hedge.account.netting = true; },
         "⛔ Conto HEDGE in modalità netting: non gestito — ordine non inviato"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardOnWorld card(GetParam(), market(c.terms));
        const std::string message = card.buy();
        if (c.message.empty()) {
            EXPECT_EQ(message, "✅ BUY REMOTO eseguito!");
            EXPECT_EQ(card.w.broker.positions(card.w.hedge).size(), 1u);
            continue;
        }
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(card.prop_untouched());
        EXPECT_TRUE(card.w.broker.positions(card.w.hedge).empty());
        // The accounts' figures still show.
        ASSERT_FALSE(card.view.hedges.empty());
        EXPECT_EQ(card.view.hedges.back().balance, "€1,200.00");
    }
}

// Prices and volumes on the broker's grids, through the gateway.
TEST_P(BrokerTerms, PricesAndVolumesOnTheBrokersGrids) {
    TradingWorld w(GetParam(), market([](auto&, auto&, auto& gold) {
                       gold.tick_size = 0.005;
                       gold.volume_min = gold.volume_step = 0.25;
                   }));
    mt5::TradingApi& api = w.api();
    const auto off_grid =
        api.invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.8, 20000, false, 4, 1);
    EXPECT_FALSE(off_grid.ok);
    EXPECT_EQ(off_grid.message, "0.80 lotti fuori dal passo 0.25 (da 0.25)");
    EXPECT_TRUE(w.broker.history_orders(w.hedge).empty());  // nothing was sent

    // 20000 points of 0.001 with ratios 4 and 1, from a bid on the 0.005 grid.
    const auto r =
        api.invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.75, 20000.3, false, 4, 1);
    ASSERT_TRUE(r.ok) << r.message;
    const auto p = w.broker.positions(w.hedge).at(0);
    EXPECT_EQ(p.volume, 0.75);
    for (const double level : {p.sl, p.tp}) {
        const double ticks = level / 0.005;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << level;
    }
    EXPECT_NEAR(p.sl - p.price_open, 80.0, 0.005);
    EXPECT_NEAR(p.price_open - p.tp, 20.0, 0.005);
}

// A requote, a price that changed or no quote is sent again at a fresh price a bounded number of
// times; an instant-execution broker fills at the request's price or requotes.
TEST_P(BrokerTerms, RequotesAreSentAgainAtAFreshPriceAFewTimes) {
    for (const int requotes : {3, 4}) {
        SCOPED_TRACE(requotes);
        TradingWorld w(GetParam(), market([](auto&, auto& hedge, auto&) {
                           hedge.execution = mt5::SYMBOL_TRADE_EXECUTION_INSTANT;
                       }));
        // Each requote moves the market 600 points of 0.001 up: beyond the request's deviation
        // (twice the 250-point spread) only through the fresh price.
        w.broker.set_requotes(w.hedge, mt5::sim::Requotes{requotes, 600});
        const double bid_before = w.broker.quote(w.hedge, "XAUUSD.r").bid;
        const auto r =
            w.api().invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.25, 20000, false, 4, 1);
        if (requotes == 3) {
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(r.fill.sends, 4);
            const auto p = w.broker.positions(w.hedge).at(0);
            EXPECT_NEAR(p.price_open, bid_before + 3 * 0.6, 1e-6);
            // The stops moved with the price.
            EXPECT_NEAR(p.price_open - p.tp, 20.0, 1e-6);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.unknown);
            EXPECT_EQ(r.message, "retcode=10004 Requote");
            EXPECT_EQ(r.fill.sends, 4);
            EXPECT_TRUE(w.broker.positions(w.hedge).empty());
        }
    }
}

// Algorithmic trading switched off answers a refusal (nothing reached the server), whether the
// terminal says 10027 or the package itself refuses with -8 and no answer.
TEST_P(BrokerTerms, AlgorithmicTradingOffIsARefusalNotAnUnknown) {
    struct Case {
        const char* name;
        Terms terms;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the terminal's button off", [](auto&, auto& hedge, auto&) { hedge.algo_trading = false; },
         "Trading algoritmico disattivato nel terminale (10027)"},
        {"the Python API disabled in the options",
         [](auto&, auto& hedge, auto&) { hedge.tradeapi_disabled = true; },
         "Trading algoritmico disattivato nel terminale (-8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradingWorld w(GetParam(), market(c.terms));
        const auto r =
            w.api().invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.25, 20000, false, 4, 1);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.unknown) << "nothing was sent";
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.fill.sends, 1);
        // The account snapshot says why, for the card.
        const auto snap = w.api().get_account_info(w.hedge);
        ASSERT_TRUE(snap.has_value());
        EXPECT_EQ(snap->cannot_trade, mt5::OrderCheck::Cause::algo_off);
    }
}

// What the card writes in each account's own currency and what PANIC ALL counts, as the terminal
// gives them on either path: the deposit currency, the ticket of each position a close saw done,
// and an account read with nothing to close (no "non chiuso" line for it).
TEST_P(BrokerTerms, TheAccountsCurrencyAndTheTicketsAClosedSawDone) {
    TradingWorld w(GetParam(),
                   market([](auto&, auto& hedge, auto&) { hedge.account.currency = "EUR"; }));
    const auto hedge = w.api().get_account_info(w.hedge);
    ASSERT_TRUE(hedge.has_value());
    EXPECT_EQ(hedge->currency, "EUR");
    EXPECT_EQ(w.api().get_account_info(w.prop)->currency, "USD");

    const auto r =
        w.api().invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.25, 20000, false, 4, 1);
    ASSERT_TRUE(r.ok) << r.message;
    const auto open = w.broker.positions(w.hedge);
    ASSERT_EQ(open.size(), 1u);
    const mt5::CloseReport closed = w.api().chiudi_posizioni_dettaglio(w.hedge);
    EXPECT_EQ(closed.closed, 1);
    ASSERT_EQ(closed.fills.size(), 1u);
    EXPECT_TRUE(closed.fills[0].done);
    EXPECT_EQ(closed.fills[0].position, open[0].ticket);
    EXPECT_FALSE(closed.found_flat);
    const mt5::CloseReport again = w.api().chiudi_posizioni_dettaglio(w.hedge);
    EXPECT_TRUE(again.found_flat);
    EXPECT_TRUE(again.fills.empty());
}

// The filling mode is right the first time: an instant-execution symbol whose flags say nothing
// is sent FOK, which such a broker takes, rather than RETURN first.
TEST_P(BrokerTerms, TheFirstFillingModeIsAccepted) {
    TradingWorld w(GetParam(), market([](auto&, auto& hedge, auto&) {
                       hedge.execution = mt5::SYMBOL_TRADE_EXECUTION_INSTANT;
                       hedge.filling_flags = 0;
                       hedge.filling_modes = {mt5::ORDER_FILLING_FOK};
                   }));
    const auto r =
        w.api().invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.25, 20000, false, 4, 1);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.fill.sends, 1);
    EXPECT_EQ(w.broker.history_orders(w.hedge).back().type_filling, mt5::ORDER_FILLING_FOK);
}

// A terminal that cannot trade is named on the card before anything is tried.
TEST_P(BrokerTerms, ATerminalThatCannotTradeIsNamedOnTheCard) {
    CardOnWorld card(GetParam(),
                     market([](auto&, auto& hedge, auto&) { hedge.algo_trading = false; }));
    std::vector<std::string> texts;
    for (const auto& m : card.view.messages) texts.push_back(m.text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "⛔ Trading algoritmico disattivato nel terminale HEDGE"),
              1)
        << "said once, not every cycle";
}

// The record's symbol finds the broker's suffix form of the same instrument, never another
// instrument whose name merely starts the same (a future listed first), and the card shows the
// name in use.
TEST_P(BrokerTerms, TheSymbolInUseIsTheInstrumentAndTheCardShowsIt) {
    const auto with_future = [](auto&, auto& hedge, auto& gold) {
        mt5::sim::SimSymbol future = gold;
        future.name = "XAUUSD.fut";
        hedge.symbols.insert(hedge.symbols.begin(), future);
    };
    {
        TradingWorld w(GetParam(), market(with_future));
        const auto lot = w.api().calcola_lotto(w.hedge, "XAUUSD", 480, 20000, 250, false);
        EXPECT_EQ(lot.symbol, "XAUUSD.r");
    }
    CardOnWorld card(GetParam(), market(with_future));
    ASSERT_FALSE(card.view.lots.empty());
    EXPECT_EQ(card.view.lots.back().lots_line, "Lotto PROP: 1.98  |  HEDGE: 0.26 (XAUUSD.r)");
}

// A broker that wipes or rewrites order comments does not make a leg unfindable: after a lost
// answer the leg is traced by its magic number and the tickets of the order the broker kept, and
// the marked rollback closes it and nothing else.
TEST_P(BrokerTerms, ALegIsFoundByWhatTheBrokerKeepsNotByItsComment) {
    struct Case {
        const char* name;
        mt5::sim::CommentPolicy comments;
        bool lose_answer;
    };
    const std::vector<Case> cases = {
        {"comments wiped, answer lost", mt5::sim::CommentPolicy::wipe, true},
        {"comments rewritten, answer lost", mt5::sim::CommentPolicy::rewrite, true},
        {"comments wiped, answer received", mt5::sim::CommentPolicy::wipe, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradingWorld w(GetParam(),
                       market([&](auto&, auto& hedge, auto&) { hedge.comments = c.comments; }));
        mt5::TradingApi& api = w.api();
        // An earlier leg of the program's on the same account, and the operator's own position.
        const mt5::OrderTag earlier{mt5::KORVEL_MAGIC, "KVearlier-1H"};
        ASSERT_TRUE(api.invia_ordine_marcato(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.5, 20000,
                                             false, 4, 1, earlier)
                        .ok);
        ASSERT_TRUE(
            api.invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.75, 20000, false, 4, 1).ok);
        w.clock.advance(std::chrono::seconds(2));
        if (c.lose_answer) {
            mt5::sim::OutcomeFaults faults;
            faults.open.lost_answer = 1;
            w.broker.set_outcome_faults(w.hedge, faults);
        }
        const mt5::OrderTag tag{mt5::KORVEL_MAGIC, "KVlost-2H"};
        const auto r = api.invia_ordine_marcato(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.25,
                                                20000, false, 4, 1, tag);
        EXPECT_EQ(r.unknown, c.lose_answer) << r.message;
        w.broker.set_outcome_faults(w.hedge, mt5::sim::OutcomeFaults{});
        EXPECT_NE(w.broker.positions(w.hedge).back().comment, tag.comment) << "the broker's own";

        const auto trace = api.traccia_ordine_marcato(w.hedge, tag);
        ASSERT_TRUE(trace.has_value());
        EXPECT_DOUBLE_EQ(trace->open_volume, 0.25);
        EXPECT_GE(trace->finished, 1);
        // The positions read back name the leg, so the card's read-back finds it.
        const auto open = api.posizioni_aperte(w.hedge);
        ASSERT_TRUE(open.has_value());
        double marked = 0.0, earlier_seen = 0.0;
        for (const auto& p : *open) {
            if (mt5::carries_mark(p.magic, p.comment, tag)) marked += p.volume;
            if (mt5::carries_mark(p.magic, p.comment, earlier)) earlier_seen += p.volume;
        }
        EXPECT_DOUBLE_EQ(marked, 0.25);
        EXPECT_DOUBLE_EQ(earlier_seen, 0.5);
        EXPECT_EQ(api.chiudi_posizioni_marcate(w.hedge, tag), 1);
        const auto left = w.broker.positions(w.hedge);
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].volume + left[1].volume, 1.25);
    }
}

// The day's closed result as the firm counts it: every commission paid, on entry and on exit.
TEST_P(BrokerTerms, TheDaysClosedResultCountsEveryCommission) {
    TradingWorld w(GetParam());
    const double start = w.broker.account(w.hedge).balance;
    ASSERT_TRUE(
        w.api().invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 1.0, 2000, false, 4, 1).ok);
    w.clock.advance(std::chrono::seconds(30));
    ASSERT_EQ(w.api().chiudi_posizioni(w.hedge), 1);
    const auto deals = w.broker.deals(w.hedge);
    ASSERT_EQ(deals.back().commission, -3.0);
    const auto day = w.api().get_daily_closed_pnl(w.hedge);
    ASSERT_TRUE(day.has_value());
    // The account's balance moved by exactly the day's closed result.
    EXPECT_NEAR(*day, w.broker.account(w.hedge).balance - start, 0.005);
}

// The demo market's two brokers (an ECN prop broker: IOC only, a thin book, commission, stops
// level; an instant-execution hedge broker: FOK only, requotes, gold at 3 digits on a 0.005 grid)
// take a pair and close it, on both paths.
TEST_P(BrokerTerms, TheDemoMarketsTwoBrokersTakeAndClosePairs) {
    // Markets of other seeds meet the hedge broker's requotes at other moments.
    for (const std::uint64_t seed : {20240601u, 1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        CardOnWorld card(GetParam(), mt5::sim::demo_market(1, seed));
        const std::string message = card.buy();
        EXPECT_EQ(message.rfind("✅ BUY REMOTO eseguito!", 0), 0u) << message;
        const auto prop = card.w.broker.positions(card.w.prop);
        const auto hedge = card.w.broker.positions(card.w.hedge);
        ASSERT_EQ(hedge.size(), 1u);
        ASSERT_FALSE(prop.empty());
        double prop_lots = 0.0;
        for (const auto& p : prop) prop_lots += p.volume;
        EXPECT_NEAR(prop_lots, card.engine->state().lotto_prop, 1e-9);
        EXPECT_NEAR(hedge[0].volume, card.engine->state().lotto_hedge, 1e-9);
        // The hedge broker's stops sit on its 0.005 grid.
        const double on_grid = hedge[0].sl / 0.005;
        EXPECT_NEAR(on_grid, std::round(on_grid), 1e-6);
        // Its spread of 250 points of 3-digit gold is 25 of the prop's: a green light.
        ASSERT_FALSE(card.view.props.empty());
        EXPECT_EQ(card.view.props.back().spread_hedge, (card::Styled{"● 250", card::Tone::green}));
        EXPECT_EQ(card.w.api().chiudi_posizioni(card.w.prop), static_cast<int>(prop.size()));
        EXPECT_EQ(card.w.api().chiudi_posizioni(card.w.hedge), 1);
        EXPECT_TRUE(card.w.broker.positions(card.w.prop).empty());
        EXPECT_TRUE(card.w.broker.positions(card.w.hedge).empty());
    }
}

// A thin book fills part of the prop leg (IOC, the rest cancelled), answered 10010 or, by some
// brokers, 10009 with the smaller volume: the rest is sent again and the pair ends whole.
TEST_P(BrokerTerms, ALegFilledInPartByAThinBookIsToppedUp) {
    double lot = 0.0;
    {
        CardOnWorld plain(GetParam(), market());
        lot = plain.engine->state().lotto_prop;
    }
    ASSERT_GT(lot, 0.1);
    // The book holds 60% of the lot, on the volume step.
    const double depth = std::floor(lot * 60.0) / 100.0;
    for (const auto answer :
         {mt5::sim::PartialAnswer::done_partial, mt5::sim::PartialAnswer::done_short}) {
        SCOPED_TRACE(answer == mt5::sim::PartialAnswer::done_partial ? "10010" : "10009");
        CardOnWorld card(GetParam(), market([&](auto& prop, auto&, auto&) {
                             prop.filling_modes = {mt5::ORDER_FILLING_IOC};
                             prop.liquidity_lots = depth;
                             prop.partial_answer = answer;
                         }));
        ASSERT_EQ(card.engine->state().lotto_prop, lot);
        const std::string message = card.buy();
        EXPECT_EQ(message.rfind("✅ BUY REMOTO eseguito!", 0), 0u) << message;
        const auto prop = card.w.broker.positions(card.w.prop);
        ASSERT_EQ(prop.size(), 2u);
        EXPECT_NEAR(prop[0].volume, depth, 1e-9);
        EXPECT_NEAR(prop[0].volume + prop[1].volume, lot, 1e-9);
        // The rest took the stops of the part that filled first.
        EXPECT_EQ(prop[1].sl, prop[0].sl);
        EXPECT_EQ(prop[1].tp, prop[0].tp);
        ASSERT_EQ(card.w.broker.positions(card.w.hedge).size(), 1u);
        EXPECT_EQ(card.w.broker.positions(card.w.hedge)[0].volume,
                  card.engine->state().lotto_hedge);
    }
}

// The package starts a terminal that is not running when initialize names its path: a
// terminal the operator shut answers again at the next call.
TEST_P(BrokerTerms, ATerminalThatIsNotRunningIsStartedByInitialize) {
    TradingWorld w(GetParam());
    ASSERT_TRUE(w.api().get_account_info(w.hedge).has_value());
    w.broker.stop_terminal(w.hedge);
    const auto info = w.api().get_account_info(w.hedge);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(w.broker.faults(w.hedge).stopped);
    // One the package cannot reach stays unanswered.
    w.broker.close_terminal(w.hedge);
    EXPECT_FALSE(w.api().get_account_info(w.hedge).has_value());
}

// A broker at UTC+2 that moves to UTC+3 with New York's summer time (the second Sunday of March):
// the closed trades of both sides of the change show at the moment they happened, and the day's
// result after the change counts only that day's deal.
TEST_P(BrokerTerms, TheBrokersClockMovesWithSummerTime) {
    test::set_env("TZ", "UTC");
    test::apply_tz();
    mt5::sim::SimConfig config = mt5::sim::demo_config(1);
    config.terminals[1].server_offset_seconds = 7200;
    config.terminals[1].summer_time = mt5::sim::SummerTime::us;
    TradingWorld w(GetParam(), std::move(config));  // Saturday 8 March 2025, noon UTC
    const std::time_t saturday = 1741435200;
    ASSERT_EQ(w.broker.server_time(w.hedge), saturday + 7200);
    const auto trade = [&] {
        EXPECT_TRUE(
            w.api()
                .invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.1, 2000, false, 4, 1)
                .ok);
        w.clock.advance(std::chrono::seconds(60));
        EXPECT_EQ(w.api().chiudi_posizioni(w.hedge), 1);
    };
    trade();
    // Monday 10 March, noon UTC: New York's summer time began on Sunday at 7:00 UTC.
    const std::time_t monday = saturday + 2 * 86400;
    w.clock.set_unix(monday);
    ASSERT_EQ(w.broker.server_time(w.hedge), monday + 10800);
    trade();
    const auto trades = w.api().get_closed_trades(w.hedge, static_cast<double>(saturday - 60));
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].time, "08/03 12:01");
    EXPECT_EQ(trades[1].time, "10/03 12:01");
    const auto deals = w.broker.deals(w.hedge);
    const double monday_result =
        deals.back().profit + deals.back().commission + deals[deals.size() - 2].commission;
    const auto day = w.api().get_daily_closed_pnl(w.hedge);
    ASSERT_TRUE(day.has_value());
    EXPECT_NEAR(*day, monday_result, 0.005);
    test::unset_env("TZ");
    test::apply_tz();
}

INSTANTIATE_TEST_SUITE_P(Backends, BrokerTerms, all_backends(), backend_name);
