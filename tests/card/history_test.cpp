// A trader's history: the day-by-day series from the journal's day rows (and the trade rows for
// the days before it), the challenge's economics now, and the execution figures.
#include "card/history.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/paths.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;

namespace {

store::TraderRecord make_record(Json changes = Json::object()) {
    Json rec = {{"id", "t_abcdef"},        {"prop_firm", "FTMO"},    {"size", 100000},
                {"dd_totale_pct", 10.0},   {"target_pct", 10.0},     {"stop_prop", 1000},
                {"target_hedge", 100},     {"costo_prop", 500},      {"fase", "Fase 1"},
                {"perdita_hedge_f1", 300}, {"perdita_hedge_f2", 200}};
    for (auto it = changes.begin(); it != changes.end(); ++it) rec[it.key()] = it.value();
    return store::TraderRecord(rec, std::make_shared<std::mutex>());
}

store::JournalEntry day_row(const std::string& day, std::int64_t ts, double prop, double hedge,
                            double cum) {
    store::JournalEntry e;
    e.ts_ms = ts;
    e.local = day + "T12:00:00";
    e.trader = "t_abcdef";
    e.action = "day";
    e.day = day;
    e.prop_balance = prop;
    e.hedge_balance = hedge;
    e.hedge_cum = cum;
    e.prop_day = 0.0;
    e.hedge_day = 0.0;
    return e;
}

store::JournalEntry leg(const std::string& action, const std::string& which,
                        std::optional<double> slip, std::optional<double> money,
                        const std::string& result = "filled", int refusals = 0,
                        std::optional<std::int64_t> delay = std::nullopt) {
    store::JournalEntry e;
    e.ts_ms = 1;
    e.trader = "t_abcdef";
    e.action = action;
    e.leg = which;
    e.result = result;
    e.slip_points = slip;
    e.slip_money = money;
    e.refusals = refusals;
    e.delay_ms = delay;
    return e;
}

store::TradeRow trade(const std::string& conto, const std::string& date, double profit,
                      const std::string& close_time = "01/01 10:00") {
    return store::TradeRow{conto, "—", close_time, date, "BUY", profit, 0.1};
}

// Local time is UTC while it lives, so local close times map to fixed instants.
struct UtcZone {
    UtcZone() {
        test::set_env("TZ", "UTC");
        test::apply_tz();
    }
    ~UtcZone() {
        test::unset_env("TZ");
        test::apply_tz();
    }
};

}  // namespace

// A trade row closed before the journal began is counted on the trading day it belongs to
// (22:00 UTC to 22:00 UTC, keyed as the journal keys it), not on its local calendar date.
TEST(TraderHistory, TradeRowsCountOnTheirTradingDay) {
    UtcZone utc;
    struct Case {
        const char* date;
        const char* close;
        const char* day;      // the key
        const char* ends_on;  // what names the day to the operator
    };
    const Case cases[] = {
        // The last minute of the day begun the 14th, which ends on the 15th.
        {"15/11/2026", "15/11 21:59", "2026-11-14", "2026-11-15"},
        {"15/11/2026", "15/11 22:00", "2026-11-15", "2026-11-16"},  // the day's first minute
        {"15/11/2026", "15/11 23:30", "2026-11-15", "2026-11-16"},
        {"31/12/2026", "31/12 21:00", "2026-12-30", "2026-12-31"},
        {"31/12/2026", "31/12 22:30", "2026-12-31", "2027-01-01"},  // across the year
        // No close time: the trading day that ends on the local date.
        {"15/11/2026", "—", "2026-11-14", "2026-11-15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.close);
        const auto days = card::history_days({}, {trade("PROP", c.date, 10.0, c.close)});
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days[0].day, c.day);
        EXPECT_EQ(days[0].ends_on, c.ends_on);
    }
    EXPECT_EQ(card::trading_day_ends_on("2024-02-28"), "2024-02-29");
    EXPECT_EQ(card::trading_day_ends_on("2026-02-30"), "");
    EXPECT_EQ(card::trading_day_ends_on("bad"), "");
}

TEST(ChallengeCost, CountsTheHedgeLossesOfThePhasesPassed) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"Fase 1", 500.0}, {"Fase 2", 800.0}, {"Funded", 1000.0}, {"", 500.0}};
    for (const auto& [fase, cost] : cases) {
        SCOPED_TRACE(fase);
        EXPECT_EQ(card::challenge_cost(make_record({{"fase", fase}})), cost);
    }
    EXPECT_EQ(card::challenge_cost(make_record({{"costo_prop", nullptr}})), 0.0);
}

TEST(TraderHistory, AnEmptyJournalGivesTheStoredFiguresOnly) {
    const auto h = card::build_trader_history({}, make_record(), 250.0, {});
    EXPECT_EQ(h.trader_id, "t_abcdef");
    EXPECT_EQ(h.name, "FTMO");
    EXPECT_TRUE(h.days.empty());
    EXPECT_TRUE(h.entries.empty());
    EXPECT_EQ(h.execution, card::ExecutionFigures{});
    EXPECT_EQ(h.economics.cost, 500.0);
    EXPECT_EQ(h.economics.hedge_result, 250.0);
    EXPECT_EQ(h.economics.net_now, -250.0);
    // Without a prop balance nothing is said about passing or failing.
    EXPECT_FALSE(h.economics.prop_balance);
    EXPECT_FALSE(h.economics.net_if_passed);
    EXPECT_FALSE(h.economics.net_if_failed);
    EXPECT_EQ(h.economics.hedge_per_prop, 0.1);
}

TEST(TraderHistory, EconomicsNowAtTheEdgesOfTargetAndLimit) {
    struct Case {
        const char* name;
        double balance;
        double to_target;
        double to_fail;
    };
    // Size 100 000, target 10 % (110 000), total drawdown 10 % (90 000); hedge 0.1 per prop $.
    // Both distances run from the balance to the level: a loss must be won back before the
    // target, a gain can be lost before the limit. The distance to the target is the card's own
    // "manca".
    const std::vector<Case> cases = {
        {"at the start", 100000, 10000, 10000},
        {"halfway up", 105000, 5000, 15000},
        {"one dollar short of the target", 109999, 1, 19999},
        {"at the target", 110000, 0, 20000},
        {"past the target", 112000, 0, 22000},
        {"down 5 000", 95000, 15000, 5000},
        {"one dollar above the limit", 90001, 19999, 1},
        {"at the limit", 90000, 20000, 0},
        {"below the limit", 89000, 21000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card::LiveFigures live;
        live.prop_balance = c.balance;
        const auto m = card::build_trader_history({}, make_record(), 1000.0, {}, live).economics;
        ASSERT_TRUE(m.to_target && m.to_fail && m.net_if_passed && m.net_if_failed);
        EXPECT_DOUBLE_EQ(*m.to_target, c.to_target);
        EXPECT_DOUBLE_EQ(*m.to_fail, c.to_fail);
        EXPECT_DOUBLE_EQ(m.net_now, 500.0);
        EXPECT_DOUBLE_EQ(*m.net_if_passed, 500.0 - c.to_target * 0.1);
        EXPECT_DOUBLE_EQ(*m.net_if_failed, 500.0 + c.to_fail * 0.1);
    }
}

TEST(TraderHistory, LiveFiguresWinOverStoredAndJournaledOnes) {
    store::JournalRead journal;
    journal.entries = {day_row("2026-12-01", 1, 98000, 1200, 40)};
    const auto stored = card::build_trader_history(journal, make_record(), 40.0, {});
    EXPECT_EQ(stored.economics.prop_balance, 98000.0) << "the last journaled balance";
    EXPECT_EQ(stored.economics.hedge_result, 40.0);

    card::LiveFigures live;
    live.prop_balance = 101000;
    live.prop_equity = 100500;  // a floating loss of 500 counts toward the limit and the target
    live.hedge_result = 75.0;
    const auto m = card::build_trader_history(journal, make_record(), 40.0, {}, live).economics;
    EXPECT_EQ(m.prop_balance, 101000.0);
    EXPECT_EQ(m.hedge_result, 75.0);
    EXPECT_DOUBLE_EQ(*m.to_target, 9500.0);  // the floating loss is still to win back
    EXPECT_DOUBLE_EQ(*m.to_fail, 10500.0);
}

TEST(TraderHistory, NoPairSizingNoEstimate) {
    card::LiveFigures live;
    live.prop_balance = 100000;
    for (const char* key : {"stop_prop", "target_hedge"}) {
        SCOPED_TRACE(key);
        const auto m =
            card::build_trader_history({}, make_record({{key, 0}}), 0.0, {}, live).economics;
        EXPECT_FALSE(m.hedge_per_prop);
        EXPECT_FALSE(m.net_if_passed);
        EXPECT_FALSE(m.net_if_failed);
        EXPECT_TRUE(m.to_target);
    }
}

TEST(TraderHistory, DaysAcrossAMonthBoundaryFromTheFilesWithDamagedLinesSkipped) {
    UtcZone utc;
    test::TempDir dir;
    const auto jdir = dir / "journal";
    // The last row of a day holds its closing figures; another trader's rows are not ours.
    store::JournalEntry other = day_row("2026-11-30", 2, 1, 1, 1);
    other.trader = "t_other";
    test::write_text(jdir / journal_file_name("2026-11"),
                     store::journal_line(day_row("2026-11-29", 1, 100000, 1000, 0)) +
                         "{\"v\":1,\"ts\":3,\"trader\":\"t_abcdef\",\"act\n" +
                         store::journal_line(other) +
                         store::journal_line(day_row("2026-11-30", 4, 99500, 1040, 40)) +
                         store::journal_line(day_row("2026-11-30", 5, 99000, 1080, 80)));
    test::write_text(jdir / journal_file_name("2026-12"),
                     "not json at all\n" +
                         store::journal_line(day_row("2026-12-01", 6, 101000, 980, -20)) +
                         store::journal_line(leg("order", "prop", 2.0, 0.5)));
    test::FakeClock clock;
    const Paths paths = make_paths(dir.path(), dir.path());
    ensure_dirs(paths);
    store::StateFiles state(paths, clock);
    state.save_hedge_cum("t_abcdef", -20.0);
    // Trade rows: a day before the journal began is shown from them; later ones are the
    // journal's.
    state.save_trades_history(
        "t_abcdef", {trade("PROP", "15/11/2026", 120.0), trade("HEDGE", "15/11/2026", -12.0),
                     trade("HEDGE", "15/11/2026", -3.0), trade("PROP", "30/11/2026", 999.0),
                     trade("PROP", "—", 5.0)});

    const auto h = card::load_trader_history(jdir, make_record(), state);
    EXPECT_EQ(h.damaged_lines, 2);
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_EQ(h.entries[0].action, "order");

    using S = card::HistoryDay::Source;
    // The rows closed at 10:00 (UTC) on 15 November belong to the trading day that began at
    // 22:00 on the 14th.
    const std::vector<card::HistoryDay> expected = {
        {"2026-11-14", S::trades, std::nullopt, std::nullopt, std::nullopt, 120.0, -15.0,
         "2026-11-15"},
        {"2026-11-29", S::journal, 100000.0, 1000.0, 0.0, 0.0, 0.0, "2026-11-30"},
        {"2026-11-30", S::journal, 99000.0, 1080.0, 80.0, 0.0, 0.0, "2026-12-01"},
        {"2026-12-01", S::journal, 101000.0, 980.0, -20.0, 0.0, 0.0, "2026-12-02"},
    };
    EXPECT_EQ(h.days, expected);
    EXPECT_EQ(h.economics.prop_balance, 101000.0);
    EXPECT_EQ(h.economics.hedge_result, -20.0);
    EXPECT_EQ(h.economics.net_now, -520.0);
}

TEST(TraderHistory, ANewTraderHasNoJournalAndNoFiles) {
    test::TempDir dir;
    test::FakeClock clock;
    const Paths paths = make_paths(dir.path(), dir.path());
    store::StateFiles state(paths, clock);
    const auto h = card::load_trader_history(paths.journal_dir(), make_record(), state);
    EXPECT_TRUE(h.days.empty());
    EXPECT_TRUE(h.entries.empty());
    EXPECT_EQ(h.damaged_lines, 0);
    EXPECT_EQ(h.economics.hedge_result, 0.0);
}

TEST(ExecutionFigures, MediansAndWorstPerLegAndBetweenTheLegs) {
    struct Case {
        const char* name;
        std::vector<store::JournalEntry> entries;
        card::ExecutionFigures expected;
    };
    card::ExecutionFigures odd;
    odd.prop = {3, 2.0, 9.0, 0.5, 4.0};
    odd.hedge = {1, -1.0, -1.0, std::nullopt, std::nullopt};
    odd.legs = 4;
    card::ExecutionFigures even;
    even.prop = {2, 2.5, 3.0, std::nullopt, std::nullopt};
    even.pairs = 2;
    even.median_delay_ms = 250.0;
    even.worst_delay_ms = 400;
    even.legs = 4;
    card::ExecutionFigures rejected;
    rejected.legs = 3;
    rejected.rejections = 5;
    rejected.unknown = 1;
    rejected.closes = 2;
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"odd count, a favourable fill counts too",
         {leg("order", "prop", 9.0, 4.0), leg("remote", "prop", 2.0, 0.5),
          leg("order", "prop", -3.0, -1.0), leg("order", "hedge", -1.0, std::nullopt)},
         odd},
        {"even count and the delay between legs",
         {leg("order", "prop", 2.0, std::nullopt),
          leg("order", "hedge", std::nullopt, std::nullopt, "filled", 0, 100),
          leg("order", "prop", 3.0, std::nullopt),
          leg("order", "hedge", std::nullopt, std::nullopt, "filled", 0, 400)},
         even},
        {"refusals, unknown outcomes and closes",
         {leg("order", "prop", std::nullopt, std::nullopt, "filled", 2),
          leg("order", "hedge", std::nullopt, std::nullopt, "refused", 3),
          leg("remote", "prop", std::nullopt, std::nullopt, "unknown"),
          leg("rollback", "prop", std::nullopt, std::nullopt, "closed"),
          leg("panic", "hedge", std::nullopt, std::nullopt, "not_closed"),
          day_row("2026-12-01", 1, 1, 1, 1)},
         rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card::execution_figures(c.entries), c.expected);
    }
}
