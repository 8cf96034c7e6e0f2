// The messages window's requests and the local copy of a reply.
#include <gtest/gtest.h>

#include "server/fake_http.h"
#include "server/messages.h"
#include "support/fake_clock.h"

using namespace korvel;
using namespace korvel::server;
using korvel::test::ScriptedHttp;

namespace {

TEST(Messages, MarkReadPostsAnEmptyObject) {
    ScriptedHttp http;
    EXPECT_TRUE(send_mark_read(http, "https://srv.example/", "ABCDEFGHJKLM"));
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, "https://srv.example/api/mark_read_exe/ABCDEFGHJKLM");
    EXPECT_EQ(http.requests[0].body, "{}");
    EXPECT_EQ(http.requests[0].timeout, std::chrono::milliseconds(5000));
    http.answer(ScriptedHttp::failure("Couldn't connect to server"));
    EXPECT_FALSE(send_mark_read(http, "https://srv.example", "ABCDEFGHJKLM"));
    EXPECT_FALSE(send_mark_read(http, "", "ABCDEFGHJKLM"));
    EXPECT_EQ(http.requests.size(), 2u);
}

TEST(Messages, ReplyCarriesTheTextAndThePasswordHeader) {
    ScriptedHttp http;
    EXPECT_EQ(
        send_reply(http, "https://srv.example", "ABCDEFGHJKLM", "s3cret", "Grazie, è tutto ok"),
        "");
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, "https://srv.example/api/reply_message/ABCDEFGHJKLM");
    EXPECT_EQ(http.requests[0].body, R"({"text": "Grazie, \u00e8 tutto ok"})");
    EXPECT_EQ(http.requests[0].headers.at("X-Client-Password"), "s3cret");
    send_reply(http, "https://srv.example", "ABCDEFGHJKLM", "", "ok");
    EXPECT_EQ(http.requests[1].headers.at("X-Client-Password"), "");  // sent empty when none
}

TEST(Messages, ReplyFailuresGiveTheirText) {
    ScriptedHttp http;
    HttpResponse status;
    status.status = 403;
    http.answer(status);
    EXPECT_EQ(send_reply(http, "https://srv.example", "ID", "pw", "x"),
              "HTTP 403 — accesso rifiutato (password del client?)");
    http.answer(ScriptedHttp::failure("Timeout was reached"));
    EXPECT_EQ(send_reply(http, "https://srv.example", "ID", "pw", "x"), "Timeout was reached");
    EXPECT_EQ(send_reply(http, "", "ID", "pw", "x"), "nessun server configurato");
    EXPECT_EQ(http.requests.size(), 2u);
}

// A refusal says why as far as the answer tells: the status's meaning and the server's own cause
// from a JSON body; anything else in the body is not shown.
TEST(Messages, ARefusalCarriesItsCause) {
    struct Case {
        long status;
        std::string body;
        std::string text;
    };
    const std::string long_cause(300, 'x');
    const Case cases[] = {
        {403, R"({"ok": false, "error": "password del client errata"})",
         "HTTP 403 — accesso rifiutato (password del client?): password del client errata"},
        {401, R"({"detail": "Unauthorized"})",
         "HTTP 401 — accesso rifiutato (password del client?): Unauthorized"},
        {413, R"({"message": "troppo\nlungo"})", "HTTP 413 — messaggio troppo lungo: troppolungo"},
        {500, "<html>Internal Server Error</html>", "HTTP 500 — errore del server"},
        {400, R"({"error": 42})", "HTTP 400"},
        {400, R"(["error"])", "HTTP 400"},
        {422, R"({"error": ")" + long_cause + R"("})", "HTTP 422: " + std::string(200, 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedHttp http;
        HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        http.answer(r);
        EXPECT_EQ(send_reply(http, "https://srv.example", "ID", "pw", "x"), c.text);
    }
}

TEST(Messages, TrimAndLocalCopy) {
    EXPECT_EQ(trim_reply("   "), "");
    EXPECT_EQ(trim_reply(" \tciao \n"), "ciao");
    test::FakeClock clock(1741442709);  // 2025-03-08 14:05:09 UTC
    const Json m = reply_copy("ciao", clock);
    EXPECT_EQ(dump_json_line(m), R"({"id": "temp_1741442709", "text": "ciao", "ts": ")" +
                                     format_local(1741442709, "%d/%m %H:%M") +
                                     R"(", "from": "client", "read": true, "read_exe": true})");
}

}  // namespace
