/*
 * Stands in for HttpClient in tests. Each post_json call appends its url, body, headers and
 * timeout to requests, then returns the next queued answer, or a 200 with body "{}" once the queue
 * is empty. answer and answer_ok add responses to the queue, and failure builds one that carries
 * only an error.
 */
#pragma once

// An HttpClient that records each request and answers from a script.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/http_client.h"

namespace korvel::test {

class ScriptedHttp final : public HttpClient {
  public:
    struct Request {
        std::string url;
        std::string body;
        std::map<std::string, std::string> headers;
        std::chrono::milliseconds timeout{0};
    };
    HttpResponse post_json(const std::string& url, const std::string& body,
                           const std::map<std::string, std::string>& headers,
                           std::chrono::milliseconds timeout) override {
        std::lock_guard lock(m_);
        requests.push_back({url, body, headers, timeout});
        if (answers.empty()) return ok_answer("{}");
        HttpResponse r = answers.front();
        answers.pop_front();
        return r;
    }
    static HttpResponse ok_answer(std::string body) {
        HttpResponse r;
        r.status = 200;
        r.body = std::move(body);
        return r;
    }
    static HttpResponse failure(std::string error) {
        HttpResponse r;
        r.error = std::move(error);
        return r;
    }
    void answer(HttpResponse r) {
        std::lock_guard lock(m_);
        answers.push_back(std::move(r));
    }
    void answer_ok(std::string body) { answer(ok_answer(std::move(body))); }

    // Both containers are public so tests can inspect and fill them. post_json and answer take m_,
    // but direct reads of requests or answers do not.
    std::vector<Request> requests;
    std::deque<HttpResponse> answers;

  private:
    std::mutex m_;
};

}  // namespace korvel::test
