#pragma once

// The configuration cache: "config.json" read once, held in memory, written whole on each save.
// Trader records are shared objects: the cards, the configuration panel and the server link hold
// the same record the cache holds, so a change made in place is seen by every holder and a card
// whose record was replaced can still finish reading its own. One lock (the configuration lock)
// guards the cache, every record's fields and the writing of the file.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_file.h"
#include "store/record_schema.h"

namespace korvel::store {

// One shared record. Its readers are the lenient ones, for what the window shows from a live
// record (the net result's costs, an identifier): a value of the wrong kind reads as its fallback.
// What acts on a record (a guard, an order, the archive) reads a snapshot through the card's
// checked readers instead (card/record_read.h), which refuse a value of the wrong kind rather
// than act on a default. Both take their key names and usual fallbacks from record_schema.h.
class TraderRecord {
  public:
    TraderRecord(Json data, std::shared_ptr<std::mutex> config_lock);

    // A copy of every field, in key order.
    Json snapshot() const;
    std::string id() const;

    bool has(const std::string& key) const;
    // Readers accept integer, decimal and numeric-text forms; anything else gives the fallback.
    double number(const std::string& key, double fallback) const;
    long long integer(const std::string& key, long long fallback) const;
    std::string text(const std::string& key, const std::string& fallback) const;
    bool boolean(const std::string& key, bool fallback) const;
    // The same, by key, with the table's fallback or a reader's own.
    double number(RecordKey key) const { return number(key_name(key), number_fallback(key)); }
    double number(RecordKey key, double fallback) const { return number(key_name(key), fallback); }
    std::string text(RecordKey key) const {
        return text(key_name(key), std::string(text_fallback(key)));
    }
    std::string text(RecordKey key, std::string_view fallback) const {
        return text(key_name(key), std::string(fallback));
    }
    bool boolean(RecordKey key) const { return boolean(key_name(key), bool_fallback(key)); }
    std::optional<long long> slot() const;

    void set(const std::string& key, Json value);
    void erase(const std::string& key);

  private:
    friend class ConfigStore;
    Json data_;  // guarded by *lock_
    std::shared_ptr<std::mutex> lock_;
};

using RecordPtr = std::shared_ptr<TraderRecord>;

// The highest grid slot a record may hold (333 rows of three). A larger one would make the
// window lay out rows by the million; it counts as missing instead.
inline constexpr long long MAX_SLOT = 998;

// A record's grid slot from its fields: a whole number from 0 to MAX_SLOT, in integer or decimal
// form (5 or 5.0). Anything else (missing, negative, fractional, too large, not a number) is
// nullopt: the record then gets the lowest free slot.
std::optional<long long> slot_of(const Json& fields);

// A new record with a fresh id and the default values, keys in their fixed order. Not saved.
Json make_default_trader();

class ConfigStore {
  public:
    ConfigStore(std::filesystem::path file, const Clock& clock);

    // The whole configuration, with the records' current fields under "traders". The first
    // call reads the file; an unreadable file (or one whose top level is not an object, or
    // whose "traders" is not an array of objects) is set aside and logged, and counts as empty.
    Json load_config();
    // Makes `cfg` the cached configuration (new record objects are built from its "traders")
    // and writes the file. Throws std::runtime_error when the file cannot be written; the cache
    // keeps the new configuration.
    void save_config(const Json& cfg);
    // The records, never empty: an empty list gets one default record, saved at once.
    std::vector<RecordPtr> get_traders();
    // Makes `traders` the cached list and saves. Throws like save_config.
    void save_traders(const std::vector<RecordPtr>& traders);

    // Removes the first record with this id and saves, as one step under the lock (an
    // update_traders change). False, and nothing saved, when no record has it. Throws like
    // save_config, with the list left as it was.
    bool remove_trader(const std::string& id);

    // The one way to change the trader list: `change` gets the current list (records are the
    // shared objects; it may edit them, drop them or add ones made by make_record) and returns
    // true to save. The read, the change and the save happen under the configuration lock, so two
    // edits made at the same moment (a deletion and an archive, a panel save and a remote push)
    // both hold. `change` runs under that lock: it must not call back into the store or read a
    // record through its accessors (use the `data` view it is given). When the save throws,
    // the cached list is put back as it was before the change and the error is rethrown.
    // Answers whether a save happened.
    using TraderListEdit = std::function<bool(std::vector<RecordPtr>& traders)>;
    bool update_traders(const TraderListEdit& change);
    // The fields of a record, for use inside an update_traders change (the lock is held there).
    static Json& fields_locked(TraderRecord& record) { return record.data_; }

    // Wraps fields in a record that shares this store's lock (it joins the list on save_traders).
    RecordPtr make_record(Json data);

    std::shared_ptr<std::mutex> lock() const { return lock_; }

  private:
    void ensure_loaded_locked();
    void adopt_locked(const Json& cfg);
    void write_locked();

    std::filesystem::path file_;
    const Clock& clock_;
    std::shared_ptr<std::mutex> lock_;
    bool loaded_ = false;
    bool writable_ = true;
    Json config_;  // everything but the records; "traders" keeps its key position
    std::vector<RecordPtr> traders_;
};

}  // namespace korvel::store
