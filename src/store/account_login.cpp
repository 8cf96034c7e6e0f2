#include "store/account_login.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace korvel::store {

namespace {

std::optional<std::int64_t> whole_login(double d) {
    if (!std::isfinite(d) || d != std::floor(d) || d < 1.0 || d > static_cast<double>(MAX_LOGIN))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> login_in(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u < 1 || u > static_cast<std::uint64_t>(MAX_LOGIN)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 1 || i > MAX_LOGIN) return std::nullopt;
        return i;
    }
    if (v.is_number_float()) return whole_login(v.get<double>());
    if (v.is_string()) return login_from_text(v.get<std::string>());
    return std::nullopt;
}

const std::string* text_at(const Json& record, RecordKey key) {
    const auto it = record.find(key_name(key));
    if (it == record.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

SavedLogin saved_login(const Json& record, AccountSide side) {
    if (!record.is_object()) return {};
    const auto it = record.find(key_name(login_key(side)));
    if (it == record.end()) return {};
    if (const auto login = login_in(*it)) return {SavedLogin::State::login, *login};
    return {SavedLogin::State::unreadable, 0};
}

std::optional<std::int64_t> login_from_text(const std::string& text) {
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
    if (value < 1 || value > MAX_LOGIN) return std::nullopt;
    return value;
}

bool save_first_login(ConfigStore& store, const RecordPtr& record, AccountSide side,
                      const std::string& path, std::int64_t login) {
    if (!record || path.empty() || login < 1 || login > MAX_LOGIN) return false;
    return store.update_traders([&](std::vector<RecordPtr>& traders) {
        bool listed = false;
        for (const auto& t : traders) listed = listed || t == record;
        if (!listed) return false;
        Json& fields = ConfigStore::fields_locked(*record);
        const std::string* now = text_at(fields, path_key(side));
        if (!now || *now != path) return false;
        if (fields.contains(key_name(login_key(side)))) return false;
        fields[key_name(login_key(side))] = login;
        return true;
    });
}

void carry_saved_logins(const Json& live, Json& saved) {
    if (!live.is_object() || !saved.is_object()) return;
    for (const AccountSide side : {AccountSide::prop, AccountSide::hedge}) {
        const char* key = key_name(login_key(side));
        if (saved.contains(key)) continue;
        const auto stored = live.find(key);
        if (stored == live.end()) continue;
        const std::string* live_path = text_at(live, path_key(side));
        const std::string* saved_path = text_at(saved, path_key(side));
        if (!live_path || !saved_path || *live_path != *saved_path) continue;
        saved[key] = *stored;
    }
}

}  // namespace korvel::store
