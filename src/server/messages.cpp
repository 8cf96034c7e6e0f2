#include "server/messages.h"

#include <fmt/format.h>

#include "server/heartbeat.h"

namespace korvel::server {

namespace {

std::string failure_text(const HttpResponse& r) {
    if (!r.error.empty()) return r.error;
    return fmt::format("HTTP {}", r.status);
}

}  // namespace

bool send_mark_read(HttpClient& http, const std::string& base_url, const std::string& client_id,
                    std::chrono::milliseconds timeout) {
    if (base_url.empty()) return false;
    try {
        return http
            .post_json(join_url(base_url, "/api/mark_read_exe/") + client_id, "{}", {}, timeout)
            .ok();
    } catch (...) {
        return false;
    }
}

std::string send_reply(HttpClient& http, const std::string& base_url, const std::string& client_id,
                       const std::string& client_password, const std::string& reply,
                       std::chrono::milliseconds timeout) {
    if (base_url.empty()) return "nessun server configurato";
    try {
        Json body = Json::object();
        body["text"] = reply;
        const HttpResponse r =
            http.post_json(join_url(base_url, "/api/reply_message/") + client_id,
                           dump_json_line(body), {{"X-Client-Password", client_password}}, timeout);
        return r.ok() ? std::string() : failure_text(r);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string trim_reply(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    const size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

Json reply_copy(const std::string& reply, const Clock& clock) {
    const std::time_t now = clock.unix_time();
    Json m = Json::object();
    m["id"] = "temp_" + std::to_string(static_cast<long long>(now));
    m["text"] = reply;
    m["ts"] = format_local(now, "%d/%m %H:%M");
    m["from"] = "client";
    m["read"] = true;
    m["read_exe"] = true;
    return m;
}

}  // namespace korvel::server
