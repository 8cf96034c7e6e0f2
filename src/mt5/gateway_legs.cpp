// What identifies a marked leg when its comment is gone: a broker may cut, rewrite or wipe order
// comments, but it keeps the magic number and the tickets. The gateway remembers, per terminal
// path and mark, the symbol and direction of the leg's request, when it was sent (server clock)
// and the order and position tickets answered or found; a record with the leg's magic number and
// one of those tickets is the leg's whatever its comment says.
#include "mt5/gateway.h"

#include "mt5/gateway_detail.h"

namespace korvel::mt5 {

using namespace detail;

void Gateway::note_leg_sent(const std::string& path, const OrderTag& tag, const std::string& symbol,
                            int type, std::int64_t sent_after) {
    std::lock_guard hold(legs_lock_);
    LegIds& leg = legs_[{path, tag.comment}];
    if (leg.symbol.empty()) {
        leg.symbol = symbol;
        leg.type = type;
        leg.sent_after = sent_after;
    }
}

bool Gateway::leg_sent_before(const std::string& path, const OrderTag& tag) {
    std::lock_guard hold(legs_lock_);
    return legs_.count({path, tag.comment}) > 0;
}

void Gateway::note_leg_ids(const std::string& path, const OrderTag& tag, std::uint64_t order,
                           std::uint64_t position) {
    std::lock_guard hold(legs_lock_);
    LegIds& leg = legs_[{path, tag.comment}];
    if (order != 0) leg.orders.insert(order);
    if (position != 0) leg.positions.insert(position);
}

bool Gateway::leg_owns(const std::string& path, const OrderTag& tag, std::int64_t magic,
                       const std::string& comment, std::uint64_t id, bool position) {
    if (carries_mark(magic, comment, tag)) return true;
    if (magic != tag.magic || id == 0) return false;
    std::lock_guard hold(legs_lock_);
    const auto it = legs_.find({path, tag.comment});
    if (it == legs_.end()) return false;
    const auto& ids = position ? it->second.positions : it->second.orders;
    return ids.count(id) != 0;
}

void Gateway::find_leg_orders(const std::string& path, const OrderTag& tag,
                              const std::vector<Order>& orders) {
    std::lock_guard hold(legs_lock_);
    const auto it = legs_.find({path, tag.comment});
    if (it == legs_.end() || it->second.symbol.empty()) return;
    LegIds& leg = it->second;
    for (const auto& o : orders) {
        if (o.magic != tag.magic || leg.orders.count(o.ticket) != 0) continue;
        if (o.symbol != leg.symbol || o.type != leg.type || o.time_setup < leg.sent_after) continue;
        // Another leg's on this terminal (by its ticket, or a comment that still names it) is
        // not this one's.
        bool taken = false;
        for (const auto& [key, other] : legs_) {
            if (key.first != path || key.second == tag.comment) continue;
            if (other.orders.count(o.ticket) ||
                carries_mark(o.magic, o.comment, OrderTag{tag.magic, key.second})) {
                taken = true;
                break;
            }
        }
        if (taken) continue;
        leg.orders.insert(o.ticket);
        if (o.position_id != 0) leg.positions.insert(o.position_id);
    }
}

void Gateway::restore_marks(const std::string& path, std::vector<OpenPosition>& positions,
                            const std::vector<std::uint64_t>& identifiers) {
    std::lock_guard hold(legs_lock_);
    for (std::size_t i = 0; i < positions.size() && i < identifiers.size(); ++i) {
        OpenPosition& p = positions[i];
        for (const auto& [key, leg] : legs_) {
            if (key.first != path || leg.positions.count(identifiers[i]) == 0) continue;
            const OrderTag tag{p.magic, key.second};
            // The program's own comment for a position the broker's comment no longer names.
            if (!carries_mark(p.magic, p.comment, tag)) p.comment = key.second;
            break;
        }
    }
}

}  // namespace korvel::mt5
