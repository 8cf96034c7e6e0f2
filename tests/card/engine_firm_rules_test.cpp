// A card whose trader's firm has rules of its own: it reads the prop account's deal history when
// the rules need it, keeps a trailing high for the account, stamps PASSATA only with the firm's
// other conditions met, keeps no target for a funded account, and says when its stop lies at or
// above the firm's daily limit. A firm the table does not know is measured as it always was.
#include "engine_fixture.h"

using namespace korvel;
using namespace korvel::test;
using rules::Deal;

namespace {

// Saturday 2025-03-08 12:00 UTC is the fixture's clock.
std::int64_t utc(int y, int mo, int d, int h) {
    return rules::days_from_civil(y, mo, d) * rules::SECONDS_PER_DAY + h * 3600;
}

const rules::DayReset PRAGUE_MIDNIGHT{0, rules::Zone{rules::ZoneKind::prague, 0}};

// "One Step": 10 % trailing the highest end-of-day balance; "Two Step": static, 4 days with a
// trade opened, 5 % in the second phase; both without a target when funded. The first phase's
// percentages are the record's, as the rules table gives them.
std::optional<rules::FirmRules> firm_rules(const std::string& firm,
                                           const card::FirmPercentages& record) {
    rules::PhaseRules p;
    p.daily = {record.daily, rules::DailyBase::day_start_balance, rules::DailyAmountOf::initial,
               PRAGUE_MIDNIGHT};
    p.max_loss = {record.total, rules::MaxLossKind::static_initial, false};
    p.target_pct = record.target;
    if (firm == "One Step") {
        p.max_loss.kind = rules::MaxLossKind::trailing_end_of_day_balance;
    } else if (firm == "Two Step") {
        p.days = {4, rules::DayCount::trade_opened, 0.0};
    } else {
        return std::nullopt;
    }
    rules::FirmRules out{p, p, p};
    out.fase2.target_pct = 5.0;
    out.funded.target_pct.reset();
    out.funded.days.minimum = 0;
    return out;
}

mt5::DealHistory history(std::vector<mt5::HistoryDeal> deals) {
    return mt5::DealHistory{std::move(deals), 120};
}

class FirmRulesCard : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        EngineFixture::firm_rules = &::firm_rules;
    }
    // Both accounts answered twice (the first such cycle draws nothing).
    void live(double prop_balance, const Json& changes, double prop_pnl = 0.0, int positions = 0) {
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        api->set_snapshot("P", prop_balance, prop_pnl, positions);
        api->set_snapshot("H", 1200, 0, positions);
        make_engine(changes);
        cycle();
        cycle();
    }
    const card::PropView& shown() const { return view.props.back(); }
    int history_reads() { return api->acc("P").deal_history_reads; }
};

}  // namespace

TEST_F(FirmRulesCard, TrailingHighFromTheDealHistoryShownAndKept) {
    api->acc("P").deal_history =
        history({{utc(2025, 3, 3, 10), 6000.0, false}, {utc(2025, 3, 8, 9), -9000.0, false}});
    auto deals = api->acc("P").deal_history;
    live(97000, Json{{"prop_firm", "One Step"}});
    api->acc("P").deal_history = deals;  // live() made a new fake
    cycle();
    ASSERT_FALSE(view.props.empty());
    EXPECT_EQ(shown().dd_tot_pct.text, "10.0%  rimane: $1,000");
    EXPECT_EQ(shown().dd_tot_tip,
              "Soglia totale della firm: equity $96,000.00 (segue il massimo $106,000.00)");
    ASSERT_TRUE(engine->state().prop_figures.has_value());
    EXPECT_EQ(engine->state().prop_figures->total_left, 1000.0);
    EXPECT_EQ(state->load_high_water_mark(engine->trader_id(), "1"), 106000.0);

    // Read once while nothing changes; again once the balance moves.
    const int reads = history_reads();
    cycle();
    cycle();
    EXPECT_EQ(history_reads(), reads);
    api->set_snapshot("P", 96500, 0, 0);
    cycle();
    EXPECT_EQ(history_reads(), reads + 1);
}

TEST_F(FirmRulesCard, TheKeptMarkOfTheSameAccountServesWhenTheHistoryCannotShowIt) {
    struct Case {
        const char* account;
        const char* dd_tot_pct;
    };
    const Case cases[] = {{"1", "10.0%  rimane: $1,000"}, {"2", "10.0%  rimane: $7,000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        TempDir other;
        paths = make_paths(other.path(), other.path());
        ensure_dirs(paths);
        state = std::make_shared<store::StateFiles>(paths, clock);
        config = std::make_shared<store::ConfigStore>(paths.config_file(), clock);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        api->set_snapshot("P", 97000, 0, 0);
        api->set_snapshot("H", 1200, 0, 0);
        api->acc("P").deal_history = history({});
        make_engine(Json{{"prop_firm", "One Step"}});
        state->save_high_water_mark(engine->trader_id(), c.account, 106000.0);
        cycle();
        cycle();
        ASSERT_FALSE(view.props.empty());
        EXPECT_EQ(shown().dd_tot_pct.text, c.dd_tot_pct);
        engine->stop();
        settle();
        engine.reset();
    }
}

// A firm the rules table does not know: no history read, the record's own percentages, the
// texts the card always showed.
TEST_F(FirmRulesCard, AFirmNotInTheTableIsMeasuredAsBefore) {
    live(97000, Json{{"prop_firm", "Unknown Firm"}});
    api->acc("P").deal_history = history({{utc(2025, 3, 3, 10), 6000.0, false}});
    cycle();
    EXPECT_EQ(history_reads(), 0);
    EXPECT_EQ(shown().dd_tot_pct.text, "10.0%  rimane: $7,000");
    EXPECT_EQ(shown().dd_day_pct.text, "5.0%  rimane: $5,000");
    EXPECT_EQ(shown().trading_days, "📅 0 gg");
}

TEST_F(FirmRulesCard, PassataOnlyWithTheFirmsMinimumDays) {
    live(110000.01, Json{{"prop_firm", "Two Step"}});
    api->acc("P").deal_history =
        history({{utc(2025, 3, 5, 10), 0.0, true}, {utc(2025, 3, 6, 10), 10000.01, false}});
    api->set_snapshot("P", 110000.02, 0, 0);  // a balance change: the history is read again
    api->set_snapshot("P", 110000.01, 0, 0);
    cycle();
    settle();
    EXPECT_EQ(engine->current_stamp(), "");
    EXPECT_EQ(shown().tgt_pct.text, "TARGET ✓ — mancano 3 giorni");
    EXPECT_EQ(shown().trading_days, "📅 1/4 gg");
    EXPECT_TRUE(api->closes.empty());

    std::vector<mt5::HistoryDeal> deals;
    for (int d = 3; d <= 6; ++d) deals.push_back({utc(2025, 3, d, 10), 0.0, true});
    deals.push_back({utc(2025, 3, 6, 11), 10000.01, false});
    api->acc("P").deal_history = history(deals);
    api->set_snapshot("P", 110000.01, 0, 0);
    clock.advance(std::chrono::minutes(5));  // the history is read again after a while
    cycle();
    settle();
    EXPECT_EQ(engine->current_stamp(), "PASSATA");
    EXPECT_EQ(shown().tgt_pct.text, "✅ FASE 1 PASSATA!");
}

// The close at target keeps its rule where the phase has a target; a funded account of a firm
// with rules has none, while a firm the table does not know keeps the record's target.
TEST_F(FirmRulesCard, CloseAtTargetOnlyWhereThePhaseHasATarget) {
    struct Case {
        const char* firm;
        const char* fase;
        bool closes;
        const char* tgt_pct;
    };
    const Case cases[] = {
        {"Two Step", "Fase 1", true, "TARGET ✓ — giorni non noti"},
        {"Two Step", "Funded", false, "nessun target"},
        {"Unknown Firm", "Funded", true, "✅ FUNDED RAGGIUNTO!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firm << " " << c.fase);
        live(100000, Json{{"prop_firm", c.firm}, {"fase", c.fase}}, 10000.01, 1);
        EXPECT_EQ(has_message("🎯 TARGET RAGGIUNTO — chiudo posizioni!"), c.closes);
        ASSERT_FALSE(view.props.empty());
        EXPECT_EQ(shown().tgt_pct.text, c.tgt_pct);
        engine->stop();
        settle();
    }
}

TEST_F(FirmRulesCard, StopAtOrAboveTheFirmsDailyLimitShowsOnDdDaily) {
    struct Case {
        double stop_pct;
        const char* dd_day_pct;
        card::Tone tone;
    };
    const Case cases[] = {{2.9, "3.0%  rimane: $3,000", card::Tone::white},
                          {3.0, "⚠ 3.0%  rimane: $3,000", card::Tone::gold}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop_pct);
        api = std::make_shared<FakeTradingApi>();
        api->acc("P").deal_history = history({});
        live(100000, Json{{"prop_firm", "Two Step"},
                          {"dd_giornaliero_pct", 3.0},
                          {"dd_stop_pct", c.stop_pct}});
        api->acc("P").deal_history = history({});
        cycle();
        EXPECT_EQ(shown().dd_day_pct.text, c.dd_day_pct);
        EXPECT_EQ(shown().dd_day_pct.tone, c.tone);
        engine->stop();
        settle();
    }
}
