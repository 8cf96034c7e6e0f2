#pragma once

// The administrator messages' two requests (mark as read, reply) and the local copy of a reply.
// The reply carries the client password in its "X-Client-Password" header: it is sent, never
// logged, and no error text here contains it.
#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_file.h"

namespace korvel::server {

inline constexpr std::chrono::milliseconds MESSAGE_TIMEOUT{5000};

// POST {base}/api/mark_read_exe/{client id} with the body "{}". True on a success status.
bool send_mark_read(HttpClient& http, const std::string& base_url, const std::string& client_id,
                    std::chrono::milliseconds timeout = MESSAGE_TIMEOUT);

// POST {base}/api/reply_message/{client id} with {"text": reply}. Empty when the server took it,
// else the error text (no connection, time-out, no server configured, or an error status with
// its meaning and the server's own cause: "HTTP 403 — accesso rifiutato (password del client?):
// password errata").
std::string send_reply(HttpClient& http, const std::string& base_url, const std::string& client_id,
                       const std::string& client_password, const std::string& reply,
                       std::chrono::milliseconds timeout = MESSAGE_TIMEOUT);

// The reply as typed, without surrounding white space.
std::string trim_reply(const std::string& text);

// The local copy appended after a reply went through ("temp_" id, local "%d/%m %H:%M").
Json reply_copy(const std::string& reply, const Clock& clock);

}  // namespace korvel::server
