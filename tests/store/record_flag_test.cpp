// The one rule for a stored flag, as every reader of "auto_ratio" applies it.
#include <gtest/gtest.h>

#include <string>

#include "store/record_flag.h"

namespace korvel::store {
namespace {

TEST(RecordFlag, EveryFormAFileMayHold) {
    struct Case {
        const char* stored;  // the value as it stands in the file (JSON)
        bool with_true;      // read with the fallback true
        bool with_false;     // read with the fallback false
    };
    const Case cases[] = {
        {"true", true, true},
        {"false", false, false},
        {"1", true, true},
        {"0", false, false},
        {"0.0", false, false},
        {"-1", true, true},
        {"2.5", true, true},
        {R"("true")", true, true},
        {R"("false")", false, false},
        {R"("False")", false, false},
        {R"("FALSE")", false, false},
        {R"(" false ")", false, false},
        {R"("True")", true, true},
        {R"("1")", true, true},
        {R"("0")", false, false},
        {R"("0.0")", false, false},
        {R"(" 1 ")", true, true},
        {R"("yes")", true, true},
        {R"("no")", false, false},
        {R"("on")", true, true},
        {R"("OFF")", false, false},
        {R"("si")", true, true},
        {R"("sì")", true, true},
        {R"("")", false, false},
        {R"("   ")", false, false},
        // Nothing that says yes or no: the reader's own fallback.
        {"null", true, false},
        {R"("forse")", true, false},
        {R"("nan")", true, false},
        {"[]", true, false},
        {"[false]", true, false},
        {"{}", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json v = Json::parse(c.stored);
        EXPECT_EQ(stored_flag(v, true), c.with_true);
        EXPECT_EQ(stored_flag(v, false), c.with_false);
    }
}

TEST(RecordFlag, ARecordsFlagTakesTheTablesFallbackWhenMissing) {
    struct Case {
        const char* record;
        bool auto_ratio;
    };
    const Case cases[] = {
        {R"({})", true},  // a missing key counts as automatic
        {R"({"auto_ratio": null})", true},
        {R"({"auto_ratio": false})", false},
        {R"({"auto_ratio": "false"})", false},
        {R"({"auto_ratio": 0})", false},
        {R"({"auto_ratio": "1"})", true},
        {R"({"auto_ratio": "boh"})", true},
        {R"([])", true},  // not a record at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(record_flag(Json::parse(c.record), RecordKey::auto_ratio), c.auto_ratio);
    }
}

}  // namespace
}  // namespace korvel::store
