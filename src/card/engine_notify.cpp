// The notifications to the management server: each hedge close as it is counted, and the recap
// of a finished trading day. Sent on workers; a failure is logged and never repeated.
#include <fmt/format.h>

#include <algorithm>

#include "card/engine.h"
#include "card/engine_cycle.h"
#include "card/record_read.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "store/record_schema.h"

namespace korvel::card {

using K = store::RecordKey;

namespace {

// A close the program started this long before a hedge close is counted is taken as its cause.
constexpr double CAUSE_WINDOW_S = 120.0;
// The deal reasons the server's "reason" follows (DEAL_REASON_SL, DEAL_REASON_TP).
constexpr int DEAL_REASON_SL = 4;
constexpr int DEAL_REASON_TP = 5;

}  // namespace

void CardEngine::note_hedge_close_cause(JournalAction action) {
    const double now = now_ts();
    std::lock_guard lock(m_);
    st_.hedge_close_cause = std::string(journal_action_key(action));
    st_.hedge_close_cause_ts = now;
}

void CardEngine::notify_hedge_closes(int k, double delta, double lots_closed, double pnl_day) {
    try {
        // Why the hedge closed. "reason" keeps the server's two values: the closing deal's own
        // reason where it is a stop loss or a take profit, otherwise the sign of the result.
        // "cause" carries the program's close that did it, when the program closed it.
        std::string cause;
        std::string hedge_path;
        const double now = now_ts();
        {
            std::lock_guard lock(m_);
            if (!st_.hedge_close_cause.empty() && now - st_.hedge_close_cause_ts <= CAUSE_WINDOW_S)
                cause = st_.hedge_close_cause;
        }
        std::vector<int> reasons;  // of the last k closing deals, oldest first
        {
            const Json r = record_ ? record_->snapshot() : Json::object();
            hedge_path = rec_text(r, K::broker_hedge_path);
        }
        if (!hedge_path.empty()) {
            const auto trades = svc_.gateway->get_closed_trades(hedge_path, now - 3600.0);
            const std::size_t n = std::min<std::size_t>(trades.size(), static_cast<std::size_t>(k));
            for (std::size_t i = trades.size() - n; i < trades.size(); ++i)
                reasons.push_back(trades[i].reason);
        }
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
        if (!cause.empty()) body["cause"] = cause;
        for (int i = 0; i < k; ++i) {
            Json one = body;
            // The i-th of the k closes is matched with the i-th of the last k closing deals,
            // when the terminal listed that many.
            if (reasons.size() == static_cast<std::size_t>(k)) {
                const int why = reasons[static_cast<std::size_t>(i)];
                if (why == DEAL_REASON_SL) one["reason"] = "SL";
                if (why == DEAL_REASON_TP) one["reason"] = "TP";
            }
            post_to_server("/api/notify_trade", dump_json_line(one), false, one);
        }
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
