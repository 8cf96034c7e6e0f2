#include "core/settings.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/log.h"
#include "core/random_id.h"

namespace korvel {

namespace {

constexpr int PBKDF2_ITERATIONS = 100000;
constexpr size_t SALT_BYTES = 16;
constexpr size_t HASH_BYTES = 32;

std::string to_hex(const unsigned char* data, size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", data[i]);
    return out;
}

bool from_hex(const std::string& hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = hex[i + j];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

#ifdef _WIN32

bool derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t out_len) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // BCrypt takes non-const buffers but only reads the password and salt.
    std::vector<unsigned char> pw(password.begin(), password.end());
    std::vector<unsigned char> sa(salt);
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        alg, pw.empty() ? nullptr : pw.data(), static_cast<ULONG>(pw.size()),
        sa.empty() ? nullptr : sa.data(), static_cast<ULONG>(sa.size()),
        static_cast<ULONGLONG>(iterations), out, static_cast<ULONG>(out_len), 0);
    BCryptCloseAlgorithmProvider(alg, 0);
    return BCRYPT_SUCCESS(status);
}

bool random_bytes(unsigned char* out, size_t n) {
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Constant time, so a wrong password's timing tells nothing about the stored hash.
bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

#else

bool derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t out_len) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(out_len), out) == 1;
}

bool random_bytes(unsigned char* out, size_t n) {
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

#endif

}  // namespace

std::string hash_password(const std::string& password) {
    std::vector<unsigned char> salt(SALT_BYTES);
    if (!random_bytes(salt.data(), salt.size()))
        throw std::runtime_error("no random bytes for the password salt");
    unsigned char hash[HASH_BYTES];
    if (!derive(password, salt, PBKDF2_ITERATIONS, hash, HASH_BYTES))
        throw std::runtime_error("password hashing failed");
    return fmt::format("pbkdf2-sha256${}${}${}", PBKDF2_ITERATIONS,
                       to_hex(salt.data(), salt.size()), to_hex(hash, HASH_BYTES));
}

bool verify_password(const std::string& password, const std::string& stored) {
    // pbkdf2-sha256$iterations$salt$hash
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t pos; (pos = stored.find('$', start)) != std::string::npos; start = pos + 1)
        parts.push_back(stored.substr(start, pos - start));
    parts.push_back(stored.substr(start));
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
    int iterations = 0;
    try {
        iterations = std::stoi(parts[1]);
    } catch (...) {
        return false;
    }
    std::vector<unsigned char> salt, expected;
    if (iterations <= 0 || !from_hex(parts[2], salt) || !from_hex(parts[3], expected) ||
        expected.empty())
        return false;
    std::vector<unsigned char> actual(expected.size());
    if (!derive(password, salt, iterations, actual.data(), actual.size())) return false;
    return same_bytes(actual.data(), expected.data(), expected.size());
}

Settings::Settings(std::filesystem::path file, const Clock& clock)
    : file_(std::move(file)), clock_(clock) {
    LoadedJson loaded = load_json_file(file_, JsonKind::object, clock_, "settings");
    data_ = std::move(loaded.value);
    writable_ = loaded.safe_to_write;
}

std::string Settings::text(const char* key, const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    if (it == data_.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

void Settings::set(const char* key, Json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    save_locked();
}

void Settings::save_locked() {
    if (!writable_) {
        log("settings not saved: the unreadable settings file could not be set aside",
            LogLevel::error);
        return;
    }
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        // It holds the client password: owner-only from the temporary file's first byte.
        write_json_atomic(file_, data_, FileAccess::owner_only);
    } catch (const std::exception& e) {
        log(fmt::format("settings not saved: {}", e.what()), LogLevel::error);
    }
}

std::string Settings::server_url() const {
    return text("server_url");
}
void Settings::set_server_url(const std::string& url) {
    set("server_url", url);
}

std::string Settings::support_email() const {
    return text("support_email");
}
void Settings::set_support_email(const std::string& email) {
    set("support_email", email);
}

std::string Settings::client_password() const {
    return text("client_password");
}
void Settings::set_client_password(const std::string& password) {
    set("client_password", password);
}

std::string Settings::terminal_backend() const {
    return text("terminal_backend", "sim");
}
void Settings::set_terminal_backend(const std::string& backend) {
    set("terminal_backend", backend);
}

std::string Settings::python_interpreter() const {
    return text("python_interpreter");
}
void Settings::set_python_interpreter(const std::string& python) {
    set("python_interpreter", python);
}

std::optional<int> Settings::deviation_points() const {
    std::lock_guard lock(mutex_);
    const auto it = data_.find("deviation_points");
    if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v <= 0 || v > 1'000'000) return std::nullopt;
    return static_cast<int>(v);
}

bool Settings::alerts_muted() const {
    std::lock_guard lock(mutex_);
    auto it = data_.find("alerts_muted");
    return it != data_.end() && it->is_boolean() && it->get<bool>();
}

void Settings::set_alerts_muted(bool muted) {
    set("alerts_muted", muted);
}

bool Settings::has_params_password() const {
    return !text("params_password_hash").empty();
}

void Settings::set_params_password(const std::string& password) {
    set("params_password_hash", hash_password(password));
}

bool Settings::check_params_password(const std::string& password) {
    const std::string stored = text("params_password_hash");
    if (stored.empty()) {
        if (password.empty()) return false;
        set_params_password(password);
        log("parameters password set on first use", LogLevel::info);
        return true;
    }
    return verify_password(password, stored);
}

std::string Settings::client_id() {
    std::lock_guard lock(mutex_);
    auto it = data_.find("client_id");
    if (it != data_.end() && it->is_string() && it->get<std::string>().size() == 12)
        return it->get<std::string>();
    std::string id = random_text(CLIENT_ID_ALPHABET, 12);
    data_["client_id"] = id;
    save_locked();
    return id;
}

bool Settings::terms_accepted() const {
    std::lock_guard lock(mutex_);
    auto it = data_.find("terms_accepted");
    return it != data_.end() && it->is_boolean() && it->get<bool>();
}

void Settings::set_terms_accepted() {
    set("terms_accepted", true);
}

Json Settings::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

}  // namespace korvel
