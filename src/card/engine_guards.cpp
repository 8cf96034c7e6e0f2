// The risk guards of a trader card: each decides on the monitoring thread, closes on a worker and
// asks or tells through the view.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/order_checks.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

struct Limits {
    double size;
    double stop_pct;
    double daily_pct;
    double total_pct;
    double target_pct;
};

// The limits, or nothing when a value in the record is of the wrong kind: a guard then does not
// act on a default put in its place (the display update of the same cycle reports the value).
std::optional<Limits> limits_of(const Json& rec) {
    try {
        return Limits{rec_number(rec, K::size), rec_number(rec, K::dd_stop_pct),
                      rec_number(rec, K::dd_giornaliero_pct), rec_number(rec, K::dd_totale_pct),
                      rec_number(rec, K::target_pct)};
    } catch (const RecordValueError&) {
        return std::nullopt;
    }
}

}  // namespace

void CardEngine::step_daily_stop(Cycle& c) {
    if (!c.prop) return;
    const auto limits = limits_of(c.rec);
    if (!limits) return;
    const Limits& l = *limits;
    const double stop_amount = l.size * l.stop_pct / 100;
    {
        std::lock_guard lock(m_);
        // Once per trading day: the next day's loss is a new one, and a pair open then must be
        // closed as well.
        if (st_.dd_stop_day == c.key) return;
        const double day_loss = std::max(-st_.pnl_day_cache.value_or(0.0), 0.0);
        if (!(day_loss >= stop_amount)) return;
        st_.dd_stop_day = c.key;
        st_.auto_archiving = true;
        st_.dd_just_triggered = true;
    }
    log("DD GIORNALIERO STOP — chiusura posizioni | scheda=" + c.firm, LogLevel::warning);
    set_msg(fmt::format("⛔ DD STOP {}% — Chiusura posizioni...", num::fixed(l.stop_pct, 1)),
            Tone::red);
    {
        std::lock_guard lock(m_);
        st_.dd_closing = true;
    }
    auto self = shared_from_this();
    const std::vector<CloseSide> planned = {{"PROP", c.prop_path}, {"HEDGE", c.hedge_path}};
    spawn_close([self, planned] {
        // Asked again at the close: another card may have come onto an account since.
        const std::vector<CloseSide> sides = self->own_sides(planned);
        self->close_accounts(sides, JournalAction::daily_stop);
        self->svc_.clock->sleep_for(std::chrono::seconds(3));
        // "chiuse" only when both accounts read back flat.
        const auto still_open = self->still_open_sides(sides);
        {
            std::lock_guard lock(self->m_);
            self->st_.dd_closing = false;
        }
        self->finish_close("DD STOP", sides, still_open,
                           "⛔ DD STOP — Posizioni chiuse!" + left_out_text(planned, sides),
                           Tone::red);
    });
}

void CardEngine::step_daily_limit_question(Cycle& c) {
    if (!c.prop) return;
    const auto limits = limits_of(c.rec);
    if (!limits) return;
    const Limits& l = *limits;
    const double daily_limit = l.size * l.daily_pct / 100;
    double day_loss = 0;
    {
        std::lock_guard lock(m_);
        if (st_.dd_limit_dialog_open || st_.dd_limit_asked_day == c.key) return;
        day_loss = std::max(-st_.pnl_day_cache.value_or(0.0), 0.0);
        if (!(day_loss >= daily_limit)) return;
        st_.dd_limit_dialog_open = true;
        st_.dd_limit_asked_day = c.key;
    }
    log("DD GIORNALIERO LIMITE UFFICIALE | scheda=" + c.firm, LogLevel::warning);
    Question q;
    q.title = "KORVEL — Scheda Bruciata";
    q.text =
        "⚠ DD GIORNALIERO LIMITE SUPERATO\n\nScheda:  " + c.firm +
        "\nPerdita giornaliera: " + num::money(day_loss, "$") +
        "\nLimite ufficiale:    " + num::money(daily_limit, "$") +
        "\n\nLa prop firm potrebbe dichiararla BRUCIATA.\n\nArchiviare la scheda come BRUCIATA?";
    q.default_no = true;
    std::weak_ptr<CardEngine> weak = weak_from_this();
    post(
        [q, weak](CardView& v) {
            v.ask_question(q, [weak](bool yes) {
                if (!yes) return;
                if (auto self = weak.lock()) self->do_archive("BRUCIATA");
            });
        },
        100);
}

void CardEngine::orphan_check(Cycle& c) {
    const bool unbalanced = (c.n_prop > 0) != (c.n_hedge > 0);
    if (!unbalanced) return;
    {
        std::lock_guard lock(m_);
        if (st_.orphan_dialog_open) return;
        st_.orphan_dialog_open = true;
    }
    const bool prop_open = c.n_prop > 0;
    const std::string side = prop_open ? "PROP" : "HEDGE";
    const std::string path = prop_open ? c.prop_path : c.hedge_path;
    Question q;
    q.title = "KORVEL — Posizione orfana";
    q.text = "⚠ POSIZIONE ORFANA RILEVATA\n\nScheda: " + c.firm + "\n" +
             (prop_open ? "PROP: " + open_positions_text(c.n_prop) + "\nHEDGE: 0 posizioni"
                        : "PROP: 0 posizioni\nHEDGE: " + open_positions_text(c.n_hedge)) +
             "\n\nL'altra si è probabilmente chiusa mentre il PC era spento.\n\nVuoi chiudere la "
             "posizione " +
             side + " rimasta?";
    std::weak_ptr<CardEngine> weak = weak_from_this();
    post([q, weak, side, path](CardView& v) {
        v.ask_question(q, [weak, side, path](bool yes) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->m_);
                self->st_.orphan_dialog_open = false;
            }
            if (yes) {
                self->set_msg("Chiudo orfana " + side + "...", Tone::gold);
                self->spawn_close([self, side, path] {
                    const std::vector<CloseSide> sides = {{side, path}};
                    self->finish_close("Chiusura orfana", sides,
                                       self->close_and_verify(sides, JournalAction::orphan),
                                       "Orfana " + side + " chiusa ✓", Tone::gold);
                });
            } else {
                self->set_msg("Orfana " + side + " ignorata", Tone::grey);
            }
        });
    });
}

// The daily stop and PANIC close both accounts themselves: while they run, and afterwards while
// nothing is left open, the partner-leg close and the watchdog stand still (the first leg PANIC
// closes is no lone leg, and a pair read flat after it is no leg gone). A position their close
// left behind re-arms them.
bool CardEngine::close_all_silences_locked(const Cycle& c) const {
    return close_all_silences_locked(c.n_prop, c.n_hedge);
}

bool CardEngine::close_all_silences_locked(int n_prop, int n_hedge) const {
    if (st_.dd_closing || st_.panic_closing) return true;
    return (st_.dd_just_triggered || st_.panic_just_done) && n_prop == 0 && n_hedge == 0;
}

// The counts the partner-leg close compares with move only when both accounts answered (a leg
// that went while its partner's account could not be read is still a leg gone once both answer,
// and its partner is closed then instead of by the watchdog), and only in the same hold of the
// card's lock as the decision on them: an order (even one refused at once) between a decision
// and a later update would leave the old counts for the light watch to act on a second time.
void CardEngine::step_partner_close(Cycle& c) {
    if (!c.both) return;
    partner_close(c.n_prop, c.n_hedge, c.prop_path, c.hedge_path, c.orders_started);
}

// Run by the cycle and by the light watch (engine_watch.cpp) on the same counts of the last
// read: whichever sees a leg gone first closes its partner, the other finds nothing to do.
bool CardEngine::partner_close(int n_prop, int n_hedge, const std::string& prop_path,
                               const std::string& hedge_path, std::uint64_t orders_seen) {
    // An order owns the accounts while it runs: its legs open one after the other and its own
    // rollback closes what must be closed. One that ran since the counts were read may have
    // opened legs they do not show.
    if (order_since(orders_seen)) return false;
    std::string message;
    CloseSide side;
    {
        std::lock_guard lock(m_);
        if (st_.prev_prop_pos < 0) return false;
        // An order that began after the reads and set the counts from its read-back in the
        // moment since the check above: the reads are older than its legs.
        if (st_.counts_order > (orders_seen >> 1)) return false;
        const int prev_prop = st_.prev_prop_pos;
        const int prev_hedge = st_.prev_hedge_pos;
        st_.prev_prop_pos = n_prop;
        st_.prev_hedge_pos = n_hedge;
        if (close_all_silences_locked(n_prop, n_hedge)) return false;
        if (prev_prop > 0 && n_prop == 0 && prev_hedge > 0) {
            message = "PROP chiusa - chiudo HEDGE...";
            side = {"HEDGE", hedge_path};
        } else if (prev_hedge > 0 && n_hedge == 0 && prev_prop > 0) {
            message = "HEDGE chiusa - chiudo PROP...";
            side = {"PROP", prop_path};
        } else {
            return false;
        }
        st_.trade_count += 1;
    }
    set_msg(message, Tone::gold);
    auto self = shared_from_this();
    spawn_close([self, side] {
        const std::vector<CloseSide> sides = self->own_sides({side});
        if (sides.empty()) return;
        // The line ends in what the close did: the partner read back flat, or what is left.
        const std::string gone = side.label == "PROP" ? "HEDGE" : "PROP";
        self->finish_close("Chiusura " + side.label, sides,
                           self->close_and_verify(sides, JournalAction::partner_close),
                           gone + " chiusa - " + side.label + " chiusa ✓", Tone::gold);
    });
    return true;
}

void CardEngine::step_warning_day(Cycle& c) {
    std::lock_guard lock(m_);
    if (st_.dd_warning_date == c.key) return;
    st_.dd_warning_date = c.key;
    st_.dd_warning_shown = false;
    st_.dd_limit_dialog_open = false;
    st_.pnl_day_cache.reset();
}

void CardEngine::step_near_limit(Cycle& c) {
    double limit = 0, warn = 0;
    bool show = false;
    const auto limits = limits_of(c.rec);
    if (!limits) return;
    {
        std::lock_guard lock(m_);
        st_.dd_check_counter += 1;
        if (c.prop_path.empty() || st_.dd_check_counter < 3 ||
            c.now_ts - st_.last_dd_check_ts < 30.0)
            return;
        st_.dd_check_counter = 0;
        st_.last_dd_check_ts = c.now_ts;
        double size = limits->size;
        if (size == 0) size = 100000;
        double daily = limits->daily_pct;
        if (daily == 0) daily = 5;
        limit = size * daily / 100;
        warn = 0.9 * limit;
        show = !st_.dd_warning_shown;
    }
    auto self = shared_from_this();
    const std::string pp = c.prop_path, firm = c.firm;
    spawn([self, pp, limit, warn, show, firm] { self->check_dd(pp, limit, warn, show, firm); });
}

void CardEngine::check_dd(const std::string& prop_path, double limit, double warn, bool show,
                          const std::string& firm) {
    const auto pnl = svc_.gateway->get_daily_pnl(prop_path);
    {
        std::lock_guard lock(m_);
        if (pnl && !st_.pnl_day_cache) st_.pnl_day_cache = *pnl;
        if (!pnl) return;
        if (!(show && *pnl <= -warn)) return;
        // At the limit or past it the daily-limit question speaks (archive as BRUCIATA): a box
        // saying the account is near the limit would be false, and would stack over it.
        if (limit > 0 && -*pnl >= limit) return;
        st_.dd_warning_shown = true;
    }
    // Rounded down: a loss below the limit never reads "100.0%".
    const double use =
        limit <= 0 ? 0.0 : std::floor(std::fabs(*pnl) / limit * 1000.0 + 1e-9) / 10.0;
    Question box;
    box.title = "⚠ Attenzione DD Giornaliero";
    box.text = "Scheda: " + firm + "\n\nPerdita giornaliera: " + num::money(*pnl, "$") +
               "\nLimite DD daily:     " + num::money(limit, "$") +
               "\nUtilizzo: " + num::fixed(use, 1) +
               "% del DD\n\nSei VICINO al limite di drawdown giornaliero. Considera di smettere di "
               "operare "
               "per oggi per evitare di bruciare la challenge.";
    post([box](CardView& v) { v.show_warning(box); });
}

void CardEngine::step_watchdog(Cycle& c) {
    if (!c.both) return;
    if (order_since(c.orders_started)) return;  // neither counts nor resets around an order
    std::string message;
    CloseSide side;
    {
        std::lock_guard lock(m_);
        if (close_all_silences_locked(c)) return;
        const bool unbalanced = (c.n_prop > 0) != (c.n_hedge > 0);
        if (!unbalanced) {
            st_.unbalanced_count = 0;
            return;
        }
        st_.unbalanced_count += 1;
        if (st_.unbalanced_count < 5) return;
        st_.unbalanced_count = 0;
        if (c.n_prop > 0) {
            message = "⚠ WATCHDOG: HEDGE orfana - forzo chiusura PROP";
            side = {"PROP", c.prop_path};
        } else {
            message = "⚠ WATCHDOG: PROP orfana - forzo chiusura HEDGE";
            side = {"HEDGE", c.hedge_path};
        }
    }
    set_msg(message, Tone::red);
    auto self = shared_from_this();
    spawn_close([self, side] {
        const std::vector<CloseSide> sides = self->own_sides({side});
        if (sides.empty()) return;
        self->finish_close("WATCHDOG", sides,
                           self->close_and_verify(sides, JournalAction::watchdog),
                           "WATCHDOG: " + side.label + " orfana chiusa ✓", Tone::gold);
    });
}

// ---------------------------------------------------------------------------------------------
// Closes that report the truth

void CardEngine::close_accounts(const std::vector<CloseSide>& sides, JournalAction action) {
    for (const auto& side : sides) {
        try {
            close_journaled(side.path, side.label, action);
        } catch (...) {
        }
    }
}

std::vector<std::string> CardEngine::close_and_verify(const std::vector<CloseSide>& sides,
                                                      JournalAction action, int* closed) {
    for (const auto& side : sides) {
        if (side.path.empty()) continue;  // no account configured on that side
        try {
            const int n = close_journaled(side.path, side.label, action);
            if (closed) *closed += n;
        } catch (...) {
        }
    }
    return still_open_sides(sides);
}

std::vector<std::string> CardEngine::still_open_sides(const std::vector<CloseSide>& sides) {
    std::vector<std::string> still_open;
    for (const auto& side : sides) {
        if (side.path.empty()) continue;
        std::optional<mt5::AccountSnapshot> snap;
        try {
            snap = svc_.gateway->get_account_info(side.path);
        } catch (...) {
        }
        if (!snap) {
            still_open.push_back(side.label + " non risponde");
        } else if (snap->positions > 0) {
            // A terminal that cannot trade says why its positions stay: retrying will not close
            // them until the operator acts there.
            std::string why = snap->cannot_trade ? close_block_text(*snap->cannot_trade) : "";
            still_open.push_back(side.label + " ancora aperta" +
                                 (why.empty() ? "" : " (" + why + ")"));
        }
    }
    return still_open;
}

namespace {

std::string with_count(std::string text, int n) {
    const auto at = text.find("{n}");
    if (at != std::string::npos) text.replace(at, 3, std::to_string(n));
    return text;
}

}  // namespace

void CardEngine::finish_close(const std::string& what, const std::vector<CloseSide>& sides,
                              const std::vector<std::string>& still_open,
                              const std::string& done_text, Tone done_tone, int closed) {
    if (still_open.empty()) {
        if (!done_text.empty()) {
            set_msg(with_count(done_text, closed), done_tone);
            log("chiusura " + what + " verificata: " + with_count(done_text, closed));
        }
        return;
    }
    std::string details;
    for (const auto& s : still_open) details += (details.empty() ? "" : ", ") + s;
    {
        std::lock_guard lock(m_);
        if (st_.close_retry) {
            // One retry for every close still due: sides join, the latest close names it.
            CloseRetry& r = *st_.close_retry;
            for (const auto& side : sides)
                if (std::find(r.sides.begin(), r.sides.end(), side) == r.sides.end())
                    r.sides.push_back(side);
            r.what = what;
            r.done_text = done_text;
            r.done_tone = done_tone;
            r.closed += closed;
        } else {
            st_.close_retry = CloseRetry{what, done_text, done_tone, sides, closed};
        }
    }
    log("chiusura non verificata (" + what + "): " + details, LogLevel::warning);
    set_msg("⚠ " + what + ": " + details + " — riprovo", Tone::red);
}

void CardEngine::step_close_retry(Cycle&) {
    CloseRetry retry;
    {
        std::lock_guard lock(m_);
        if (!st_.close_retry || st_.close_retry_running) return;
        retry = *st_.close_retry;
    }
    // The operator's PANIC closes every side; a guard's close leaves out a side another card is
    // on (and waits while that is every side it has left).
    if (retry.what != "PANIC") {
        retry.sides = own_sides(retry.sides);
        if (retry.sides.empty()) return;
    }
    {
        std::lock_guard lock(m_);
        if (!st_.close_retry || st_.close_retry_running) return;
        st_.close_retry_running = true;
    }
    auto self = shared_from_this();
    spawn_close([self, retry]() mutable {
        int n = 0;
        const auto still_open = self->close_and_verify(retry.sides, JournalAction::retry, &n);
        std::string details;
        for (const auto& s : still_open) details += (details.empty() ? "" : ", ") + s;
        {
            std::lock_guard lock(self->m_);
            self->st_.close_retry_running = false;
            if (self->st_.close_retry) {
                self->st_.close_retry->closed += n;
                if (still_open.empty()) {
                    retry.closed = self->st_.close_retry->closed;
                    self->st_.close_retry.reset();
                }
            }
        }
        if (still_open.empty()) {
            if (!retry.done_text.empty())
                self->set_msg(with_count(retry.done_text, retry.closed), retry.done_tone);
        } else {
            self->set_msg("⚠ " + retry.what + ": " + details + " — riprovo", Tone::red);
        }
    });
}

// An order whose answers left its outcome open may still execute after it ended: a leg of a
// failed order is closed as soon as it shows, and so is a pair whose leg appears twice.
void CardEngine::step_leg_watch(Cycle& c) {
    const auto d = desk();
    std::vector<LegWatch> watches;
    {
        std::lock_guard lock(d->m);
        watches = d->watches;
    }
    for (const LegWatch& w : watches) check_leg_watch(w, c);
}

void CardEngine::add_leg_watch(const LegWatch& w) {
    const auto d = desk();
    std::lock_guard lock(d->m);
    // Each doubtful order keeps a watch of its own: a second one never hides the first.
    for (auto& existing : d->watches) {
        if (existing.prop_tag.comment == w.prop_tag.comment) {
            existing = w;
            return;
        }
    }
    d->watches.push_back(w);
    std::size_t settled = 0;
    for (const auto& x : d->watches) settled += x.settled;
    for (auto it = d->watches.begin(); settled > SETTLED_WATCHES_KEPT && it != d->watches.end();) {
        if (it->settled) {
            it = d->watches.erase(it);
            --settled;
        } else {
            ++it;
        }
    }
}

namespace {

// The volume of `tag`'s leg among the marked positions a cycle read, or nothing without a read.
std::optional<double> marked_volume(const std::optional<mt5::AccountSnapshot>& snap,
                                    const mt5::OrderTag& tag) {
    if (!snap) return std::nullopt;
    double v = 0.0;
    for (const auto& p : snap->marked)
        if (mt5::carries_mark(p.magic, p.comment, tag)) v += p.volume;
    return v;
}

}  // namespace

void CardEngine::check_leg_watch(const LegWatch& w, const Cycle& c) {
    std::optional<double> prop_vol, hedge_vol;
    bool settled_now = w.settled;
    if (!w.settled) {
        auto& gw = *svc_.gateway;
        const auto prop = gw.traccia_ordine_marcato(w.prop_path, w.prop_tag);
        const auto hedge = gw.traccia_ordine_marcato(w.hedge_path, w.hedge_tag);
        // Whatever of the order is still on the book could fill at any moment: cancelled.
        if (prop && prop->pending > 0) gw.annulla_ordini_marcati(w.prop_path, w.prop_tag);
        if (hedge && hedge->pending > 0) gw.annulla_ordini_marcati(w.hedge_path, w.hedge_tag);
        if (prop) prop_vol = prop->open_volume;
        if (hedge) hedge_vol = hedge->open_volume;
        // Settled once both accounts read whole with nothing of it left pending; a cancel just
        // sent is seen gone at the next cycle first.
        settled_now = prop && hedge && prop->pending == 0 && hedge->pending == 0;
    } else {
        if (c.prop_path == w.prop_path) prop_vol = marked_volume(c.prop, w.prop_tag);
        if (c.hedge_path == w.hedge_path) hedge_vol = marked_volume(c.hedge, w.hedge_tag);
    }
    constexpr double eps = 1e-6;
    bool close = false;
    std::string message;
    if (!w.pair_placed) {
        if ((prop_vol && *prop_vol > eps) || (hedge_vol && *hedge_vol > eps)) {
            close = true;
            message = "⚠ Esecuzione tardiva di un ordine fallito — chiudo";
        }
    } else if ((prop_vol && *prop_vol > w.prop_volume + eps) ||
               (hedge_vol && *hedge_vol > w.hedge_volume + eps)) {
        close = true;
        message = "⚠ Esecuzione doppia rilevata — chiudo l'ordine";
    }
    {
        const auto d = desk();
        std::lock_guard lock(d->m);
        for (auto& existing : d->watches) {
            if (existing.prop_tag.comment != w.prop_tag.comment) continue;
            existing.settled = settled_now;
            // Both legs are being closed: from now on any of them that shows is a late execution.
            if (close) existing.pair_placed = false;
        }
    }
    if (!close) return;
    set_msg(message, Tone::red);
    auto self = shared_from_this();
    spawn_close([self, w] {
        const RollbackEnd prop_end =
            self->rollback_tagged(w.prop_path, w.prop_tag, "PROP", JournalAction::late_fill);
        const RollbackEnd hedge_end =
            self->rollback_tagged(w.hedge_path, w.hedge_tag, "HEDGE", JournalAction::late_fill);
        self->report_rollback(prop_end, hedge_end, w.prop_path, w.hedge_path,
                              "Ordine tardivo chiuso");
    });
}

}  // namespace korvel::card
