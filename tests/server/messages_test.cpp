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
    EXPECT_EQ(send_reply(http, "https://srv.example", "ID", "pw", "x"), "HTTP 403");
    http.answer(ScriptedHttp::failure("Timeout was reached"));
    EXPECT_EQ(send_reply(http, "https://srv.example", "ID", "pw", "x"), "Timeout was reached");
    EXPECT_EQ(send_reply(http, "", "ID", "pw", "x"), "nessun server configurato");
    EXPECT_EQ(http.requests.size(), 2u);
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
