/*
 * Checks how the simulator's JSON settings become a SimConfig. parse_sim_config reads an already
 * parsed Json document, fills defaults, applies broker profiles and derives each symbol's point,
 * tick size and tick value. When input is bad it throws SimConfigError, whose message begins with
 * the dotted path of the bad field. load_sim_config and load_sim_config_or_demo run the same
 * parsing on a file, and the second falls back to a demo market when the file is absent. validate,
 * and SimBroker's constructor, reject configs built in code that break the same rules.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
using namespace korvel::mt5::sim;

namespace {

// The example of docs/simulator.md.
const char* const kExample = R"({
  "seed": 42,
  "instruments": {
    "XAUUSD": { "price": 2385.50, "volatility_points": 12 }
  },
  "terminals": [
    {
      "path": "C:\\Program Files\\FTMO MetaTrader 5\\terminal64.exe",
      "name": "FTMO MetaTrader 5",
      "account": { "login": 5100001, "company": "FTMO S.R.O.", "server": "FTMO-Demo",
                   "balance": 100000, "currency": "USD" },
      "server_offset_seconds": 10800,
      "symbols": [ "XAUUSD", "EURUSD", "GBPUSD", "USDJPY" ]
    },
    {
      "path": "C:\\Program Files\\IC Markets MT5\\terminal64.exe",
      "account": { "login": 7200001, "company": "IC Markets (EU) Ltd", "server": "ICMarketsEU-Live",
                   "balance": 1200, "currency": "EUR" },
      "server_offset_seconds": 7200,
      "commission_per_lot": 3.0,
      "filling_modes": [ "FOK", "IOC" ],
      "symbols": [
        { "name": "GOLD#", "instrument": "XAUUSD", "spread": 25, "price_offset_points": 3,
          "swap_long": -6.0, "swap_short": 1.1 },
        { "name": "EURUSD", "selected": false }
      ],
      "faults": { "latency_ms": 40, "reject_orders": { "retcode": 10006, "comment": "Request rejected", "count": 1 } }
    }
  ]
})";

// Returns the SimConfigError text, or the marker "(no error)" when parsing succeeds, so tests can
// compare messages as plain strings. Only SimConfigError is caught, so any other exception reaches
// the test and fails it.
std::string message_of(const std::string& text) {
    try {
        (void)parse_sim_config(Json::parse(text));
    } catch (const SimConfigError& e) {
        return e.what();
    }
    return "(no error)";
}

// A minimal valid terminal with one key replaced or added.
std::string terminal_with(const std::string& extra) {
    // The raw string ends just after the account object, so extra must begin with a comma, as in
    // R"(, "execution": "fast")". An empty extra gives the smallest terminal these tests parse:
    // only path, login and balance.
    return R"({"terminals": [{"path": "C:\\T\\terminal64.exe", "account": {"login": 1, "balance": 100})" +
           extra + "}]}";
}

}  // namespace

TEST(SimConfig, ReadsTheDocumentedExample) {
    const SimConfig c = parse_sim_config(Json::parse(kExample));
    EXPECT_EQ(c.seed, 42u);
    ASSERT_EQ(c.terminals.size(), 2u);
    // XAUUSD's price and volatility from the file end up in instruments[0].
    EXPECT_DOUBLE_EQ(c.instruments[0].price, 2385.50);
    EXPECT_EQ(c.instruments[0].volatility_points, 12);

    const auto& prop = c.terminals[0];
    EXPECT_EQ(prop.path, "C:\\Program Files\\FTMO MetaTrader 5\\terminal64.exe");
    EXPECT_EQ(prop.account.login, 5100001);
    EXPECT_EQ(prop.account.company, "FTMO S.R.O.");
    EXPECT_EQ(prop.server_offset_seconds, 10800);
    // This terminal gives no filling_modes, so it gets the default of three, while the second
    // terminal gets exactly the two it lists.
    EXPECT_EQ(prop.filling_modes.size(), 3u);
    ASSERT_EQ(prop.symbols.size(), 4u);
    // Worked value: a USDJPY point of 0.001 on a 100000 contract is worth 100 in the quote
    // currency, and dividing by the 154.0 rate gives about 0.649 in the USD account.
    EXPECT_DOUBLE_EQ(prop.symbols[3].tick_value, 0.001 * 100000 / 154.0);  // USDJPY in USD

    const auto& hedge = c.terminals[1];
    // No "name" key is given for this terminal, so the parser supplies a default name.
    EXPECT_EQ(hedge.name, "SimBroker MetaTrader 5");
    // Filling mode strings become ORDER_FILLING constants in the order they are listed.
    EXPECT_EQ(hedge.filling_modes, (std::vector<int>{ORDER_FILLING_FOK, ORDER_FILLING_IOC}));
    ASSERT_EQ(hedge.symbols.size(), 2u);
    const auto& gold = hedge.symbols[0];
    EXPECT_EQ(gold.name, "GOLD#");
    EXPECT_EQ(gold.instrument, "XAUUSD");
    EXPECT_EQ(gold.spread, 25);
    EXPECT_EQ(gold.price_offset_points, 3);
    // GOLD# takes XAUUSD's contract. One 0.01 move on a 100 contract is 1.0 in USD, and dividing
    // by 1.08 turns it into the EUR account's currency. The price offset does not change the tick
    // value.
    EXPECT_NEAR(gold.tick_value, 1.0 / 1.08, 1e-12);
    EXPECT_FALSE(hedge.symbols[1].selected);
    EXPECT_EQ(hedge.faults.latency.count(), 40);
    // reject_orders is optional and is present only because the file gives it.
    ASSERT_TRUE(hedge.faults.reject_orders);
    EXPECT_EQ(hedge.faults.reject_orders->count, 1);
}

// Quotes are asked for by terminal path and by the symbol name that terminal uses, so the same
// instrument can appear under different names.
TEST(SimConfig, TheExampleRunsAndQuotesGoldUnderItsOwnName) {
    test::FakeClock clock(1'700'000'000);
    SimBroker sim(parse_sim_config(Json::parse(kExample)), clock);
    EXPECT_DOUBLE_EQ(
        sim.quote("C:\\Program Files\\FTMO MetaTrader 5\\terminal64.exe", "XAUUSD").bid, 2385.50);
    // GOLD# adds price_offset_points 3 at XAUUSD's 0.01 point: 2385.50 + 0.03 = 2385.53. The first
    // terminal lists XAUUSD by name and quotes the bare instrument price.
    EXPECT_DOUBLE_EQ(sim.quote("C:\\Program Files\\IC Markets MT5\\terminal64.exe", "GOLD#").bid,
                     2385.53);
}

TEST(SimConfig, SymbolOverridesKeepTheContractConsistent) {
    const SimConfig c = parse_sim_config(Json::parse(terminal_with(R"(, "symbols": [
        {"name": "GOLD", "instrument": "XAUUSD", "digits": 3},
        {"name": "XAUUSD.m", "instrument": "XAUUSD", "contract_size": 10},
        {"name": "EURUSD", "tick_value": 0.5, "volume_step": 0.1, "volume_min": 0.1}
    ])")));
    const auto& s = c.terminals[0].symbols;
    // Setting digits to 3 sets both point and tick size to 0.001.
    EXPECT_DOUBLE_EQ(s[0].point, 0.001);
    EXPECT_DOUBLE_EQ(s[0].tick_size, 0.001);
    EXPECT_DOUBLE_EQ(s[0].tick_value, 0.1);  // a tenth of the tick, same money per dollar of move
    // contract_size 10 in place of 100 scales the one-point tick value from 1.0 down to 0.1, which
    // is the same result as the 3-digit case reached another way.
    EXPECT_DOUBLE_EQ(s[1].tick_value, 0.1);
    // An explicit tick_value is kept as written and is not derived.
    EXPECT_DOUBLE_EQ(s[2].tick_value, 0.5);
    EXPECT_DOUBLE_EQ(s[2].volume_step, 0.1);
}

TEST(SimConfig, DefaultsFillWhatIsLeftOut) {
    // With only path, login and balance given, every other field below comes from a default. The
    // default symbol list has four entries and starts with XAUUSD.
    const SimConfig c = parse_sim_config(Json::parse(terminal_with("")));
    EXPECT_EQ(c.seed, 1u);
    const auto& t = c.terminals[0];
    EXPECT_EQ(t.server_offset_seconds, 7200);
    EXPECT_EQ(t.account.currency, "USD");
    ASSERT_EQ(t.symbols.size(), 4u);
    EXPECT_EQ(t.symbols[0].name, "XAUUSD");
    EXPECT_FALSE(t.faults.closed);
    EXPECT_EQ(t.filling_modes.size(), 3u);
}

// What a real broker adds to a terminal: its symbols' levels, its execution and permissions, what
// it keeps of comments, requotes.
TEST(SimConfig, RealBrokerTermsAreRead) {
    const SimConfig c = parse_sim_config(Json::parse(
        R"({"terminals": [{"path": "C:\\T\\terminal64.exe",
             "account": {"login": 1, "balance": 100, "trade_expert": false,
                         "margin_mode": "netting"},
             "algo_trading": false, "tradeapi_disabled": true, "execution": "instant",
             "filling_flags": 0, "comments": "wipe",
             "symbols": [{"name": "XAUUSD", "stops_level": 30, "freeze_level": 10,
                          "tick_size": 0.05}],
             "faults": {"requotes": {"count": 2, "move_points": 15}}}]})"));
    const TerminalConfig& t = c.terminals.at(0);
    EXPECT_FALSE(t.account.trade_expert);
    // trade_allowed is not given. Setting trade_expert to false leaves trade_allowed at true, so
    // the two flags are read separately.
    EXPECT_TRUE(t.account.trade_allowed);
    EXPECT_TRUE(t.account.netting);
    EXPECT_FALSE(t.algo_trading);
    EXPECT_TRUE(t.tradeapi_disabled);
    EXPECT_EQ(t.execution, SYMBOL_TRADE_EXECUTION_INSTANT);
    // filling_flags 0 is kept as given and is not replaced by a default.
    EXPECT_EQ(t.filling_flags, 0);
    EXPECT_EQ(t.comments, CommentPolicy::wipe);
    EXPECT_EQ(t.symbols.at(0).stops_level, 30);
    EXPECT_EQ(t.symbols.at(0).freeze_level, 10);
    EXPECT_EQ(t.symbols.at(0).tick_size, 0.05);
    ASSERT_TRUE(t.faults.requotes.has_value());
    EXPECT_EQ(t.faults.requotes->count, 2);
    EXPECT_EQ(t.faults.requotes->move_points, 15);

    // Messages for string choices name the field, then list every accepted spelling.
    EXPECT_EQ(message_of(terminal_with(R"(, "execution": "fast")")),
              "terminals[0].execution: unknown execution \"fast\" (use market, instant, request "
              "or exchange)");
    EXPECT_EQ(message_of(terminal_with(R"(, "comments": "keep it")")),
              "terminals[0].comments: unknown policy \"keep it\" (use keep, wipe or rewrite)");
}

// A profile gives a terminal a real broker's terms; keys written beside it still win, and
// symbols listed in the file are taken as written.
TEST(SimConfig, BrokerProfilesAndTheirOverrides) {
    const SimConfig c = parse_sim_config(Json::parse(
        R"({"terminals": [
             {"path": "ecn", "account": {"login": 1, "balance": 100}, "profile": "ecn"},
             {"path": "instant", "account": {"login": 2, "balance": 100}, "profile": "instant",
              "requote_odds": 0.5},
             {"path": "netting", "account": {"login": 3, "balance": 100}, "profile": "netting"},
             {"path": "algo", "account": {"login": 4, "balance": 100}, "profile": "algo_off"},
             {"path": "listed", "account": {"login": 5, "balance": 100}, "profile": "instant",
              "symbols": ["XAUUSD"], "summer_time": "eu", "liquidity_lots": 3,
              "partial_answer": "10009", "faults": {"stopped": true}}]})"));
    // Everything checked on this terminal comes from the ecn profile alone: market execution, IOC
    // only, commission 3.5, 2 lots of liquidity, the eu calendar and a gold stops level of 20.
    const TerminalConfig& ecn = c.terminals.at(0);
    EXPECT_EQ(ecn.profile, BrokerProfile::ecn);
    EXPECT_EQ(ecn.execution, SYMBOL_TRADE_EXECUTION_MARKET);
    EXPECT_EQ(ecn.filling_modes, (std::vector<int>{ORDER_FILLING_IOC}));
    EXPECT_EQ(ecn.commission_per_lot, 3.5);
    EXPECT_EQ(ecn.liquidity_lots, 2.0);
    EXPECT_EQ(ecn.summer_time, SummerTime::eu);
    EXPECT_EQ(ecn.symbols.at(0).stops_level, 20);

    const TerminalConfig& instant = c.terminals.at(1);
    EXPECT_EQ(instant.execution, SYMBOL_TRADE_EXECUTION_INSTANT);
    EXPECT_EQ(instant.filling_modes, (std::vector<int>{ORDER_FILLING_FOK}));
    // A requote_odds key written beside the profile wins over the profile's value.
    EXPECT_EQ(instant.requote_odds, 0.5);
    EXPECT_EQ(instant.summer_time, SummerTime::us);
    const SimSymbol& gold = instant.symbols.at(0);
    // The instant profile reprices only gold: 3 digits, point 0.001 and a tick size of five
    // points, 0.005. Its tick_value is then recomputed so that tick_value / tick_size stays at
    // 100.
    EXPECT_EQ(gold.digits, 3);
    EXPECT_EQ(gold.point, 0.001);
    EXPECT_EQ(gold.tick_size, 0.005);
    // A lot still gains the same money per dollar of gold: 100 per lot.
    EXPECT_NEAR(gold.tick_value / gold.tick_size, 100.0, 1e-9);
    EXPECT_EQ(instant.symbols.at(1).digits, 5) << "only gold changes";

    EXPECT_TRUE(c.terminals.at(2).account.netting);
    EXPECT_FALSE(c.terminals.at(3).algo_trading);

    const TerminalConfig& listed = c.terminals.at(4);
    // Listing symbols drops the profile's symbol changes, so gold keeps 2 digits. summer_time and
    // liquidity_lots written here also replace the profile's values, and the string "10009" is
    // read as done_short.
    EXPECT_EQ(listed.symbols.at(0).digits, 2) << "a listed symbol is as written";
    EXPECT_EQ(listed.summer_time, SummerTime::eu);
    EXPECT_EQ(listed.liquidity_lots, 3.0);
    EXPECT_EQ(listed.partial_answer, PartialAnswer::done_short);
    EXPECT_TRUE(listed.faults.stopped);
    // The mixed profiles and overrides together still pass validate.
    EXPECT_NO_THROW(validate(c));

    EXPECT_EQ(message_of(terminal_with(R"(, "profile": "stp")")),
              "terminals[0].profile: unknown profile \"stp\" (use ecn, instant, netting or "
              "algo_off)");
    EXPECT_EQ(message_of(terminal_with(R"(, "summer_time": "uk")")),
              "terminals[0].summer_time: unknown calendar \"uk\" (use none, eu or us)");
    // partial_answer must be written as a string. A number is refused, and so is any code other
    // than the two listed.
    EXPECT_EQ(message_of(terminal_with(R"(, "partial_answer": 10010)")),
              "terminals[0].partial_answer: expected a string, got number");
    EXPECT_EQ(message_of(terminal_with(R"(, "partial_answer": "10008")")),
              "terminals[0].partial_answer: expected \"10010\" or \"10009\", got \"10008\"");
    // liquidity_lots 0 is allowed and means no limit. Only negative values are refused.
    EXPECT_EQ(message_of(terminal_with(R"(, "liquidity_lots": -1)")),
              "terminals[0].liquidity_lots: must not be negative (0: no limit)");
    EXPECT_EQ(message_of(terminal_with(R"(, "requote_odds": 1.5)")),
              "terminals[0].requote_odds: must lie within 0..1");
}

// The program's demo runs two kinds of broker: ECN on the prop side, instant execution with
// 3-digit gold on the hedge side; the names, accounts and symbols stay those of the demo.
TEST(SimDemo, TheDemoMarketRunsTwoProfiles) {
    // demo_config(2) gives two traders and four terminals, with prop terminals at even indexes and
    // hedge terminals at odd ones. demo_market keeps that layout and only adds the profiles.
    const SimConfig plain = demo_config(2);
    const SimConfig c = demo_market(2);
    ASSERT_EQ(c.terminals.size(), 4u);
    for (std::size_t i = 0; i < c.terminals.size(); ++i) {
        SCOPED_TRACE(i);
        const bool prop = i % 2 == 0;
        EXPECT_EQ(c.terminals[i].profile, prop ? BrokerProfile::ecn : BrokerProfile::instant);
        EXPECT_EQ(c.terminals[i].path, plain.terminals[i].path);
        EXPECT_EQ(c.terminals[i].account.login, plain.terminals[i].account.login);
        EXPECT_EQ(c.terminals[i].symbols[0].name, plain.terminals[i].symbols[0].name);
        // Prop terminals get ECN gold with 2 digits. Hedge terminals get the instant profile's 3
        // digits.
        EXPECT_EQ(c.terminals[i].symbols[0].digits, prop ? 2 : 3);
    }
    // The file does not exist, so the fallback is used. Its first terminal carries the ecn
    // profile, as demo_market's does.
    test::TempDir dir;
    EXPECT_EQ(load_sim_config_or_demo(dir / "simulator.json", 1).terminals[0].profile,
              BrokerProfile::ecn);
}

TEST(SimConfig, BadInputNamesTheField) {
    struct Case {
        const char* name;
        std::string json;
        std::string message;
    };
    // Each case checks only that the expected text appears in the message, so some entries give
    // just a prefix, such as "must lie within" without its bounds. An empty terminals array parses
    // on its own, so the seed, instrument and rate cases fail only on the field they name. PLN has
    // no rate unless usd_rates supplies one, as the next test does.
    const std::vector<Case> cases = {
        {"top level not an object", "[1, 2]", "configuration: expected an object, got array"},
        {"no terminals", "{}", "terminals: missing"},
        {"terminals not an array", R"({"terminals": {}})",
         "terminals: expected an array, got object"},
        {"terminal not an object", R"({"terminals": [3]})",
         "terminals[0]: expected an object, got number"},
        {"path missing", R"({"terminals": [{"account": {"login": 1, "balance": 1}}]})",
         "terminals[0].path: missing"},
        {"path a number", R"({"terminals": [{"path": 7, "account": {"login": 1, "balance": 1}}]})",
         "terminals[0].path: expected a string, got number"},
        {"balance a string",
         R"({"terminals": [{"path": "p", "account": {"login": 1, "balance": "100"}}]})",
         "terminals[0].account.balance: expected a number, got string"},
        {"login a fraction",
         R"({"terminals": [{"path": "p", "account": {"login": 1.5, "balance": 1}}]})",
         "terminals[0].account.login: expected a whole number, got number"},
        {"balance missing", R"({"terminals": [{"path": "p", "account": {"login": 1}}]})",
         "terminals[0].account.balance: missing"},
        {"misspelt key", terminal_with(R"(, "server_ofset_seconds": 7200)"),
         "terminals[0].server_ofset_seconds: unknown key"},
        {"offset as text", terminal_with(R"(, "server_offset_seconds": "7200")"),
         "terminals[0].server_offset_seconds: expected a whole number, got string"},
        {"offset out of range", terminal_with(R"(, "server_offset_seconds": 90000)"),
         "terminals[0].server_offset_seconds: must lie within"},
        {"unknown filling mode", terminal_with(R"(, "filling_modes": ["FOK", "BOC"])"),
         "terminals[0].filling_modes[1]: unknown filling mode \"BOC\""},
        {"filling mode as number", terminal_with(R"(, "filling_modes": [2])"),
         "terminals[0].filling_modes[0]: expected \"FOK\", \"IOC\" or \"RETURN\", got number"},
        {"gold alias without instrument", terminal_with(R"(, "symbols": ["XAUUSD", "GOLD"])"),
         "terminals[0].symbols[1]: unknown instrument \"GOLD\""},
        {"symbol without name", terminal_with(R"(, "symbols": [{"instrument": "XAUUSD"}])"),
         "terminals[0].symbols[0].name: missing"},
        {"symbol listed twice", terminal_with(R"(, "symbols": ["EURUSD", {"name": "EURUSD"}])"),
         "terminals[0].symbols[1].name: \"EURUSD\" listed twice"},
        {"zero volume step",
         terminal_with(R"(, "symbols": [{"name": "EURUSD", "volume_step": 0}])"),
         "terminals[0].symbols[0].volume_step: must be positive"},
        {"spread as fraction", terminal_with(R"(, "symbols": [{"name": "EURUSD", "spread": 1.5}])"),
         "terminals[0].symbols[0].spread: expected a whole number, got number"},
        {"selected as text",
         terminal_with(R"(, "symbols": [{"name": "EURUSD", "selected": "yes"}])"),
         "terminals[0].symbols[0].selected: expected true or false, got string"},
        {"negative latency", terminal_with(R"(, "faults": {"latency_ms": -5})"),
         "terminals[0].faults.latency_ms: must not be negative"},
        {"closed as number", terminal_with(R"(, "faults": {"closed": 1})"),
         "terminals[0].faults.closed: expected true or false, got number"},
        {"rejection with unknown key",
         terminal_with(R"(, "faults": {"reject_orders": {"code": 10006}})"),
         "terminals[0].faults.reject_orders.code: unknown key"},
        {"no rate for the account currency",
         R"({"terminals": [{"path": "p", "account": {"login": 1, "balance": 1, "currency": "PLN"}}]})",
         "no rate converts USD to PLN"},
        {"duplicate path",
         R"({"terminals": [{"path": "p", "account": {"login": 1, "balance": 1}},
                           {"path": "p", "account": {"login": 2, "balance": 1}}]})",
         "terminals[1].path: \"p\" is used by an earlier terminal"},
        {"empty path", R"({"terminals": [{"path": "", "account": {"login": 1, "balance": 1}}]})",
         "terminals[0].path: empty"},
        {"negative seed", R"({"seed": -3, "terminals": []})",
         "seed: expected a whole number of at least 0"},
        {"seed as text", R"({"seed": "42", "terminals": []})",
         "seed: expected a whole number of at least 0, got string"},
        {"new instrument without price",
         R"({"instruments": {"US30": {"point": 0.1}}, "terminals": []})",
         "instruments.US30.price: missing"},
        {"instrument price as text",
         R"({"instruments": {"XAUUSD": {"price": "high"}}, "terminals": []})",
         "instruments.XAUUSD.price: expected a number, got string"},
        {"instrument with unknown key",
         R"({"instruments": {"XAUUSD": {"volatility": 3}}, "terminals": []})",
         "instruments.XAUUSD.volatility: unknown key"},
        {"rate not positive", R"({"usd_rates": {"PLN": 0}, "terminals": []})",
         "usd_rates.PLN: must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // message_of runs a second time only to print the full message when the check fails.
        EXPECT_NE(message_of(c.json).find(c.message), std::string::npos) << message_of(c.json);
    }
}

TEST(SimConfig, NewInstrumentsAndRatesCanBeAdded) {
    const SimConfig c = parse_sim_config(Json::parse(R"({
        "usd_rates": {"PLN": 0.25},
        "instruments": {"US30": {"price": 39000.0, "point": 0.1, "contract_size": 1, "spread": 30}},
        "terminals": [{"path": "p", "account": {"login": 1, "balance": 40000, "currency": "PLN"},
                       "symbols": ["US30", "XAUUSD"]}]})"));
    const auto& s = c.terminals[0].symbols;
    // point 0.1 means one decimal, so digits becomes 1.
    EXPECT_EQ(s[0].digits, 1);
    // Worked value: 0.1 point × contract 1 = 0.1 USD per tick. A PLN is worth 0.25 USD, so 0.1 /
    // 0.25 = 0.4 PLN.
    EXPECT_DOUBLE_EQ(s[0].tick_value, 0.1 * 1 * 1.0 / 0.25);
    // XAUUSD's 1.0 USD tick in PLN: 1.0 / 0.25 = 4.0.
    EXPECT_DOUBLE_EQ(s[1].tick_value, 4.0);
}

TEST(SimConfigFile, ErrorsNameTheFileAndLeaveItAlone) {
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    // load_sim_config_or_demo falls back to the demo only when the file is missing. An empty or
    // broken file is an error for both loaders.
    const std::vector<Case> cases = {
        {"not JSON", "{\"terminals\": [", "not valid JSON"},
        {"empty file", "", "not valid JSON"},
        {"wrong type", R"({"terminals": [{"path": "p", "account": {"login": "x", "balance": 1}}]})",
         "terminals[0].account.login: expected a whole number, got string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "simulator.json";
        test::write_text(file, c.content);
        const auto stamp = std::filesystem::last_write_time(file);
        // Unary plus turns each captureless lambda into a plain function pointer, so both have one
        // type in the braced list. Both loaders must then fail with the same message.
        for (const auto& load :
             {+[](const std::filesystem::path& p) { (void)load_sim_config(p); },
              +[](const std::filesystem::path& p) { (void)load_sim_config_or_demo(p, 2); }}) {
            try {
                load(file);
                ADD_FAILURE() << "no error";
            } catch (const SimConfigError& e) {
                const std::string what = e.what();
                // The message must name the file as well as the field.
                EXPECT_NE(what.find("simulator.json"), std::string::npos) << what;
                EXPECT_NE(what.find(c.message), std::string::npos) << what;
            }
        }
        // The content, modification time and single directory entry all stay the same, so neither
        // loader rewrites, renames or copies a bad file.
        EXPECT_EQ(test::read_text(file), c.content);
        EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
            << "nothing set aside";
    }
}

TEST(SimConfigFile, MissingFileIsAnErrorUnlessTheDemoIsWanted) {
    test::TempDir dir;
    const auto file = dir / "simulator.json";
    try {
        (void)load_sim_config(file);
        ADD_FAILURE() << "no error";
    } catch (const SimConfigError& e) {
        // Without the demo fallback, a missing file is a SimConfigError that says the file cannot
        // be opened.
        EXPECT_NE(std::string(e.what()).find("cannot be opened"), std::string::npos);
    }
    const SimConfig demo = load_sim_config_or_demo(file, 3);
    // Three traders with two terminals each gives six terminals.
    EXPECT_EQ(demo.terminals.size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the demo is not written out";
}

TEST(SimConfigFile, ReadsAFileFromDisk) {
    test::TempDir dir;
    const auto file = dir / "simulator.json";
    test::write_text(file, kExample);
    EXPECT_EQ(load_sim_config(file).terminals.size(), 2u);
    // When the file exists, the trader count of 5 is ignored and the file's two terminals are
    // used.
    EXPECT_EQ(load_sim_config_or_demo(file, 5).terminals.size(), 2u);
}

TEST(SimDemo, TwoTerminalsPerTrader) {
    const SimConfig c = demo_config(3);
    ASSERT_EQ(c.terminals.size(), 6u);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // Trader i, counting from 1, owns indexes 2(i-1) and 2(i-1)+1. For example, trader 3 owns
        // terminals 4 and 5, and the number 3 appears in both paths.
        const auto& prop = c.terminals[2 * (i - 1)];
        const auto& hedge = c.terminals[2 * (i - 1) + 1];
        EXPECT_EQ(prop.path, "C:\\SimBroker\\Prop" + std::to_string(i) + "\\terminal64.exe");
        EXPECT_EQ(hedge.path, "C:\\SimBroker\\Hedge" + std::to_string(i) + "\\terminal64.exe");
        EXPECT_DOUBLE_EQ(prop.account.balance, 100000.0);
        EXPECT_EQ(prop.account.currency, "USD");
        EXPECT_DOUBLE_EQ(hedge.account.balance, 1200.0);
        EXPECT_EQ(hedge.account.currency, "EUR");
        EXPECT_NE(prop.account.login, hedge.account.login);
        EXPECT_EQ(prop.symbols[0].name, "XAUUSD");
        EXPECT_EQ(hedge.symbols[0].name, "XAUUSD.r");
        EXPECT_EQ(hedge.filling_modes, (std::vector<int>{ORDER_FILLING_FOK, ORDER_FILLING_IOC}));
    }
    EXPECT_NO_THROW(validate(c));
}

TEST(SimDemo, ValidateRejectsProgrammaticMistakes) {
    SimConfig c = demo_config(1);
    // Two terminals are given the same path in code. The SimBroker constructor refuses this, and
    // the fake clock only lets it be built.
    c.terminals[1].path = c.terminals[0].path;
    test::FakeClock clock;
    EXPECT_THROW((SimBroker{c, clock}), SimConfigError);
    c = demo_config(1);
    // The symbol now points to an instrument this config does not define, which validate refuses.
    c.terminals[0].symbols[0].instrument = "XAGUSD";
    EXPECT_THROW(validate(c), SimConfigError);
}
