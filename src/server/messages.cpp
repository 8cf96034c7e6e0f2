#include "server/messages.h"

#include <fmt/format.h>

#include "server/heartbeat.h"

namespace korvel::server {

namespace {

constexpr std::size_t CAUSE_MAX_CHARS = 200;

// What a refusing server says of why, when its answer is a JSON object with an "error",
// "message" or "detail" text; cut short and without control characters (it goes into a box).
std::string server_cause(const std::string& body) {
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return {};
    for (const char* key : {"error", "message", "detail"}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) continue;
        std::string text;
        for (const char c : it->get<std::string>()) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
            text += c;
        }
        if (text.size() > CAUSE_MAX_CHARS) {
            std::size_t cut = CAUSE_MAX_CHARS;
            // Never in the middle of a UTF-8 character.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut) + "…";
        }
        if (!text.empty()) return text;
    }
    return {};
}

// The status's meaning for the operator.
std::string status_meaning(long status) {
    if (status == 401 || status == 403) return "accesso rifiutato (password del client?)";
    if (status == 404) return "indirizzo non trovato";
    if (status == 413) return "messaggio troppo lungo";
    if (status == 429) return "troppe richieste, riprova tra poco";
    if (status >= 500) return "errore del server";
    return {};
}

std::string failure_text(const HttpResponse& r) {
    if (!r.error.empty()) return r.error;
    std::string text = fmt::format("HTTP {}", r.status);
    if (const std::string meaning = status_meaning(r.status); !meaning.empty())
        text += " — " + meaning;
    if (const std::string cause = server_cause(r.body); !cause.empty()) text += ": " + cause;
    return text;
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
