// Hedged orders: the prop leg first, then the opposite hedge leg, and a rollback of the prop
// account when the hedge leg cannot be opened.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/order_checks.h"
#include "card/order_risk.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/on_exit.h"
#include "mt5/symbol_rules.h"
#include "mt5/terminal.h"
#include "store/field_labels.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

constexpr double ORDER_GUARD_STALE_S = 30.0;
constexpr double VOLUME_EPS = 1e-6;
// A leg's read-back: this many reads a second apart until it shows the volume meant; and, after
// an answer that left the outcome open, this many quiet reads (nothing pending, nothing ended,
// nothing open) before a request counts as one that never reached the server.
constexpr int LEG_READS = 3;
// How many reads, a second apart, an open outcome gets to settle before the leg is given up as
// unknown (nothing is then sent again; the leg stays watched).
constexpr int SETTLE_READS = 10;

// A field an order needs and the record lacks, as the operator can mend it.
std::string missing_field(store::RecordKey k) {
    return "manca «" + std::string(store::field_label(k)) + "»: apri PARAMETRI e salva la scheda";
}

std::string required_text(const Json& rec, store::RecordKey k) {
    const char* key = store::key_name(k);
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) throw std::runtime_error(missing_field(k));
    return rec_text(rec, key, "");
}

double required_number(const Json& rec, store::RecordKey k) {
    const char* key = store::key_name(k);
    const auto v = rec_number_checked(rec, key);  // a value of the wrong kind throws its own error
    if (!v) throw std::runtime_error(missing_field(k));
    return *v;
}

double volume_round(double v) {
    return num::round_to(v, 8);
}

// `volume` times `share` on the symbol's volume grid (the nearest step, never above `volume`);
// nothing when that is below the symbol's minimum. A backend that gave no grid: 0.01 from 0.01.
std::optional<double> in_proportion(double volume, double share,
                                    const std::optional<mt5::SymbolRules>& rules) {
    const mt5::SymbolRules r = rules.value_or(mt5::SymbolRules{});
    const double raw = volume * share;
    if (!(raw >= r.volume_min - r.volume_step / 2)) return std::nullopt;
    return std::min(mt5::on_volume_grid(raw, r), volume);
}

// A volume as the card writes lots: two decimals, more where the symbol's grid needs them.
std::string lots_text(double volume, const std::optional<mt5::SymbolRules>& rules) {
    return num::fixed(volume, std::max(2, rules ? mt5::volume_decimals(*rules) : 2));
}

// The message of a pair placed: green, or gold with the lots that differ from those asked
// when a leg filled short and the pair was kept in proportion.
CardMessage fired_message(const std::string& fired, const std::string& adjusted) {
    if (adjusted.empty()) return CardMessage{fired, Tone::green};
    return CardMessage{fired + " — " + adjusted, Tone::gold};
}

int order_type(OrderSide side) {
    return side == OrderSide::buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL;
}

// The emergency close loop of a rollback: up to ten rounds of closing and reading the account
// back (true: flat, false: still open, nothing: no read), half a second apart. Flat once a read
// shows it; otherwise what the last round read, as a close may have been sent after the last
// read that answered.
RollbackEnd rollback_loop(Clock& clock, const std::string& path, const std::string& side_label,
                          const std::function<std::optional<bool>()>& close_and_read_flat) {
    log("[ROLLBACK] Avvio Emergency Close Loop per conto orfano " + side_label +
        " sul terminale: " + path);
    RollbackEnd last = RollbackEnd::unknown;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try {
            const std::optional<bool> flat = close_and_read_flat();
            if (flat && *flat) {
                log(fmt::format(
                    "[ROLLBACK] Successo: conto {} chiuso completamente dopo {} tentativi.",
                    side_label, attempt));
                return RollbackEnd::flat;
            }
            last = flat ? RollbackEnd::open : RollbackEnd::unknown;
        } catch (const std::exception& e) {
            last = RollbackEnd::unknown;
            log(fmt::format("[ROLLBACK ERROR] Tentativo {} fallito per {}: {}", attempt, side_label,
                            e.what()));
        }
        clock.sleep_for(std::chrono::milliseconds(500));
    }
    return last;
}

}  // namespace

// A one-shot answer shared by the dialog callback, the waiting worker and PANIC; none holds
// another.
struct OrderAnswer {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool confirmed = false;
    void give(bool yes) {
        {
            std::lock_guard lock(m);
            if (done) return;
            done = true;
            confirmed = yes;
        }
        cv.notify_all();
    }
};

struct CardEngine::LegOutcome {
    enum Kind { placed, refused, unknown, aborted } kind = refused;
    std::string message;    // the last answer, for the card
    double volume = 0.0;    // open in the account as far as it was read
    bool doubtful = false;  // some answer left the outcome open
    // For the journal: requests made, how many the server refused, what the last answer said
    // and when the leg was seen placed (UNIX seconds).
    int attempts = 0;
    int refusals = 0;
    mt5::FillDetail fill;
    std::optional<double> placed_ts;
    std::optional<SysTime> answered_at;  // the last answer (the line's time)
};

// The leg's journal line: what was asked, what the account holds of it and what the last answer
// said; a price or volume nobody answered is left out.
void CardEngine::record_leg(JournalAction action, const std::string& side_label,
                            const mt5::OrderTag& tag, const std::string& symbol, int type,
                            double volume, const LegOutcome& out,
                            std::optional<std::int64_t> delay_ms) {
    if (!svc_.journal) return;
    store::JournalEntry e = out.answered_at ? journal_entry(*out.answered_at, trader_id_, action)
                                            : journal_base(action);
    e.leg = card::journal_leg(side_label);
    e.ref = tag.comment;
    e.symbol = symbol;
    e.vol_asked = volume;
    // What is open of the leg is known unless its last answer was never settled by a read.
    if (out.kind != LegOutcome::unknown) e.vol_filled = out.volume;
    apply_fill(e, out.fill, type);
    if (out.kind != LegOutcome::placed) {
        // The last answer's price belongs to a request that did not fill.
        e.price_filled.reset();
        e.slip_points.reset();
        e.slip_money.reset();
    }
    e.attempts = out.attempts;
    e.refusals = out.refusals;
    // Filled in part: the rest could not be placed (the pair is then kept in proportion, or
    // undone).
    const bool part = out.volume > VOLUME_EPS && out.volume < volume - VOLUME_EPS;
    switch (out.kind) {
        case LegOutcome::placed:
            e.result = part ? "partial" : "filled";
            break;
        case LegOutcome::refused:
            e.result = part ? "partial" : "refused";
            break;
        case LegOutcome::unknown:
            e.result = "unknown";
            break;
        case LegOutcome::aborted:
            e.result = "aborted";
            break;
    }
    if (out.kind != LegOutcome::placed) e.msg = out.message;
    e.delay_ms = delay_ms;
    journal(std::move(e));
}

CardEngine::OrderTicket CardEngine::take_order_guard() {
    const auto d = desk();
    std::lock_guard lock(d->m);
    const double now = now_ts();
    // Only a guard left by an order waiting on its confirmation goes stale: one that is sending
    // holds until its order ends, however long a terminal takes to answer.
    if (d->in_progress && (d->sending || now - d->started_ts <= ORDER_GUARD_STALE_S)) return {};
    d->in_progress = true;
    d->sending = false;
    d->started_ts = now;
    d->owner = ++d->last_token;
    d->orders_started += 1;
    return {d->owner, d->abort_epoch};
}

void CardEngine::release_order_guard(std::uint64_t token) {
    const auto d = desk();
    std::lock_guard lock(d->m);
    // Only the order that holds the guard frees it: one whose stale guard was taken over must
    // not free the guard of the order that took it.
    if (token == 0 || d->owner != token) return;
    d->in_progress = false;
    d->sending = false;
    d->owner = 0;
}

bool CardEngine::order_may_send(const OrderTicket& t) {
    const auto d = desk();
    std::lock_guard lock(d->m);
    if (d->owner != t.token || d->abort_epoch != t.epoch) return false;
    d->sending = true;
    d->started_ts = now_ts();
    return true;
}

void CardEngine::abort_order_in_flight() {
    std::shared_ptr<OrderAnswer> answer;
    {
        const auto d = desk();
        std::lock_guard lock(d->m);
        d->abort_epoch += 1;
        answer = d->pending_answer;
    }
    if (answer) answer->give(false);
}

RatioQuad CardEngine::ratio_for_order(bool auto_on) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    RatioState rs;
    {
        std::lock_guard lock(m_);
        if (st_.last_prop) rs.prop_balance = st_.last_prop->balance;
        rs.lotto_prop = st_.lotto_prop;
        rs.val_punto_prop = st_.val_punto_prop;
    }
    const RatioDecision d = calc_dynamic_ratio(record_fields_checked(rec), rs,
                                               auto_on ? RatioMode::automatic : RatioMode::manual);
    if (d.message) set_msg(d.message->text, d.message->tone);
    return d.quad;
}

std::optional<double> CardEngine::read_leg_volume(const std::string& path,
                                                  const mt5::OrderTag& tag) {
    const auto positions = svc_.gateway->posizioni_aperte(path);
    if (!positions) return std::nullopt;
    double v = 0.0;
    for (const auto& p : *positions)
        if (mt5::carries_mark(p.magic, p.comment, tag)) v += p.volume;
    return volume_round(v);
}

CardEngine::LegOutcome CardEngine::place_leg(const OrderTicket& t, const std::string& path,
                                             const std::string& symbol, int type, double volume,
                                             double distanza, bool is_prop, int sl, int tp,
                                             const mt5::OrderTag& tag) {
    auto& gw = *svc_.gateway;
    LegOutcome out;
    int finished_seen = 0;  // orders carrying the mark that had ended at the last settling
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (!order_may_send(t)) {
            out.kind = LegOutcome::aborted;
            return out;
        }
        const double missing = volume_round(volume - out.volume);
        mt5::OrderResult r =
            gw.invia_ordine_marcato(path, symbol, type, missing, distanza, is_prop, sl, tp, tag);
        out.message = r.message;
        out.attempts += 1;
        out.fill = r.fill;
        out.answered_at = svc_.clock->now();
        // A fill the answer itself calls short is not the whole request, whatever else it says.
        if (r.ok && r.fill.volume_filled && *r.fill.volume_filled < missing - VOLUME_EPS) {
            r.ok = false;
            r.unknown = true;
        }
        if (r.ok) {
            out.volume = volume_round(out.volume + missing);
            out.kind = LegOutcome::placed;
            out.placed_ts = svc_.clock->unix_seconds();
            return out;
        }
        if (!r.unknown) out.refusals += 1;
        if (r.unknown) {
            // Nothing is sent again before the account says what is there and nothing of the
            // request is left on the book to fill later.
            out.doubtful = true;
            const auto settled = settle_unknown_leg(path, tag, volume, finished_seen);
            if (!settled) {
                out.kind = LegOutcome::unknown;
                return out;
            }
            out.volume = *settled;
            if (out.volume >= volume - VOLUME_EPS) {
                out.kind = LegOutcome::placed;
                out.placed_ts = svc_.clock->unix_seconds();
                return out;
            }
        }
        svc_.clock->sleep_for(std::chrono::milliseconds(500));
    }
    out.kind = LegOutcome::refused;
    return out;
}

std::optional<double> CardEngine::settle_unknown_leg(const std::string& path,
                                                     const mt5::OrderTag& tag, double volume,
                                                     int& finished_seen) {
    auto& gw = *svc_.gateway;
    int quiet = 0;
    for (int read = 1; read <= SETTLE_READS; ++read) {
        if (read > 1) svc_.clock->sleep_for(std::chrono::seconds(1));
        const auto trace = gw.traccia_ordine_marcato(path, tag);
        if (!trace) {
            quiet = 0;
            continue;
        }
        if (trace->pending > 0) {
            // Placed but not (wholly) filled: it could fill at any later moment. Cancelled, and
            // read again until it is seen gone.
            gw.annulla_ordini_marcati(path, tag);
            quiet = 0;
            continue;
        }
        const bool whole = trace->open_volume >= volume - VOLUME_EPS;
        // An order of this leg ended since the last look: the terminal is done with the request.
        const bool ended = trace->finished > finished_seen;
        // Nothing pending, ended or open, a few reads running: the request never got through.
        if (whole || ended || ++quiet >= LEG_READS) {
            finished_seen = trace->finished;
            return volume_round(trace->open_volume);
        }
    }
    return std::nullopt;
}

RollbackEnd CardEngine::rollback_tagged(const std::string& path, const mt5::OrderTag& tag,
                                        const std::string& side_label, JournalAction action) {
    return rollback_loop(*svc_.clock, path, side_label, [&]() -> std::optional<bool> {
        close_journaled(path, side_label, action, &tag);
        const auto left = read_leg_volume(path, tag);
        if (!left) return std::nullopt;
        return *left <= VOLUME_EPS;
    });
}

bool CardEngine::reduce_leg(const std::string& path, const std::string& side_label,
                            const mt5::OrderTag& tag, double from, double to) {
    const double excess = num::round_to(from - to, 8);
    if (excess > VOLUME_EPS) {
        const mt5::CloseReport report = svc_.gateway->riduci_posizioni_marcate(path, tag, excess);
        if (svc_.journal) {
            store::JournalEntry base = journal_base(JournalAction::rollback);
            base.leg = card::journal_leg(side_label);
            base.ref = tag.comment;
            for (auto& e : close_entries(base, report)) journal(std::move(e));
        }
    }
    const auto seen = read_leg_volume_settled(path, tag, to);
    return seen && std::fabs(*seen - to) <= VOLUME_EPS;
}

bool CardEngine::place_legs(const OrderTicket& t, OrderSide side, const std::string& prop_path,
                            const std::string& hedge_path, const std::string& simbolo_prop,
                            const std::string& simbolo_hedge, double distanza, double& lp,
                            double& lh, std::string& adjusted, const RatioQuad& q,
                            JournalAction action) {
    const int prop_type = order_type(side);
    const int hedge_type = order_type(opposite(side));
    // Each leg carries a mark of its own, so it can be found in its account after a lost answer.
    const std::string base = fmt::format("KV{}-{:x}-{}", mt5::utf8_tail(trader_id_, 6),
                                         static_cast<long long>(svc_.clock->unix_time()), t.token);
    const mt5::OrderTag prop_tag{mt5::KORVEL_MAGIC, base + "P"};
    const mt5::OrderTag hedge_tag{mt5::KORVEL_MAGIC, base + "H"};
    auto watch = [&](bool pair_placed) {
        LegWatch w{prop_path, hedge_path, prop_tag, hedge_tag, lp, lh, pair_placed, false};
        add_leg_watch(w);
    };
    // An account a rollback could not read back may hold a leg of this order or not: its legs
    // stay watched, so whichever shows once the account answers is closed by its mark.
    auto rolled_back = [&](RollbackEnd prop_end, RollbackEnd hedge_end,
                           const std::string& done_text) {
        if (prop_end == RollbackEnd::unknown || hedge_end == RollbackEnd::unknown) watch(false);
        report_rollback(prop_end, hedge_end, prop_path, hedge_path, done_text);
    };

    // Both terminals are asked before anything is sent: a hedge leg its broker would refuse
    // (stops too near, a volume off its grid, algorithmic trading off) must not leave a prop leg
    // to be rolled back at the cost of its spread. The distance is the prop symbol's points; the
    // hedge leg gets the same price distance in its own symbol's points.
    auto& gw = *svc_.gateway;
    const mt5::OrderCheck prop_check =
        gw.verifica_ordine(prop_path, simbolo_prop, prop_type, lp, distanza, q.sl_prop, q.tp_prop);
    if (const std::string why = order_check_text(prop_check, "PROP"); !why.empty()) {
        log("ordine rifiutato prima dell'invio | " + why, LogLevel::warning);
        set_msg(why, Tone::red);
        return false;
    }
    const double hedge_distanza =
        hedge_points(distanza, prop_check.point, gw.punto_simbolo(hedge_path, simbolo_hedge));
    const mt5::OrderCheck hedge_check = gw.verifica_ordine(
        hedge_path, simbolo_hedge, hedge_type, lh, hedge_distanza, q.sl_hedge, q.tp_hedge);
    if (const std::string why = order_check_text(hedge_check, "HEDGE"); !why.empty()) {
        log("ordine rifiutato prima dell'invio | " + why, LogLevel::warning);
        set_msg(why, Tone::red);
        return false;
    }

    const double lp_asked = lp;
    const double lh_asked = lh;
    adjusted.clear();
    bool prop_recorded = false;  // its journal line is written
    LegOutcome prop = place_leg(t, prop_path, simbolo_prop, prop_type, lp, distanza, true,
                                q.sl_prop, q.tp_prop, prop_tag);
    // A prop leg that filled short and could not be topped up stays, with the hedge leg sized to
    // the same share of the pair: cheaper and no less hedged than undoing it. The operator is
    // told before the hedge leg goes.
    if (prop.kind == LegOutcome::refused && prop.volume > VOLUME_EPS &&
        prop.volume < lp - VOLUME_EPS && order_may_send(t)) {
        if (const auto kept = in_proportion(lh, prop.volume / lp, hedge_check.rules)) {
            const std::string text =
                fmt::format("⚠ PROP eseguito {}/{} lotti — HEDGE in proporzione: {} lotti",
                            lots_text(prop.volume, prop_check.rules),
                            lots_text(lp, prop_check.rules), lots_text(*kept, hedge_check.rules));
            log("ordine eseguito in parte | " + text, LogLevel::warning);
            set_msg(text, Tone::gold);
            prop.kind = LegOutcome::placed;
            prop.placed_ts = svc_.clock->unix_seconds();
            record_leg(action, "PROP", prop_tag, simbolo_prop, prop_type, lp, prop, std::nullopt);
            prop_recorded = true;
            lp = prop.volume;
            lh = *kept;
        }
    }
    if (prop.kind != LegOutcome::placed) {
        record_leg(action, "PROP", prop_tag, simbolo_prop, prop_type, lp, prop, std::nullopt);
        if (prop.doubtful) watch(false);
        const bool may_be_open = prop.doubtful || prop.volume > VOLUME_EPS;
        if (!may_be_open) {
            if (prop.kind != LegOutcome::aborted)
                set_msg("⛔ PROP fallita: " + prop.message, Tone::red);
            return false;
        }
        // Part of the leg, or a leg that could not be read back, may be open: the prop account
        // (empty before the order) is emptied again.
        rolled_back(
            emergency_close_rollback(prop_path, "PROP"), RollbackEnd::flat,
            prop.kind != LegOutcome::aborted ? "⛔ PROP fallita: " + prop.message : std::string());
        return false;
    }
    LegOutcome hedge = place_leg(t, hedge_path, simbolo_hedge, hedge_type, lh, hedge_distanza,
                                 false, q.sl_hedge, q.tp_hedge, hedge_tag);
    // The prop leg's line waits for the hedge leg: nothing stands between the two sends.
    if (!prop_recorded)
        record_leg(action, "PROP", prop_tag, simbolo_prop, prop_type, lp, prop, std::nullopt);
    std::optional<std::int64_t> delay_ms;
    if (prop.placed_ts && hedge.placed_ts)
        delay_ms = std::llround((*hedge.placed_ts - *prop.placed_ts) * 1000.0);
    record_leg(action, "HEDGE", hedge_tag, simbolo_hedge, hedge_type, lh, hedge, delay_ms);
    // A hedge leg that filled short and could not be topped up: the prop leg is reduced to the
    // same share, and read back at it, before the pair counts; otherwise both are undone below.
    if (hedge.kind == LegOutcome::refused && hedge.volume > VOLUME_EPS &&
        hedge.volume < lh - VOLUME_EPS && order_may_send(t)) {
        if (const auto kept = in_proportion(lp, hedge.volume / lh, prop_check.rules)) {
            if (reduce_leg(prop_path, "PROP", prop_tag, lp, *kept)) {
                const std::string text = fmt::format(
                    "⚠ HEDGE eseguito {}/{} lotti — PROP ridotta a {}/{} lotti",
                    lots_text(hedge.volume, hedge_check.rules), lots_text(lh, hedge_check.rules),
                    lots_text(*kept, prop_check.rules), lots_text(lp, prop_check.rules));
                log("ordine eseguito in parte | " + text, LogLevel::warning);
                set_msg(text, Tone::gold);
                hedge.kind = LegOutcome::placed;
                hedge.placed_ts = svc_.clock->unix_seconds();
                lp = *kept;
                lh = hedge.volume;
            }
        }
    }
    if (hedge.kind == LegOutcome::aborted) {
        // PANIC closes both accounts itself; this order undoes what it opened after PANIC began.
        if (prop.doubtful || hedge.doubtful) watch(false);
        const RollbackEnd prop_end = emergency_close_rollback(prop_path, "PROP");
        RollbackEnd hedge_end = RollbackEnd::flat;
        if (hedge.doubtful || hedge.volume > VOLUME_EPS)
            hedge_end = rollback_tagged(hedge_path, hedge_tag, "HEDGE");
        rolled_back(prop_end, hedge_end, "");
        return false;
    }
    if (hedge.kind != LegOutcome::placed) {
        if (prop.doubtful || hedge.doubtful) watch(false);
        set_msg("⛔ HEDGE fallita - annullo PROP...", Tone::red);
        const RollbackEnd prop_end = emergency_close_rollback(prop_path, "PROP");
        // The hedge account is touched only where this order may have left its own leg.
        RollbackEnd hedge_end = RollbackEnd::flat;
        if (hedge.doubtful || hedge.volume > VOLUME_EPS)
            hedge_end = rollback_tagged(hedge_path, hedge_tag, "HEDGE");
        rolled_back(prop_end, hedge_end, "⛔ HEDGE fallita: " + hedge.message + " — PROP annullata");
        return false;
    }
    if (prop.doubtful || hedge.doubtful) watch(true);
    // A PANIC that came while the hedge leg was on its way closed what it found; what opened
    // after it is closed here.
    if (!order_may_send(t)) {
        const RollbackEnd prop_end = emergency_close_rollback(prop_path, "PROP");
        rolled_back(prop_end, rollback_tagged(hedge_path, hedge_tag, "HEDGE"), "");
        return false;
    }
    // "eseguito" only once both legs read back open at the volumes the order meant.
    const auto prop_seen = read_leg_volume_settled(prop_path, prop_tag, lp);
    const auto hedge_seen = read_leg_volume_settled(hedge_path, hedge_tag, lh);
    const auto matches = [](const std::optional<double>& seen, double meant) {
        return seen && std::fabs(*seen - meant) <= VOLUME_EPS;
    };
    if (matches(prop_seen, lp) && matches(hedge_seen, lh)) {
        if (std::fabs(lp - lp_asked) > VOLUME_EPS || std::fabs(lh - lh_asked) > VOLUME_EPS)
            adjusted =
                fmt::format("⚠ lotti PROP {}/{}, HEDGE {}/{}", lots_text(lp, prop_check.rules),
                            lots_text(lp_asked, prop_check.rules), lots_text(lh, hedge_check.rules),
                            lots_text(lh_asked, hedge_check.rules));
        // Both legs read back open: the partner-leg close knows of the pair even when no cycle
        // reads both accounts before one leg goes (the other account unreadable meanwhile).
        // This order's number goes with the counts, so a decision on reads taken before it
        // began cannot act on them (it may have passed its own order check already).
        const std::uint64_t this_order = orders_seen_now() >> 1;
        std::lock_guard lock(m_);
        if (st_.first_cycle_done && st_.prev_prop_pos >= 0 && st_.prev_hedge_pos >= 0) {
            st_.prev_prop_pos = std::max(st_.prev_prop_pos, 1);
            st_.prev_hedge_pos = std::max(st_.prev_hedge_pos, 1);
            st_.counts_order = this_order;
        }
        return true;
    }
    watch(true);
    const auto seen_text = [](const std::optional<double>& seen) {
        return seen ? num::fixed(*seen, 2) : std::string("?");
    };
    const std::string text = fmt::format(
        "⚠ Esito da verificare: PROP {}/{} lotti, HEDGE {}/{} lotti", seen_text(prop_seen),
        num::fixed(lp, 2), seen_text(hedge_seen), num::fixed(lh, 2));
    log("ordine non verificato | " + text, LogLevel::warning);
    set_msg(text, Tone::red);
    return false;
}

void CardEngine::report_rollback(RollbackEnd prop, RollbackEnd hedge, const std::string& prop_path,
                                 const std::string& hedge_path, const std::string& done_text) {
    const bool prop_flat = prop == RollbackEnd::flat;
    const bool hedge_flat = hedge == RollbackEnd::flat;
    const bool unread = prop == RollbackEnd::unknown || hedge == RollbackEnd::unknown;
    if (prop_flat && hedge_flat) {
        if (!done_text.empty()) set_msg(done_text, Tone::red);
    } else if (unread) {
        // A side not read back is named as such: calling it closed or open would be a guess,
        // and naming only the other side as not closed would say this one is.
        std::string details;
        const auto add = [&](const char* label, RollbackEnd end) {
            if (end == RollbackEnd::flat) return;
            if (!details.empty()) details += ", ";
            details += std::string(label) +
                       (end == RollbackEnd::unknown ? " non risponde" : " ancora aperta");
        };
        add("PROP", prop);
        add("HEDGE", hedge);
        set_msg("🚨 EMERGENZA: esito annullamento sconosciuto — " + details +
                    "! Verificare manualmente!",
                Tone::red);
    } else if (!hedge_flat && !prop_flat) {
        set_msg("🚨 EMERGENZA: PROP e HEDGE NON CHIUSE! Chiudere manualmente!", Tone::red);
    } else if (!prop_flat) {
        set_msg("🚨 EMERGENZA: PROP NON CHIUSA! Chiudere manualmente!", Tone::red);
    } else {
        set_msg("🚨 EMERGENZA: HEDGE NON CHIUSA! Chiudere manualmente!", Tone::red);
    }
    const auto log_side = [](const char* label, RollbackEnd end, const std::string& path) {
        if (end == RollbackEnd::open)
            log(std::string("[CRITICAL ERROR] Rollback di emergenza fallito su ") + label + " " +
                path + ". Posizioni rimaste aperte a mercato!");
        else if (end == RollbackEnd::unknown)
            log(std::string("[CRITICAL ERROR] Rollback di emergenza su ") + label + " " + path +
                ": conto non letto, esito sconosciuto. Posizioni forse aperte a mercato!");
    };
    log_side("PROP", prop, prop_path);
    log_side("HEDGE", hedge, hedge_path);
}

std::optional<double> CardEngine::read_leg_volume_settled(const std::string& path,
                                                          const mt5::OrderTag& tag, double meant) {
    std::optional<double> seen;
    for (int read = 1; read <= LEG_READS; ++read) {
        if (const auto v = read_leg_volume(path, tag)) {
            seen = v;
            if (std::fabs(*v - meant) <= VOLUME_EPS) break;
        }
        if (read < LEG_READS) svc_.clock->sleep_for(std::chrono::seconds(1));
    }
    return seen;
}

RollbackEnd CardEngine::emergency_close_rollback(const std::string& path,
                                                 const std::string& side_label) {
    return rollback_loop(*svc_.clock, path, side_label, [&]() -> std::optional<bool> {
        close_journaled(path, side_label, JournalAction::rollback);
        const auto snap = svc_.gateway->get_account_info(path);
        if (!snap) return std::nullopt;
        return snap->positions == 0;
    });
}

void CardEngine::start_confirmed_order(OrderSide side) {
    const Json rec = record_ ? record_->snapshot() : Json::object();
    const bool auto_on = rec_bool(rec, K::auto_ratio);
    bool boost_on = false;
    {
        std::lock_guard lock(m_);
        boost_on = st_.boost_on;
    }
    auto self = shared_from_this();
    spawn([self, side, auto_on, boost_on] { self->run_confirmed_order(side, auto_on, boost_on); });
}

CardEngine::OrderTicket CardEngine::begin_order(const Json& rec, std::string& prop_path,
                                                std::string& hedge_path) {
    const OrderTicket t = take_order_guard();
    if (t.token == 0) {
        set_msg("⛔ Ordine già in corso!", Tone::red);
        return {};
    }
    prop_path = rec_text(rec, K::broker_prop_path);
    hedge_path = rec_text(rec, K::broker_hedge_path);
    if (prop_path.empty() || hedge_path.empty()) {
        release_order_guard(t.token);
        set_msg("⛔ Path broker non impostato!", Tone::red);
        return {};
    }
    if (const std::string why = account_refusal(rec, prop_path, hedge_path); !why.empty()) {
        release_order_guard(t.token);
        set_msg(why, Tone::red);
        return {};
    }
    // A leg on an account another card is on would be that card's to guard as well.
    if (const std::string why = shared_refusal(); !why.empty()) {
        release_order_guard(t.token);
        set_msg(why, Tone::red);
        return {};
    }
    bool closing = false;
    {
        std::lock_guard lock(m_);
        closing = st_.close_retry.has_value();
    }
    {
        const auto d = desk();
        std::lock_guard lock(d->m);
        closing = closing || d->closes_running > 0;
    }
    // A close still being retried would close the new legs too.
    if (closing) {
        release_order_guard(t.token);
        set_msg("⛔ Chiusura posizioni in corso!", Tone::red);
        return {};
    }
    if (const std::string why = order_refusal(rec); !why.empty()) {
        release_order_guard(t.token);
        set_msg(why, Tone::red);
        return {};
    }
    if (const std::string why = prop_account_refusal(prop_path); !why.empty()) {
        release_order_guard(t.token);
        set_msg(why, Tone::red);
        return {};
    }
    return t;
}

std::string CardEngine::order_refusal(const Json& rec) {
    bool lots_known = false;
    std::string lots_cause;
    std::optional<double> day_result;
    std::string stop_day, today, lots_refusal;
    {
        std::lock_guard lock(m_);
        lots_known = st_.lots_known;
        lots_cause = st_.lots_cause;
        lots_refusal = st_.lots_refusal;
        day_result = st_.pnl_day_cache;
    }
    // The minimum lot stands in for a lot the terminals could not work out: never traded.
    if (!lots_known)
        return lots_cause.empty() ? "⛔ Lotti non ancora calcolati — riprova tra poco"
                                  : "⛔ " + lots_cause + " — ordine non inviato";
    // A lot the symbol's maximum cut would make a pair of other proportions than the money's.
    if (!lots_refusal.empty()) return lots_refusal;
    // The day's loss is past the daily stop: the stop would close whatever opens.
    try {
        const double stop_amount = rec_number(rec, K::size) * rec_number(rec, K::dd_stop_pct) / 100;
        const double day_loss = std::max(-day_result.value_or(0.0), 0.0);
        if (day_result && day_loss >= stop_amount)
            return "⛔ DD STOP raggiunto oggi — nessun nuovo ordine";
    } catch (const RecordValueError&) {
        // The display reports a value of the wrong kind; the order's own reads refuse it.
    }
    return "";
}

std::string CardEngine::prop_account_refusal(const std::string& prop_path) {
    const int n = svc_.gateway->conta_posizioni_live(prop_path);
    if (n > 0) return "⛔ Posizione già aperta su PROP!";
    // An account that could not be read may hold positions: a rollback of this order would
    // close them too, as it empties the account.
    if (n < 0) return "⛔ PROP non risponde — ordine non inviato";
    return "";
}

void CardEngine::run_confirmed_order(OrderSide side, bool auto_on, bool boost_on) {
    const bool buy = side == OrderSide::buy;
    const Json rec = record_ ? record_->snapshot() : Json::object();
    std::string prop_path, hedge_path;
    const OrderTicket t = begin_order(rec, prop_path, hedge_path);
    if (t.token == 0) return;
    OnExit guard{[this, token = t.token] { release_order_guard(token); }};
    // A record that lacks a key the order needs is reported and frees the guard at once,
    // instead of leaving it to lapse.
    try {
        const RatioQuad q = ratio_for_order(auto_on);
        double lp = 0, lh = 0;
        {
            std::lock_guard lock(m_);
            lp = st_.lotto_prop;
            lh = st_.lotto_hedge;
        }
        if (!(lp > 0)) lp = 0.01;
        if (!(lh > 0)) lh = 0.01;
        if (boost_on) {
            lp = num::round_to(lp * 2, 2);
            lh = num::round_to(lh * 2, 2);
        }
        const double stop = rec_number_nonzero(rec, K::stop_prop);
        const double target = rec_number_nonzero(rec, K::target_hedge);
        const double m = boost_on ? 2.0 : 1.0;
        const double prop_stop = num::round_to(stop * m, 0);
        const double prop_target =
            q.sl_prop != 0 ? num::round_to(stop * m * q.tp_prop / q.sl_prop, 0) : stop * m;
        const double hedge_target = num::round_to(target * m, 0);
        const double hedge_stop =
            q.tp_hedge != 0 ? num::round_to(target * m * q.sl_hedge / q.tp_hedge, 0) : target * m;

        OrderConfirmation conf;
        conf.side = side;
        conf.heading = buy ? "▲ CONFERMA BUY" : "▼ CONFERMA SELL";
        conf.heading_tone = buy ? Tone::green : Tone::red;
        conf.firm = rec_text(rec, K::prop_firm, store::record_fallback::FIRM_ON_CARD);
        conf.ratio_text = ratio_text(q.sl_prop, q.tp_prop);
        conf.hedge_ratio_text = ratio_text(q.sl_hedge, q.tp_hedge);
        // Each account's amounts in its own currency, every amount in one format ("$8,000").
        std::string prop_sign = "$";
        std::string hedge_sign = "€";
        {
            std::lock_guard lock(m_);
            if (st_.last_prop) prop_sign = num::currency_sign(st_.last_prop->currency, prop_sign);
            if (st_.last_hedge)
                hedge_sign = num::currency_sign(st_.last_hedge->currency, hedge_sign);
        }
        // An account past the firm's total floor is lost: said before anything else.
        if (current_stamp() == "BRUCIATA")
            conf.notice =
                "⛔ BRUCIATA: il conto prop ha già superato il limite totale della firm. La gamba "
                "PROP non può più passare la sfida: confermando rischi solo il denaro della "
                "gamba HEDGE.";
        conf.rows = {
            {"PROP — Lotti", num::fixed(lp, 2), buy ? Tone::green : Tone::red},
            {"PROP — SL", num::whole_money(prop_stop, prop_sign), Tone::pale_red},
            {"PROP — TP", num::whole_money(prop_target, prop_sign), Tone::green},
            {"HEDGE — Lotti", num::fixed(lh, 2), Tone::pale_blue},
            {"HEDGE — TP", num::whole_money(hedge_target, hedge_sign), Tone::green},
            {"HEDGE — SL", num::whole_money(hedge_stop, hedge_sign), Tone::pale_red},
        };
        {
            OrderRiskInputs risk;
            risk.prop_sign = prop_sign;
            risk.hedge_sign = hedge_sign;
            risk.prop_stop = prop_stop;
            risk.hedge_target = hedge_target;
            risk.hedge_stop = hedge_stop;
            risk.ratio = q;
            {
                std::lock_guard lock(m_);
                risk.day_room = st_.day_room;
                risk.total_room = st_.total_room;
                if (st_.last_hedge) risk.hedge_balance = st_.last_hedge->balance;
            }
            OrderRisk r = order_risk(risk);
            conf.rows.insert(conf.rows.end(), r.rows.begin(), r.rows.end());
            conf.warnings = std::move(r.warnings);
        }

        auto answer = std::make_shared<OrderAnswer>();
        const auto d = desk();
        {
            std::lock_guard lock(d->m);
            d->pending_answer = answer;
        }
        post([conf, answer](CardView& v) {
            v.ask_order_confirmation(conf, [answer](bool confirmed) { answer->give(confirmed); });
        });
        bool confirmed = false;
        {
            std::unique_lock lock(answer->m);
            answer->cv.wait_for(lock, timing_.confirmation_wait, [&] { return answer->done; });
            confirmed = answer->done && answer->confirmed;
        }
        {
            std::lock_guard lock(d->m);
            if (d->pending_answer == answer) d->pending_answer.reset();
        }
        if (!confirmed) {
            // Ended by the time limit or by PANIC: a click that comes later finds the answer
            // given, and the dialog is taken away.
            answer->give(false);
            post([](CardView& v) { v.withdraw_order_confirmation(); });
            set_msg("Ordine annullato", Tone::grey);
            return;
        }
        // A dialog left open long enough for another order to take the guard over, or answered
        // after a PANIC, places nothing; and the account is asked again, as it may have changed
        // while the dialog was open.
        if (!order_may_send(t)) {
            bool taken_over = false;
            {
                std::lock_guard lock(d->m);
                taken_over = d->owner != t.token;
            }
            if (taken_over)
                set_msg("⛔ Ordine già in corso!", Tone::red);
            else
                set_msg("Ordine annullato", Tone::grey);
            return;
        }
        if (const std::string why = prop_account_refusal(prop_path); !why.empty()) {
            set_msg(why, Tone::red);
            return;
        }
        set_msg(buy ? "Esecuzione BUY..." : "Esecuzione SELL...", Tone::gold);
        const std::string simbolo_prop = required_text(rec, K::simbolo_prop);
        const std::string simbolo_hedge = required_text(rec, K::simbolo_hedge);
        const double distanza = checked_distanza(required_number(rec, K::distanza));
        std::string adjusted;
        if (!place_legs(t, side, prop_path, hedge_path, simbolo_prop, simbolo_hedge, distanza, lp,
                        lh, adjusted, q, JournalAction::order))
            return;
        const std::string firm = rec_text(rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS);
        log(std::string(buy ? "ORDINE BUY" : "ORDINE SELL") + " | scheda=" + firm +
            " | lp=" + num::shortest(lp) + " | lh=" + num::shortest(lh));
        const CardMessage fired = fired_message(
            buy ? "🔥 FUOCO! BUY PROP / SELL HEDGE" : "🔥 FUOCO! SELL PROP / BUY HEDGE", adjusted);
        set_msg(fired.text, fired.tone);
    } catch (const std::exception& e) {
        set_msg(std::string("⛔ Errore: ") + e.what(), Tone::red);
    }
}

void CardEngine::run_direct_order(OrderSide side) {
    const bool buy = side == OrderSide::buy;
    // The server cannot see the card's stamp: an account past the firm's total floor is lost, and
    // a remote pair on it would only spend the hedge leg's money.
    if (current_stamp() == "BRUCIATA") {
        log(std::string(buy ? "BUY" : "SELL") + " REMOTO rifiutato: scheda BRUCIATA",
            LogLevel::warning);
        set_msg("⛔ BRUCIATA — ordine remoto rifiutato", Tone::red);
        return;
    }
    const Json rec = record_ ? record_->snapshot() : Json::object();
    std::string prop_path, hedge_path;
    const OrderTicket t = begin_order(rec, prop_path, hedge_path);
    if (t.token == 0) return;
    OnExit guard{[this, token = t.token] { release_order_guard(token); }};
    try {
        const bool auto_on = rec_bool(rec, K::auto_ratio);
        bool boost_on = false;
        double lp = 0, lh = 0;
        {
            std::lock_guard lock(m_);
            boost_on = st_.boost_on;
            lp = st_.lotto_prop;
            lh = st_.lotto_hedge;
        }
        set_msg(buy ? "📡 BUY REMOTO..." : "📡 SELL REMOTO...", Tone::gold);
        const RatioQuad q = ratio_for_order(auto_on);
        lp = std::max(lp > 0 ? lp : 0.01, 0.01);
        lh = std::max(lh > 0 ? lh : 0.01, 0.01);
        if (boost_on) {
            lp = num::round_to(lp * 2, 2);
            lh = num::round_to(lh * 2, 2);
        }
        const double distanza = std::trunc(checked_distanza(rec_number_nonzero(rec, K::distanza)));
        const std::string simbolo_prop = rec_text_nonempty(rec, K::simbolo_prop);
        const std::string simbolo_hedge = rec_text_nonempty(rec, K::simbolo_hedge);
        std::string adjusted;
        if (!place_legs(t, side, prop_path, hedge_path, simbolo_prop, simbolo_hedge, distanza, lp,
                        lh, adjusted, q, JournalAction::remote))
            return;
        log(std::string(buy ? "BUY" : "SELL") + " REMOTO eseguito | scheda=" +
            rec_text(rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS) +
            " | lp=" + num::shortest(lp) + " | lh=" + num::shortest(lh));
        const CardMessage fired =
            fired_message(buy ? "✅ BUY REMOTO eseguito!" : "✅ SELL REMOTO eseguito!", adjusted);
        set_msg(fired.text, fired.tone);
    } catch (const std::exception& e) {
        set_msg(std::string("⛔ Errore: ") + e.what(), Tone::red);
    }
}

}  // namespace korvel::card
