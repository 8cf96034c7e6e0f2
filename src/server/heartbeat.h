#pragma once

// The heartbeat: a background thread that reports the installation to the management server every
// 5 s and keeps what each answer brings (a remote command with its trader index, a parameter push,
// the administrator messages) until the UI poll takes it. The heartbeat lock guards the record it
// sends and everything it received; it is held only to copy or store, never across a request or a
// file read.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_file.h"

namespace korvel::server {

// An answer larger or more deeply nested than this is refused whole: nothing a real answer holds
// comes near, and a hostile one must not cost memory or stack.
inline constexpr std::size_t MAX_ANSWER_BYTES = 1u << 20;
inline constexpr int MAX_ANSWER_DEPTH = 32;

// The members of a heartbeat answer that the program uses, checked for their types.
struct HeartbeatAnswer {
    std::optional<std::string> command;  // set only when a non-empty text
    Json trader_index;                   // as received; null when absent
    std::optional<Json> params;          // set only when a non-empty object
    std::optional<Json> messages;        // set when an array (also empty) of objects
};

// Reads an answer body. nullopt (change nothing) when it is not a JSON object, is too large or too
// deep, or when a member the program uses has the wrong type ("command" not a text, "params" not
// an object, "messages" not a list of objects). A null member counts as absent.
std::optional<HeartbeatAnswer> parse_heartbeat_answer(std::string_view text);

// Unread administrator messages: "read_exe" false, absent or empty, and "from" not "client".
int count_unread(const Json& messages);

// The whole content of the archive file as it stands, whatever JSON it holds (a list, or an object
// or any other value a hand edit left there); [] only when the file is missing or is not JSON.
// Only reads: the file belongs to the archive, which sets an unreadable one aside itself.
Json read_archive(const std::filesystem::path& file);

// The request body, members in their fixed order, on one line; the archive goes as it is given.
std::string heartbeat_body(const std::string& client_id, const Json& traders, bool params_received,
                           const Json& archived_traders);

// "https://host/" + "/api/x" without a doubled slash.
std::string join_url(const std::string& base, std::string_view path);

struct HeartbeatTiming {
    std::chrono::milliseconds request_timeout{5000};
    std::chrono::milliseconds pause{5000};
};

// What the poll takes in one step: the command and its index always together.
struct PendingItems {
    std::optional<std::string> command;
    Json trader_index;  // null when the answer had none
    std::optional<Json> params;
};

class HeartbeatLink : public std::enable_shared_from_this<HeartbeatLink> {
  public:
    HeartbeatLink(std::shared_ptr<HttpClient> http, Clock& clock,
                  std::filesystem::path archive_file, HeartbeatTiming timing = {});

    // Stores the client id and starts the heartbeat thread (detached; it holds the link) unless
    // `base_url` is empty, in which case no request is ever made. Answers whether it started.
    bool start(const std::string& client_id, const std::string& base_url);
    // Ends the thread after its current cycle (tests; the program never stops it).
    void stop() { stop_ = true; }

    // One cycle without the pause: build the body, send it, store what came back. Every failure
    // ends the cycle silently, except a refused TLS peer, which is logged once per run of them.
    void run_cycle();

    // ----- the UI poll and the message workers -----
    void update_traders(Json snapshots);
    PendingItems take_pending();
    void set_params_received();
    int unread() const { return unread_.load(); }
    // A mark-read request succeeded.
    void clear_unread() { unread_.store(0); }
    // The last `n` records of the message list, in list order.
    Json last_messages(std::size_t n) const;
    // The local copy of a reply the server accepted.
    void append_message(Json message);

    // The whole message list (the desktop alerts look for new ones; tests).
    Json messages() const;

    // ----- for tests -----
    bool params_received() const;
    void set_base_url(const std::string& base_url);

  private:
    void apply(HeartbeatAnswer answer);
    void loop();

    std::shared_ptr<HttpClient> http_;
    Clock& clock_;
    std::filesystem::path archive_file_;
    HeartbeatTiming timing_;
    std::atomic<bool> stop_{false};
    bool tls_failing_ = false;  // heartbeat thread only

    mutable std::mutex m_;  // the heartbeat lock
    std::string base_url_;
    std::string client_id_;
    Json traders_ = Json::array();
    bool params_received_ = false;
    std::optional<std::string> pending_command_;
    Json pending_index_;
    std::optional<Json> pending_params_;
    Json messages_ = Json::array();
    std::atomic<int> unread_{0};
};

}  // namespace korvel::server
