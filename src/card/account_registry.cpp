#include "card/account_registry.h"
#include "core/terminal_path.h"

#include <algorithm>

namespace korvel::card {

AccountRegistry::Token AccountRegistry::join() {
    std::lock_guard lock(m_);
    return next_++;
}

void AccountRegistry::leave(Token card) {
    std::lock_guard lock(m_);
    left_.insert(card);
    entries_.erase({card, Side::prop});
    entries_.erase({card, Side::hedge});
}

void AccountRegistry::report(Token card, const std::string& name, Side side,
                             const std::string& path, std::optional<ShownAccount> account) {
    std::lock_guard lock(m_);
    if (card == 0 || left_.count(card)) return;
    Entry& e = entries_[{card, side}];
    if (e.path != path) e.account.reset();
    e.name = name;
    e.path = path;
    if (account) e.account = std::move(account);
}

std::vector<std::string> AccountRegistry::sharing(Token card, Side side) const {
    std::lock_guard lock(m_);
    std::vector<std::string> names;
    const auto mine = entries_.find({card, side});
    if (mine == entries_.end()) return names;
    const Entry& me = mine->second;
    for (const auto& [key, other] : entries_) {
        if (key == mine->first) continue;
        // A side with no terminal named reaches no account.
        if (me.path.empty() || other.path.empty()) continue;
        const bool same_path = same_terminal_path(other.path, me.path);
        const bool same_account = me.account && other.account && *me.account == *other.account;
        if (!same_path && !same_account) continue;
        const std::string& name = key.first == card ? std::string(OWN_OTHER_SIDE) : other.name;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

}  // namespace korvel::card
