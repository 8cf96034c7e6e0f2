// New administrator messages for the desktop alerts: unread as the badge counts them, each told
// once across the heartbeat answers that carry it again.
#include <gtest/gtest.h>

#include "server/unread_watch.h"

using namespace korvel;
using namespace korvel::server;

namespace {

using Texts = std::vector<std::string>;

TEST(UnreadWatch, EachUnreadMessageIsNewOnce) {
    UnreadWatch w;
    const Json first = Json::parse(R"([
        {"id": "1", "text": "letto", "read_exe": true},
        {"id": "2", "text": "ciao"},
        {"id": "3", "text": "risposta", "from": "client", "read_exe": false},
        {"id": "4", "text": "seconda", "read_exe": false, "from": "admin"}
    ])");
    EXPECT_EQ(w.take_new(first), (Texts{"ciao", "seconda"}));
    EXPECT_EQ(w.take_new(first), Texts{});  // the next answer carries the same list
    // Read by the operator, then a new one arrives: only the new one.
    const Json second = Json::parse(R"([
        {"id": "2", "text": "ciao", "read_exe": true},
        {"id": "4", "text": "seconda", "read_exe": true},
        {"id": "5", "text": "terza"}
    ])");
    EXPECT_EQ(w.take_new(second), Texts{"terza"});
    // A message marked unread again is not new again.
    EXPECT_EQ(w.take_new(Json::parse(R"([{"id": "2", "text": "ciao", "read_exe": false}])")),
              Texts{});
}

TEST(UnreadWatch, MessagesWithoutIdOrTextAndOddListsAreHandled) {
    UnreadWatch w;
    const Json list = Json::parse(R"([
        {"text": "senza id", "ts": "10:00"},
        {"text": "senza id", "ts": "10:05"},
        {"id": 7, "text": 42},
        {"id": null},
        "non un oggetto"
    ])");
    EXPECT_EQ(w.take_new(list), (Texts{"senza id", "senza id", "", ""}));
    EXPECT_EQ(w.take_new(list), Texts{});
    EXPECT_EQ(w.take_new(Json::object()), Texts{});
    EXPECT_EQ(w.take_new(Json()), Texts{});
}

}  // namespace
