// A card engine reporting to the desktop alerts: each guard reaches the center as its kind, the
// offline rule runs on the cycles' reports, PANIC raises nothing, and the card's lock is free
// whenever the alerts are called.
#include "card/alerts.h"
#include "engine_fixture.h"

using namespace korvel;
using namespace korvel::test;

namespace {

// Checks the card's lock at each call, then hands the report on to the real center.
class ProbingSink final : public card::AlertSink {
  public:
    // The probe is held by reference, so the sink must not outlive the fixture's lock_probe.
    ProbingSink(std::shared_ptr<card::AlertCenter> center, LockProbe& probe)
        : center_(std::move(center)), probe_(probe) {}
    void card_message(const std::string& id, const card::CardMessage& m) override {
        probe_.check("alert message");
        center_->card_message(id, m);
    }
    // Each report is kept before it is forwarded, so tests can read the last cycle's answered
    // flags and positions_open after the center has seen it.
    void card_cycle(const card::CardCycleReport& r) override {
        probe_.check("alert cycle");
        reports.push_back(r);
        center_->card_cycle(r);
    }
    std::vector<card::CardCycleReport> reports;

  private:
    std::shared_ptr<card::AlertCenter> center_;
    LockProbe& probe_;
};

class EngineAlerts : public EngineFixture {
  protected:
    // A card whose engine reports to the alerts, both accounts live (with `positions` each) and
    // its first cycle done.
    void live(double prop_balance = 100000, int positions = 0) {
        api->set_snapshot("P", prop_balance, 0, positions);
        api->set_snapshot("H", 1200, 0, positions);
        // The fixture's engine is stopped and a new one is created below, because services.alerts
        // must point at the probing sink before CardEngine::create is called.
        make_engine();
        engine->stop();
        center = std::make_shared<card::AlertCenter>(clock, false);
        // Deliveries append under shown_m, and kinds() and the case loop read and clear shown
        // under the same mutex.
        center->set_deliver([this](const card::AlertDecision& d) {
            std::lock_guard lock(shown_m);
            shown.push_back(d);
        });
        sink = std::make_shared<ProbingSink>(center, lock_probe);
        services.alerts = sink;
        engine = card::CardEngine::create(services, record, port, fast_timing());
        engine->prepare();
        cycle();
        cycle();
    }
    // Copies the kinds under the lock, so a comparison never races with a delivery still arriving.
    std::vector<card::AlertKind> kinds() {
        std::lock_guard lock(shown_m);
        std::vector<card::AlertKind> out;
        for (const auto& d : shown) out.push_back(d.kind);
        return out;
    }

    std::shared_ptr<card::AlertCenter> center;
    std::shared_ptr<ProbingSink> sink;
    std::mutex shown_m;
    std::vector<card::AlertDecision> shown;
};

using K = card::AlertKind;

TEST_F(EngineAlerts, EachGuardReachesTheAlertsAsItsKind) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<K> kinds;
    };
    // Each case runs on a freshly live card and must produce exactly these kinds, in this order,
    // so any extra or missing alert fails the case.
    const Case cases[] = {
        {"daily stop",
         [this] {
             api->acc("P").daily_pnl = -4600.0;
             cycle();
             settle();
         },
         {K::daily_stop}},
        {"partner close",
         [this] {
             api->set_snapshot("P", 100000, 0, 1);
             api->set_snapshot("H", 1200, 0, 1);
             cycle();
             api->set_snapshot("P", 99500, 0, 0);
             cycle();
             settle();
         },
         {K::partner_close}},
        {"watchdog",
         [this] {
             api->set_snapshot("P", 100000, 0, 1);
             // Only the prop shows a position while the hedge stays flat; five cycles pass before
             // the watchdog kind is expected.
             for (int i = 0; i < 5; ++i) cycle();
             settle();
         },
         {K::watchdog}},
        {"a close that does not read back flat",
         [this] {
             api->set_snapshot("P", 100000, 0, 1);
             // The prop position stays open through three closes, so the watchdog's close does not
             // read back flat and close_failing follows watchdog.
             api->acc("P").closes_until_empty = 3;
             for (int i = 0; i < 5; ++i) cycle();
             settle();
         },
         {K::watchdog, K::close_failing}},
        {"target reached",
         [this] {
             api->set_snapshot("P", 100000, 10000.5, 1);
             api->set_snapshot("H", 1200, 0, 1);
             cycle();
             settle();
         },
         {K::target}},
        {"stamp PASSATA, told at the next cycle",
         [this] {
             // The flat balance alone is not enough: the stamp_passed kind is expected only after
             // the further cycles and settles.
             api->set_snapshot("P", 110000.50, 0, 0);
             cycle();
             settle();
             cycle();
             cycle();
             settle();
         },
         {K::stamp_passed}},
        {"stamp BRUCIATA",
         [this] {
             api->set_snapshot("P", 90000, 0, 0);
             cycle();
             cycle();
             settle();
         },
         {K::stamp_burnt}},
        {"PANIC: nothing",
         [this] {
             api->set_snapshot("P", 100000, 0, 1);
             api->set_snapshot("H", 1200, 0, 1);
             cycle();
             // PANIC lands between cycles while both sides are open, and neither it nor the
             // following cycle may deliver any kind.
             engine->panic_trader();
             settle();
             cycle();
             settle();
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the accounts lets live() set fresh snapshots; live() also replaces center and
        // sink, so no state carries over between cases.
        api->accounts.clear();
        live();
        c.act();
        EXPECT_EQ(kinds(), c.kinds) << ::testing::PrintToString(view.message_texts());
        {
            std::lock_guard lock(shown_m);
            // rfind with position 0 returns 0 only when the title starts with the prefix.
            for (const auto& d : shown) EXPECT_EQ(d.title.rfind("Prop Number One — ", 0), 0u);
            shown.clear();
        }
        // The engine is stopped and settled before the next case's live() replaces it.
        engine->stop();
        settle();
    }
}

TEST_F(EngineAlerts, ATerminalSilentForMoreThanAMinuteWithPositionsOpen) {
    live(100000, 1);
    api->set_offline("P");
    // Cycles 3 s apart: the silence is first seen now, and is 60 s old twenty cycles later.
    for (int i = 0; i <= 20; ++i) cycle();
    EXPECT_TRUE(kinds().empty());
    ASSERT_FALSE(sink->reports.empty());
    EXPECT_FALSE(sink->reports.back().prop_answered);
    EXPECT_TRUE(sink->reports.back().hedge_answered);
    EXPECT_TRUE(sink->reports.back().positions_open);  // the prop's last count, and the hedge's
    cycle();                                           // 63 s
    EXPECT_EQ(kinds(), std::vector<K>{K::offline});
    for (int i = 0; i < 30; ++i) cycle();
    EXPECT_EQ(kinds(), std::vector<K>{K::offline});  // once per silence
}

TEST_F(EngineAlerts, ASilentTerminalWithoutPositionsIsNoAlert) {
    live(100000, 0);
    // Forty cycles is well past the sixty seconds of silence, yet no kind may appear, because
    // positions_open stays false.
    api->set_offline("H");
    for (int i = 0; i < 40; ++i) cycle();
    EXPECT_TRUE(kinds().empty());
    EXPECT_FALSE(sink->reports.back().positions_open);
}

TEST_F(EngineAlerts, CardLockIsFreeWheneverTheAlertsAreCalled) {
    live();
    // From here, held_at() collects the labels passed to probe_.check whenever a call finds the
    // card's lock held. The watchdog cycles and the daily stop below reach both card_message and
    // card_cycle.
    probe_card_lock();
    api->set_snapshot("P", 100000, 0, 1);
    for (int i = 0; i < 5; ++i) cycle();
    settle();
    api->acc("P").daily_pnl = -4600.0;
    cycle();
    settle();
    // This check comes first, so the test cannot pass without any alert having been called at all.
    EXPECT_FALSE(kinds().empty());
    EXPECT_TRUE(lock_probe.held_at().empty()) << ::testing::PrintToString(lock_probe.held_at());
}

}  // namespace
