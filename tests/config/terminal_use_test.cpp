// One terminal, one trader: the record the panel is about to save against the trader list.
#include <gtest/gtest.h>

#include "config/terminal_use.h"

namespace korvel::config {
namespace {

// The four paths are four distinct terminals. Alpha holds P1 as prop and H1 as hedge, and each
// case chooses among these paths to either meet or avoid a clash with alpha.
const char* const P1 = "C:\\MT5 Prop 1\\terminal64.exe";
const char* const H1 = "C:\\MT5 Hedge 1\\terminal64.exe";
const char* const P2 = "C:\\MT5 Prop 2\\terminal64.exe";
const char* const H2 = "C:\\MT5 Hedge 2\\terminal64.exe";

// Builds a trader record with only the fields these cases use: the id, the firm name that a
// refusal quotes, and the two terminal paths.
Json trader(const char* id, const char* firm, const char* prop, const char* hedge) {
    return {
        {"id", id}, {"prop_firm", firm}, {"broker_prop_path", prop}, {"broker_hedge_path", hedge}};
}

// Returns a copy of rec with one more key, used here for login_prop and login_hedge. Because rec
// is taken by value, calls can nest, as in the case that puts one account on both sides.
Json with(Json rec, const char* key, Json value) {
    rec[key] = std::move(value);
    return rec;
}

// The side named in a refusal is the side of the saved record, not the other trader's side. Saving
// P1 as hedge is refused as HEDGE, even though alpha holds P1 as prop. The path in the message is
// the text as saved, with its own case and slashes; only the surrounding blanks are dropped.
TEST(TerminalClash, ATerminalOrAnAccountServesOneSideOfOneTrader) {
    const Json alpha = trader("t_alpha", "Alpha Funding", P1, H1);
    // A refusal of std::nullopt means the record may be saved. Otherwise it holds the exact
    // message expected from terminal_clash.
    struct Case {
        const char* name;
        Json saved;
        std::vector<Json> others;
        std::optional<std::string> refusal;
    };
    // Beyond the plain clashes, these cases fix several rules. "Hedge 10" does not match "Hedge
    // 1", so a shared prefix is not enough. An entry with the saved record's own id is skipped
    // even when its firm name has changed. Empty paths clash with nothing. A login that is not a
    // number, like "abc", matches no account. An empty firm name is quoted as another trader.
    const Case cases[] = {
        {"terminals of its own", trader("t_new", "Beta", P2, H2), {alpha}, std::nullopt},
        {"another trader's hedge terminal as hedge",
         trader("t_new", "Beta", P2, H1),
         {alpha},
         std::string("❌ Il terminale HEDGE ") + H1 + " è già usato da Alpha Funding"},
        {"another trader's prop terminal as hedge",
         trader("t_new", "Beta", P2, P1),
         {alpha},
         std::string("❌ Il terminale HEDGE ") + P1 + " è già usato da Alpha Funding"},
        {"another trader's hedge terminal as prop",
         trader("t_new", "Beta", H1, H2),
         {alpha},
         std::string("❌ Il terminale PROP ") + H1 + " è già usato da Alpha Funding"},
        {"blanks around the same path",
         trader("t_new", "Beta", P2, "  C:\\MT5 Hedge 1\\terminal64.exe "),
         {alpha},
         std::string("❌ Il terminale HEDGE ") + H1 + " è già usato da Alpha Funding"},
        // Windows reads these as one terminal, and so does MetaTrader's initialize.
        {"the same path in other letters",
         trader("t_new", "Beta", P2, "c:\\mt5 hedge 1\\terminal64.exe"),
         {alpha},
         std::string("❌ Il terminale HEDGE c:\\mt5 hedge 1\\terminal64.exe è già usato da Alpha "
                     "Funding")},
        {"the same path with forward slashes",
         trader("t_new", "Beta", P2, "C:/MT5 Hedge 1/terminal64.exe"),
         {alpha},
         std::string("❌ Il terminale HEDGE C:/MT5 Hedge 1/terminal64.exe è già usato da Alpha "
                     "Funding")},
        {"the same path through a parent folder and a folder's trailing space",
         trader("t_new", "Beta", "C:\\MT5 Hedge 1 \\..\\MT5 Hedge 1\\terminal64.exe", H2),
         {alpha},
         std::string("❌ Il terminale PROP C:\\MT5 Hedge 1 \\..\\MT5 Hedge 1\\terminal64.exe è "
                     "già usato da Alpha Funding")},
        {"a neighbouring folder is another terminal",
         trader("t_new", "Beta", P2, "C:\\MT5 Hedge 10\\terminal64.exe"),
         {alpha},
         std::nullopt},
        {"prop and hedge on one terminal",
         trader("t_new", "Beta", P2, P2),
         {},
         std::string("❌ Il terminale ") + P2 + " è indicato sia per PROP sia per HEDGE"},
        {"prop and hedge on one terminal written two ways",
         trader("t_new", "Beta", P2, "c:/mt5 prop 2/terminal64.exe"),
         {},
         std::string("❌ Il terminale ") + P2 + " è indicato sia per PROP sia per HEDGE"},
        {"the record's own old version",
         with(trader("t_alpha", "Alpha 2", P1, H1), "login_prop", 5100001),
         {with(alpha, "login_prop", 5100001)},
         std::nullopt},
        {"both paths empty, as a new record may be",
         trader("t_new", "Beta", "", ""),
         {trader("t_x", "X", "", "")},
         std::nullopt},
        {"the same account behind another terminal",
         with(trader("t_new", "Beta", P2, H2), "login_hedge", 7200001),
         {with(alpha, "login_hedge", 7200001)},
         std::string("❌ Il conto HEDGE 7200001 è già usato da Alpha Funding")},
        {"one account on both sides",
         with(with(trader("t_new", "Beta", P2, H2), "login_prop", 7200001), "login_hedge", 7200001),
         {},
         std::string("❌ Il conto 7200001 è indicato sia per PROP sia per HEDGE")},
        {"a saved login that cannot be read matches no account",
         with(trader("t_new", "Beta", P2, H2), "login_hedge", "abc"),
         {with(alpha, "login_hedge", "abc")},
         std::nullopt},
        {"a trader without a firm name",
         trader("t_new", "Beta", P2, H1),
         {trader("t_y", "", P1, H1)},
         std::string("❌ Il terminale HEDGE ") + H1 + " è già usato da un altro trader"},
    };
    // SCOPED_TRACE puts the case name on any failure. Comparing the optionals checks both that a
    // refusal exists and its exact wording.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_clash(c.saved, c.others), c.refusal);
    }
}

}  // namespace
}  // namespace korvel::config
