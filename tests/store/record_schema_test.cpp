#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/config_store.h"
#include "store/record_schema.h"

using namespace korvel;
using namespace korvel::store;

TEST(RecordSchema, EveryKeyIsNamedOnce) {
    std::set<std::string> names;
    for (const auto& row : record_table::KEYS) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(std::string(row.name).empty());
        EXPECT_TRUE(names.insert(row.name).second);
    }
}

// The default record is built from the table; its text must stay what earlier versions wrote,
// so a file written by either reads and diffs the same.
TEST(RecordSchema, DefaultRecordTextIsUnchanged) {
    Json t = make_default_trader();
    ASSERT_TRUE(t.contains("id"));
    t["id"] = "t_abcdef";
    EXPECT_EQ(t.dump(),
              R"({"id":"t_abcdef","prop_firm":"Prop Number One","prop_color":"#1A3A6B",)"
              R"("simbolo_prop":"XAUUSD","simbolo_hedge":"XAUUSD","size":100000,"stop_prop":4000,)"
              R"("target_hedge":480,"size_hedge":1200,"distanza":2000,"distanza_f1":2000,)"
              R"("distanza_f2":2000,"fase":"Fase 1","dd_giornaliero_pct":5.0,"dd_totale_pct":10.0,)"
              R"("dd_stop_pct":4.6,"target_pct":10.0,"ratio_prop":"1:4","ratio_hedge":"4:1",)"
              R"("ratio_prop_f1":"1:4","ratio_hedge_f1":"4:1","ratio_prop_f2":"1:4",)"
              R"("ratio_hedge_f2":"4:1","broker_prop_path":"","broker_hedge_path":"",)"
              R"x("scenario_preset":"100K - Pro+ (120/1000)"})x");
}

TEST(RecordSchema, KeysLeftOutOfANewRecordStillHaveTheirReadersFallback) {
    struct Case {
        RecordKey key;
        RecordValue::Kind fallback;
    };
    const Case cases[] = {{RecordKey::costo_prop, RecordValue::Kind::decimal},
                          {RecordKey::perdita_hedge_f1, RecordValue::Kind::decimal},
                          {RecordKey::perdita_hedge_f2, RecordValue::Kind::decimal},
                          {RecordKey::auto_ratio, RecordValue::Kind::boolean}};
    const Json t = make_default_trader();
    for (const auto& c : cases) {
        SCOPED_TRACE(key_name(c.key));
        EXPECT_FALSE(t.contains(key_name(c.key)));
        EXPECT_EQ(key_info(c.key).fallback.kind, c.fallback);
    }
    EXPECT_TRUE(bool_fallback(RecordKey::auto_ratio));
    EXPECT_EQ(number_fallback(RecordKey::costo_prop), 0.0);
}
