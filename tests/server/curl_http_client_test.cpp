// The real HTTP client against a loopback server.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "server/curl_http_client.h"

using namespace korvel;

namespace {

class LoopbackServer {
  public:
    LoopbackServer() {
        server_.Post("/api/notify_trade",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(m_);
                         body_ = req.body;
                         content_type_ = req.get_header_value("Content-Type");
                         password_ = req.get_header_value("X-Client-Password");
                         res.set_content("{\"ok\": true}", "application/json");
                     });
        server_.Post("/fail",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        server_.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            res.set_content("late", "text/plain");
        });
        // Binding before listening fixes port_ before the server thread starts, so url() can be
        // used as soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor then polls until the server reports running, so no request can be sent
        // before it listens.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() must come first, because listen_after_bind only returns once the server is stopped
    // and join would otherwise block forever.
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string body() {
        std::lock_guard lock(m_);
        return body_;
    }
    std::string content_type() {
        std::lock_guard lock(m_);
        return content_type_;
    }
    std::string password() {
        std::lock_guard lock(m_);
        return password_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::string body_, content_type_, password_;
};

}  // namespace

// The client must send the body unchanged, set Content-Type to application/json itself, and pass
// the extra header through.
TEST(CurlHttpClient, PostsJsonWithHeaders) {
    LoopbackServer srv;
    server::CurlHttpClient client;
    const std::string body = R"({"client_id": "AB", "profit": 25.0})";
    const HttpResponse r = client.post_json(srv.url("/api/notify_trade"), body,
                                            {{"X-Client-Password", "pw"}}, std::chrono::seconds(5));
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\": true}");
    EXPECT_EQ(srv.body(), body);
    EXPECT_EQ(srv.content_type(), "application/json");
    EXPECT_EQ(srv.password(), "pw");
}

TEST(CurlHttpClient, ErrorStatusTimeOutAndRefusalAreNotOk) {
    LoopbackServer srv;
    server::CurlHttpClient client;
    // An HTTP error status is not ok but leaves error empty and keeps the status; error is only
    // filled for transport failures.
    const HttpResponse fail = client.post_json(srv.url("/fail"), "{}", {}, std::chrono::seconds(5));
    EXPECT_FALSE(fail.ok());
    EXPECT_EQ(fail.status, 500);
    EXPECT_TRUE(fail.error.empty());

    const HttpResponse slow =
        client.post_json(srv.url("/slow"), "{}", {}, std::chrono::milliseconds(150));
    EXPECT_FALSE(slow.ok());
    EXPECT_FALSE(slow.error.empty());

    // Nothing listens on port 1 of the loopback, so the connection is refused and no status is
    // received, leaving status at 0.
    const HttpResponse refused =
        client.post_json("http://127.0.0.1:1/x", "{}", {}, std::chrono::seconds(2));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.empty());
    EXPECT_EQ(refused.status, 0);

    // A URL that is not HTTP must also come back not ok.
    const HttpResponse bad_scheme =
        client.post_json("file:///etc/passwd", "{}", {}, std::chrono::seconds(2));
    EXPECT_FALSE(bad_scheme.ok());
}
