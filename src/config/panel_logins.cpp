// The panel's part in the account each side must show: the note under each terminal path, the
// "Accetta conto attuale" choice, and the logins the saved record carries.
#include <fmt/format.h>

#include "config/field_text.h"
#include "config/panel_model.h"
#include "core/palette.h"

namespace korvel::config {

using store::AccountSide;
using store::SavedLogin;

namespace {
const std::string LOGIN_GREEN(palette::GREEN);
const std::string LOGIN_RED(palette::RED);
const std::string GRAY(palette::GRAY);
}  // namespace

void PanelModel::set_accounts_shown(std::optional<std::int64_t> prop,
                                    std::optional<std::int64_t> hedge) {
    shown_prop_ = prop;
    shown_hedge_ = hedge;
}

const std::string& PanelModel::path_field(AccountSide side) const {
    return side == AccountSide::prop ? values_.e_bp : values_.e_bh;
}

std::optional<std::string> PanelModel::opened_path(AccountSide side) const {
    if (!trader_) return std::nullopt;
    const auto it = trader_->find(store::key_name(store::path_key(side)));
    if (it == trader_->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool PanelModel::same_terminal(AccountSide side) const {
    // The save writes the field without surrounding blanks, or the record's own text while the
    // field shows it unchanged; either way blanks alone never make another terminal.
    const auto opened = opened_path(side);
    return opened && trim(*opened) == trim(path_field(side));
}

void PanelModel::accept_shown_account(AccountSide side) {
    const LoginNote note = login_note(side);
    if (!note.acceptable) return;
    (side == AccountSide::prop ? accepted_prop_ : accepted_hedge_) = note.acceptable;
}

LoginNote PanelModel::login_note(AccountSide side) const {
    if (trim(path_field(side)).empty()) return {};
    const char* first_seen = "Conto: memorizzato al primo collegamento del terminale";
    if (!trader_ || !same_terminal(side)) return {{first_seen, GRAY}, std::nullopt};
    const auto& accepted = side == AccountSide::prop ? accepted_prop_ : accepted_hedge_;
    if (accepted)
        return {
            {fmt::format("✅ Conto {} accettato — SALVA per confermare", *accepted), LOGIN_GREEN},
            std::nullopt};
    const SavedLogin saved = store::saved_login(*trader_, side);
    const auto& shown = side == AccountSide::prop ? shown_prop_ : shown_hedge_;
    switch (saved.state) {
        case SavedLogin::State::none:
            return {{first_seen, GRAY}, std::nullopt};
        case SavedLogin::State::unreadable:
            if (shown)
                return {
                    {fmt::format("⛔ Conto atteso illeggibile nel record, terminale su {}", *shown),
                     LOGIN_RED},
                    shown};
            return {{"⛔ Conto atteso illeggibile nel record", LOGIN_RED}, std::nullopt};
        case SavedLogin::State::login:
            break;
    }
    if (shown && *shown != saved.login)
        return {{fmt::format("⛔ CONTO DIVERSO: atteso {}, terminale su {}", saved.login, *shown),
                 LOGIN_RED},
                shown};
    return {{fmt::format("Conto atteso: {}", saved.login), GRAY}, std::nullopt};
}

void PanelModel::put_saved_logins(Json& rec) const {
    for (const AccountSide side : {AccountSide::prop, AccountSide::hedge}) {
        const char* key = store::key_name(store::login_key(side));
        rec.erase(key);
        // A new trader, or a side given another terminal: the login of the old one does not
        // hold there, and the next account read is saved.
        if (!trader_ || !same_terminal(side)) continue;
        const auto& accepted = side == AccountSide::prop ? accepted_prop_ : accepted_hedge_;
        if (accepted) {
            rec[key] = *accepted;
            continue;
        }
        // The record's own value, in the form the file holds (even one the card cannot read:
        // only the operator's accept replaces it).
        if (const auto it = trader_->find(key); it != trader_->end()) rec[key] = *it;
    }
}

}  // namespace korvel::config
