// The heartbeat cycle on a scripted HTTP client: request bodies, what an answer changes, and
// answers that must change nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/log.h"
#include "server/fake_http.h"
#include "server/heartbeat.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using korvel::server::HeartbeatLink;
using korvel::test::ScriptedHttp;

namespace {

// Each test gets its own temp directory for the archive file, a fake clock, and a scripted HTTP
// client shared with the link. The tests drive run_cycle directly, and each cycle sends one
// request and consumes one scripted answer.
class Heartbeat : public ::testing::Test {
  protected:
    Heartbeat() {
        link_ = std::make_shared<HeartbeatLink>(http_, clock_, dir_ / "archive.json");
        link_->set_base_url("http://127.0.0.1:9/");
        link_->start("ABCDEFGHJKLM", "");  // stores the id; an empty URL starts no thread
        link_->set_base_url("http://127.0.0.1:9/");
    }
    void write_archive(const std::string& text) { std::ofstream(dir_ / "archive.json") << text; }
    // Parses the most recent request's body, so at least one cycle must have run.
    Json last_body() const { return Json::parse(http_->requests.back().body); }

    test::TempDir dir_;
    test::FakeClock clock_;
    std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
    std::shared_ptr<HeartbeatLink> link_;
};

TEST_F(Heartbeat, BodyMembersInOrderOnOneLine) {
    write_archive("[\n  {\"esito\": \"PASSATA\", \"size\": 100000.0}\n]\n");
    link_->update_traders(Json::parse(R"([{"id": "t_abcdef", "prop_bal": 100000.0}])"));
    link_->run_cycle();
    ASSERT_EQ(http_->requests.size(), 1u);
    const auto& rq = http_->requests[0];
    // The base URL's trailing slash is not doubled when "api/heartbeat" is appended.
    EXPECT_EQ(rq.url, "http://127.0.0.1:9/api/heartbeat");
    EXPECT_EQ(rq.timeout, std::chrono::milliseconds(5000));
    EXPECT_TRUE(rq.headers.empty());
    // Members go out in the order client_id, traders, params_received, archived_traders on a
    // single line with ", " and ": " separators. The stored archive's line breaks are dropped when
    // it is re-serialised.
    EXPECT_EQ(
        rq.body,
        R"({"client_id": "ABCDEFGHJKLM", "traders": [{"id": "t_abcdef", "prop_bal": 100000.0}], )"
        R"("params_received": false, "archived_traders": [{"esito": "PASSATA", "size": 100000.0}]})");
}

TEST_F(Heartbeat, MissingOrUnreadableArchiveSendsEmptyListAndIsLeftInPlace) {
    link_->run_cycle();
    EXPECT_EQ(last_body()["archived_traders"], Json::array());
    // Broken JSON, a truncated list and an empty file are each treated like a missing archive.
    for (const std::string bad : {"{not json", "[{\"esito\": \"PASSATA\"", ""}) {
        SCOPED_TRACE(bad);
        write_archive(bad);
        link_->run_cycle();
        EXPECT_EQ(last_body()["archived_traders"], Json::array());
        std::ifstream in(dir_ / "archive.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  bad);  // not renamed, not changed
    }
}

// An archive that parses is the archive as stored, even when it is not a list: the server gets
// the whole content, and the file is left as it is.
TEST_F(Heartbeat, AnArchiveThatParsesIsSentAsStoredEvenWhenNotAList) {
    for (const std::string stored :
         {"{\"a\": 1, \"esito\": [\"PASSATA\"]}", "{}", "\"testo\"", "42", "null", "true", "[]"}) {
        SCOPED_TRACE(stored);
        write_archive(stored);
        link_->run_cycle();
        const Json body = last_body();
        ASSERT_TRUE(body.contains("archived_traders"));
        // Compared as parsed JSON, so only the value has to match the stored one, not its text.
        EXPECT_EQ(body["archived_traders"], Json::parse(stored));
        std::ifstream in(dir_ / "archive.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
    }
}

TEST_F(Heartbeat, AcknowledgementGoesOutInExactlyOneRequestEvenWhenItFails) {
    // The acknowledgement goes out in the next request and is cleared by sending it, whatever the
    // answer. The failed cycle carries true, the next one false, and params_received() then reads
    // false.
    link_->set_params_received();
    http_->answer(ScriptedHttp::failure("Timeout was reached"));
    link_->run_cycle();
    EXPECT_TRUE(last_body()["params_received"].get<bool>());
    link_->run_cycle();
    EXPECT_FALSE(last_body()["params_received"].get<bool>());
    EXPECT_FALSE(link_->params_received());
}

TEST_F(Heartbeat, AnswerStoresCommandIndexParamsAndMessages) {
    http_->answer_ok(R"({"command": "buy", "trader_index": 0, "params": {"distanza": 800},
        "messages": [{"id": "1", "text": "a", "read_exe": false},
                     {"id": "2", "text": "b"},
                     {"id": "3", "text": "c", "read_exe": true},
                     {"id": "4", "text": "mine", "from": "client"}], "extra": [1, 2]})");
    link_->run_cycle();
    // Messages 1 and 2 count as unread: one has read_exe false and the other no read_exe. Message
    // 3 is already read and message 4 is from the client. The unknown member "extra" is ignored.
    EXPECT_EQ(link_->unread(), 2);
    EXPECT_EQ(link_->messages().size(), 4u);
    auto p = link_->take_pending();
    EXPECT_EQ(p.command, "buy");
    EXPECT_EQ(p.trader_index, Json(0));
    ASSERT_TRUE(p.params);
    EXPECT_EQ((*p.params)["distanza"], 800);
    // take_pending hands the pending command and params over and clears them, so a second call
    // finds none.
    auto again = link_->take_pending();
    EXPECT_FALSE(again.command);
    EXPECT_FALSE(again.params);
}

TEST_F(Heartbeat, CommandWithoutIndexReplacesCommandAndIndexTogether) {
    // A command without an index clears the earlier index, so "sell" is never sent to trader 2.
    http_->answer_ok(R"({"command": "panic", "trader_index": 2})");
    http_->answer_ok(R"({"command": "sell"})");
    link_->run_cycle();
    link_->run_cycle();
    auto p = link_->take_pending();
    EXPECT_EQ(p.command, "sell");
    EXPECT_TRUE(p.trader_index.is_null());  // never paired with the panic's index
}

TEST_F(Heartbeat, EmptyMessagesEmptiesTheListAbsentLeavesIt) {
    http_->answer_ok(R"({"messages": [{"id": "1", "text": "x"}]})");
    link_->run_cycle();
    EXPECT_EQ(link_->unread(), 1);
    // An answer without messages keeps the list; only an explicit empty list clears it.
    http_->answer_ok(R"({"command": ""})");
    link_->run_cycle();
    EXPECT_EQ(link_->unread(), 1);
    EXPECT_EQ(link_->messages().size(), 1u);
    EXPECT_FALSE(link_->take_pending().command);  // an empty command is none
    http_->answer_ok(R"({"messages": []})");
    link_->run_cycle();
    EXPECT_EQ(link_->unread(), 0);
    EXPECT_TRUE(link_->messages().empty());
}

TEST_F(Heartbeat, HostileAnswersChangeNothing) {
    // Sets the state every later case must leave untouched: command buy for trader 1 with params
    // {"size": 1}, and one unread message.
    http_->answer_ok(R"({"command": "buy", "trader_index": 1, "params": {"size": 1},
                         "messages": [{"id": "1", "text": "x"}]})");
    link_->run_cycle();
    std::string deep(2000, '[');
    deep += std::string(2000, ']');
    // The padding alone is MAX_ANSWER_BYTES long, so the whole answer is over the size limit
    // however the limit is counted.
    std::string big =
        R"({"command": "panic", "pad": ")" + std::string(server::MAX_ANSWER_BYTES, 'x') + "\"}";
    const std::vector<std::pair<std::string, HttpResponse>> cases = {
        {"truncated", ScriptedHttp::ok_answer(R"({"command": "panic", "trader_ind)")},
        {"not an object", ScriptedHttp::ok_answer(R"(["panic"])")},
        {"command a number", ScriptedHttp::ok_answer(R"({"command": 7, "messages": []})")},
        {"params a text", ScriptedHttp::ok_answer(R"({"command": "panic", "params": "size=1"})")},
        {"messages an object", ScriptedHttp::ok_answer(R"({"messages": {"id": 1}})")},
        {"message not an object", ScriptedHttp::ok_answer(R"({"messages": [1, 2]})")},
        {"deeply nested", ScriptedHttp::ok_answer(R"({"command": "panic", "x": )" + deep + "}")},
        {"oversized", ScriptedHttp::ok_answer(big)},
        {"invalid utf-8", ScriptedHttp::ok_answer("{\"command\": \"pa\xff\xfe\"}")},
        {"error status",
         [] {
             HttpResponse r = ScriptedHttp::ok_answer(R"({"command": "panic", "messages": []})");
             r.status = 500;
             return r;
         }()},
        {"no answer", ScriptedHttp::failure("Timeout was reached")},
    };
    // After each rejected answer the message list and count must still be the first answer's. The
    // pending command is checked once after all cases, so none of them may have replaced it.
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        http_->answer(answer);
        link_->run_cycle();
        EXPECT_EQ(link_->unread(), 1);
        EXPECT_EQ(link_->messages().size(), 1u);
    }
    auto p = link_->take_pending();
    EXPECT_EQ(p.command, "buy");
    EXPECT_EQ(p.trader_index, Json(1));
    ASSERT_TRUE(p.params);
    EXPECT_EQ(*p.params, Json::parse(R"({"size": 1})"));
}

TEST_F(Heartbeat, NestingUpToTheLimitIsAccepted) {
    std::string nested = "{\"command\": \"buy\", \"x\": ";
    // The outer object is one level, so it plus MAX_ANSWER_DEPTH - 1 arrays reaches exactly the
    // limit and is accepted. With MAX_ANSWER_DEPTH arrays the total is one more, and the answer is
    // rejected.
    for (int i = 1; i < server::MAX_ANSWER_DEPTH; ++i) nested += "[";
    for (int i = 1; i < server::MAX_ANSWER_DEPTH; ++i) nested += "]";
    nested +=
        ", \"s\": \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}";  // brackets in a text do not count
    EXPECT_TRUE(server::parse_heartbeat_answer(nested));
    std::string deeper = "{\"x\": ";
    for (int i = 1; i <= server::MAX_ANSWER_DEPTH; ++i) deeper += "[";
    for (int i = 1; i <= server::MAX_ANSWER_DEPTH; ++i) deeper += "]";
    EXPECT_FALSE(server::parse_heartbeat_answer(deeper + "}"));
}

TEST(HeartbeatStart, EmptyServerUrlNeverSendsAnything) {
    test::FakeClock clock;
    auto http = std::make_shared<ScriptedHttp>();
    auto link = std::make_shared<HeartbeatLink>(http, clock, "/nonexistent/archive.json");
    // start returns false for an empty URL, and a later run_cycle still records no request.
    EXPECT_FALSE(link->start("ABCDEFGHJKLM", ""));
    link->run_cycle();
    EXPECT_TRUE(http->requests.empty());
}

TEST(HeartbeatStart, ThreadRepeatsEveryPauseOnTheInjectedClock) {
    // The detached thread may finish its last cycle after the test: the clock outlives it.
    static test::FakeClock clock;
    auto http = std::make_shared<ScriptedHttp>();
    auto link = std::make_shared<HeartbeatLink>(http, clock, "/nonexistent/archive.json");
    // Three connection failures come before the answer carrying a command. The thread pauses 5 s
    // on the fake clock after each failure, so the clock must have slept at least 15 s once the
    // command arrives.
    for (int i = 0; i < 3; ++i) http->answer(ScriptedHttp::failure("Couldn't connect to server"));
    http->answer_ok(R"({"command": "panic"})");
    ASSERT_TRUE(link->start("ABCDEFGHJKLM", "http://127.0.0.1:9"));
    bool got = false;
    // Polls up to 5000 times at 1 ms of real time for the command, then stops the thread.
    for (int i = 0; i < 5000 && !got; ++i) {
        got = link->take_pending().command.has_value();
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    link->stop();
    EXPECT_TRUE(got);
    EXPECT_GE(clock.slept(),
              std::chrono::milliseconds(15000));  // three failures, each followed by 5 s
}

TEST(Unread, CountsAdminMessagesNotReadHere) {
    // Five entries count as unread: read_exe false, missing, null or "" all count, as does an
    // admin message. read_exe true and any message from the client do not count.
    EXPECT_EQ(server::count_unread(Json::parse(R"([
        {"read_exe": false}, {}, {"read_exe": null}, {"read_exe": ""}, {"from": "admin"},
        {"read_exe": true}, {"from": "client"}, {"from": "client", "read_exe": false}])")),
              5);
}

}  // namespace
