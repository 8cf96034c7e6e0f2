#include "server/poll.h"

#include <cstdio>

#include "core/log.h"
#include "core/palette.h"
#include "store/field_changes.h"

namespace korvel::server {

namespace {

// The card as the log and the status line name it: its firm, or its place when it has none.
std::string firm_name(const RemoteCard& card) {
    try {
        if (const store::RecordPtr rec = card.record()) {
            const Json fields = rec->snapshot();
            const auto it = fields.find(store::key_name(store::RecordKey::prop_firm));
            if (it != fields.end() && it->is_string() && !it->get<std::string>().empty())
                return it->get<std::string>();
        }
    } catch (...) {
    }
    return "scheda senza nome";
}

}  // namespace

RemotePoll::RemotePoll(std::shared_ptr<HeartbeatLink> link,
                       std::shared_ptr<store::ConfigStore> config, PollHost& host, TaskRunner spawn,
                       TaskRunner post_ui)
    : link_(std::move(link)),
      config_(std::move(config)),
      host_(host),
      spawn_(std::move(spawn)),
      post_ui_(std::move(post_ui)) {}

void RemotePoll::poll(const CardList& cards) {
    PendingItems pending;
    try {
        if (link_) pending = link_->take_pending();
    } catch (...) {
    }
    try {
        if (pending.command) run_command(*pending.command, pending.trader_index, cards);
    } catch (const std::exception& e) {
        log(std::string("comando remoto: ") + e.what(), LogLevel::error);
    }
    try {
        if (pending.params) run_params(*pending.params, cards);
    } catch (const std::exception& e) {
        log(std::string("parametri remoti: ") + e.what(), LogLevel::error);
    }
    try {
        refresh_snapshots(cards);
    } catch (...) {
    }
    try {
        const int unread = link_ ? link_->unread() : 0;
        host_.show_badge(badge_for(unread));
        if (unread > 0) host_.start_blink();
    } catch (...) {
    }
}

void RemotePoll::run_command(const std::string& command, const Json& index, const CardList& cards) {
    if (command == "reload_cards") {
        host_.reload_cards();
        return;
    }
    using Action = void (RemoteCard::*)();
    Action action = nullptr;
    const char* status = nullptr;
    std::string_view status_colour;
    if (command == "panic") {
        status = "⚠ PANIC REMOTO!";
        status_colour = palette::RED;
        action = &RemoteCard::panic;
    } else if (command == "buy") {
        status = "📡 BUY REMOTO";
        status_colour = palette::GREEN;
        action = &RemoteCard::buy_direct;
    } else if (command == "sell") {
        status = "📡 SELL REMOTO";
        status_colour = palette::RED;
        action = &RemoteCard::sell_direct;
    } else if (command == "reset_hedge_lots") {
        action = &RemoteCard::reset_hedge_lots;
    } else if (command == "reset_hedge_pnl_cum") {
        action = &RemoteCard::reset_hedge_pnl_cum;
    } else {
        log("comando remoto sconosciuto ignorato", LogLevel::warning);
        return;
    }

    // A card that does not exist is acted on by nobody: the operator reads why on the status line.
    const std::vector<std::size_t> targets = select_targets(index, cards.size());
    if (targets.empty()) {
        const std::string why = no_target_reason(index, cards.size());
        log("comando remoto " + command + " ignorato: " + why, LogLevel::warning);
        host_.show_status("⚠ Comando remoto «" + command + "» ignorato: " + why, palette::GOLD);
        host_.schedule_status_ready(REMOTE_ORDER_STATUS_MS);
        return;
    }
    if (status) {
        host_.show_status(status, status_colour);
        host_.schedule_status_ready(REMOTE_ORDER_STATUS_MS);
    }
    // One worker per target card: orders meet at the terminal lock, closes and saves never hold
    // the UI thread. An error on one card leaves the others their turn.
    for (std::size_t i : targets) {
        std::shared_ptr<RemoteCard> card = cards[i];
        if (!card) continue;
        spawn_([card, action] {
            try {
                ((*card).*action)();
            } catch (...) {
            }
        });
    }
}

void RemotePoll::run_params(const Json& params, const CardList& cards) {
    const Json index = params.contains("trader_index") ? params.at("trader_index") : Json();
    const std::vector<std::size_t> targets = select_targets(index, cards.size());
    if (targets.empty()) {
        const std::string why = no_target_reason(index, cards.size());
        log("parametri remoti ignorati: " + why, LogLevel::warning);
        host_.show_status("⚠ Parametri remoti ignorati: " + why, palette::GOLD);
        host_.schedule_status_ready(REMOTE_ORDER_STATUS_MS);
        return;
    }
    CardList chosen;
    for (std::size_t i : targets)
        if (cards[i]) chosen.push_back(cards[i]);
    auto config = config_;
    auto link = link_;
    auto post_ui = post_ui_;
    PollHost* host = &host_;
    // One worker takes the target cards in card order: each record change is saved under the
    // configuration lock, then acknowledged and shown.
    spawn_([chosen = std::move(chosen), params, config, link, post_ui, host] {
        for (const auto& card : chosen) {
            std::optional<std::string> error;
            try {
                error = apply_push_to_card(*config, *card, params);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (error) {
                // Refused whole: nothing of the push is written, and the operator reads which
                // field and why on the card and on the status line.
                const std::string name = firm_name(*card);
                log("[PARAMS] scheda " + name +
                        ": parametri rifiutati, nulla modificato: " + *error,
                    LogLevel::warning);
                try {
                    card->show_message("⚠ Parametri dal server rifiutati: " + *error);
                } catch (...) {
                }
                post_ui([host, text = "⚠ Parametri remoti rifiutati (" + name + "): " + *error] {
                    host->show_status(text, palette::RED);
                    host->schedule_status_ready(REMOTE_ORDER_STATUS_MS);
                });
                continue;
            }
            if (link) link->set_params_received();
            // The host is named only inside the posted task, which runs only while it lives.
            post_ui([host] {
                host->show_status("⚙ PARAMETRI AGGIORNATI", palette::GOLD);
                host->schedule_status_ready(PARAMS_STATUS_MS);
            });
        }
    });
}

std::optional<std::string> apply_push_to_card(store::ConfigStore& config, RemoteCard& card,
                                              const Json& params) {
    const store::RecordPtr mine = card.record();
    PushOutcome outcome;
    std::optional<std::string> error;
    std::vector<std::string> changes;
    std::string card_name;
    try {
        config.update_traders([&](std::vector<store::RecordPtr>& traders) {
            // The card's own record, or (when the list was replaced since the card was built)
            // the list's record of the same trader.
            auto id_of = [](store::TraderRecord& r) {
                const Json& f = store::ConfigStore::fields_locked(r);
                auto it = f.find(store::key_name(store::RecordKey::id));
                return it != f.end() && it->is_string()
                           ? std::optional<std::string>(it->get<std::string>())
                           : std::nullopt;
            };
            store::TraderRecord* target = nullptr;
            for (auto& r : traders)
                if (r && r == mine) target = r.get();
            const std::optional<std::string> own_id = mine ? id_of(*mine) : std::nullopt;
            for (auto& r : traders) {
                if (target || !own_id) break;
                if (r && id_of(*r) == own_id) target = r.get();
            }
            if (!target) {
                error = "scheda non più nella lista dei trader";
                return false;
            }
            Json& fields = store::ConfigStore::fields_locked(*target);
            const Json before = fields;
            outcome = apply_param_push(fields, params);
            if (outcome.error) error = outcome.error;
            changes = store::field_changes(before, fields);
            if (auto f = fields.find(store::key_name(store::RecordKey::prop_firm));
                f != fields.end() && f->is_string())
                card_name = f->get<std::string>();
            // A push that fails part-way is not kept: the store puts the record back as it was, so
            // no half-applied push reaches the file later with somebody else's save.
            return !outcome.error;
        });
    } catch (const std::exception& e) {
        if (!error) error = std::string("salvataggio config.json: ") + e.what();
    }
    if (error) return error;
    // No silent change: what the push changed is logged with its old and new values and shown
    // on the card.
    if (!changes.empty()) {
        const std::string text = push_message(changes);
        log("[PARAMS] scheda " + card_name + ": " + text.substr(text.find(": ") + 2));
        try {
            card.show_message(text);
            // A pushed firm name or size is the card's title.
            card.record_changed();
        } catch (...) {
        }
    }
    // The card's own fields after the store's lock is released.
    if (outcome.lotto_reset) card.reset_lotto_ts();
    if (outcome.auto_ratio) {
        try {
            card.set_auto_ratio(*outcome.auto_ratio);
        } catch (...) {
        }
    }
    return error;
}

void RemotePoll::refresh_snapshots(const CardList& cards) {
    if (!link_) return;
    if (snapshot_running_->exchange(true)) return;
    auto running = snapshot_running_;
    auto link = link_;
    spawn_([cards, running, link] {
        try {
            if (auto list = build_snapshots(cards)) link->update_traders(std::move(*list));
        } catch (...) {
        }
        running->store(false);
    });
}

std::optional<Json> build_snapshots(const CardList& cards) {
    Json list = Json::array();
    try {
        for (const auto& card : cards) {
            if (!card) continue;
            const store::RecordPtr rec = card->record();
            list.push_back(
                trader_snapshot(rec ? rec->snapshot() : Json::object(), card->figures()));
        }
    } catch (const std::exception& e) {
        log(std::string("snapshot schede: ") + e.what(), LogLevel::warning);
        return std::nullopt;
    }
    return list;
}

}  // namespace korvel::server
