// The light watch between cycles: the partner-leg close within one watch period, never on a read
// that failed, never while an order runs, never twice, and not at all behind the one gate.
#include <condition_variable>
#include <mutex>

#include "engine_fixture.h"

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

// The fixture's clock, with one event played at a given moment of a sleep: a stop hit between
// two reads of the watch.
class EventClock final : public Clock {
  public:
    explicit EventClock(FakeClock& inner) : inner_(inner) {}
    SysTime now() const override { return inner_.now(); }
    void sleep_for(std::chrono::milliseconds d) override {
        const SysTime end = inner_.now() + d;
        if (event_ && at_ <= end) {
            inner_.set(std::max(at_, inner_.now()));
            auto e = std::move(event_);
            event_ = nullptr;
            e();
        }
        inner_.set(end);
    }
    void at(SysTime t, std::function<void()> event) {
        at_ = t;
        event_ = std::move(event);
    }
    bool pending() const { return static_cast<bool>(event_); }

  private:
    FakeClock& inner_;
    SysTime at_{};
    std::function<void()> event_;
};

class Watch : public EngineFixture {
  protected:
    // A live card holding one pair; its engine runs on the event clock.
    void live_pair(bool apart = true) {
        api->apart = apart;
        api->set_snapshot("P", 100000, 0, 1);
        api->set_snapshot("H", 1200, 0, 1);
        make_engine();
        services.clock = &events;
        engine = card::CardEngine::create(services, record, port, fast_timing());
        engine->prepare();
        cycle();
        cycle();
        settle();
        std::lock_guard lock(api->m);
        api->calls.clear();
    }
    int live_reads() const {
        std::lock_guard lock(api->m);
        int n = 0;
        for (const auto& c : api->calls) n += c.rfind("live ", 0) == 0;
        return n;
    }
    int partner_messages() const {
        int n = 0;
        for (const auto& m : view.messages)
            n += m.text == "PROP chiusa - chiudo HEDGE..." ||
                 m.text == "HEDGE chiusa - chiudo PROP...";
        return n;
    }
    void pause() {
        engine->pause_between_cycles();
        port->run_all();
    }

    EventClock events{clock};
    static constexpr auto PERIOD = card::EngineTiming{}.light_watch_period;
};

}  // namespace

TEST(WatchTiming, DefaultsToAFractionOfThePause) {
    const card::EngineTiming t;
    EXPECT_EQ(t.light_watch_period, 300ms);
    EXPECT_LT(t.light_watch_period, t.cycle_pause);
}

// A leg closes at some moment of the pause: the watch closes its partner at its next read, one
// period later at most; a leg that closes in the pause's last stretch is the next cycle's. Either
// way exactly one close, counted once, with the cycle's text.
TEST_F(Watch, ClosesThePartnerWithinOnePeriodOnce) {
    struct Case {
        const char* name;
        const char* gone;  // the leg its stop closed
        std::chrono::milliseconds at;
        const char* message;
        const char* closed;
        bool by_watch;
    };
    const Case cases[] = {
        {"prop stop right after the cycle", "P", 1ms, "PROP chiusa - chiudo HEDGE...", "H", true},
        {"prop stop just before a read", "P", 299ms, "PROP chiusa - chiudo HEDGE...", "H", true},
        {"prop stop right at a read", "P", 300ms, "PROP chiusa - chiudo HEDGE...", "H", true},
        {"hedge stop mid-pause", "H", 1450ms, "HEDGE chiusa - chiudo PROP...", "P", true},
        {"hedge stop after the last read", "H", 2750ms, "HEDGE chiusa - chiudo PROP...", "P",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live_pair();
        const int ops = engine->state().trade_count;
        const SysTime start = clock.now();
        const std::string gone = c.gone;
        events.at(start + c.at,
                  [&] { api->set_snapshot(gone, gone == "P" ? 100000 : 1200, 0, 0); });
        // Each read's moment, to find the first one after the stop.
        std::vector<SysTime> reads;
        api->on_live_count = [&](const std::string& path) {
            if (path == "P") reads.push_back(clock.now());
        };
        pause();
        EXPECT_FALSE(events.pending());
        EXPECT_EQ(partner_messages(), c.by_watch ? 1 : 0);
        if (c.by_watch) {
            SysTime first_after{};
            for (const auto& t : reads)
                if (t >= start + c.at) {
                    first_after = t;
                    break;
                }
            ASSERT_NE(first_after, SysTime{});
            EXPECT_LE(first_after - (start + c.at), PERIOD);
            EXPECT_EQ(engine->state().trade_count, ops + 1);
        }
        settle();
        // The cycle closes what the pause left; then it and the next pause find nothing to do.
        cycle();
        EXPECT_EQ(partner_messages(), 1);
        if (!c.by_watch) {
            EXPECT_EQ(engine->state().trade_count, ops + 1);
        }
        settle();
        pause();
        settle();
        cycle();
        settle();
        EXPECT_EQ(partner_messages(), 1);
        EXPECT_TRUE(has_message(c.message));
        EXPECT_EQ(api->closes, std::vector<std::string>{c.closed});
        engine->stop();
        settle();
        api->on_live_count = nullptr;
    }
}

// A read of the watch that did not answer is unknown: an account that did not answer is never
// flat, and the counts compared with the next read stay as they were.
TEST_F(Watch, NoActionOnAReadThatFailed) {
    struct Case {
        const char* name;
        const char* silent;  // the account whose count comes back -1
        const char* flat;    // the account whose leg closed
    };
    const Case cases[] = {
        {"prop silent, hedge holds its leg", "P", ""},
        {"prop silent while the hedge leg closed", "P", "H"},
        {"hedge silent while the prop leg closed", "H", "P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live_pair();
        const std::string flat = c.flat;
        if (!flat.empty()) api->set_snapshot(flat, flat == "P" ? 100000 : 1200, 0, 0);
        api->acc(c.silent).live_count_override = -1;
        const auto before = engine->state();
        EXPECT_FALSE(engine->light_watch(1s));
        settle();
        EXPECT_EQ(partner_messages(), 0);
        EXPECT_TRUE(api->closes.empty());
        EXPECT_EQ(engine->state().prev_prop_pos, before.prev_prop_pos);
        EXPECT_EQ(engine->state().prev_hedge_pos, before.prev_hedge_pos);
        EXPECT_EQ(engine->state().trade_count, before.trade_count);
        // Once it answers again, a leg that did close has its partner closed.
        api->acc(c.silent).live_count_override = -2;
        EXPECT_EQ(engine->light_watch(1s), !flat.empty());
        settle();
        EXPECT_EQ(partner_messages(), flat.empty() ? 0 : 1);
        engine->stop();
        settle();
    }
}

// An answer later than the watch's wait is unknown too, and a read still hanging gets no second
// read on top of it.
TEST_F(Watch, ALateReadIsUnknownAndNotRepeated) {
    live_pair();
    api->set_snapshot("P", 100000, 0, 0);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    api->on_live_count = [&](const std::string& path) {
        if (path != "H") return;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released; });
    };
    EXPECT_FALSE(engine->light_watch(20ms));
    EXPECT_FALSE(engine->light_watch(20ms));
    EXPECT_EQ(live_reads(), 1);  // the first read's prop count; its hedge count still hangs
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    // The late read ends; the next watch reads afresh and acts.
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        closed = engine->light_watch(1s);
        if (!closed) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(closed);
    settle();
    EXPECT_EQ(api->closes, std::vector<std::string>{"H"});
}

TEST_F(Watch, NothingWhileAnOrderRuns) {
    api->apart = true;
    api->set_snapshot("P", 100000, 0, 0);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    cycle();
    cycle();
    settle();
    bool checked = false;
    api->after_order = [&](const FakeTradingApi::Order& o) {
        if (o.path != "P" || checked) return;
        checked = true;
        // Both legs seen open, then the hedge gone, all while the order runs: its rollback owns
        // the accounts, the watch neither reads nor closes nor moves the counts.
        api->set_snapshot("H", 1200, 0, 1);
        engine->run_cycle();
        api->set_snapshot("H", 1200, 0, 0);
        const auto before = engine->state();
        const int reads = live_reads();
        EXPECT_FALSE(engine->light_watch(1s));
        EXPECT_EQ(live_reads(), reads);
        EXPECT_EQ(engine->state().prev_hedge_pos, before.prev_hedge_pos);
        EXPECT_EQ(workers->pending(), 0u);
    };
    engine->execute_buy_direct();
    port->run_all();
    EXPECT_TRUE(checked);
    EXPECT_EQ(partner_messages(), 0);
    EXPECT_TRUE(api->closes.empty());
}

// Before the first cycle with both answers the orphan check owns the starting counts.
TEST_F(Watch, NothingBeforeTheFirstCycle) {
    api->apart = true;
    api->set_snapshot("P", 100000, 0, 1);
    api->set_snapshot("H", 1200, 0, 0);
    make_engine();
    EXPECT_FALSE(engine->light_watch(1s));
    EXPECT_EQ(live_reads(), 0);
    EXPECT_EQ(engine->state().prev_prop_pos, -1);
}

TEST_F(Watch, StopsWithItsCard) {
    struct Case {
        const char* name;
        bool stop_before;  // stopped before the pause, or during the first read
    };
    for (const Case c :
         {Case{"stopped before the pause", true}, Case{"stopped while a read runs", false}}) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeTradingApi>();
        view = RecordingView{};
        live_pair();
        api->set_snapshot("P", 100000, 0, 0);
        if (c.stop_before) engine->stop();
        api->on_live_count = [&](const std::string&) { engine->stop(); };
        const SysTime start = clock.now();
        pause();
        settle();
        EXPECT_LE(clock.now() - start, PERIOD);  // the pause ends at the next step
        EXPECT_EQ(live_reads(), c.stop_before ? 0 : 2);
        EXPECT_EQ(partner_messages(), 0);  // its successor carries the counts and closes
        EXPECT_TRUE(api->closes.empty());
        api->on_live_count = nullptr;
    }
}

// Behind the one gate the watch would switch terminals: the pause is one sleep, the cycle alone
// reads the accounts, and the lone leg is the next cycle's, as before.
TEST_F(Watch, NotStartedBehindTheOneGate) {
    live_pair(false);
    api->set_snapshot("P", 100000, 0, 0);
    const SysTime start = clock.now();
    pause();
    EXPECT_EQ(clock.now() - start, card::EngineTiming{}.cycle_pause);
    EXPECT_EQ(live_reads(), 0);
    EXPECT_EQ(partner_messages(), 0);
    cycle();
    settle();
    EXPECT_EQ(partner_messages(), 1);
    EXPECT_EQ(api->closes, std::vector<std::string>{"H"});
}

// The watch keeps the cycle's cadence: the pause lasts what it lasted, nine reads in it.
TEST_F(Watch, ThePauseKeepsItsLength) {
    live_pair();
    const SysTime start = clock.now();
    pause();
    EXPECT_EQ(clock.now() - start, card::EngineTiming{}.cycle_pause);
    EXPECT_EQ(live_reads(), 2 * 9);
    EXPECT_EQ(partner_messages(), 0);
}
