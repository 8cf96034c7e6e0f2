// The execution journal on the card's side: what a terminal's answer becomes in a line (slippage,
// unknown fields left out), the writer thread's month files and its bounded queue, and the lines
// a card hands over for its orders, closes and days.
#include <thread>

#include "card/execution_journal.h"
#include "core/paths.h"
#include "engine_fixture.h"
#include "mt5/terminal.h"

using namespace korvel;
using namespace korvel::test;

namespace {

// Keeps what the card hands over.
class RecordingJournal final : public card::ExecutionJournal {
  public:
    void record(store::JournalEntry entry) noexcept override {
        std::lock_guard lock(m);
        entries.push_back(std::move(entry));
    }
    std::vector<store::JournalEntry> with_action(const std::string& action) const {
        std::lock_guard lock(m);
        std::vector<store::JournalEntry> out;
        for (const auto& e : entries)
            if (e.action == action) out.push_back(e);
        return out;
    }
    mutable std::mutex m;
    std::vector<store::JournalEntry> entries;
};

mt5::FillDetail fill(double asked, double filled, double point, std::optional<double> value) {
    mt5::FillDetail f;
    f.retcode = mt5::TRADE_RETCODE_DONE;
    f.sends = 1;
    f.price_asked = asked;
    f.price_filled = filled;
    f.volume_filled = 0.5;
    f.server_time = 1764583200;  // 2025-12-01 10:00:00 on the server's clock
    f.point = point;
    f.point_value = value;
    return f;
}

}  // namespace

TEST(ApplyFill, SlippageIsPositiveWhenFilledWorseThanAsked) {
    struct Case {
        const char* name;
        int type;
        mt5::FillDetail fill;
        std::optional<double> lots;
        std::optional<double> points;
        std::optional<double> money;
    };
    mt5::FillDetail no_fill_price = fill(2000.0, 0, 0.01, 1.0);
    no_fill_price.price_filled.reset();
    mt5::FillDetail no_point = fill(2000.0, 2000.1, 0.01, 1.0);
    no_point.point.reset();
    const std::vector<Case> cases = {
        {"buy filled higher", mt5::ORDER_TYPE_BUY, fill(2000.00, 2000.12, 0.01, 1.0), 0.5, 12.0,
         6.0},
        {"buy filled lower", mt5::ORDER_TYPE_BUY, fill(2000.00, 1999.95, 0.01, 1.0), 0.5, -5.0,
         -2.5},
        {"sell filled lower", mt5::ORDER_TYPE_SELL, fill(2000.00, 1999.97, 0.01, 2.0), 1.0, 3.0,
         6.0},
        {"sell filled higher", mt5::ORDER_TYPE_SELL, fill(1.10000, 1.10002, 0.00001, 1.0), 1.0,
         -2.0, -2.0},
        {"exactly as asked", mt5::ORDER_TYPE_BUY, fill(2000.0, 2000.0, 0.01, 1.0), 0.5, 0.0, 0.0},
        {"no point value: no money", mt5::ORDER_TYPE_BUY, fill(2000.0, 2000.1, 0.01, std::nullopt),
         0.5, 10.0, std::nullopt},
        {"lots from the answer", mt5::ORDER_TYPE_BUY, fill(2000.0, 2000.1, 0.01, 1.0), std::nullopt,
         10.0, 5.0},
        {"no fill price", mt5::ORDER_TYPE_BUY, no_fill_price, 0.5, std::nullopt, std::nullopt},
        {"no point", mt5::ORDER_TYPE_BUY, no_point, 0.5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::JournalEntry e;
        e.vol_filled = c.lots;
        card::apply_fill(e, c.fill, c.type);
        EXPECT_EQ(e.side, c.type == mt5::ORDER_TYPE_BUY ? "buy" : "sell");
        EXPECT_EQ(e.slip_points, c.points);
        EXPECT_EQ(e.slip_money, c.money);
        EXPECT_EQ(e.retcode, mt5::TRADE_RETCODE_DONE);
        EXPECT_EQ(e.server, "2025-12-01T10:00:00");
    }
}

TEST(ApplyFill, AnAnswerThatSaidNothingLeavesEveryFieldEmpty) {
    store::JournalEntry e;
    card::apply_fill(e, mt5::FillDetail{}, mt5::ORDER_TYPE_SELL);
    EXPECT_EQ(e.side, "sell");
    EXPECT_FALSE(e.price_asked || e.price_filled || e.retcode || e.server || e.slip_points ||
                 e.slip_money || e.vol_filled);
}

TEST(CloseEntries, OneLinePerRequestOrOneWithTheCount) {
    store::JournalEntry base;
    base.trader = "t_abcdef";
    base.action = "panic";
    base.leg = "prop";
    struct Case {
        const char* name;
        mt5::CloseReport report;
        std::vector<std::string> results;
    };
    mt5::CloseFill done{"XAUUSD", mt5::ORDER_TYPE_SELL, 0.5, true, fill(2000, 1999.9, 0.01, 1.0)};
    mt5::CloseFill refused{"XAUUSD", mt5::ORDER_TYPE_BUY, 0.3, false, {}};
    refused.fill.retcode = mt5::TRADE_RETCODE_REJECT;
    refused.fill.sends = 1;
    const std::vector<Case> cases = {
        {"no details, two closed", {2, {}}, {"closed"}},
        {"no details, none closed", {0, {}}, {"not_closed"}},
        // Read with nothing to close: nothing was done, and no line says otherwise.
        {"found flat", {0, {}, true}, {}},
        {"one done, one refused", {1, {done, refused}}, {"closed", "not_closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = card::close_entries(base, c.report);
        ASSERT_EQ(lines.size(), c.results.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].result, c.results[i]);
            EXPECT_EQ(lines[i].trader, "t_abcdef");
            EXPECT_EQ(lines[i].leg, "prop");
        }
        if (c.report.fills.empty() && !lines.empty()) {
            EXPECT_EQ(lines[0].closed, c.report.closed);
            EXPECT_FALSE(lines[0].price_filled.has_value());
            EXPECT_FALSE(lines[0].vol_filled.has_value());
        }
    }
    const auto lines = card::close_entries(base, {1, {done, refused}});
    EXPECT_EQ(lines[0].vol_filled, 0.5);
    EXPECT_EQ(lines[0].slip_points, 10.0);  // a sell filled 10 points under the bid asked
    EXPECT_EQ(lines[0].attempts, 1);
    EXPECT_FALSE(lines[1].vol_filled.has_value()) << "a close not done filled an unknown volume";
    EXPECT_EQ(lines[1].retcode, mt5::TRADE_RETCODE_REJECT);
}

TEST(JournalWriter, AppendsToTheMonthOfEachEntry) {
    TempDir dir;
    FakeClock clock;
    const auto jdir = dir / "journal";
    {
        card::JournalWriter writer(jdir);
        for (const char* local :
             {"2026-11-30T23:59:59.900", "2026-12-01T00:00:00.100", "2026-11-30T23:59:59.950"}) {
            store::JournalEntry e =
                card::journal_entry(clock, "t_abcdef", card::JournalAction::order);
            e.local = local;
            writer.record(e);
        }
        ASSERT_TRUE(writer.flush(std::chrono::seconds(10)));
        EXPECT_EQ(writer.dropped(), 0u);
    }
    const auto nov = store::read_journal(jdir, "t_abcdef");
    ASSERT_EQ(nov.files, 2);
    ASSERT_EQ(nov.entries.size(), 3u);
    EXPECT_EQ(nov.entries[0].local, "2026-11-30T23:59:59.900");
    EXPECT_EQ(nov.entries[1].local, "2026-11-30T23:59:59.950");
    EXPECT_EQ(nov.entries[2].local, "2026-12-01T00:00:00.100");
    EXPECT_TRUE(std::filesystem::exists(jdir / journal_file_name("2026-11")));
    EXPECT_TRUE(std::filesystem::exists(jdir / journal_file_name("2026-12")));
}

TEST(JournalWriter, ADiskThatFailsNeverBlocksTheCallerAndTheQueueStaysBounded) {
    TempDir dir;
    FakeClock clock;
    write_text(dir / "journal", "a file where the folder should be");
    card::JournalWriter writer(dir / "journal", 3);
    for (int i = 0; i < 10; ++i)
        writer.record(card::journal_entry(clock, "t_abcdef", card::JournalAction::panic));
    // Nothing reaches the disk; what is kept waits for it, the rest is dropped and counted.
    EXPECT_FALSE(writer.flush(std::chrono::milliseconds(50)));
    // At most three wait in the queue and three in the writer's hands.
    EXPECT_GE(writer.dropped(), 4u);
    EXPECT_LE(writer.dropped(), 10u);
}

TEST(JournalWriter, WritesWhatItKeptOnceTheDiskWorksAgain) {
    TempDir dir;
    FakeClock clock;
    write_text(dir / "journal", "in the way");
    card::JournalWriter writer(dir / "journal");
    store::JournalEntry e = card::journal_entry(clock, "t_abcdef", card::JournalAction::target);
    writer.record(e);
    EXPECT_FALSE(writer.flush(std::chrono::milliseconds(20)));
    std::filesystem::remove(dir / "journal");
    ASSERT_TRUE(writer.flush(std::chrono::seconds(10)));
    const auto r = store::read_journal(dir / "journal", "t_abcdef");
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0], e);
}

// ---------------------------------------------------------------------------------------------
// What a card hands over

namespace {

class CardJournal : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        journal = recording;
    }
    // Both accounts live and flat, first cycles done.
    void live(card::EngineTiming timing = fast_timing()) {
        api->set_snapshot("P", 100000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        make_engine(
            Json{{"auto_ratio", false}, {"simbolo_prop", "XAUUSD"}, {"simbolo_hedge", "GOLD"}},
            timing);
        cycle();
        cycle();
        settle();
    }
    std::shared_ptr<RecordingJournal> recording = std::make_shared<RecordingJournal>();
};

}  // namespace

TEST_F(CardJournal, ARemotePairRecordsBothLegsWithTheirFillsAndTheDelay) {
    live();
    mt5::OrderResult prop_ok{true, "OK @ 2000.0", false, fill(2000.00, 2000.05, 0.01, 1.0)};
    mt5::OrderResult hedge_ok{true, "OK @ 2000.0", false, fill(1999.80, 1999.80, 0.01, 1.0)};
    prop_ok.fill.volume_filled = 2.0;  // the card's lots: both legs fill whole
    hedge_ok.fill.volume_filled = 0.24;
    api->acc("P").order_results.push_back(prop_ok);
    api->acc("H").order_results.push_back(hedge_ok);
    // The hedge leg's answer comes 350 ms after the prop leg's.
    api->after_order = [this](const FakeTradingApi::Order& o) {
        if (o.path == "H") clock.advance(std::chrono::milliseconds(350));
    };
    engine->execute_buy_direct();
    port->run_all();
    ASSERT_TRUE(has_message("✅ BUY REMOTO eseguito!"));

    const auto legs = recording->with_action("remote");
    ASSERT_EQ(legs.size(), 2u);
    const auto& p = legs[0];
    const auto& h = legs[1];
    EXPECT_EQ(p.trader, engine->trader_id());
    EXPECT_EQ(p.leg, "prop");
    EXPECT_EQ(h.leg, "hedge");
    EXPECT_EQ(p.symbol, "XAUUSD");
    EXPECT_EQ(h.symbol, "GOLD");
    EXPECT_EQ(p.side, "buy");
    EXPECT_EQ(h.side, "sell");
    EXPECT_EQ(p.result, "filled");
    EXPECT_EQ(h.result, "filled");
    EXPECT_EQ(p.ref, api->orders[0].tag.comment);
    EXPECT_EQ(h.ref, api->orders[1].tag.comment);
    EXPECT_EQ(p.vol_asked, api->orders[0].volume);
    EXPECT_EQ(p.vol_filled, api->orders[0].volume);
    EXPECT_EQ(p.price_asked, 2000.00);
    EXPECT_EQ(p.price_filled, 2000.05);
    EXPECT_EQ(p.slip_points, 5.0);
    EXPECT_EQ(h.slip_points, 0.0);
    EXPECT_EQ(p.attempts, 1);
    EXPECT_EQ(p.refusals, 0);
    EXPECT_EQ(p.retcode, mt5::TRADE_RETCODE_DONE);
    EXPECT_FALSE(p.delay_ms.has_value());
    EXPECT_EQ(h.delay_ms, 350);
    EXPECT_FALSE(p.local.empty());
    EXPECT_EQ(p.server, "2025-12-01T10:00:00");
}

TEST_F(CardJournal, AFailedHedgeRecordsItsRefusalsAndTheRollback) {
    live();
    const mt5::OrderResult refused{false, "retcode=10006 Request rejected"};
    for (int i = 0; i < 3; ++i) api->acc("H").order_results.push_back(refused);
    engine->execute_sell_direct();
    port->run_all();

    const auto legs = recording->with_action("remote");
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[0].result, "filled");
    const auto& h = legs[1];
    EXPECT_EQ(h.result, "refused");
    EXPECT_EQ(h.attempts, 3);
    EXPECT_EQ(h.refusals, 3);
    EXPECT_EQ(h.vol_filled, 0.0) << "a refused leg opened nothing: known, so written";
    EXPECT_EQ(h.msg, "retcode=10006 Request rejected");
    EXPECT_FALSE(h.delay_ms.has_value());
    EXPECT_FALSE(h.price_filled.has_value());

    const auto rollback = recording->with_action("rollback");
    ASSERT_FALSE(rollback.empty());
    EXPECT_EQ(rollback[0].leg, "prop");
    // The fake gives no close details: the count, and no price made up.
    EXPECT_TRUE(rollback[0].closed.has_value());
    EXPECT_FALSE(rollback[0].price_filled.has_value());
    EXPECT_FALSE(rollback[0].price_asked.has_value());
}

TEST_F(CardJournal, AConfirmedPairIsAnOrderNotARemoteOne) {
    auto timing = fast_timing();
    timing.confirmation_wait = std::chrono::milliseconds(20000);
    live(timing);
    view.answers.push_back(true);
    engine->korvel_buy();
    std::thread aside([this] { workers->run_all(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recording->with_action("order").size() < 2 &&
           std::chrono::steady_clock::now() < give_up) {
        port->run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    aside.join();
    port->run_all();
    const auto legs = recording->with_action("order");
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[0].leg, "prop");
    EXPECT_EQ(legs[1].leg, "hedge");
    EXPECT_TRUE(recording->with_action("remote").empty());
}

TEST_F(CardJournal, EachCloseIsRecordedUnderWhatSentIt) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string action;
        std::vector<std::string> legs;
    };
    const std::vector<Case> cases = {
        {"PANIC",
         [this] {
             engine->panic_trader();
             settle();
         },
         "panic",
         {"prop", "hedge"}},
        {"partner of a closed prop leg",
         [this] {
             api->set_snapshot("P", 100000, 0, 1, 1.0);
             api->set_snapshot("H", 1200, 0, 1, 0.1);
             cycle();
             api->set_snapshot("P", 100050, 0, 0, 0.0);
             cycle();
             settle();
         },
         "partner_close",
         {"hedge"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording->entries.clear();
        live();
        c.act();
        const auto lines = recording->with_action(c.action);
        std::vector<std::string> legs;
        for (const auto& e : lines) legs.push_back(e.leg);
        EXPECT_EQ(legs, c.legs);
        for (const auto& e : lines) EXPECT_EQ(e.trader, engine->trader_id());
    }
}

TEST_F(CardJournal, ADayRowIsWrittenWhenTheDaysFiguresChangeOnly) {
    live();
    auto days = recording->with_action("day");
    ASSERT_EQ(days.size(), 1u) << "two quiet cycles: one row";
    EXPECT_EQ(days[0].day, card::trading_day_key(kSaturdayNoon));
    EXPECT_EQ(days[0].prop_balance, 100000.0);
    EXPECT_EQ(days[0].hedge_balance, 1200.0);
    EXPECT_EQ(days[0].hedge_cum, 0.0);
    // A hedge position closes at a loss: the running result and the balance change.
    api->set_snapshot("P", 100000, 0, 1, 1.0);
    api->set_snapshot("H", 1200, 0, 1, 0.1);
    cycle();
    api->set_snapshot("H", 1180, 0, 0, 0.0);
    api->acc("H").daily_closed = -20.0;
    cycle();
    settle();
    days = recording->with_action("day");
    ASSERT_GE(days.size(), 2u);
    EXPECT_EQ(days.back().hedge_balance, 1180.0);
    EXPECT_EQ(days.back().hedge_cum, -20.0);
    EXPECT_EQ(days.back().hedge_day, -20.0);
    const std::size_t rows = days.size();
    cycle();
    EXPECT_EQ(recording->with_action("day").size(), rows) << "nothing changed";
}

TEST_F(CardJournal, NoJournalRecordsNothingAndChangesNothing) {
    journal = nullptr;
    live();
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(has_message("✅ BUY REMOTO eseguito!"));
    EXPECT_TRUE(recording->entries.empty());
}
