// The light watch: between two cycles, both accounts' position counts every few hundred
// milliseconds and the partner-leg close on them, so a leg its stop or the firm closed does not
// leave the other standing alone until the next cycle. It reads nothing else and runs no other
// guard; the cycle keeps its figures and guards as they are.
//
// It runs on the loop's thread, in the pause, so it never overlaps the card's own cycle. Its
// reads go through the gateway (the per-terminal locks) on a thread of their own with a
// deadline, so a terminal that hangs delays neither the watch nor the next cycle.
#include <algorithm>
#include <optional>

#include "card/engine.h"
#include "card/query_slot.h"
#include "card/record_read.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

// Both counts of one read, or nothing when either account did not answer: an account that
// did not answer is never taken for a flat one.
struct PairCounts {
    int prop = 0;
    int hedge = 0;
};
using WatchSlot = Slot<std::optional<PairCounts>>;

}  // namespace

void CardEngine::pause_between_cycles() {
    const auto pause = timing_.cycle_pause;
    const auto period = timing_.light_watch_period;
    // Over the one gate every read of the other account of a pair is a terminal switch: the
    // cycle alone reads the accounts there.
    if (period <= std::chrono::milliseconds::zero() || !svc_.gateway->terminals_apart()) {
        svc_.clock->sleep_for(pause);
        return;
    }
    Clock& clock = *svc_.clock;
    const SysTime start = clock.now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    };
    // Bounded by the number of periods, so a clock that does not move cannot keep it going.
    const auto steps = pause / period + 1;
    for (std::int64_t i = 0; i < steps && running_; ++i) {
        const auto left = pause - elapsed();
        if (left <= std::chrono::milliseconds::zero()) return;
        clock.sleep_for(std::min(period, left));
        if (!running_) return;
        const auto still = pause - elapsed();
        if (still <= std::chrono::milliseconds::zero()) return;  // the cycle is due: it reads
        // The watch never makes the cycle late: what did not answer by then is unknown.
        light_watch(std::min(still, timing_.account_wait));
    }
}

bool CardEngine::light_watch(std::chrono::milliseconds wait) {
    if (!running_) return false;
    {
        std::lock_guard lock(m_);
        // Before the first cycle with both answers the orphan check owns the starting counts.
        if (!st_.first_cycle_done || st_.prev_prop_pos < 0) return false;
        // A side on another account is unknown, whatever its terminal would count.
        if (st_.wrong_prop || st_.wrong_hedge) return false;
    }
    // Asked now, not at the last cycle: a card that started since on one of these accounts
    // may already be acting there.
    if (!sharing(Side::prop).empty() || !sharing(Side::hedge).empty()) return false;
    // An order owns the accounts while it runs; nothing is read for nothing.
    if (order_in_progress()) return false;
    const std::uint64_t orders_seen = orders_seen_now();
    // A read still hanging from an earlier watch: no second one on top of it.
    if (auto last = std::static_pointer_cast<WatchSlot>(watch_read_)) {
        std::lock_guard lock(last->m);
        if (!last->done) return false;
    }
    const Json rec = record_ ? record_->snapshot() : Json::object();
    const std::string prop_path = rec_text(rec, K::broker_prop_path);
    const std::string hedge_path = rec_text(rec, K::broker_hedge_path);
    if (prop_path.empty() || hedge_path.empty()) return false;
    auto gw = svc_.gateway;
    auto slot = start_query<std::optional<PairCounts>>(
        [gw, prop_path, hedge_path]() -> std::optional<PairCounts> {
            const int prop = gw->conta_posizioni_live(prop_path);
            if (prop < 0) return std::nullopt;
            const int hedge = gw->conta_posizioni_live(hedge_path);
            if (hedge < 0) return std::nullopt;
            return PairCounts{prop, hedge};
        });
    watch_read_ = slot;
    const auto counts = wait_query(slot, wait);
    // A card stopped meanwhile leaves the close to its successor, which carries its counts.
    if (!counts || !running_) return false;
    return partner_close(counts->prop, counts->hedge, prop_path, hedge_path, orders_seen);
}

}  // namespace korvel::card
