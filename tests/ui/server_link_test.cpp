// The window's side of the server link: the badge and its blink, the messages window, the reply.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "server/fake_http.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/message_boxes.h"
#include "ui/messages_window.h"
#include "ui/server_link_view.h"
#include "ui/widget_test_util.h"

namespace korvel::ui {
namespace {

using korvel::test::ScriptedHttp;
using korvel::test::wait_until;

class InlineWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override { task(); }
};

class ServerLink : public ::testing::Test {
  protected:
    ServerLink() {
        MessageBoxes::clear_history();
        config_ = std::make_shared<store::ConfigStore>(dir_ / "config.json", clock_);
        link_ = std::make_shared<server::HeartbeatLink>(http_, clock_, dir_ / "archive.json");
        link_->set_base_url("http://127.0.0.1:9");
        status_ = new QLabel(&window_);
        badge_ = new QPushButton(QStringLiteral("✉"), &window_);
        badge_->setObjectName(QStringLiteral("btn_messages"));
        ServerLinkServices s;
        s.link = link_;
        s.http = http_;
        s.server_url = [this] { return url_; };
        s.client_password = [] { return std::string("pw"); };
        s.support_email = [] { return std::string("support@example.com"); };
        ServerLinkView::Binding b;
        b.window = &window_;
        b.status = status_;
        b.badge = badge_;
        b.config = config_;
        b.workers = std::make_shared<InlineWorkers>();
        b.clock = &clock_;
        b.client_id = "ABCDEFGHJKLM";
        b.cards = [] { return server::CardList{}; };
        view_ = new ServerLinkView(s, b);
        window_.show();
    }
    ~ServerLink() override {
        if (view_->messages_window()) view_->messages_window()->close();
        QCoreApplication::processEvents();
        MessageBoxes::clear_history();
    }
    void receive(const std::string& answer) {
        http_->answer_ok(answer);
        link_->run_cycle();
        http_->requests.clear();
    }
    QByteArray look() const { return badge_->property("look").toByteArray(); }

    korvel::test::TempDir dir_;
    korvel::test::FakeClock clock_;
    std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
    std::shared_ptr<store::ConfigStore> config_;
    std::shared_ptr<server::HeartbeatLink> link_;
    std::string url_ = "http://127.0.0.1:9";
    QWidget window_;
    QLabel* status_ = nullptr;
    QPushButton* badge_ = nullptr;
    ServerLinkView* view_ = nullptr;
};

TEST_F(ServerLink, BadgeBlinksWhileUnreadAndGoesQuietAfterwards) {
    receive(
        R"({"messages": [{"id": "1", "text": "a"}, {"id": "2", "text": "b"}, {"id": "3", "from": "client"}]})");
    view_->poll();
    EXPECT_EQ(badge_->text(), QStringLiteral("📩 2"));
    EXPECT_TRUE(view_->blinking());
    // The first tick ran at once; each 500 ms the look alternates.
    EXPECT_EQ(look(), "badge-alert");
    ASSERT_TRUE(wait_until([&] { return look() == "badge-alert-dim"; }, 1500));
    ASSERT_TRUE(wait_until([&] { return look() == "badge-alert"; }, 1500));
    for (int i = 0; i < 5; ++i) view_->poll();  // polls do not start more cycles
    link_->clear_unread();
    ASSERT_TRUE(wait_until([&] { return !view_->blinking(); }, 1500));
    view_->poll();
    EXPECT_EQ(badge_->text(), QStringLiteral("✉"));
    EXPECT_EQ(look(), "tool-gray");
}

TEST_F(ServerLink, WindowShowsTheLastThreeNewestFirstAndMarksThemRead) {
    receive(R"({"messages": [{"text": "uno"}, {"text": "due"}, {"text": "tre", "ts": "08/03 14:05"},
                             {"text": "quattro"}, {"text": "<b>cinque</b>"}]})");
    ASSERT_EQ(link_->unread(), 5);
    view_->show_messages();
    ASSERT_NE(view_->messages_window(), nullptr);
    EXPECT_EQ(view_->messages_window()->windowTitle(), QStringLiteral("Messaggi"));
    // Read beside the cards: PANIC and PANIC ALL stay within reach.
    EXPECT_EQ(view_->messages_window()->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(view_->messages_window()->shown_texts(),
              (QStringList{QStringLiteral("<b>cinque</b>"), QStringLiteral("quattro"),
                           QStringLiteral("tre")}));
    ASSERT_EQ(http_->requests.size(), 1u);
    EXPECT_EQ(http_->requests[0].url, "http://127.0.0.1:9/api/mark_read_exe/ABCDEFGHJKLM");
    EXPECT_EQ(link_->unread(), 0);
}

TEST_F(ServerLink, EmptyListAndAFailedMarkRead) {
    receive(R"({"messages": []})");
    http_->answer(ScriptedHttp::failure("Couldn't connect to server"));
    view_->show_messages();
    EXPECT_EQ(view_->messages_window()->shown_texts(),
              QStringList{QStringLiteral("Nessun messaggio ricevuto.")});
    EXPECT_EQ(http_->requests.size(), 1u);  // still asked
}

TEST_F(ServerLink, ReplyOfBlanksSendsNothingAndKeepsTheEntry) {
    view_->show_messages();
    http_->requests.clear();
    auto* w = view_->messages_window();
    w->entry()->setText(QStringLiteral("   "));
    w->send_button()->click();
    EXPECT_TRUE(http_->requests.empty());
    EXPECT_EQ(w->entry()->text(), QStringLiteral("   "));
}

TEST_F(ServerLink, SuccessfulReplyReopensTheWindowWithTheReplyOnTop) {
    receive(R"({"messages": [{"text": "ciao"}]})");
    view_->show_messages();
    http_->requests.clear();
    auto* first = view_->messages_window();
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    first->entry()->setText(QStringLiteral("  va bene  "));
    first->send_button()->click();
    ASSERT_TRUE(
        wait_until([&] { return view_->messages_window() && view_->messages_window() != first; }));
    ASSERT_GE(http_->requests.size(), 2u);
    EXPECT_EQ(http_->requests[0].url, "http://127.0.0.1:9/api/reply_message/ABCDEFGHJKLM");
    EXPECT_EQ(http_->requests[0].body, R"({"text": "va bene"})");
    EXPECT_EQ(http_->requests[0].headers.at("X-Client-Password"), "pw");
    EXPECT_EQ(http_->requests[1].url, "http://127.0.0.1:9/api/mark_read_exe/ABCDEFGHJKLM");
    EXPECT_EQ(view_->messages_window()->shown_texts().front(), QStringLiteral("va bene"));
    ASSERT_FALSE(MessageBoxes::history().empty());
    EXPECT_EQ(MessageBoxes::history().back().title, QStringLiteral("Inviato"));
    EXPECT_EQ(MessageBoxes::history().back().text,
              QStringLiteral("Risposta inviata con successo all'amministratore!"));
    EXPECT_EQ(link_->unread(), 0);  // the copy is the operator's own
}

TEST_F(ServerLink, FailedReplyShowsTheCauseAndKeepsTheText) {
    view_->show_messages();
    HttpResponse refused;
    refused.status = 403;
    refused.body = R"({"ok": false, "error": "password del client errata"})";
    http_->answer(refused);
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    auto* w = view_->messages_window();
    w->entry()->setText(QStringLiteral("risposta lunga da non riscrivere"));
    w->send_button()->click();
    ASSERT_TRUE(wait_until([&] { return !MessageBoxes::history().empty(); }));
    EXPECT_EQ(MessageBoxes::history().back().title, QStringLiteral("Errore"));
    EXPECT_EQ(MessageBoxes::history().back().text,
              QStringLiteral("Impossibile inviare: HTTP 403 — accesso rifiutato (password del "
                             "client?): password del client errata"));
    EXPECT_EQ(view_->messages_window(), w);
    // The text is there for another try, and the window takes it again.
    EXPECT_EQ(w->entry()->text(), QStringLiteral("risposta lunga da non riscrivere"));
    EXPECT_TRUE(w->send_button()->isEnabled());
    EXPECT_FALSE(w->entry()->isReadOnly());
    EXPECT_TRUE(link_->messages().empty());
    HttpResponse taken;
    taken.status = 200;
    http_->answer(taken);
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    w->send_button()->click();
    ASSERT_TRUE(wait_until([&] { return link_->messages().size() == 1; }));
    EXPECT_EQ(link_->messages()[0].value("text", std::string()),
              "risposta lunga da non riscrivere");
}

TEST_F(ServerLink, NoServerConfigured) {
    url_.clear();
    view_->show_messages();
    EXPECT_TRUE(http_->requests.empty());
    MessageBoxes::set_next_answer(MessageBoxes::Answer::ok);
    view_->messages_window()->entry()->setText(QStringLiteral("x"));
    view_->messages_window()->send_button()->click();
    ASSERT_TRUE(wait_until([&] { return !MessageBoxes::history().empty(); }));
    EXPECT_EQ(MessageBoxes::history().back().text,
              QStringLiteral("Impossibile inviare: nessun server configurato"));
}

}  // namespace
}  // namespace korvel::ui
