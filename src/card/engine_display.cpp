// What the card shows: its message line, and the stamp and figures drawn at the end of a cycle
// (with the closes the stamp and the target start).
#include <fmt/format.h>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"

namespace korvel::card {

void CardEngine::set_msg(const std::string& text, Tone tone) {
    {
        std::lock_guard lock(m_);
        st_.last_status_msg = text;
        st_.last_status_color = std::string(tone_name(tone));
        st_.last_status_ts = format_local(svc_.clock->unix_time(), "%H:%M:%S");
    }
    CardMessage msg{text, tone};
    post([msg](CardView& v) { v.show_message(msg); });
    // Every guard and order tells the operator through here, so the desktop alerts hear it too.
    if (svc_.alerts) svc_.alerts->card_message(trader_id_, msg);
}

void CardEngine::step_stamp_and_display(Cycle& c) {
    // A value of the wrong kind throws here, before the stamp or the close at target could act on
    // a default put in its place; the cycle shows it as "Err: …".
    const RecordFields fields = record_fields_checked(c.rec);
    if (c.prop) {
        const double size = fields.size.value_or(100000);
        const double target_pct = fields.target_pct.value_or(10);
        const double total_pct = fields.dd_totale_pct.value_or(10);
        const double bal = c.prop->balance;
        const double equity = bal + c.prop->pnl;
        const double target_balance = size * (1 + target_pct / 100);
        const double burn_balance = size * (1 - total_pct / 100);

        std::string stamp;
        bool close_on_target = false, stamp_close = false;
        PropInputs in;
        {
            std::lock_guard lock(m_);
            if (size > 0 && bal >= target_balance)
                stamp = "PASSATA";
            else if (size > 0 && bal > 0 && bal <= burn_balance)
                stamp = "BRUCIATA";
            else if (st_.dd_just_triggered)
                stamp = "BRUCIATA";

            if (size > 0 && stamp.empty() && equity >= target_balance && c.n_prop > 0 &&
                !st_.target_closing) {
                st_.target_closing = true;
                close_on_target = true;
            }
            if (!stamp.empty() && stamp != st_.current_stamp && !st_.auto_archiving) {
                st_.auto_archiving = true;
                st_.target_closing = false;
                stamp_close = true;
            }
            st_.current_stamp = stamp;
            in.balance = bal;
            in.pnl = c.prop->pnl;
            in.pnl_day = st_.pnl_day_cache;
            in.trading_days = st_.trading_days.size();
            in.lotto_prop = st_.lotto_prop;
            in.lotto_hedge = st_.lotto_hedge;
            in.symbol_prop_used = st_.symbol_prop_used;
            in.symbol_hedge_used = st_.symbol_hedge_used;
            in.stamp = stamp_from_text(stamp);
            in.spread_prop = st_.spread_prop;
            in.spread_hedge = st_.spread_hedge;
        }
        const std::vector<CloseSide> planned = {{"PROP", c.prop_path}, {"HEDGE", c.hedge_path}};
        if (close_on_target) {
            set_msg("🎯 TARGET RAGGIUNTO — chiudo posizioni!", Tone::gold);
            auto self = shared_from_this();
            spawn_close([self, planned] {
                const std::vector<CloseSide> sides = self->own_sides(planned);
                self->finish_close("TARGET", sides,
                                   self->close_and_verify(sides, JournalAction::target), "",
                                   Tone::gold);
            });
        }
        if (stamp_close) {
            auto self = shared_from_this();
            spawn_close([self, planned, stamp] {
                const std::vector<CloseSide> sides = self->own_sides(planned);
                self->close_accounts(sides, JournalAction::stamp);
                self->svc_.clock->sleep_for(std::chrono::seconds(5));
                // "chiuse" only when both accounts read back flat.
                self->finish_close(
                    stamp, sides, self->still_open_sides(sides),
                    fmt::format("🎯 {} — Posizioni chiuse", stamp) + left_out_text(planned, sides),
                    stamp == "PASSATA" ? Tone::gold : Tone::red);
            });
        }
        const PropFigures figures = prop_figures(fields, in);
        if (figures.target_ratio < 1.0) {
            std::lock_guard lock(m_);
            st_.target_closing = false;
        }
        bool boost = false;
        {
            std::lock_guard lock(m_);
            boost = st_.boost_on;
        }
        const PropView view = prop_view(figures, boost ? BoostSwitch::on : BoostSwitch::off);
        post([view](CardView& v) { v.show_prop(view); });
    } else {
        bool wrong = false, shared = false;
        {
            std::lock_guard lock(m_);
            wrong = st_.wrong_prop.has_value();
            shared = !st_.shared_prop.empty();
        }
        const OfflineView view = wrong    ? wrong_account_view(Side::prop)
                                 : shared ? shared_account_view(Side::prop)
                                          : offline_view(Side::prop);
        post([view](CardView& v) { v.show_offline(Side::prop, view); });
    }
    if (c.hedge) {
        HedgeInputs in;
        in.balance = c.hedge->balance;
        in.pnl = c.hedge->pnl;
        {
            std::lock_guard lock(m_);
            in.hedge_pnl_cum = st_.hedge_pnl_cum;
            in.trade_count = st_.trade_count;
        }
        const HedgeView view = hedge_view(in);
        post([view](CardView& v) { v.show_hedge(view); });
    } else {
        bool wrong = false, shared = false;
        {
            std::lock_guard lock(m_);
            wrong = st_.wrong_hedge.has_value();
            shared = !st_.shared_hedge.empty();
        }
        const OfflineView view = wrong    ? wrong_account_view(Side::hedge)
                                 : shared ? shared_account_view(Side::hedge)
                                          : offline_view(Side::hedge);
        post([view](CardView& v) { v.show_offline(Side::hedge, view); });
    }
}

}  // namespace korvel::card
