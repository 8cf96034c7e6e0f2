// The risk guards of a trader card: each decides on the monitoring thread, closes on a worker and
// asks or tells through the view.
#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/palette.h"

namespace korvel::card {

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
        return Limits{rec_number(rec, "size", 100000), rec_number(rec, "dd_stop_pct", 4.6),
                      rec_number(rec, "dd_giornaliero_pct", 5), rec_number(rec, "dd_totale_pct", 10),
                      rec_number(rec, "target_pct", 10)};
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
        if (st_.auto_archiving) return;
        const double day_loss = std::max(-st_.pnl_day_cache.value_or(0.0), 0.0);
        if (!(day_loss >= stop_amount)) return;
        st_.auto_archiving = true;
        st_.dd_just_triggered = true;
    }
    log("DD GIORNALIERO STOP — chiusura posizioni | scheda=" + c.firm, LogLevel::warning);
    set_msg(fmt::format("⛔ DD STOP {}% — Chiusura posizioni...", num::fixed(l.stop_pct, 1)),
            palette::RED);
    auto self = shared_from_this();
    const std::string pp = c.prop_path, hp = c.hedge_path;
    spawn([self, pp, hp] {
        self->close_accounts({pp, hp});
        self->svc_.clock->sleep_for(std::chrono::seconds(3));
        self->set_msg("⛔ DD STOP — Posizioni chiuse!", palette::RED);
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
        if (st_.dd_limit_dialog_open) return;
        day_loss = std::max(-st_.pnl_day_cache.value_or(0.0), 0.0);
        if (!(day_loss >= daily_limit)) return;
        st_.dd_limit_dialog_open = true;
    }
    log("DD GIORNALIERO LIMITE UFFICIALE | scheda=" + c.firm, LogLevel::warning);
    Question q;
    q.title = "KORVEL — Scheda Bruciata";
    q.text =
        "⚠ DD GIORNALIERO LIMITE SUPERATO\n\nScheda:  " + c.firm +
        "\nPerdita giornaliera: " + num::money(day_loss, "$") +
        "\nLimite ufficiale:    " + num::money(daily_limit, "$") +
        "\n\nLa prop firm potrebbe dichiararla BRUCIATA.\n\nArchiviare la scheda come BRUCIATA?";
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
    q.text =
        "⚠ POSIZIONE ORFANA RILEVATA\n\nScheda: " + c.firm + "\n" +
        (prop_open ? fmt::format("PROP: {} posizione/i aperta/e\nHEDGE: 0 posizioni", c.n_prop)
                   : fmt::format("PROP: 0 posizioni\nHEDGE: {} posizione/i aperta/e", c.n_hedge)) +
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
                self->set_msg("Chiudo orfana " + side + "...", palette::GOLD);
                self->spawn([self, path] { self->close_accounts({path}); });
            } else {
                self->set_msg("Orfana " + side + " ignorata", palette::GRAY);
            }
        });
    });
}

void CardEngine::step_partner_close(Cycle& c) {
    if (!c.both) return;
    std::string close_path, message;
    {
        std::lock_guard lock(m_);
        if (st_.prev_prop_pos < 0 || st_.dd_just_triggered) return;
        if (st_.prev_prop_pos > 0 && c.n_prop == 0 && st_.prev_hedge_pos > 0) {
            message = "PROP chiusa - chiudo HEDGE...";
            close_path = c.hedge_path;
        } else if (st_.prev_hedge_pos > 0 && c.n_hedge == 0 && st_.prev_prop_pos > 0) {
            message = "HEDGE chiusa - chiudo PROP...";
            close_path = c.prop_path;
        } else {
            return;
        }
        st_.trade_count += 1;
    }
    set_msg(message, palette::GOLD);
    auto self = shared_from_this();
    spawn([self, close_path] { self->close_accounts({close_path}); });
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
        st_.dd_warning_shown = true;
    }
    const double use = limit <= 0 ? 0.0 : std::fabs(*pnl) / limit * 100;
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
    std::string close_path, message;
    {
        std::lock_guard lock(m_);
        if (st_.dd_just_triggered) return;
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
            close_path = c.prop_path;
        } else {
            message = "⚠ WATCHDOG: PROP orfana - forzo chiusura HEDGE";
            close_path = c.hedge_path;
        }
    }
    set_msg(message, palette::RED);
    auto self = shared_from_this();
    spawn([self, close_path] { self->close_accounts({close_path}); });
}

}  // namespace korvel::card
