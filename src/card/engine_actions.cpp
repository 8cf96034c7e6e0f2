// PANIC, the manual reset of the running hedge result, the archive, and the server notifications.
#include <fmt/format.h>


#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/palette.h"
#include "store/archive_file.h"

namespace korvel::card {

using K = store::RecordKey;

void CardEngine::panic_trader() {
    {
        std::lock_guard lock(m_);
        st_.panic_just_pressed = true;  // the closes that follow are not notified
    }
    // An order in flight sends nothing more and ends (freeing its guard itself); one waiting for
    // its confirmation ends at once.
    abort_order_in_flight();
    const Json rec = record_ ? record_->snapshot() : Json::object();
    const std::vector<CloseSide> sides = {{"PROP", rec_text(rec, K::broker_prop_path)},
                                          {"HEDGE", rec_text(rec, K::broker_hedge_path)}};
    auto self = shared_from_this();
    spawn([self, sides] {
        self->set_msg("PANIC...", palette::RED);
        int n = 0;
        const auto still_open = self->close_and_verify(sides, &n);
        self->finish_close("PANIC", sides, still_open, "PANIC: {n} chiuse", palette::RED, n);
    });
}

void CardEngine::reset_hedge_cum() {
    std::weak_ptr<CardEngine> weak = weak_from_this();
    const Question q{"Reset Cumulativo",
                     "Azzerare il cumulativo HEDGE?\nQuesta azione non può essere annullata."};
    post([q, weak](CardView& v) {
        v.ask_question(q, [weak](bool yes) {
            if (!yes) return;
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->m_);
                self->st_.hedge_pnl_cum = 0.0;
            }
            // The file write stays off the UI thread; it writes the total as it stands when it
            // runs, so a close the loop counts meanwhile is not overwritten with 0.0.
            self->spawn([self] { self->persist_hedge_pnl_cum(); });
            self->set_msg("Cumulativo HEDGE azzerato", palette::GOLD);
        });
    });
}

void CardEngine::do_archive(const std::string& esito) {
    std::weak_ptr<CardEngine> weak = weak_from_this();
    const Question q{"Archivia", "Archiviare questa scheda come " + esito + "?"};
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
            set_msg("Scheda non trovata", palette::RED);
            return;
        }
        const Json record = build_archive_record((*it)->snapshot(), esito);

        // Read, appended and written under the archive's own lock, so two cards archiving at
        // the same moment keep both records.
        store::append_archive_record(svc_.archive_file, record, *svc_.clock);

        // Removed under the configuration lock, so an edit saved meanwhile is neither lost nor
        // brings the archived trader back.
        svc_.config->remove_trader(my_id);
        set_msg("📁 Archiviato — " + esito, palette::GREEN);
        post([](CardView& v) { v.request_reload(); }, 1000);
    } catch (const std::exception& e) {
        const CardMessage m = archive_error_message(e.what());
        set_msg(m.text, m.colour);
    }
}

// ---------------------------------------------------------------------------------------------
// Notifications

void CardEngine::notify_hedge_closes(int k, double delta, double lots_closed, double pnl_day) {
    try {
        const double each = delta / k;
        const double lots_each = lots_closed / k;
        log(fmt::format("notify HEDGE close | n_closed={} delta_bal={} per_pos={} lots={}", k,
                        num::fixed(delta, 2), num::fixed(each, 2), num::fixed(lots_each, 2)));
        const Json rec = record_ ? record_->snapshot() : Json::object();
        Json body = Json::object();
        body["client_id"] = svc_.client_id ? svc_.client_id() : std::string();
        body["prop_firm"] = rec_text(rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS);
        body["symbol"] = rec_text(rec, K::simbolo_hedge, store::record_fallback::SYMBOL_IN_LOGS);
        body["profit"] = num::round_to(each, 2);
        body["lots"] = num::round_to(lots_each, 2);
        body["reason"] = each >= 0 ? "TP" : "SL";
        body["pnl_day"] = pnl_day != 0.0 ? pnl_day : 0.0;
        const std::string text = dump_json_line(body);
        for (int i = 0; i < k; ++i) post_to_server("/api/notify_trade", text, false, body);
    } catch (const std::exception& e) {
        log(std::string("notify hedge close error: ") + e.what(), LogLevel::error);
    }
}

void CardEngine::send_recap(const std::string& day_key, const Cycle& c) {
    try {
        Json body = Json::object();
        {
            std::lock_guard lock(m_);
            if (st_.day_ops_positive + st_.day_ops_negative <= 0 || st_.recap_sent_date == day_key)
                return;
            st_.recap_sent_date =
                day_key;  // marked before sending: a failed request is not repeated
            body["client_id"] = std::string();
            body["prop_firm"] = rec_text(c.rec, K::prop_firm, store::record_fallback::FIRM_IN_LOGS);
            body["date"] = day_key;
            body["ops_pos"] = st_.day_ops_positive;
            body["ops_neg"] = st_.day_ops_negative;
            body["profit_pos"] = num::round_to(st_.day_profit_pos, 2);
            body["loss_neg"] = num::round_to(st_.day_loss_neg, 2);
            body["net"] = num::round_to(st_.hedge_pnl_day_accum, 2);
            // A side that did not answer is the integer 0, as the server expects it.
            body["prop_bal"] = c.prop ? Json(num::round_to(c.prop->balance, 2)) : Json(0);
            body["hedge_bal"] = c.hedge ? Json(num::round_to(c.hedge->balance, 2)) : Json(0);
        }
        body["client_id"] = svc_.client_id ? svc_.client_id() : std::string();
        post_to_server("/api/notify_daily_recap", dump_json_line(body), true, body);
    } catch (const std::exception& e) {
        log(std::string("recap build error: ") + e.what(), LogLevel::error);
    }
}

void CardEngine::post_to_server(const std::string& path, std::string body, bool recap,
                                Json summary) {
    const std::string base = svc_.server_url ? svc_.server_url() : std::string();
    auto http = svc_.http;
    if (base.empty() || !http) return;  // no server link configured
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    spawn([http, url, body = std::move(body), recap, summary = std::move(summary)] {
        const char* failure = recap ? "recap POST error: " : "notify POST error: ";
        HttpResponse r;
        try {
            r = http->post_json(url, body, {}, std::chrono::seconds(5));
        } catch (const std::exception& e) {
            // A client that throws is one more way for the request to fail.
            log(std::string(failure) + e.what(), LogLevel::error);
            return;
        }
        if (r.ok()) {
            if (recap)
                log(fmt::format("recap HTTP {} | ops={}+{} net={}", r.status,
                                summary["ops_pos"].get<int>(), summary["ops_neg"].get<int>(),
                                num::fixed(summary["net"].get<double>(), 2)));
            else
                log(fmt::format("notify HTTP {} per profit={}", r.status,
                                num::shortest(summary["profit"].get<double>())));
            return;
        }
        const std::string why = r.error.empty() ? fmt::format("HTTP {}", r.status) : r.error;
        log(std::string(failure) + why, LogLevel::error);
    });
}

}  // namespace korvel::card
