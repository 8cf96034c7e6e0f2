#include "store/config_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/log.h"
#include "core/numfmt.h"
#include "core/random_id.h"

namespace korvel::store {

namespace {

std::optional<double> as_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        double out = 0.0;
        if (num::parse_double(v.get<std::string>(), out)) return out;
    }
    return std::nullopt;
}

// A decimal turned into a whole number by dropping its fraction, or nothing when it has no
// whole number in range (NaN, infinities, texts such as "1e300"): converting those would be
// undefined behaviour.
std::optional<long long> whole(double d) {
    constexpr double LIMIT = 9.2e18;  // just inside the range of long long
    if (!std::isfinite(d) || d >= LIMIT || d <= -LIMIT) return std::nullopt;
    return static_cast<long long>(d);
}

}  // namespace

TraderRecord::TraderRecord(Json data, std::shared_ptr<std::mutex> config_lock)
    : data_(std::move(data)), lock_(std::move(config_lock)) {}

Json TraderRecord::snapshot() const {
    std::lock_guard lock(*lock_);
    return data_;
}

std::string TraderRecord::id() const {
    return text(RecordKey::id);
}

bool TraderRecord::has(const std::string& key) const {
    std::lock_guard lock(*lock_);
    return data_.contains(key);
}

double TraderRecord::number(const std::string& key, double fallback) const {
    std::lock_guard lock(*lock_);
    auto it = data_.find(key);
    if (it == data_.end()) return fallback;
    return as_number(*it).value_or(fallback);
}

long long TraderRecord::integer(const std::string& key, long long fallback) const {
    std::lock_guard lock(*lock_);
    auto it = data_.find(key);
    if (it == data_.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (auto d = as_number(*it)) return whole(*d).value_or(fallback);
    return fallback;
}

std::string TraderRecord::text(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(*lock_);
    auto it = data_.find(key);
    if (it == data_.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool TraderRecord::boolean(const std::string& key, bool fallback) const {
    std::lock_guard lock(*lock_);
    auto it = data_.find(key);
    if (it == data_.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return fallback;
}

std::optional<long long> TraderRecord::slot() const {
    std::lock_guard lock(*lock_);
    return slot_of(data_);
}

std::optional<long long> slot_of(const Json& fields) {
    auto it = fields.find(key_name(RecordKey::slot));
    if (it == fields.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(MAX_SLOT)
                   ? std::optional<long long>(static_cast<long long>(v))
                   : std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= 0 && v <= MAX_SLOT ? std::optional<long long>(v) : std::nullopt;
    }
    if (it->is_number_float()) {
        // Compared as a double first, so no out-of-range value is ever converted.
        const double d = it->get<double>();
        if (!(d >= 0.0 && d <= static_cast<double>(MAX_SLOT)) || d != std::floor(d))
            return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

void TraderRecord::set(const std::string& key, Json value) {
    std::lock_guard lock(*lock_);
    data_[key] = std::move(value);
}

void TraderRecord::erase(const std::string& key) {
    std::lock_guard lock(*lock_);
    data_.erase(key);
}

Json make_default_trader() {
    Json t = Json::object();
    t[key_name(RecordKey::id)] = new_trader_id();
    for (const auto& row : record_table::KEYS) {
        switch (row.initial.kind) {
            case RecordValue::Kind::none:
                break;
            case RecordValue::Kind::text:
                t[row.name] = std::string(row.initial.text);
                break;
            case RecordValue::Kind::integer:
                t[row.name] = static_cast<long long>(row.initial.number);
                break;
            case RecordValue::Kind::decimal:
                t[row.name] = row.initial.number;
                break;
            case RecordValue::Kind::boolean:
                t[row.name] = row.initial.truth;
                break;
        }
    }
    return t;
}

ConfigStore::ConfigStore(std::filesystem::path file, const Clock& clock)
    : file_(std::move(file)), clock_(clock), lock_(std::make_shared<std::mutex>()) {}

RecordPtr ConfigStore::make_record(Json data) {
    return std::make_shared<TraderRecord>(std::move(data), lock_);
}

void ConfigStore::adopt_locked(const Json& cfg) {
    config_ = cfg.is_object() ? cfg : Json::object();
    traders_.clear();
    auto it = config_.find("traders");
    if (it != config_.end() && it->is_array()) {
        for (const auto& rec : *it)
            if (rec.is_object()) traders_.push_back(std::make_shared<TraderRecord>(rec, lock_));
    }
    // The records live in traders_; the key stays in config_ only to keep its position.
    config_["traders"] = Json::array();
}

void ConfigStore::ensure_loaded_locked() {
    if (loaded_) return;
    loaded_ = true;
    LoadedJson loaded = load_json_file(file_, JsonKind::object, clock_, "configuration");
    writable_ = loaded.safe_to_write;
    if (!loaded.corrupt) {
        // A readable file whose "traders" is not a list of records would lose those values at
        // the next save: keep a copy of the file as it was before going on.
        auto it = loaded.value.find("traders");
        bool malformed = it != loaded.value.end() && !it->is_null() && !it->is_array();
        if (it != loaded.value.end() && it->is_array())
            for (const auto& rec : *it) malformed = malformed || !rec.is_object();
        if (malformed) {
            std::error_code ec;
            auto aside = file_;
            aside += ".corrupt-" + format_local(clock_.unix_time(), "%Y%m%d-%H%M%S");
            std::filesystem::copy_file(file_, aside,
                                       std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) {
                writable_ = false;
                log(fmt::format("configuration: \"traders\" is not a list of records and the file "
                                "could not be copied aside ({}); it will not be overwritten",
                                ec.message()),
                    LogLevel::error);
            } else {
                log(fmt::format(
                        "configuration: \"traders\" is not a list of records; file kept as {}",
                        aside.string()),
                    LogLevel::warning);
            }
        }
    }
    adopt_locked(loaded.value);
}

Json ConfigStore::load_config() {
    std::lock_guard lock(*lock_);
    ensure_loaded_locked();
    Json out = config_;
    Json arr = Json::array();
    for (const auto& r : traders_) arr.push_back(r->data_);
    out["traders"] = std::move(arr);
    return out;
}

void ConfigStore::write_locked() {
    if (!writable_)
        throw std::runtime_error(
            "config.json was unreadable and could not be set aside; not overwritten");
    Json out = config_;
    Json arr = Json::array();
    for (const auto& r : traders_) arr.push_back(r->data_);
    out["traders"] = std::move(arr);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    write_json_atomic(file_, out);
}

void ConfigStore::save_config(const Json& cfg) {
    std::lock_guard lock(*lock_);
    loaded_ = true;
    adopt_locked(cfg);
    write_locked();
}

std::vector<RecordPtr> ConfigStore::get_traders() {
    std::lock_guard lock(*lock_);
    ensure_loaded_locked();
    if (traders_.empty()) {
        traders_.push_back(std::make_shared<TraderRecord>(make_default_trader(), lock_));
        try {
            write_locked();
        } catch (const std::exception& e) {
            log(fmt::format("configuration not saved: {}", e.what()), LogLevel::error);
        }
    }
    return traders_;
}

bool ConfigStore::remove_trader(const std::string& id) {
    return update_traders([&](std::vector<RecordPtr>& traders) {
        auto it = std::find_if(traders.begin(), traders.end(), [&](const RecordPtr& r) {
            if (!r) return false;
            auto f = r->data_.find(key_name(RecordKey::id));
            return f != r->data_.end() && f->is_string() && f->get<std::string>() == id;
        });
        if (it == traders.end()) return false;
        traders.erase(it);
        return true;
    });
}

bool ConfigStore::update_traders(const TraderListEdit& change) {
    std::lock_guard lock(*lock_);
    ensure_loaded_locked();
    std::vector<RecordPtr> before = traders_;
    std::vector<Json> before_fields;
    before_fields.reserve(before.size());
    for (const auto& r : before) before_fields.push_back(r->data_);
    std::vector<RecordPtr> list = traders_;
    if (!change(list)) {
        // No save: edits made in place on a shared record are undone too.
        for (std::size_t i = 0; i < before.size(); ++i) before[i]->data_ = before_fields[i];
        return false;
    }
    traders_.clear();
    for (const auto& r : list) {
        if (!r) continue;
        if (r->lock_ != lock_) {
            traders_.push_back(std::make_shared<TraderRecord>(r->data_, lock_));
        } else {
            traders_.push_back(r);
        }
    }
    try {
        write_locked();
    } catch (...) {
        traders_ = std::move(before);
        for (std::size_t i = 0; i < traders_.size(); ++i) traders_[i]->data_ = before_fields[i];
        throw;
    }
    return true;
}

void ConfigStore::save_traders(const std::vector<RecordPtr>& traders) {
    std::lock_guard lock(*lock_);
    ensure_loaded_locked();
    traders_.clear();
    for (const auto& r : traders) {
        if (!r) continue;
        // A record made elsewhere joins this store's lock.
        if (r->lock_ != lock_) {
            traders_.push_back(std::make_shared<TraderRecord>(r->snapshot(), lock_));
        } else {
            traders_.push_back(r);
        }
    }
    write_locked();
}

}  // namespace korvel::store
