#pragma once

// Installation settings and per-installation state, kept in "settings.json" in the data root:
//   "server_url"           base URL of the management server; empty switches the link off
//   "params_password_hash" salted PBKDF2-SHA256 of the parameters password (never the clear text)
//   "support_email"        shown in the terms and messages windows
//   "client_password"      sent in the reply header to the server (the server needs the text
//                          itself, so it cannot be hashed; the file is readable by its owner only)
//   "client_id"            12 characters, created on first use
//   "terms_accepted"       true once the terms were accepted
//   "terminal_backend"     "sim" (simulated broker, a connection per terminal), "sim_gate" (the
//                          same behind the one gate) or "mt5" (the MetaTrader 5 package, Windows)
//   "python_interpreter"   the Python that runs the MetaTrader 5 workers; empty: "python" on
//                          Windows, "python3" elsewhere, looked up on PATH
//   "alerts_muted"         true while the desktop alerts are silenced (absent: they sound)
// Unknown keys survive every save.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_file.h"

namespace korvel {

class Settings {
  public:
    Settings(std::filesystem::path file, const Clock& clock);

    std::string server_url() const;
    void set_server_url(const std::string& url);

    std::string support_email() const;
    void set_support_email(const std::string& email);

    std::string client_password() const;
    void set_client_password(const std::string& password);

    std::string terminal_backend() const;
    void set_terminal_backend(const std::string& backend);

    std::string python_interpreter() const;
    void set_python_interpreter(const std::string& python);

    // The price deviation, in points, every order accepts ("deviation_points": a whole number
    // above 0); nothing: the gateway's own per symbol (twice the spread). Edited by hand only.
    std::optional<int> deviation_points() const;

    // The desktop alerts' mute switch. Only a stored `true` mutes: a file written before the
    // switch existed, or holding anything else there, leaves the alerts on.
    bool alerts_muted() const;
    void set_alerts_muted(bool muted);

    // The parameters password. While none is set, the first password the operator enters
    // becomes it (see check_params_password).
    bool has_params_password() const;
    void set_params_password(const std::string& password);
    // True when `password` matches the stored hash. When no password is set yet, stores
    // `password` (if not empty) as the new one and answers true.
    bool check_params_password(const std::string& password);

    // Created (12 characters of CLIENT_ID_ALPHABET) and persisted on first use.
    std::string client_id();

    bool terms_accepted() const;
    void set_terms_accepted();

    // The whole settings object, for tests and diagnostics.
    Json snapshot() const;

  private:
    std::string text(const char* key, const std::string& fallback = {}) const;
    void set(const char* key, Json value);
    void save_locked();

    std::filesystem::path file_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    Json data_;
    bool writable_ = true;
};

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& stored);

}  // namespace korvel
