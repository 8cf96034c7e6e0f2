#include "server/unread_watch.h"

#include "server/heartbeat.h"

namespace korvel::server {

namespace {

std::string member_text(const Json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

std::vector<std::string> UnreadWatch::take_new(const Json& messages) {
    std::vector<std::string> fresh;
    if (!messages.is_array()) return fresh;
    for (const Json& m : messages) {
        if (!m.is_object() || count_unread(Json::array({m})) == 0) continue;
        const std::string id = member_text(m, "id");
        // A message without an id is known by its text and time, marked apart from the ids.
        std::string key = id;
        if (id.empty()) {
            key.append("\x1f").append(member_text(m, "text"));
            key.append("\x1f").append(member_text(m, "ts"));
        }
        if (!seen_.insert(key).second) continue;
        const auto text = m.find("text");
        fresh.push_back(text != m.end() && text->is_string() ? text->get<std::string>() : "");
    }
    return fresh;
}

}  // namespace korvel::server
