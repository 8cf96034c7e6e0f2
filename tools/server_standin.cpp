// A stand-in for the management server, for trying the server link by hand and for the end-to-end
// test. It answers the program's requests (heartbeat, trade notification, daily recap, mark-read,
// reply), records every request as one JSON line, and lets a script queue what the next
// heartbeat answers carry through its admin endpoints. It listens on 127.0.0.1 only.
//
//   korvel_server_standin [--port N] [--requests FILE] [--port-file FILE] [--password-file FILE]
//
// --port 0 (the default) takes any free port; the port is printed ("listening on
// http://127.0.0.1:N") and written to --port-file. --password-file holds the client password a
// reply must carry in "X-Client-Password"; without it any value is taken. The password is
// compared, never recorded: the request line says only "match", "mismatch" or "not checked".
//
// Admin endpoints (JSON bodies):
//   POST /admin/command   {"command": "buy", "trader_index": 0}  queued; one per heartbeat answer
//   POST /admin/params    {"trader_index": 1, "distanza": 800}   queued; one per heartbeat answer
//   POST /admin/message   {"text": "..."}                        added to the message list
//   GET  /admin/requests  every request so far, as JSON lines
//   GET  /admin/heartbeat the body of the last heartbeat
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/clock.h"
#include "core/json_file.h"

using korvel::Json;

namespace {

struct State {
    std::mutex m;
    std::deque<Json> commands;
    std::deque<Json> params;
    Json messages = Json::array();
    int next_message = 1;
    std::string last_heartbeat = "{}";
    std::string requests;  // JSON lines
    std::ofstream file;
    std::string password;
    bool check_password = false;
};

Json parse_or_text(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const std::exception&) {
        return Json(body.substr(0, 4096));
    }
}

void record(State& s, const httplib::Request& req, int status, Json extra = Json::object()) {
    Json line = Json::object();
    line["ts"] = korvel::format_utc(korvel::system_clock().unix_time(), "%Y-%m-%dT%H:%M:%SZ");
    line["method"] = req.method;
    line["path"] = req.path;
    line["status"] = status;
    line["content_type"] = req.get_header_value("Content-Type");
    line["body"] = parse_or_text(req.body);
    for (auto& [k, v] : extra.items()) line[k] = v;
    const std::string text = korvel::dump_json_line(line) + "\n";
    std::lock_guard lock(s.m);
    s.requests += text;
    if (s.file) {
        s.file << text;
        s.file.flush();
    }
}

void reply_json(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(korvel::dump_json_line(body), "application/json");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string s = buf.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string requests_file, port_file, password_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--requests")
            requests_file = argv[i + 1];
        else if (a == "--port-file")
            port_file = argv[i + 1];
        else if (a == "--password-file")
            password_file = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    State s;
    if (!requests_file.empty()) s.file.open(requests_file, std::ios::app);
    if (!password_file.empty()) {
        s.password = read_file(password_file);
        s.check_password = true;
    }

    httplib::Server srv;
    srv.set_payload_max_length(4u << 20);

    srv.Post("/api/heartbeat", [&](const httplib::Request& req, httplib::Response& res) {
        Json answer = Json::object();
        {
            std::lock_guard lock(s.m);
            s.last_heartbeat = req.body;
            if (!s.commands.empty()) {
                for (auto& [k, v] : s.commands.front().items()) answer[k] = v;
                s.commands.pop_front();
            }
            if (!s.params.empty()) {
                answer["params"] = s.params.front();
                s.params.pop_front();
            }
            answer["messages"] = s.messages;
        }
        record(s, req, 200, {{"answer", answer}});
        reply_json(res, answer);
    });
    for (const char* path : {"/api/notify_trade", "/api/notify_daily_recap"}) {
        srv.Post(path, [&](const httplib::Request& req, httplib::Response& res) {
            record(s, req, 200);
            reply_json(res, {{"ok", true}});
        });
    }
    srv.Post(R"(/api/mark_read_exe/([A-Za-z0-9]+))",
             [&](const httplib::Request& req, httplib::Response& res) {
                 {
                     std::lock_guard lock(s.m);
                     for (auto& m : s.messages) m["read_exe"] = true;
                 }
                 record(s, req, 200, {{"client_id", req.matches[1].str()}});
                 reply_json(res, {{"ok", true}});
             });
    srv.Post(R"(/api/reply_message/([A-Za-z0-9]+))", [&](const httplib::Request& req,
                                                         httplib::Response& res) {
        const bool has = req.has_header("X-Client-Password");
        std::string check = "not checked";
        if (!has)
            check = "absent";
        else if (s.check_password)
            check = req.get_header_value("X-Client-Password") == s.password ? "match" : "mismatch";
        Json body = parse_or_text(req.body);
        const bool good = check != "mismatch" && check != "absent" && body.is_object() &&
                          body.contains("text") && body["text"].is_string();
        const int status = good ? 200 : 403;
        if (good) {
            std::lock_guard lock(s.m);
            Json m = Json::object();
            m["id"] = "r" + std::to_string(s.next_message++);
            m["text"] = body["text"];
            m["ts"] = korvel::format_local(korvel::system_clock().unix_time(), "%d/%m %H:%M");
            m["from"] = "client";
            m["read"] = true;
            m["read_exe"] = true;
            s.messages.push_back(m);
        }
        record(s, req, status, {{"client_id", req.matches[1].str()}, {"client_password", check}});
        Json answer = {{"ok", good}};
        // A refusal says why, as a server should: the program shows the cause to the operator.
        if (!good)
            answer["error"] = check == "mismatch" ? "password del client errata"
                              : check == "absent" ? "password del client mancante"
                                                  : "risposta senza testo";
        reply_json(res, answer, status);
    });

    srv.Post("/admin/command", [&](const httplib::Request& req, httplib::Response& res) {
        Json c = parse_or_text(req.body);
        if (!c.is_object()) return reply_json(res, {{"error", "expected an object"}}, 400);
        std::lock_guard lock(s.m);
        s.commands.push_back(c);
        reply_json(res, {{"queued", s.commands.size()}});
    });
    srv.Post("/admin/params", [&](const httplib::Request& req, httplib::Response& res) {
        Json p = parse_or_text(req.body);
        if (!p.is_object()) return reply_json(res, {{"error", "expected an object"}}, 400);
        std::lock_guard lock(s.m);
        s.params.push_back(p);
        reply_json(res, {{"queued", s.params.size()}});
    });
    srv.Post("/admin/message", [&](const httplib::Request& req, httplib::Response& res) {
        Json b = parse_or_text(req.body);
        if (!b.is_object() || !b.contains("text") || !b["text"].is_string())
            return reply_json(res, {{"error", "expected {\"text\": ...}"}}, 400);
        std::lock_guard lock(s.m);
        Json m = Json::object();
        m["id"] = "m" + std::to_string(s.next_message++);
        m["text"] = b["text"];
        m["ts"] = korvel::format_local(korvel::system_clock().unix_time(), "%d/%m %H:%M");
        m["from"] = "admin";
        m["read"] = false;
        m["read_exe"] = false;
        s.messages.push_back(m);
        reply_json(res, m);
    });
    srv.Get("/admin/requests", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(s.m);
        res.set_content(s.requests, "application/x-ndjson");
    });
    srv.Get("/admin/heartbeat", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(s.m);
        res.set_content(s.last_heartbeat, "application/json");
    });

    const int bound = port > 0 ? (srv.bind_to_port("127.0.0.1", port) ? port : -1)
                               : srv.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "korvel_server_standin: cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << bound << "\n";
        std::rename(tmp.c_str(), port_file.c_str());
    }
    std::printf("korvel_server_standin: listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return srv.listen_after_bind() ? 0 : 1;
}
