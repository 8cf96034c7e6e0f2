// The real program, offscreen on the simulated broker, linked to the stand-in management server:
// a remote BUY opens both legs, PANIC closes them, a parameter push reaches config.json and is
// acknowledged once, and a message raises the badge and gets a reply with its password header.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/settings.h"
#include "e2e/child_process.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace std::chrono_literals;
using korvel::test::Child;
using korvel::test::read_text;
using korvel::test::wait_for;

namespace {

std::vector<Json> requests(httplib::Client& admin) {
    std::vector<Json> out;
    auto r = admin.Get("/admin/requests");
    if (!r || r->status != 200) return out;
    std::istringstream lines(r->body);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::vector<Json> heartbeats(httplib::Client& admin) {
    std::vector<Json> out;
    for (auto& r : requests(admin))
        if (r["path"] == "/api/heartbeat") out.push_back(r["body"]);
    return out;
}

// Heartbeats from the `from`-th on whose first trader satisfies `pred`.
bool any_trader(httplib::Client& admin, size_t from, const std::function<bool(const Json&)>& pred) {
    auto hb = heartbeats(admin);
    for (size_t i = from; i < hb.size(); ++i)
        if (hb[i]["traders"].is_array() && !hb[i]["traders"].empty() && pred(hb[i]["traders"][0]))
            return true;
    return false;
}

// The card's status texts seen from the `from`-th heartbeat on, for failure messages.
std::string statuses(httplib::Client& admin, size_t from) {
    std::string out;
    auto hb = heartbeats(admin);
    for (size_t i = from; i < hb.size(); ++i)
        if (hb[i]["traders"].is_array() && !hb[i]["traders"].empty())
            out += hb[i]["traders"][0]["last_status"].dump() +
                   " pos=" + hb[i]["traders"][0]["positions"].dump() + "\n";
    return out;
}

TEST(ServerLinkEndToEnd, RemoteOrdersPushAndMessages) {
    test::TempDir dir;
    const auto root = dir / "root";
    ASSERT_EQ(
        std::system((std::string(SEED_BIN) + " '" + root.string() + "' 1 > /dev/null").c_str()), 0);

    const auto port_file = dir / "port";
    std::ofstream(dir / "password") << "pw-e2e-Ä\n";
    Child standin(
        {STANDIN_BIN, "--port-file", port_file.string(), "--requests",
         (dir / "requests.jsonl").string(), "--password-file", (dir / "password").string()},
        {}, dir / "standin.out");
    ASSERT_TRUE(standin.started());
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(port_file); }, 10s));
    const int port = std::stoi(read_text(port_file));
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    {
        const Paths paths = make_paths(executable_dir(), root);
        Settings settings(paths.settings_file(), system_clock());
        settings.set_server_url(url);
        settings.set_client_password("pw-e2e-Ä");
    }
    Child app({KORVEL_BIN},
              {"KORVEL_DATA_ROOT=" + root.string(), "QT_QPA_PLATFORM=offscreen",
               "KORVEL_DEMO_REPLY=Ricevuto, grazie"},
              dir / "app.out");
    ASSERT_TRUE(app.started());
    httplib::Client admin("127.0.0.1", port);
    admin.set_read_timeout(5, 0);

    // The card is live: its snapshot carries the prop account.
    ASSERT_TRUE(wait_for(
        [&] { return any_trader(admin, 0, [](const Json& t) { return t["prop_bal"] != 0.0; }); },
        60s))
        << read_text(dir / "app.out");

    size_t mark = heartbeats(admin).size();
    ASSERT_TRUE(admin.Post("/admin/command", R"({"command": "buy", "trader_index": 0})",
                           "application/json"));
    EXPECT_TRUE(wait_for(
        [&] {
            return any_trader(admin, mark, [](const Json& t) {
                return t["positions"] == 1 && t["lotto_prop"].get<double>() > 0 &&
                       t["lotto_hedge"].get<double>() > 0;
            });
        },
        40s))
        << read_text(dir / "app.out");
    EXPECT_TRUE(any_trader(
        admin, mark, [](const Json& t) { return t["last_status"] == "✅ BUY REMOTO eseguito!"; }));

    mark = heartbeats(admin).size();
    ASSERT_TRUE(admin.Post("/admin/command", R"({"command": "panic"})", "application/json"));
    // Both legs closed: the prop account is flat, the hedge floats nothing and its closed trade is
    // in the card's trade list (the card's own partner close may have overwritten the PANIC text).
    EXPECT_TRUE(wait_for(
        [&] {
            return any_trader(admin, mark, [](const Json& t) {
                return t["positions"] == 0 && t["hedge_pnl"] == 0.0 && !t["trades_log"].empty();
            });
        },
        40s))
        << statuses(admin, mark);

    mark = heartbeats(admin).size();
    ASSERT_TRUE(admin.Post("/admin/params",
                           R"({"trader_index": 0, "distanza": 800.7, "ratio_prop": "1:3"})",
                           "application/json"));
    const auto config = root / "data" / "config.json";
    EXPECT_TRUE(wait_for(
        [&] {
            const Json t = Json::parse(
                read_text(make_paths(executable_dir(), root).config_file()))["traders"][0];
            return t["distanza"] == 800 && t["ratio_hedge"] == "3:1";
        },
        30s));
    // Three more heartbeats after the acknowledgement: it went out exactly once.
    ASSERT_TRUE(wait_for(
        [&] {
            auto hb = heartbeats(admin);
            size_t acks = 0, after = 0;
            for (size_t i = mark; i < hb.size(); ++i) {
                if (hb[i]["params_received"] == true)
                    ++acks;
                else if (acks > 0)
                    ++after;
            }
            return acks > 0 && after >= 3;
        },
        60s));
    size_t acks = 0;
    for (auto& hb : heartbeats(admin)) acks += hb["params_received"] == true ? 1 : 0;
    EXPECT_EQ(acks, 1u);
    EXPECT_TRUE(any_trader(admin, mark, [](const Json& t) { return t["ratio_prop"] == "1:3"; }));

    ASSERT_TRUE(admin.Post("/admin/message", R"({"text": "Controlla la scheda FTMO"})",
                           "application/json"));
    EXPECT_TRUE(wait_for(
        [&] { return read_text(dir / "app.out").find("badge: 📩 1") != std::string::npos; }, 30s))
        << read_text(dir / "app.out");
    Json reply;
    EXPECT_TRUE(wait_for(
        [&] {
            for (auto& r : requests(admin))
                if (r["path"].get<std::string>().rfind("/api/reply_message/", 0) == 0) reply = r;
            return !reply.is_null();
        },
        30s));
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["client_password"], "match");
    EXPECT_EQ(reply["body"], Json::parse(R"({"text": "Ricevuto, grazie"})"));
    bool marked = false;
    for (auto& r : requests(admin))
        marked |= r["path"].get<std::string>().rfind("/api/mark_read_exe/", 0) == 0;
    EXPECT_TRUE(marked);

    // The password never reaches the log.
    std::string logs;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".txt") logs += read_text(e.path());
    EXPECT_FALSE(logs.empty());
    EXPECT_EQ(logs.find("pw-e2e"), std::string::npos);
}

}  // namespace
