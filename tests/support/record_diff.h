#pragma once

// Which keys of a trader record changed in value between two versions of it. The key order and
// the number form (100000 and 100000.0) are the writer's own and do not count; a flag compares by
// the one rule every reader applies; a key only one version holds compares against the table's
// fallback, the value every reader takes for it.
#include <cmath>
#include <set>
#include <string>

#include "core/json_file.h"
#include "store/record_flag.h"
#include "store/record_schema.h"

namespace korvel::test {

// The value a reader takes for a key the record lacks; null when the table names none.
inline Json record_fallback(const std::string& key) {
    for (const auto& row : store::record_table::KEYS) {
        if (key != row.name) continue;
        switch (row.fallback.kind) {
            case store::RecordValue::Kind::text:
                return std::string(row.fallback.text);
            case store::RecordValue::Kind::integer:
            case store::RecordValue::Kind::decimal:
                return row.fallback.number;
            case store::RecordValue::Kind::boolean:
                return row.fallback.truth;
            case store::RecordValue::Kind::none:
                return nullptr;
        }
    }
    return nullptr;
}

inline bool same_record_value(const std::string& key, const Json& a, const Json& b) {
    if (key == store::key_name(store::RecordKey::auto_ratio)) {
        const bool fallback = store::bool_fallback(store::RecordKey::auto_ratio);
        return store::stored_flag(a, fallback) == store::stored_flag(b, fallback);
    }
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

inline std::set<std::string> changed_keys(const Json& before, const Json& after) {
    std::set<std::string> keys;
    for (auto it = before.begin(); it != before.end(); ++it) keys.insert(it.key());
    for (auto it = after.begin(); it != after.end(); ++it) keys.insert(it.key());
    std::set<std::string> changed;
    for (const std::string& k : keys) {
        const Json a = before.contains(k) ? before.at(k) : record_fallback(k);
        const Json b = after.contains(k) ? after.at(k) : record_fallback(k);
        if (!same_record_value(k, a, b)) changed.insert(k);
    }
    return changed;
}

}  // namespace korvel::test
