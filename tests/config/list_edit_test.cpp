// Where a record saved by the panel lands in the trader list.
#include <gtest/gtest.h>

#include "config/list_edit.h"

namespace korvel::config {
namespace {

std::vector<const Json*> refs(const std::vector<Json>& list) {
    std::vector<const Json*> out;
    for (const auto& j : list) out.push_back(&j);
    return out;
}

Json rec(const char* id, std::optional<Json> slot) {
    Json j = {{"id", id}, {"size", 100000}};
    if (slot) j["slot"] = *slot;
    return j;
}

TEST(PlaceSavedRecord, NewAndEditedRecords) {
    struct Case {
        const char* name;
        std::vector<Json> list;
        Json saved;
        bool editing;
        PlacedRecord::Kind kind;
        std::size_t index;
        std::optional<long long> slot;
    };
    const Case cases[] = {
        {"new fills the lowest hole",
         {rec("t_a", 0), rec("t_b", 2)},
         rec("t_new", std::nullopt),
         false,
         PlacedRecord::Kind::append,
         0,
         1},
        {"new after the last",
         {rec("t_a", 0), rec("t_b", 1)},
         rec("t_new", std::nullopt),
         false,
         PlacedRecord::Kind::append,
         0,
         2},
        {"new in an empty list",
         {},
         rec("t_new", std::nullopt),
         false,
         PlacedRecord::Kind::append,
         0,
         0},
        {"new ignores unusable slots",
         {rec("t_a", -1), rec("t_b", "x"), rec("t_c", 0.0)},
         rec("t_new", std::nullopt),
         false,
         PlacedRecord::Kind::append,
         0,
         1},
        {"edit keeps the old slot",
         {rec("t_a", 0), rec("t_b", 5)},
         rec("t_b", 9),
         true,
         PlacedRecord::Kind::replace,
         1,
         5},
        {"edit of a record without slot",
         {rec("t_a", 0), rec("t_b", std::nullopt)},
         rec("t_b", std::nullopt),
         true,
         PlacedRecord::Kind::replace,
         1,
         std::nullopt},
        {"edit takes the first of two",
         {rec("t_b", 3), rec("t_b", 4)},
         rec("t_b", std::nullopt),
         true,
         PlacedRecord::Kind::replace,
         0,
         3},
        {"edited record no longer listed",
         {rec("t_a", 0)},
         rec("t_gone", 2),
         true,
         PlacedRecord::Kind::none,
         0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlacedRecord p = place_saved_record(refs(c.list), c.saved, c.editing);
        EXPECT_EQ(p.kind, c.kind);
        if (c.kind == PlacedRecord::Kind::replace) {
            EXPECT_EQ(p.index, c.index);
        }
        if (c.kind == PlacedRecord::Kind::none) continue;
        EXPECT_EQ(slot_of(p.record), c.slot);
        if (c.slot) {
            EXPECT_EQ(std::prev(p.record.end()).key(), "slot") << "the slot goes last";
        }
        EXPECT_EQ(p.record["id"], c.saved["id"]);
    }
}

}  // namespace
}  // namespace korvel::config
