#pragma once

// Which card is on which account. A card's guards close whatever its terminals show, so two cards
// on one account (two records naming one terminal, or two terminals logged into one account) act
// on each other's legs: one card's watchdog closes the other's leg as a lone one, and the other's
// partner-leg close then closes the leg that was left. Every card reports here the terminal path
// of each side and the account that terminal last showed, and asks before a guard acts on a side.
//
// Shared by every card of the process (EngineServices::accounts); thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/display.h"

namespace korvel::card {

// An account as a terminal shows it: the login on its trade server.
struct ShownAccount {
    std::int64_t login = 0;
    std::string server;
    bool operator==(const ShownAccount&) const = default;
};

class AccountRegistry {
  public:
    // How sharing() names the card's own other side, for "Conto condiviso con …".
    static constexpr const char* OWN_OTHER_SIDE = "l'altro lato della stessa scheda";

    using Token = std::uint64_t;

    // A card's place in the registry, for as long as it runs.
    Token join();
    // The card stopped: what it reported no longer counts, and nothing it reports later does
    // either (a cycle may still be finishing after the card was replaced).
    void leave(Token card);

    // The side's terminal path and the account it showed. Nothing for `account`: not read this
    // time, and the account last read on the same path still stands (a terminal that did not
    // answer has not been shown to be on another account); a new path starts with none.
    void report(Token card, const std::string& name, Side side, const std::string& path,
                std::optional<ShownAccount> account);

    // Who else is on the side's account: the names of the other cards' sides on its terminal
    // path or on the account it showed (OWN_OTHER_SIDE when the card's other side is on it),
    // each once, in the order they joined. Empty: the side is the card's alone.
    std::vector<std::string> sharing(Token card, Side side) const;

  private:
    struct Entry {
        std::string name;
        std::string path;
        std::optional<ShownAccount> account;
    };
    using Key = std::pair<Token, Side>;

    mutable std::mutex m_;
    Token next_ = 1;
    std::map<Key, Entry> entries_;
    std::set<Token> left_;
};

}  // namespace korvel::card
