#pragma once

// The one way Korvel talks HTTP: POST a JSON body, get a status or an error. The real client
// (libcurl) lives in the server module; tests use a recording fake.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace korvel {

struct HttpResponse {
    long status = 0;  // HTTP status code; 0 when no answer came
    std::string body;
    std::string error;  // transport error ("Timeout was reached", ...); empty when an answer came
    bool tls_refused = false;  // the server's certificate (or the TLS handshake) was refused
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class HttpClient {
  public:
    static constexpr std::size_t MAX_RESPONSE_BYTES = 4u << 20;
    virtual ~HttpClient() = default;
    // Sends `body` (UTF-8 JSON) with "Content-Type: application/json" and `headers`. A header
    // value holding a line break is refused (error set, nothing sent). An answer body larger than
    // MAX_RESPONSE_BYTES ends the transfer with an error. Never throws.
    virtual HttpResponse post_json(const std::string& url, const std::string& body,
                                   const std::map<std::string, std::string>& headers,
                                   std::chrono::milliseconds timeout) = 0;
};

}  // namespace korvel
