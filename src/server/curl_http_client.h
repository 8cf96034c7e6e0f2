#pragma once

// HttpClient over libcurl: TLS peers verified, one easy handle per request (requests come from
// short-lived threads, so nothing is shared between them).
#include "core/http_client.h"

namespace korvel::server {

class CurlHttpClient final : public HttpClient {
  public:
    CurlHttpClient();
    HttpResponse post_json(const std::string& url, const std::string& body,
                           const std::map<std::string, std::string>& headers,
                           std::chrono::milliseconds timeout) override;
};

}  // namespace korvel::server
