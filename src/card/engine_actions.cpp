// PANIC, the manual reset of the running hedge result and the archive.
#include "card/display.h"
#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/on_exit.h"
#include "store/archive_file.h"

namespace korvel::card {

using K = store::RecordKey;

// Both ends move the desk's mark, so reads begun before either are not acted on after it.
void CardEngine::mark_close_all(bool running, JournalAction cause) {
    if (running) note_hedge_close_cause(cause);
    {
        const auto d = desk();
        std::lock_guard lock(d->m);
        d->orders_started += 1;
    }
    std::lock_guard lock(m_);
    st_.panic_closing = running;
    if (running) st_.panic_just_done = true;
    if (running && cause == JournalAction::panic_all) st_.panic_all_report_due = true;
}

void CardEngine::panic_trader() {
    {
        std::lock_guard lock(m_);
        st_.panic_just_pressed = true;  // the closes that follow are not notified
    }
    log("PANIC | scheda=" + card_name(), LogLevel::warning);
    begin_close_all(JournalAction::panic);
    // An order in flight sends nothing more and ends (freeing its guard itself); one waiting for
    // its confirmation ends at once.
    abort_order_in_flight();
    const Json rec = record_ ? record_->snapshot() : Json::object();
    const std::vector<CloseSide> sides = {{"PROP", rec_text(rec, K::broker_prop_path)},
                                          {"HEDGE", rec_text(rec, K::broker_hedge_path)}};
    auto self = shared_from_this();
    spawn_close([self, sides] {
        // The guards stand still until the close has read both accounts back, whatever happens.
        const OnExit end{[&self] { self->end_close_all(); }};
        self->set_msg("PANIC...", Tone::red);
        int n = 0;
        const auto still_open = self->close_and_verify(sides, JournalAction::panic, &n);
        self->finish_close("PANIC", sides, still_open, "PANIC: {n} chiuse", Tone::red, n);
    });
}

// The card a question is about, as its title reads ("FTMO  $100K").
std::string CardEngine::card_name() const {
    return title_text(record_fields(record_ ? record_->snapshot() : Json::object()));
}

void CardEngine::reset_hedge_cum() {
    std::weak_ptr<CardEngine> weak = weak_from_this();
    const Question q{"Reset Cumulativo",
                     "Azzerare il cumulativo HEDGE della scheda " + card_name() +
                         "?\nQuesta azione non può essere annullata.",
                     true};
    post([q, weak](CardView& v) {
        v.ask_question(q, [weak](bool yes) {
            if (!yes) return;
            auto self = weak.lock();
            if (!self) return;
            double was = 0.0;
            {
                std::lock_guard lock(self->m_);
                was = self->st_.hedge_pnl_cum;
                self->st_.hedge_pnl_cum = 0.0;
            }
            log("RESET cumulativo HEDGE | scheda=" + self->card_name() +
                " | era=" + num::fixed(was, 2));
            // The file write stays off the UI thread; it writes the total as it stands when it
            // runs, so a close the loop counts meanwhile is not overwritten with 0.0.
            self->spawn([self] { self->persist_hedge_pnl_cum(); });
            self->set_msg("Cumulativo HEDGE azzerato", Tone::gold);
        });
    });
}

void CardEngine::do_archive(const std::string& esito) {
    std::weak_ptr<CardEngine> weak = weak_from_this();
    const Question q{"Archivia", "Archiviare la scheda " + card_name() + " come " + esito + "?",
                     true};
    post([q, weak, esito](CardView& v) {
        v.ask_question(q, [weak, esito](bool yes) {
            if (!yes) return;
            if (auto self = weak.lock()) self->spawn([self, esito] { self->archive_now(esito); });
        });
    });
}

Json CardEngine::build_archive_record(const Json& rec, const std::string& esito) const {
    double prev_prop_bal = 0, prev_hedge_bal = 0, prop_cum = 0, hedge_cum = 0;
    {
        std::lock_guard lock(m_);
        prev_prop_bal = st_.prev_prop_bal.value_or(0.0);
        prev_hedge_bal = st_.prev_hedge_bal.value_or(0.0);
        prop_cum = st_.prop_pnl_day_accum;
        hedge_cum = st_.hedge_pnl_cum;
    }
    const std::string fase = rec_text(rec, K::fase, store::record_fallback::PHASE_AS_NOTHING);
    // "0 when missing or empty"; a value of the wrong kind refuses the archive with its reason.
    const double costo = rec_number_or_empty(rec, K::costo_prop);
    const double f1 = (fase == "Fase 2" || fase == "Funded")
                          ? rec_number_or_empty(rec, K::perdita_hedge_f1)
                          : 0.0;
    const double f2 = fase == "Funded" ? rec_number_or_empty(rec, K::perdita_hedge_f2) : 0.0;
    Json a = Json::object();
    // The archive's own keys: several are the record's words, but they belong to the archive
    // file and stay put if a record key is ever renamed.
    // Every number is stored as a double so it is written with a fractional part.
    a["esito"] = esito;
    a["archived_at"] = iso_local(svc_.clock->now());
    a["prop_firm"] = rec_text(rec, K::prop_firm);
    a["size"] = rec_number_or_empty(rec, K::size, store::record_fallback::SIZE_AS_NOTHING);
    a["fase"] = fase;
    a["costo_prop"] = costo;
    a["perdita_hedge_f1"] = f1;
    a["perdita_hedge_f2"] = f2;
    a["prop_bal_final"] = prev_prop_bal;
    a["prop_cum"] = num::round_to(prop_cum, 2);
    a["hedge_bal_final"] = prev_hedge_bal;
    a["hedge_cum"] = num::round_to(hedge_cum, 2);
    a["guadagno_hedge"] = num::round_to(hedge_cum - costo - f1 - f2, 2);
    a["target_pct"] = rec_number_nonzero(rec, K::target_pct);
    a["dd_totale_pct"] = rec_number_nonzero(rec, K::dd_totale_pct);
    a["trader_id"] = rec_text(rec, K::id);
    return a;
}

void CardEngine::archive_now(const std::string& esito) {
    {
        std::lock_guard lock(m_);
        st_.auto_archiving = false;
    }
    try {
        auto traders = svc_.config->get_traders();
        const std::string my_id = record_ ? record_->id() : "";
        auto it = std::find_if(traders.begin(), traders.end(),
                               [&](const store::RecordPtr& r) { return r && r->id() == my_id; });
        if (it == traders.end()) {
            set_msg("Scheda non trovata", Tone::red);
            return;
        }
        const Json record = build_archive_record((*it)->snapshot(), esito);

        // Read, appended and written under the archive's own lock, so two cards archiving at
        // the same moment keep both records.
        store::append_archive_record(svc_.archive_file, record, *svc_.clock);

        // Removed under the configuration lock, so an edit saved meanwhile is neither lost nor
        // brings the archived trader back.
        svc_.config->remove_trader(my_id);
        log("ARCHIVIO | scheda=" + card_name() + " | esito=" + esito);
        set_msg("📁 Archiviato — " + esito, Tone::green);
        post([](CardView& v) { v.request_reload(); }, 1000);
    } catch (const std::exception& e) {
        const CardMessage m = archive_error_message(e.what());
        set_msg(m.text, m.tone);
    }
}

}  // namespace korvel::card
