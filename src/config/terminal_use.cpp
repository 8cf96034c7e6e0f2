/*
 * Decides whether a trader record may be saved. The record's own prop and hedge sides must not
 * share a terminal path or a saved login. Each of its sides is then compared with both sides of
 * every other object record, skipping a record with the same non-empty id. The first clash found
 * comes back as an Italian message, and nothing comes back when the record may be saved.
 */
#include "config/terminal_use.h"

#include <fmt/format.h>

#include "config/field_text.h"
#include "core/terminal_path.h"
#include "store/account_login.h"

namespace korvel::config {

using store::AccountSide;

namespace {

// This order decides which clash is reported first: the prop side's clashes before the hedge
// side's.
constexpr AccountSide SIDES[] = {AccountSide::prop, AccountSide::hedge};

// A missing or non-text path gives an empty string; surrounding blanks are trimmed.
std::string path_of(const Json& rec, AccountSide side) {
    const auto it = rec.find(store::key_name(store::path_key(side)));
    if (it == rec.end() || !it->is_string()) return {};
    return trim(it->get<std::string>());
}

// Only a login in the login state counts; any other saved state gives nothing, and nothing never
// clashes.
std::optional<std::int64_t> login_of(const Json& rec, AccountSide side) {
    const store::SavedLogin saved = store::saved_login(rec, side);
    if (saved.state != store::SavedLogin::State::login) return std::nullopt;
    return saved.login;
}

std::string trimmed_text_of(const Json& rec, store::RecordKey key) {
    const auto it = rec.find(store::key_name(key));
    if (it == rec.end() || !it->is_string()) return {};
    return trim(it->get<std::string>());
}

// A record without a prop firm text is named "un altro trader" in the message.
std::string name_of(const Json& rec) {
    std::string name = trimmed_text_of(rec, store::RecordKey::prop_firm);
    return name.empty() ? std::string("un altro trader") : name;
}

}  // namespace

std::optional<std::string> terminal_clash(const Json& record, const std::vector<Json>& others) {
    const std::string prop = path_of(record, AccountSide::prop);
    if (same_terminal_path(prop, path_of(record, AccountSide::hedge)))
        return fmt::format("❌ Il terminale {} è indicato sia per PROP sia per HEDGE", prop);
    const auto prop_login = login_of(record, AccountSide::prop);
    // The prop login is tested first because two empty optionals compare equal, so two sides
    // without logins would otherwise clash.
    if (prop_login && prop_login == login_of(record, AccountSide::hedge))
        return fmt::format("❌ Il conto {} è indicato sia per PROP sia per HEDGE", *prop_login);

    const std::string id = trimmed_text_of(record, store::RecordKey::id);
    for (const AccountSide side : SIDES) {
        const std::string path = path_of(record, side);
        const auto login = login_of(record, side);
        for (const Json& other : others) {
            if (!other.is_object()) continue;
            // An empty id skips nothing, so a record without an id is compared with every other
            // record.
            if (!id.empty() && trimmed_text_of(other, store::RecordKey::id) == id) continue;
            for (const AccountSide theirs : SIDES) {
                if (same_terminal_path(path, path_of(other, theirs)))
                    return fmt::format("❌ Il terminale {} {} è già usato da {}",
                                       store::side_label(side), path, name_of(other));
                if (login && login == login_of(other, theirs))
                    return fmt::format("❌ Il conto {} {} è già usato da {}",
                                       store::side_label(side), *login, name_of(other));
            }
        }
    }
    return std::nullopt;
}

}  // namespace korvel::config
