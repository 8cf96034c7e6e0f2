// The account each side of the card must show. The first login read from a side is saved with
// the trader; from then on (after a restart too) the gateway refuses a terminal that shows another
// account, and the card shows the refusal instead of the other account's figures. The operator
// resolves it in the configuration panel (another terminal, or the account shown accepted).
#include <fmt/format.h>

#include <algorithm>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "store/account_login.h"

namespace korvel::card {

using K = store::RecordKey;
using store::AccountSide;
using store::SavedLogin;

namespace {

constexpr AccountSide SIDES[] = {AccountSide::prop, AccountSide::hedge};

Side card_side(AccountSide side) {
    return side == AccountSide::prop ? Side::prop : Side::hedge;
}

// The login the gateway is to hold the side's terminal to.
std::optional<std::int64_t> expectation(const SavedLogin& saved) {
    switch (saved.state) {
        case SavedLogin::State::login:
            return saved.login;
        case SavedLogin::State::unreadable:
            return mt5::NO_ACCOUNT_MATCHES;
        case SavedLogin::State::none:
            break;
    }
    return std::nullopt;
}

std::optional<AccountRefusal> refusal_of(AccountSide side, const mt5::WrongAccount& w) {
    AccountRefusal r;
    r.side = card_side(side);
    if (w.expected != mt5::NO_ACCOUNT_MATCHES) r.expected = w.expected;
    r.shown = w.shown;
    return r;
}

std::optional<ShownAccount> shown_account(const std::optional<mt5::AccountSnapshot>& snap) {
    if (!snap) return std::nullopt;
    const auto login = store::login_from_text(snap->account);
    if (!login) return std::nullopt;
    return ShownAccount{*login, snap->server};
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace

void CardEngine::report_sides(const Json& rec, const std::optional<mt5::AccountSnapshot>& prop,
                              const std::optional<mt5::AccountSnapshot>& hedge) {
    if (!svc_.accounts) return;
    std::string name = rec_text(rec, K::prop_firm);
    if (name.empty()) name = "una scheda senza nome";
    svc_.accounts->report(account_token_, name, Side::prop, rec_text(rec, K::broker_prop_path),
                          shown_account(prop));
    svc_.accounts->report(account_token_, name, Side::hedge, rec_text(rec, K::broker_hedge_path),
                          shown_account(hedge));
}

std::vector<std::string> CardEngine::sharing(Side side) const {
    if (!svc_.accounts) return {};
    return svc_.accounts->sharing(account_token_, side);
}

std::vector<CloseSide> CardEngine::own_sides(const std::vector<CloseSide>& sides) const {
    std::vector<CloseSide> own;
    for (const auto& s : sides)
        if (sharing(s.label == store::side_label(AccountSide::hedge) ? Side::hedge : Side::prop)
                .empty())
            own.push_back(s);
    return own;
}

std::string CardEngine::left_out_text(const std::vector<CloseSide>& planned,
                                      const std::vector<CloseSide>& kept) {
    std::string text;
    for (const auto& s : planned)
        if (std::find(kept.begin(), kept.end(), s) == kept.end())
            text += (text.empty() ? "" : ", ") + s.label;
    if (text.empty()) return text;
    return " — " + text + " condiviso, non chiuso";
}

void CardEngine::step_shared(Cycle& c) {
    if (!svc_.accounts) return;
    // A refused side's snapshot is already gone: an account that is not the trader's is no
    // account of this card's either.
    report_sides(c.rec, c.prop, c.hedge);
    auto prop = sharing(Side::prop);
    auto hedge = sharing(Side::hedge);
    // The other card's legs are on that account too, and its guards may be closing them: what
    // the side holds says nothing this card's guards may act on.
    if (!prop.empty()) c.prop.reset();
    if (!hedge.empty()) c.hedge.reset();
    std::vector<std::string> names = prop;
    for (const auto& n : hedge)
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    const std::string text =
        names.empty() ? std::string()
                      : "⛔ Conto condiviso con " + joined(names) + ": protezioni sospese";
    std::string shown_before;
    {
        std::lock_guard lock(m_);
        st_.shared_prop = std::move(prop);
        st_.shared_hedge = std::move(hedge);
        shown_before = st_.shared_msg_shown;
        st_.shared_msg_shown = text;
    }
    if (text == shown_before) return;
    if (!text.empty()) {
        log(fmt::format("scheda {}: {}", trader_id_, text), LogLevel::warning);
        set_msg(text, Tone::red);
    } else {
        log(fmt::format("scheda {}: conto non più condiviso", trader_id_), LogLevel::info);
        set_msg("✅ Conto non più condiviso: protezioni riattivate", Tone::green);
    }
}

std::string CardEngine::shared_refusal() const {
    std::vector<std::string> names = sharing(Side::prop);
    for (const auto& n : sharing(Side::hedge))
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    if (names.empty()) return "";
    return "⛔ Conto condiviso con " + joined(names) + " — ordine non inviato";
}

void CardEngine::expect_saved_logins(const Json& rec) {
    if (!svc_.gateway) return;
    for (const AccountSide side : SIDES) {
        const std::string path = rec_text(rec, store::path_key(side));
        if (path.empty()) continue;
        svc_.gateway->expect_login(path, expectation(store::saved_login(rec, side)));
    }
}

void CardEngine::step_accounts(Cycle& c) {
    std::vector<AccountRefusal> refused;
    for (const AccountSide side : SIDES) {
        auto& snap = side == AccountSide::prop ? c.prop : c.hedge;
        const std::string& path = side == AccountSide::prop ? c.prop_path : c.hedge_path;
        const SavedLogin saved = store::saved_login(c.rec, side);
        std::optional<AccountRefusal> wrong;
        if (snap) {
            const auto shown = store::login_from_text(snap->account);
            if (saved.state == SavedLogin::State::none) {
                if (shown && !path.empty()) {
                    // Held in memory at once; written to the record once (a failed write is
                    // tried again at the next cycle, while the key is still missing).
                    svc_.gateway->expect_login(path, *shown);
                    try {
                        if (svc_.config &&
                            store::save_first_login(*svc_.config, record_, side, path, *shown))
                            log(fmt::format("Conto {} {} memorizzato per la scheda {} ({})",
                                            store::side_label(side), *shown, trader_id_, path),
                                LogLevel::info);
                    } catch (const std::exception& e) {
                        log(fmt::format("Conto {} {} non memorizzato ({}): {}",
                                        store::side_label(side), *shown, path, e.what()),
                            LogLevel::error);
                    }
                }
            } else if (!shown || saved.state == SavedLogin::State::unreadable ||
                       *shown != saved.login) {
                // The gateway refuses these itself; a snapshot that still came through (another
                // terminal layer) is not the trader's account either, or cannot be shown to be.
                if (shown) wrong = refusal_of(side, {expectation(saved).value_or(0), *shown});
                snap.reset();
            }
        } else if (saved.state != SavedLogin::State::none && !path.empty()) {
            if (const auto w = svc_.gateway->wrong_account(path)) wrong = refusal_of(side, *w);
        }
        if (wrong) refused.push_back(*wrong);
        std::lock_guard lock(m_);
        (side == AccountSide::prop ? st_.wrong_prop : st_.wrong_hedge) = wrong;
    }

    const CardMessage msg = wrong_account_message(refused);
    std::string shown_before;
    {
        std::lock_guard lock(m_);
        shown_before = st_.account_msg_shown;
        st_.account_msg_shown = msg.text;
    }
    // Once per refusal: the side's own line keeps saying it every cycle.
    if (msg.text == shown_before) return;
    if (!msg.text.empty())
        set_msg(msg.text, msg.tone);
    else
        set_msg("✅ Terminali di nuovo sui conti attesi", Tone::green);
}

std::string CardEngine::account_refusal(const Json& rec, const std::string& prop_path,
                                        const std::string& hedge_path) {
    std::vector<AccountRefusal> refused;
    for (const AccountSide side : SIDES) {
        const std::string& path = side == AccountSide::prop ? prop_path : hedge_path;
        const SavedLogin saved = store::saved_login(rec, side);
        if (saved.state == SavedLogin::State::none) continue;
        std::optional<AccountRefusal> wrong;
        {
            std::lock_guard lock(m_);
            wrong = side == AccountSide::prop ? st_.wrong_prop : st_.wrong_hedge;
        }
        if (const auto w = svc_.gateway->wrong_account(path)) wrong = refusal_of(side, *w);
        if (saved.state == SavedLogin::State::unreadable && !wrong)
            wrong = AccountRefusal{card_side(side), std::nullopt, std::nullopt};
        if (wrong) refused.push_back(*wrong);
    }
    if (refused.empty()) return "";
    return wrong_account_message(refused).text + " — ordine non inviato";
}

}  // namespace korvel::card
