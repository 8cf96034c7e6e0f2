// The server poll on fake cards, a fake window and held workers.
#include <gtest/gtest.h>

#include <fstream>

#include "server/fake_http.h"
#include "server/poll.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::server;
using korvel::test::ScriptedHttp;

namespace {

class FakeCard final : public RemoteCard {
  public:
    explicit FakeCard(store::RecordPtr r) : record_(std::move(r)) {}
    store::RecordPtr record() const override { return record_; }
    void panic() override { calls.push_back("panic"); }
    void buy_direct() override { calls.push_back("buy"); }
    void sell_direct() override { calls.push_back("sell"); }
    void reset_hedge_lots() override { calls.push_back("reset_lots"); }
    void reset_hedge_pnl_cum() override { calls.push_back("reset_cum"); }
    void reset_lotto_ts() override { calls.push_back("lotto_ts"); }
    void set_auto_ratio(bool on) override { calls.push_back(on ? "auto_on" : "auto_off"); }
    CardFigures figures() const override {
        if (fail_figures) throw std::runtime_error("figures");
        CardFigures f;
        f.hedge_pnl_cum = hedge_cum;
        return f;
    }
    void show_message(const std::string& text) override { messages.push_back(text); }
    void record_changed() override { calls.push_back("record_changed"); }
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    double hedge_cum = 0.0;
    bool fail_figures = false;

  private:
    store::RecordPtr record_;
};

class FakeHost final : public PollHost {
  public:
    void show_status(const std::string& text, std::string_view colour) override {
        statuses.push_back(text + " " + std::string(colour));
    }
    void schedule_status_ready(std::chrono::milliseconds after) override {
        returns.push_back(after.count());
    }
    void reload_cards() override { ++reloads; }
    void show_badge(const BadgeView& b) override { badge = b; }
    void start_blink() override { ++blinks; }
    std::vector<std::string> statuses;
    std::vector<long long> returns;
    int reloads = 0;
    int blinks = 0;
    BadgeView badge;
};

class Poll : public ::testing::Test {
  protected:
    Poll() {
        config_ = std::make_shared<store::ConfigStore>(dir_ / "config.json", clock_);
        std::vector<store::RecordPtr> list;
        for (int i = 0; i < 3; ++i) {
            Json t = store::make_default_trader();
            t["prop_firm"] = "Firm" + std::to_string(i);
            list.push_back(config_->make_record(t));
        }
        config_->save_traders(list);
        for (auto& r : config_->get_traders()) {
            auto c = std::make_shared<FakeCard>(r);
            fakes_.push_back(c);
            cards_.push_back(c);
        }
        link_ = std::make_shared<HeartbeatLink>(http_, clock_, dir_ / "archive.json");
        link_->start("ABCDEFGHJKLM", "");
        link_->set_base_url("http://127.0.0.1:9");
        poll_ = std::make_unique<RemotePoll>(
            link_, config_, host_,
            [this](std::function<void()> t) { workers_.push_back(std::move(t)); },
            [this](std::function<void()> t) { posted_.push_back(std::move(t)); });
    }
    // The heartbeat receives `answer`; then one poll runs with every worker and posted task.
    void poll_after(const std::string& answer) {
        if (!answer.empty()) {
            http_->answer_ok(answer);
            link_->run_cycle();
        }
        poll_->poll(cards_);
        for (size_t i = 0; i < workers_.size(); ++i) workers_[i]();
        workers_.clear();
        for (auto& p : posted_) p();
        posted_.clear();
    }
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (auto& f : fakes_) out.push_back(f->calls);
        return out;
    }
    Json file() const {
        std::ifstream in(dir_ / "config.json");
        return Json::parse(in);
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<HeartbeatLink> link_;
    std::vector<std::shared_ptr<FakeCard>> fakes_;
    CardList cards_;
    FakeHost host_;
    std::vector<std::function<void()>> workers_;
    std::vector<std::function<void()>> posted_;
    std::unique_ptr<RemotePoll> poll_;
};

using Calls = std::vector<std::vector<std::string>>;

TEST_F(Poll, CommandsReachTheirTargetCards) {
    struct Case {
        const char* answer;
        Calls want;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {R"({"command": "buy", "trader_index": 1})", {{}, {"buy"}, {}}, {"📡 BUY REMOTO #00ff88"}},
        {R"({"command": "sell", "trader_index": 7})",
         {{}, {}, {}},
         {"⚠ Comando remoto «sell» ignorato: nessuna scheda con indice 7 (schede da 0 a 2) "
          "#e2be5f"}},
        {R"({"command": "panic", "trader_index": -1})",
         {{"panic"}, {"panic"}, {"panic"}},
         {"⚠ PANIC REMOTO! #ff3366"}},
        {R"({"command": "panic"})", {{"panic"}, {"panic"}, {"panic"}}, {"⚠ PANIC REMOTO! #ff3366"}},
        {R"({"command": "reset_hedge_lots", "trader_index": 0})", {{"reset_lots"}, {}, {}}, {}},
        {R"({"command": "reset_hedge_pnl_cum", "trader_index": null})",
         {{"reset_cum"}, {"reset_cum"}, {"reset_cum"}},
         {}},
        {R"({"command": "buy", "trader_index": "abc"})",
         {{}, {}, {}},
         {"⚠ Comando remoto «buy» ignorato: indice scheda non valido: \"abc\" #e2be5f"}},
        {R"({"command": "panic", "trader_index": 3})",
         {{}, {}, {}},
         {"⚠ Comando remoto «panic» ignorato: nessuna scheda con indice 3 (schede da 0 a 2) "
          "#e2be5f"}},
        {R"({"command": "explode", "trader_index": 0})", {{}, {}, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (auto& f : fakes_) f->calls.clear();
        host_.statuses.clear();
        poll_after(c.answer);
        EXPECT_EQ(calls(), c.want);
        EXPECT_EQ(host_.statuses, c.statuses);
        // Taken once: the next poll does nothing more.
        poll_after("");
        EXPECT_EQ(calls(), c.want);
    }
}

TEST_F(Poll, EachRemoteOrderSchedulesItsOwnReturnToReady) {
    poll_after(R"({"command": "panic"})");
    poll_after(R"({"command": "buy", "trader_index": 0})");
    poll_after(R"({"command": "reset_hedge_lots"})");
    EXPECT_EQ(host_.returns, (std::vector<long long>{300000, 300000}));
}

TEST_F(Poll, ReloadRunsOnceWhateverTheIndex) {
    poll_after(R"({"command": "reload_cards", "trader_index": 1})");
    EXPECT_EQ(host_.reloads, 1);
    EXPECT_EQ(calls(), (Calls{{}, {}, {}}));
}

TEST_F(Poll, PushToAllCardsSavesAcknowledgesAndShowsOncePerCard) {
    poll_after(R"({"params": {"distanza": 800.7, "ratio_prop": "1:3", "auto_ratio": false}})");
    const Json saved = file()["traders"];
    ASSERT_EQ(saved.size(), 3u);
    for (const auto& t : saved) {
        EXPECT_EQ(t["distanza"], 800);
        EXPECT_EQ(t["ratio_hedge"], "3:1");
        EXPECT_EQ(t["ratio_prop_f1"], "1:3");
        EXPECT_EQ(t["auto_ratio"], false);
    }
    EXPECT_EQ(calls(), (Calls{{"record_changed", "lotto_ts", "auto_off"},
                              {"record_changed", "lotto_ts", "auto_off"},
                              {"record_changed", "lotto_ts", "auto_off"}}));
    EXPECT_EQ(host_.statuses, std::vector<std::string>(3, "⚙ PARAMETRI AGGIORNATI #e2be5f"));
    // No silent change: each card says what changed, old and new.
    for (const auto& f : fakes_) {
        ASSERT_EQ(f->messages.size(), 1u);
        EXPECT_EQ(f->messages[0].rfind("⚙ Parametri dal server: ", 0), 0u) << f->messages[0];
        EXPECT_NE(f->messages[0].find(" → 800"), std::string::npos) << f->messages[0];
        EXPECT_NE(f->messages[0].find("Rapporto HEDGE "), std::string::npos) << f->messages[0];
        EXPECT_NE(f->messages[0].find("Distanza punti 2000 → 800,"), std::string::npos)
            << f->messages[0];
        EXPECT_NE(f->messages[0].find("Ratio automatico — → no"), std::string::npos)
            << f->messages[0];
    }
    EXPECT_EQ(host_.returns, std::vector<long long>(3, 3000));
    http_->requests.clear();
    link_->run_cycle();
    link_->run_cycle();
    ASSERT_EQ(http_->requests.size(), 2u);
    EXPECT_NE(http_->requests[0].body.find("\"params_received\": true"), std::string::npos);
    EXPECT_NE(http_->requests[1].body.find("\"params_received\": false"), std::string::npos);
}

TEST_F(Poll, FailedPushChangesNothingOnThatCardAndIsNotAcknowledged) {
    poll_after(
        R"({"params": {"trader_index": 1, "simbolo_hedge": "EURUSD", "distanza": "ottocento"}})");
    // Not half-applied: neither in memory nor, with a later save, in the file.
    EXPECT_NE(fakes_[1]->record()->text("simbolo_hedge", ""), "EURUSD");
    EXPECT_FALSE(link_->params_received());
    EXPECT_EQ(calls(), (Calls{{}, {}, {}}));
    // Said where the operator looks: the card and the status line, the field by its label.
    EXPECT_EQ(fakes_[1]->messages,
              std::vector<std::string>{"⚠ Parametri dal server rifiutati: Distanza punti: valore "
                                       "non convertibile \"ottocento\""});
    EXPECT_EQ(host_.statuses,
              std::vector<std::string>{"⚠ Parametri remoti rifiutati (Firm1): Distanza punti: "
                                       "valore non convertibile \"ottocento\" #ff3366"});

    poll_after(R"({"params": {"trader_index": 0, "costo_prop": 10}})");
    EXPECT_NE(file()["traders"][1]["simbolo_hedge"], "EURUSD");
    EXPECT_EQ(file()["traders"][0]["costo_prop"], 10.0);
    EXPECT_TRUE(link_->params_received());
}

// A push is held to the panel's checks: a size of 0 would stamp the card BRUCIATA and set the
// daily stop on an open pair. Nothing of it is written, on any card, and each card says why.
TEST_F(Poll, PushTheSaveWouldRefuseChangesNothingAndSaysWhich) {
    const std::string before = file().dump();
    poll_after(R"({"params": {"size": 0, "distanza": 300}})");
    EXPECT_EQ(file().dump(), before);
    for (const auto& f : fakes_) {
        EXPECT_EQ(f->record()->number("size", 0.0), 100000.0);
        EXPECT_EQ(f->record()->number("distanza", 0.0), 2000.0);
        EXPECT_EQ(f->messages, std::vector<std::string>{"⚠ Parametri dal server rifiutati: Size "
                                                        "Conto PROP ($) 0: inserisci una size "
                                                        "maggiore di 0"});
    }
    EXPECT_EQ(calls(), (Calls{{}, {}, {}}));
    EXPECT_FALSE(link_->params_received());
    ASSERT_EQ(host_.statuses.size(), 3u);
    EXPECT_EQ(host_.statuses[0],
              "⚠ Parametri remoti rifiutati (Firm0): Size Conto PROP ($) 0: inserisci una size "
              "maggiore di 0 #ff3366");
}

// A pushed firm name is the card's new title.
TEST_F(Poll, PushedFirmNameRedrawsTheTitle) {
    poll_after(R"({"params": {"trader_index": 2, "prop_firm": "The5ers High Stakes"}})");
    EXPECT_EQ(file()["traders"][2]["prop_firm"], "The5ers High Stakes");
    EXPECT_EQ(calls(), (Calls{{}, {}, {"record_changed", "lotto_ts"}}));
}

TEST_F(Poll, PushWithANonNumberIndexChangesNoCard) {
    const std::string before = file().dump();
    poll_after(R"({"params": {"trader_index": "tutti", "size": 5}})");
    EXPECT_EQ(file().dump(), before);
    EXPECT_FALSE(link_->params_received());
    EXPECT_EQ(host_.badge.text, "✉");  // the poll went on to its last step
}

TEST_F(Poll, PushForACardThatDoesNotExistChangesNoCardAndSaysSo) {
    const std::string before = file().dump();
    poll_after(R"({"params": {"trader_index": 7, "distanza": 800}})");
    EXPECT_EQ(file().dump(), before);
    EXPECT_FALSE(link_->params_received());
    ASSERT_FALSE(host_.statuses.empty());
    EXPECT_EQ(host_.statuses.back(),
              "⚠ Parametri remoti ignorati: nessuna scheda con indice 7 (schede da 0 a 2) #e2be5f");
}

TEST_F(Poll, PushReachesTheListRecordWhenTheCardsRecordWasReplaced) {
    // A panel save replaced the records; the card still holds its old one until the rebuild.
    std::vector<store::RecordPtr> fresh;
    for (auto& r : config_->get_traders()) fresh.push_back(config_->make_record(r->snapshot()));
    config_->save_traders(fresh);
    poll_after(R"({"params": {"trader_index": 2, "size": 5}})");
    EXPECT_EQ(file()["traders"][2]["size"], 5.0);
    EXPECT_TRUE(link_->params_received());
}

TEST_F(Poll, SnapshotsInCardOrderAndAFailingCardKeepsThePreviousList) {
    fakes_[2]->hedge_cum = 7.0;
    poll_after("");
    link_->run_cycle();
    Json body = Json::parse(http_->requests.back().body);
    ASSERT_EQ(body["traders"].size(), 3u);
    EXPECT_EQ(body["traders"][0]["prop_firm"], "Firm0");
    EXPECT_EQ(body["traders"][2]["hedge_pnl_cum"], 7.0);

    fakes_[2]->hedge_cum = 9.0;
    fakes_[1]->fail_figures = true;
    poll_after("");
    link_->run_cycle();
    body = Json::parse(http_->requests.back().body);
    EXPECT_EQ(body["traders"][2]["hedge_pnl_cum"], 7.0);
}

TEST_F(Poll, BadgeFollowsTheUnreadCount) {
    poll_after(R"({"messages": [{"id": "1", "text": "ciao"}, {"id": "2", "from": "client"}]})");
    EXPECT_EQ(host_.badge.text, "📩 1");
    EXPECT_EQ(host_.blinks, 1);
    link_->clear_unread();
    poll_after("");
    EXPECT_EQ(host_.badge.text, "✉");
    EXPECT_EQ(host_.blinks, 1);
}

}  // namespace
