// What an edit changed, as the card shows it and the day's log keeps it.
#include "store/field_changes.h"

#include <gtest/gtest.h>

namespace korvel::store {
namespace {

// Only members whose value moved, in the record's order; numbers in the one number form
// whatever the locale; 300 and 300.0 the same value; a member added or removed reads "—".
TEST(FieldChanges, OldAndNewValuesOfWhatMoved) {
    const Json before = {{"distanza", 300},    {"stop_prop", 4000.0}, {"ratio_prop", "1:4"},
                         {"auto_ratio", true}, {"size", 100000.0},    {"simbolo_hedge", "XAUUSD"},
                         {"note", "x"}};
    Json after = before;
    after["distanza"] = 350;
    after["stop_prop"] = 4000;  // the same value written as a whole number
    after["ratio_prop"] = "1:3";
    after["auto_ratio"] = false;
    after["lotto"] = 0.5;  // a member the record lacked
    after["size"] = 100000.5;
    after.erase("note");
    EXPECT_EQ(field_changes(before, after),
              (std::vector<std::string>{"distanza 300 → 350", "ratio_prop 1:4 → 1:3",
                                        "auto_ratio sì → no", "size 100000 → 100000.5",
                                        "lotto — → 0.5", "note x → —"}));
    EXPECT_TRUE(field_changes(before, before).empty());
}

}  // namespace
}  // namespace korvel::store
