// Which card is on which account: the terminal paths and the accounts the cards report.
#include <gtest/gtest.h>

#include "card/account_registry.h"

namespace korvel::card {
namespace {

using Names = std::vector<std::string>;

// Builds the account a card reports. The default server is shared, so cases that differ only by
// login compare as different accounts, and the "Other" case shows that the server is part of the
// match.
ShownAccount acct(std::int64_t login, const char* server = "Broker-Live") {
    return {login, server};
}

// Alpha always reports first, with prop on "P" (5100001) and hedge on "H" (7200001). Each case
// then adds Beta's reports and checks who each side is shared with. A side counts as shared if it
// is on the same terminal or the same account.
TEST(AccountRegistry, TwoSidesOnOneTerminalOrOneAccountAreShared) {
    struct Report {
        int card;  // 0: Alpha, 1: Beta
        Side side;
        const char* path;
        std::optional<ShownAccount> account;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;  // after Alpha on "P" (5100001) and "H" (7200001)
        Names alpha_hedge;            // who else Alpha's hedge side is shared with
        Names beta_hedge;
        Names beta_prop;
    };
    // In the " h/ " case, that path must count as "H". In the last-but-one case, Beta's own prop
    // and hedge on "P2" come back as OWN_OTHER_SIDE on both of Beta's sides, not as a name.
    const Case cases[] = {
        {"terminals and accounts of their own",
         {{1, Side::prop, "P2", acct(5100002)}, {1, Side::hedge, "H2", acct(7200002)}},
         {},
         {},
         {}},
        {"one hedge terminal, before any account was read",
         {{1, Side::prop, "P2", std::nullopt}, {1, Side::hedge, "H", std::nullopt}},
         {"Beta"},
         {"Alpha"},
         {}},
        {"one hedge terminal written another way",
         {{1, Side::prop, "P2", std::nullopt}, {1, Side::hedge, " h/ ", std::nullopt}},
         {"Beta"},
         {"Alpha"},
         {}},
        {"another terminal logged into the same account",
         {{1, Side::prop, "P2", acct(5100002)}, {1, Side::hedge, "H2", acct(7200001)}},
         {"Beta"},
         {"Alpha"},
         {}},
        {"the same login on another trade server is another account",
         {{1, Side::prop, "P2", acct(5100002)}, {1, Side::hedge, "H2", acct(7200001, "Other")}},
         {},
         {},
         {}},
        {"a terminal that stops answering keeps the account it showed",
         {{1, Side::prop, "P2", acct(5100002)},
          {1, Side::hedge, "H2", acct(7200001)},
          {1, Side::hedge, "H2", std::nullopt}},
         {"Beta"},
         {"Alpha"},
         {}},
        {"a new terminal starts with no account",
         {{1, Side::prop, "P2", acct(5100002)},
          {1, Side::hedge, "H2", acct(7200001)},
          {1, Side::hedge, "H3", std::nullopt}},
         {},
         {},
         {}},
        {"a card's own prop and hedge on one terminal",
         {{1, Side::prop, "P2", std::nullopt}, {1, Side::hedge, "P2", std::nullopt}},
         {},
         {AccountRegistry::OWN_OTHER_SIDE},
         {AccountRegistry::OWN_OTHER_SIDE}},
        {"sides with no terminal named share nothing",
         {{1, Side::prop, "", std::nullopt}, {1, Side::hedge, "", std::nullopt}},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountRegistry reg;
        // Index 0 is Alpha and index 1 is Beta, matching names[], so a Report's card field picks
        // both the token and the name.
        const AccountRegistry::Token cards[] = {reg.join(), reg.join()};
        const char* names[] = {"Alpha", "Beta"};
        reg.report(cards[0], "Alpha", Side::prop, "P", acct(5100001));
        reg.report(cards[0], "Alpha", Side::hedge, "H", acct(7200001));
        for (const Report& r : c.reports)
            reg.report(cards[r.card], names[r.card], r.side, r.path, r.account);
        EXPECT_EQ(reg.sharing(cards[0], Side::hedge), c.alpha_hedge);
        EXPECT_EQ(reg.sharing(cards[1], Side::hedge), c.beta_hedge);
        EXPECT_EQ(reg.sharing(cards[1], Side::prop), c.beta_prop);
        // No case puts Beta on "P" or on login 5100001, so Alpha's prop side is never shared.
        EXPECT_TRUE(reg.sharing(cards[0], Side::prop).empty());
    }
}

// After leave, the token no longer counts. A report still sent with the old token is ignored
// rather than rejoining. Only a fresh join brings the name back.
TEST(AccountRegistry, ACardThatLeftNoLongerCountsNorComesBackByALateReport) {
    AccountRegistry reg;
    const auto alpha = reg.join();
    const auto beta = reg.join();
    reg.report(alpha, "Alpha", Side::hedge, "H", std::nullopt);
    reg.report(beta, "Beta", Side::hedge, "H", std::nullopt);
    ASSERT_EQ(reg.sharing(alpha, Side::hedge), Names{"Beta"});
    reg.leave(beta);
    EXPECT_TRUE(reg.sharing(alpha, Side::hedge).empty());
    // A cycle of the stopped card still finishing after it was replaced.
    reg.report(beta, "Beta", Side::hedge, "H", std::nullopt);
    EXPECT_TRUE(reg.sharing(alpha, Side::hedge).empty());
    // The card that replaces it joins afresh.
    const auto beta2 = reg.join();
    reg.report(beta2, "Beta", Side::hedge, "H", std::nullopt);
    EXPECT_EQ(reg.sharing(alpha, Side::hedge), Names{"Beta"});
}

}  // namespace
}  // namespace korvel::card
