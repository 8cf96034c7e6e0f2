#pragma once

// The account each side of a trader must show. The first login read from a side's terminal is
// saved with the trader ("login_prop", "login_hedge"), so after a restart a terminal that now
// shows another account is refused instead of taken for the trader's own. The key is written once
// (only where it is missing, and only while the record still names the terminal it was read
// from); the configuration panel drops it when the operator gives the side another terminal, and
// writes the account a refused terminal shows when the operator accepts it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_file.h"
#include "store/config_store.h"
#include "store/record_schema.h"

namespace korvel::store {

enum class AccountSide { prop, hedge };

constexpr RecordKey login_key(AccountSide side) {
    return side == AccountSide::prop ? RecordKey::login_prop : RecordKey::login_hedge;
}
constexpr RecordKey path_key(AccountSide side) {
    return side == AccountSide::prop ? RecordKey::broker_prop_path : RecordKey::broker_hedge_path;
}
// "PROP" / "HEDGE", as the card names the sides.
constexpr const char* side_label(AccountSide side) {
    return side == AccountSide::prop ? "PROP" : "HEDGE";
}

// The largest login a record may hold: beyond 2^53 a number no longer survives the file exactly.
inline constexpr std::int64_t MAX_LOGIN = (std::int64_t{1} << 53);

// A saved login as the record holds it.
struct SavedLogin {
    enum class State {
        none,        // the key is missing: no account seen yet
        login,       // a usable login
        unreadable,  // something else (text, a fraction, 0, a negative, null): matches no account
    };
    State state = State::none;
    std::int64_t login = 0;  // with State::login
    bool operator==(const SavedLogin&) const = default;
};

// The side's saved login. A whole number above 0, in integer, decimal (12345.0) or numeric text
// form, is a login; any other value is unreadable, never taken for "missing": a hand edit that
// spoiled the key must not let the next account shown become the trader's.
SavedLogin saved_login(const Json& record, AccountSide side);

// A login as the terminal layer writes it in an account snapshot ("12345"); nothing when the text
// is not a login (empty, not a whole number, 0 or below).
std::optional<std::int64_t> login_from_text(const std::string& text);

// Saves `login` as the side's first account seen, under the configuration lock and through the
// store's one save: only when `record` is still in the trader list, still names `path` for the
// side, and holds no login for it yet. Nothing else in the record changes. Answers whether the
// file was written; throws like ConfigStore::save_config (nothing is kept in the list then).
bool save_first_login(ConfigStore& store, const RecordPtr& record, AccountSide side,
                      const std::string& path, std::int64_t login);

// For a record the panel saved in place of `live` (inside the store's change, on the fields): a
// side whose login the panel's record lacks takes the live record's, when both name the same
// terminal. The login may have been saved while the panel was open; the panel drops a login only
// together with the terminal it belonged to.
void carry_saved_logins(const Json& live, Json& saved);

}  // namespace korvel::store
