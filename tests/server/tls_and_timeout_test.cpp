// The heartbeat over the real HTTP client: a server with a self-signed certificate is refused and
// logged, and a server that takes the connection and never answers costs one time-out a cycle.
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "server/curl_http_client.h"
#include "server/heartbeat.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

// A throwaway key and self-signed certificate for 127.0.0.1, valid for a day.
void make_self_signed(const std::filesystem::path& cert_file,
                      const std::filesystem::path& key_file) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    FILE* c = std::fopen(cert_file.c_str(), "wb");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen(key_file.c_str(), "wb");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

TEST(HeartbeatTls, SelfSignedServerIsRefusedAndLoggedOnce) {
    test::TempDir dir;
    make_self_signed(dir / "cert.pem", dir / "key.pem");
    httplib::SSLServer srv((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    ASSERT_TRUE(srv.is_valid());
    std::atomic<int> answered{0};
    srv.Post("/api/heartbeat", [&](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.set_content(R"({"command": "panic"})", "application/json");
    });
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread t([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);

    test::FakeClock clock;
    auto logger = std::make_shared<Logger>(dir / "logs", clock);
    install_logger(logger);
    auto link = std::make_shared<server::HeartbeatLink>(std::make_shared<server::CurlHttpClient>(),
                                                        clock, dir / "archive.json");
    link->set_base_url("https://127.0.0.1:" + std::to_string(port));
    link->run_cycle();
    link->run_cycle();
    logger->flush();
    install_logger(nullptr);
    srv.stop();
    t.join();

    EXPECT_EQ(answered.load(), 0);
    EXPECT_FALSE(link->take_pending().command);
    const std::string text = read_text(logger->current_file());
    const std::string line = "ERROR | heartbeat: server TLS rifiutato:";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("certificate", first), std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + line.size()), std::string::npos)
        << text;  // once, not every 5 s
}

// Listens and never accepts: the kernel completes the connection, nothing ever answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HeartbeatTimeout, SilentServerCostsOneTimeOutPerCycleAndNothingElse) {
    SilentServer silent;
    test::FakeClock clock;
    server::HeartbeatTiming timing;
    timing.request_timeout = 300ms;  // 5 s in the program
    auto link = std::make_shared<server::HeartbeatLink>(std::make_shared<server::CurlHttpClient>(),
                                                        clock, "/nonexistent/archive.json", timing);
    link->set_base_url("http://127.0.0.1:" + std::to_string(silent.port()));
    link->set_params_received();
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        link->run_cycle();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
    }
    EXPECT_FALSE(link->params_received());  // the acknowledgement went out with the first attempt
    EXPECT_EQ(link->unread(), 0);
    EXPECT_FALSE(link->take_pending().command);
}

}  // namespace
