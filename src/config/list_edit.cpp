#include "config/list_edit.h"

#include <set>

#include "config/field_text.h"
#include "store/account_login.h"
#include "store/config_store.h"

namespace korvel::config {

namespace {
const char* const SLOT = store::key_name(store::RecordKey::slot);
const char* const ID = store::key_name(store::RecordKey::id);
}  // namespace

std::optional<long long> slot_of(const Json& record) {
    return store::slot_of(record);
}

long long lowest_free_slot(const std::vector<const Json*>& records) {
    std::set<long long> used;
    for (const Json* r : records)
        if (r)
            if (auto s = slot_of(*r)) used.insert(*s);
    long long n = 0;
    while (used.count(n)) ++n;
    return n;
}

PlacedRecord place_saved_record(const std::vector<const Json*>& records, Json record,
                                bool editing) {
    PlacedRecord out;
    record.erase(SLOT);
    if (!editing) {
        record[SLOT] = lowest_free_slot(records);
        out.kind = PlacedRecord::Kind::append;
        out.record = std::move(record);
        return out;
    }
    const auto id = record.find(ID);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json* old = records[i];
        if (!old || id == record.end()) continue;
        const auto old_id = old->find(ID);
        if (old_id == old->end() || *old_id != *id) continue;
        // A login saved while the panel was open stays, unless the panel gave its side another
        // terminal.
        store::carry_saved_logins(*old, record);
        if (auto s = slot_of(*old)) record[SLOT] = *s;
        out.kind = PlacedRecord::Kind::replace;
        out.index = i;
        out.record = std::move(record);
        return out;
    }
    out.record = std::move(record);
    return out;
}

}  // namespace korvel::config
