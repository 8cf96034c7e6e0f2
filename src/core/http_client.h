#pragma once

// The one way Korvel talks HTTP: POST a JSON body, get a status or an error. The real client
// (libcurl) lives in the server module; tests use a recording fake.
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace korvel {

struct HttpResponse {
    long status = 0;    // HTTP status code; 0 when no answer came
    std::string body;
    std::string error;  // transport error ("Timeout was reached", ...); empty when an answer came
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends `body` (UTF-8 JSON) with "Content-Type: application/json" and `headers`.
    // Never throws.
    virtual HttpResponse post_json(const std::string& url, const std::string& body,
                                   const std::map<std::string, std::string>& headers,
                                   std::chrono::milliseconds timeout) = 0;
};

}  // namespace korvel
