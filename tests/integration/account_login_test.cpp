// The account each terminal must show, one table run on both paths: the simulated broker behind
// the one gate, and the bridge (worker processes and the stand-in package over the same market).
// A terminal on another account than the one saved with its trader answers nothing and takes no
// order, on either path; a card saves the first logins it reads, and after a restart shows the
// refusal instead of the other account, sends nothing and lets no guard act on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "card/card_fakes.h"
#include "card/engine.h"
#include "store/account_login.h"
#include "support/env.h"
#include "support/trading_world.h"

using namespace korvel;
using namespace korvel::test;

namespace {

class AccountLogins : public ::testing::TestWithParam<Backend> {};

constexpr std::int64_t PROP_LOGIN = 5'100'001;   // demo_config(1)'s prop account
constexpr std::int64_t HEDGE_LOGIN = 7'200'001;  // and its hedge account

// The connection itself refused the terminal (the saved login reached the bridge's worker); the
// simulator has no connection of its own and leaves the check to the gateway.
std::optional<std::int64_t> refused_by_connection(TradingWorld& w, const std::string& path) {
#ifndef _WIN32
    if (w.pool) return w.pool->refused_login(path);
#endif
    (void)w;
    (void)path;
    return std::nullopt;
}

bool bridge(const TradingWorld& w) {
#ifndef _WIN32
    return w.pool != nullptr;
#else
    (void)w;
    return false;
#endif
}

}  // namespace

TEST_P(AccountLogins, ATerminalOnAnotherAccountAnswersNothingAndTakesNoOrder) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> expected;      // the login saved with the trader
        std::optional<std::int64_t> switched_to;   // the terminal's account changed meanwhile
        std::optional<mt5::WrongAccount> refused;  // nothing: the terminal is served
    };
    const Case cases[] = {
        {"nothing saved yet", std::nullopt, std::nullopt, std::nullopt},
        {"saved, the terminal shows it", PROP_LOGIN, std::nullopt, std::nullopt},
        {"a restart on another account", 12345, std::nullopt, mt5::WrongAccount{12345, PROP_LOGIN}},
        {"switched while running", PROP_LOGIN, 6'600'066, mt5::WrongAccount{PROP_LOGIN, 6'600'066}},
        {"a saved value that cannot be read", mt5::NO_ACCOUNT_MATCHES, std::nullopt,
         mt5::WrongAccount{mt5::NO_ACCOUNT_MATCHES, PROP_LOGIN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TradingWorld w(GetParam());
        mt5::TradingApi& api = w.api();
        // The operator's own position, opened before the program knew anything.
        ASSERT_TRUE(
            api.invia_ordine(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, 0.1, 2000, true, 1, 4).ok);
        api.expect_login(w.prop, c.expected);
        if (c.switched_to) {
            ASSERT_TRUE(api.get_account_info(w.prop).has_value());
            w.broker.set_login(w.prop, *c.switched_to);
        }
        const bool served = !c.refused.has_value();

        EXPECT_EQ(api.get_account_info(w.prop).has_value(), served);
        EXPECT_EQ(api.conta_posizioni_live(w.prop), served ? 1 : -1);
        EXPECT_EQ(api.posizioni_aperte(w.prop).has_value(), served);
        EXPECT_EQ(api.get_daily_pnl(w.prop).has_value(), served);
        EXPECT_EQ(api.wrong_account(w.prop), c.refused);
        if (c.refused && bridge(w)) {
            EXPECT_EQ(refused_by_connection(w, w.prop), c.refused->shown);
        }

        const mt5::OrderTag tag{mt5::KORVEL_MAGIC, "KVlogin1P"};
        const mt5::OrderResult r = api.invia_ordine_marcato(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY,
                                                            0.2, 2000, true, 1, 4, tag);
        EXPECT_EQ(r.ok, served) << r.message;
        EXPECT_FALSE(r.unknown) << r.message;  // refused before anything was sent
        EXPECT_EQ(w.broker.positions(w.prop).size(), served ? 2u : 1u);
        EXPECT_EQ(api.chiudi_posizioni(w.prop), served ? 2 : 0);
        EXPECT_EQ(w.broker.positions(w.prop).size(), served ? 0u : 1u);
        // The other terminal is not concerned.
        EXPECT_TRUE(api.get_account_info(w.hedge).has_value());

        if (!c.refused) continue;
        // The operator accepts the account shown: it is served again, the position untouched.
        api.expect_login(w.prop, c.refused->shown);
        const auto snap = api.get_account_info(w.prop);
        ASSERT_TRUE(snap.has_value());
        EXPECT_EQ(snap->account, std::to_string(c.refused->shown));
        EXPECT_EQ(snap->positions, 1);
        EXPECT_EQ(api.wrong_account(w.prop), std::nullopt);
        EXPECT_EQ(refused_by_connection(w, w.prop), std::nullopt);
    }
}

TEST_P(AccountLogins, ACardSavesItsFirstLoginsAndAfterARestartRefusesAnotherAccount) {
    test::set_env("TZ", "UTC");
    test::apply_tz();
    Json saved_record;
    {
        SCOPED_TRACE("first run: the logins read are saved");
        TradingWorld w(GetParam());
        auto paths = make_paths(w.dir.path(), w.dir.path());
        ensure_dirs(paths);
        auto config = std::make_shared<store::ConfigStore>(paths.config_file(), w.clock);
        Json rec = store::make_default_trader();
        rec["broker_prop_path"] = w.prop;
        rec["broker_hedge_path"] = w.hedge;
        config->save_traders({config->make_record(rec)});
        rec = config->get_traders()[0]->snapshot();

        RecordingView view;
        auto port = std::make_shared<QueuedPort>(view);
        auto workers = std::make_shared<QueuedWorkers>();
        card::EngineServices svc{w.gateway,
                                 std::make_shared<store::StateFiles>(paths, w.clock),
                                 config,
                                 nullptr,
                                 workers,
                                 &w.clock,
                                 {},
                                 {},
                                 paths.archive_file()};
        auto engine = card::CardEngine::create(svc, config->get_traders()[0], port);
        engine->prepare();
        engine->run_cycle();
        port->run_all();

        store::ConfigStore fresh(paths.config_file(), w.clock);
        saved_record = fresh.get_traders()[0]->snapshot();
        EXPECT_EQ(saved_record.value("login_prop", Json()), PROP_LOGIN);
        EXPECT_EQ(saved_record.value("login_hedge", Json()), HEDGE_LOGIN);
        Json rest = saved_record;
        rest.erase("login_prop");
        rest.erase("login_hedge");
        EXPECT_EQ(rest, rec);
        engine->stop();
        while (workers->run_all() > 0) port->run_all();
    }
    {
        SCOPED_TRACE("a restart: the prop terminal now shows another account");
        mt5::sim::SimConfig market = mt5::sim::demo_config(1);
        market.terminals.at(0).account.login = 6'600'066;
        TradingWorld w(GetParam(), market);
        auto paths = make_paths(w.dir.path(), w.dir.path());
        ensure_dirs(paths);
        auto config = std::make_shared<store::ConfigStore>(paths.config_file(), w.clock);
        config->save_traders({config->make_record(saved_record)});
        // A lone hedge leg of the operator's: the partner close would close it if the prop
        // account were taken for a flat one.
        ASSERT_TRUE(
            w.gateway
                ->invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.05, 2000, false, 4, 1)
                .ok);

        RecordingView view;
        auto port = std::make_shared<QueuedPort>(view);
        auto workers = std::make_shared<QueuedWorkers>();
        card::EngineServices svc{w.gateway,
                                 std::make_shared<store::StateFiles>(paths, w.clock),
                                 config,
                                 nullptr,
                                 workers,
                                 &w.clock,
                                 {},
                                 {},
                                 paths.archive_file()};
        auto engine = card::CardEngine::create(svc, config->get_traders()[0], port);
        engine->prepare();
        for (int i = 0; i < 3; ++i) {
            engine->run_cycle();
            port->run_all();
            while (workers->run_all() > 0) port->run_all();
            w.clock.advance(std::chrono::seconds(3));
        }
        const std::string refusal = "⛔ CONTO DIVERSO: PROP atteso 5100001, terminale su 6600066";
        const auto texts = view.message_texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), refusal), texts.end());
        EXPECT_TRUE(view.props.empty());  // the other account's figures are never shown
        ASSERT_FALSE(view.offline.empty());
        EXPECT_EQ(view.offline.front().second.pnl.text, "⛔ CONTO DIVERSO");
        EXPECT_EQ(w.gateway->wrong_account(w.prop), (mt5::WrongAccount{PROP_LOGIN, 6'600'066}));
        if (bridge(w)) {
            EXPECT_EQ(refused_by_connection(w, w.prop), 6'600'066);
        }

        engine->execute_buy_direct();
        while (workers->run_all() > 0) port->run_all();
        port->run_all();
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().text, refusal + " — ordine non inviato");
        EXPECT_TRUE(w.broker.positions(w.prop).empty());
        ASSERT_EQ(w.broker.positions(w.hedge).size(), 1u);  // no guard closed the lone leg
        EXPECT_EQ(config->get_traders()[0]->snapshot().value("login_prop", Json()), PROP_LOGIN);
        engine->stop();
        while (workers->run_all() > 0) port->run_all();
    }
    test::unset_env("TZ");
    test::apply_tz();
}

// A new trader given another trader's hedge terminal: over either path its watchdog must not take
// the other trader's hedge leg for a lone one of its own, nor the other card's partner close the
// leg it would then lose for a closed one. Both cards say the account is shared.
TEST_P(AccountLogins, TwoCardsOnOneHedgeTerminalCloseNothingThere) {
    test::set_env("TZ", "UTC");
    test::apply_tz();
    {
        TradingWorld w(GetParam(), mt5::sim::demo_config(2));
        const std::string beta_prop = mt5::sim::demo_prop_path(2);
        auto paths = make_paths(w.dir.path(), w.dir.path());
        ensure_dirs(paths);
        auto config = std::make_shared<store::ConfigStore>(paths.config_file(), w.clock);
        Json alpha = store::make_default_trader();
        alpha["id"] = "t_alpha";
        alpha["prop_firm"] = "Alpha";
        alpha["broker_prop_path"] = w.prop;
        alpha["broker_hedge_path"] = w.hedge;
        Json beta = alpha;
        beta["id"] = "t_beta";
        beta["prop_firm"] = "Beta";
        beta["broker_prop_path"] = beta_prop;
        config->save_traders({config->make_record(alpha), config->make_record(beta)});
        // Alpha's pair is open; Beta's prop account is flat.
        ASSERT_TRUE(
            w.gateway->invia_ordine(w.prop, "XAUUSD", mt5::ORDER_TYPE_BUY, 0.1, 2000, true, 1, 4)
                .ok);
        ASSERT_TRUE(
            w.gateway
                ->invia_ordine(w.hedge, "XAUUSD", mt5::ORDER_TYPE_SELL, 0.05, 2000, false, 4, 1)
                .ok);

        auto workers = std::make_shared<QueuedWorkers>();
        card::EngineServices svc{w.gateway,
                                 std::make_shared<store::StateFiles>(paths, w.clock),
                                 config,
                                 nullptr,
                                 workers,
                                 &w.clock,
                                 {},
                                 {},
                                 paths.archive_file()};
        svc.accounts = std::make_shared<card::AccountRegistry>();
        RecordingView alpha_view, beta_view;
        auto alpha_port = std::make_shared<QueuedPort>(alpha_view);
        auto beta_port = std::make_shared<QueuedPort>(beta_view);
        auto alpha_card = card::CardEngine::create(svc, config->get_traders()[0], alpha_port);
        auto beta_card = card::CardEngine::create(svc, config->get_traders()[1], beta_port);
        alpha_card->prepare();
        beta_card->prepare();
        for (int i = 0; i < 8; ++i) {
            for (auto* card : {alpha_card.get(), beta_card.get()}) {
                card->run_cycle();
                EXPECT_FALSE(card->light_watch(std::chrono::milliseconds(2000)));
            }
            while (workers->run_all() > 0) {
                alpha_port->run_all();
                beta_port->run_all();
            }
            alpha_port->run_all();
            beta_port->run_all();
            w.clock.advance(std::chrono::seconds(3));
        }
        EXPECT_EQ(w.broker.positions(w.prop).size(), 1u);
        EXPECT_EQ(w.broker.positions(w.hedge).size(), 1u);
        auto said = [](const RecordingView& v, const std::string& text) {
            const auto texts = v.message_texts();
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        };
        EXPECT_TRUE(said(alpha_view, "⛔ Conto condiviso con Beta: protezioni sospese"));
        EXPECT_TRUE(said(beta_view, "⛔ Conto condiviso con Alpha: protezioni sospese"));
        alpha_card->stop();
        beta_card->stop();
        while (workers->run_all() > 0) {
            alpha_port->run_all();
            beta_port->run_all();
        }
    }
    test::unset_env("TZ");
    test::apply_tz();
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountLogins, all_backends(), backend_name);
