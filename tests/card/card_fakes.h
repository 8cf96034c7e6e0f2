#pragma once

// Fakes for the card engine: a scriptable trading API keyed by terminal path, a view that records
// what it was asked to show, a port that queues UI tasks until the test runs them, and workers
// that queue background tasks until the test runs them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "card/card_view.h"
#include "card/engine.h"
#include "mt5/trading_api.h"

namespace korvel::test {

// Checks that the card's lock is free at the moments it must be (a log record, a terminal call,
// a post to the UI): another thread takes it and has to get it within a short wait. A lock held
// there shows as a late probe, recorded with the place it was checked from.
class LockProbe {
  public:
    ~LockProbe() { wait_for_late_probes(); }

    void arm(std::function<void()> take_lock) {
        std::lock_guard lock(m_);
        take_ = std::move(take_lock);
    }
    void disarm() {
        std::lock_guard lock(m_);
        take_ = nullptr;
    }
    void check(const std::string& where) {
        std::function<void()> take;
        {
            std::lock_guard lock(m_);
            take = take_;
        }
        if (!take) return;
        auto probe = std::async(std::launch::async, take);
        if (probe.wait_for(std::chrono::seconds(1)) == std::future_status::ready) return;
        std::lock_guard lock(m_);
        held_at_.push_back(where);
        late_.push_back(std::move(probe));  // it gets the lock once the caller lets go
    }
    std::vector<std::string> held_at() const {
        std::lock_guard lock(m_);
        return held_at_;
    }
    void wait_for_late_probes() {
        std::vector<std::future<void>> late;
        {
            std::lock_guard lock(m_);
            late.swap(late_);
        }
        for (auto& f : late) f.wait();
    }

  private:
    mutable std::mutex m_;
    std::function<void()> take_;
    std::vector<std::string> held_at_;
    std::vector<std::future<void>> late_;
};

// A clock for the logger: every record it timestamps is a lock check.
class LockProbeClock final : public Clock {
  public:
    LockProbeClock(const Clock& inner, LockProbe& probe) : inner_(inner), probe_(probe) {}
    SysTime now() const override {
        probe_.check("log");
        return inner_.now();
    }
    void sleep_for(std::chrono::milliseconds) override {}

  private:
    const Clock& inner_;
    LockProbe& probe_;
};

class FakeTradingApi final : public mt5::TradingApi {
  public:
    struct Account {
        std::optional<mt5::AccountSnapshot> snapshot;
        std::optional<int> spread;
        std::optional<double> daily_pnl;
        std::optional<double> daily_closed;
        std::vector<mt5::ClosedTrade> closed_trades;
        std::deque<mt5::OrderResult> order_results;  // popped per invia_ordine; empty: ok
        int positions_to_close = 0;  // chiudi_posizioni answers this and empties the account
        bool close_empties = true;
        int closes_until_empty = 1;    // chiudi_posizioni calls before the account is flat
        int live_count_override = -2;  // -2: from the snapshot
        // calcola_lotto answers the minimum with this reason, as the gateway does for a terminal
        // it cannot ask ("no_init") or a symbol the terminal does not know ("no_info"); empty: a
        // lot worked out.
        std::string lot_failure;
        // Marked positions (orders sent with a tag); posizioni_aperte answers them.
        std::vector<mt5::OpenPosition> open;
        bool open_unreadable = false;        // posizioni_aperte answers nothing
        std::deque<double> fill_on_unknown;  // volume that shows after each unknown answer
        int tagged_closes_until_empty = 1;   // chiudi_posizioni_marcate calls before it works
        bool reduce_refused = false;         // riduci_posizioni_marcate closes nothing
        // chiudi_posizioni_dettaglio's answers, one per call, each with the positions it leaves
        // in the account; once used up, the count alone from chiudi_posizioni.
        std::deque<std::pair<mt5::CloseReport, int>> scripted_closes;
        std::vector<double> reductions;  // the volumes riduci_posizioni_marcate was asked
        // Orders on the book (placed, not filled), with their marks; traccia_ordine_marcato
        // lists them and annulla_ordini_marcati cancels them.
        struct Pending {
            mt5::OrderTag tag;
            double volume = 0.0;
        };
        std::vector<Pending> pending;
        std::deque<double> pending_on_unknown;  // volume left on the book after each unknown
        bool cancel_refused = false;            // annulla_ordini_marcati cancels nothing
        std::map<std::string, int> ended;       // orders that ended, by mark
        int cancels = 0;
        // get_deal_history answers this (nothing: the history could not be read).
        std::optional<mt5::DealHistory> deal_history;
        int deal_history_reads = 0;
    };

    std::map<std::string, Account> accounts;
    mutable std::mutex m;
    std::vector<std::string> calls;
    struct Order {
        std::string path, symbol;
        int type;
        double volume, punti;
        bool is_prop;
        double sl, tp;
        mt5::OrderTag tag{};
    };
    std::vector<Order> orders;
    std::vector<std::string> closes;
    bool block_account_queries = false;  // account queries wait until released
    std::condition_variable release_cv;
    double point_value = 1.0;
    LockProbe* probe = nullptr;  // checked at the start of every call
    bool throw_in_closed_pnl =
        false;  // get_daily_closed_pnl throws, as a broken terminal layer might
    std::function<void(const std::string&)>
        on_daily_closed;  // run (unlocked) at each get_daily_closed_pnl
    std::function<void(const std::string&)>
        on_live_count;  // run (unlocked) at each conta_posizioni_live
    // Each terminal on its own connection, as over the bridge; false: one gate for all.
    bool apart = false;
    bool terminals_apart() const override { return apart; }

    void checked(const char* where) {
        if (probe) probe->check(where);
    }

    void release() {
        {
            std::lock_guard lock(m);
            block_account_queries = false;
        }
        release_cv.notify_all();
    }

    Account& acc(const std::string& path) { return accounts[path]; }

    void set_snapshot(const std::string& path, double balance, double pnl, int positions,
                      double volume = 0.0) {
        std::lock_guard lock(m);
        mt5::AccountSnapshot s;
        s.balance = balance;
        s.equity = balance + pnl;
        s.pnl = pnl;
        s.positions = positions;
        s.total_volume = volume;
        s.account = "1";
        s.broker = "Sim";
        s.server = "Sim-Server";
        accounts[path].snapshot = s;
    }
    void set_offline(const std::string& path) {
        std::lock_guard lock(m);
        accounts[path].snapshot.reset();
    }

    mt5::LotResult calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                                 double dp, double spread, bool is_prop) override {
        checked("calcola_lotto");
        std::lock_guard lock(m);
        calls.push_back("calcola_lotto " + path + " " + simbolo);
        // The gateway's answer when the terminal cannot be asked: the minimum, no figures.
        using F = mt5::LotResult::Failure;
        if (lots_unknown)
            return mt5::LotResult{0.01, "no_init", std::nullopt, {}, {}, 0.0, {}, F::terminal};
        if (const auto& why = accounts[path].lot_failure; !why.empty())
            return mt5::LotResult{
                0.01,
                why,
                std::nullopt,
                {},
                {},
                0.0,
                {},
                why == "no_init" ? F::terminal : why == "no_info" ? F::symbol : F::other};
        const double eff = is_prop ? dp + spread : std::max(dp - spread, 1.0);
        double lot = soldi / (eff * point_value);
        lot = std::round(lot * 100) / 100;
        if (lot < 0.01) lot = 0.01;
        return {lot,
                "1pt=" + std::to_string(point_value).substr(0, 6) +
                    " step=0.01 min=0.01 lotto=x eff_dp=1",
                point_value,
                {},
                {},
                0.0,
                {}};
    }
    bool lotto_spec_cached(const std::string&, const std::string&) const override { return cached; }
    bool cached = false;
    bool lots_unknown = false;  // calcola_lotto answers as for a terminal that cannot be asked

    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& path) override {
        checked("get_account_info");
        std::unique_lock lock(m);
        calls.push_back("account " + path);
        release_cv.wait(lock, [&] { return !block_account_queries; });
        if (path.empty()) return std::nullopt;
        auto& a = accounts[path];
        auto snap = a.snapshot;
        if (snap)
            for (const auto& p : a.open)
                if (p.magic == mt5::KORVEL_MAGIC) snap->marked.push_back(p);
        return snap;
    }
    int conta_posizioni_live(const std::string& path) override {
        checked("conta_posizioni_live");
        if (on_live_count) on_live_count(path);
        std::lock_guard lock(m);
        calls.push_back("live " + path);
        auto& a = accounts[path];
        if (a.live_count_override != -2) return a.live_count_override;
        return a.snapshot ? a.snapshot->positions : -1;
    }
    std::optional<int> get_spread(const std::string& path, const std::string&) override {
        checked("get_spread");
        std::lock_guard lock(m);
        if (path.empty()) return std::nullopt;
        return accounts[path].spread;
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string& path, double) override {
        checked("get_closed_trades");
        std::lock_guard lock(m);
        calls.push_back("closed_trades " + path);
        return accounts[path].closed_trades;
    }
    std::optional<double> get_daily_pnl(const std::string& path) override {
        checked("get_daily_pnl");
        std::lock_guard lock(m);
        return accounts[path].daily_pnl;
    }
    std::optional<mt5::DealHistory> get_deal_history(const std::string& path) override {
        checked("get_deal_history");
        std::lock_guard lock(m);
        calls.push_back("deal_history " + path);
        accounts[path].deal_history_reads += 1;
        return accounts[path].deal_history;
    }
    std::optional<double> get_daily_closed_pnl(const std::string& path) override {
        checked("get_daily_closed_pnl");
        if (on_daily_closed) on_daily_closed(path);
        std::lock_guard lock(m);
        if (throw_in_closed_pnl) throw std::runtime_error("history unavailable");
        return accounts[path].daily_closed;
    }
    mt5::OrderResult invia_ordine(const std::string& path, const std::string& simbolo, int tipo,
                                  double volume, double punti, bool is_prop, double sl,
                                  double tp) override {
        checked("invia_ordine");
        std::lock_guard lock(m);
        orders.push_back({path, simbolo, tipo, volume, punti, is_prop, sl, tp});
        auto& q = accounts[path].order_results;
        if (q.empty()) return {true, "OK @ 100.0"};
        auto r = q.front();
        q.pop_front();
        return r;
    }
    mt5::CloseReport chiudi_posizioni_dettaglio(const std::string& path) override {
        {
            std::lock_guard lock(m);
            auto& a = accounts[path];
            if (!a.scripted_closes.empty()) {
                auto [report, left] = a.scripted_closes.front();
                a.scripted_closes.pop_front();
                closes.push_back(path);
                if (a.snapshot) a.snapshot->positions = left;
                return report;
            }
        }
        return mt5::CloseReport{chiudi_posizioni(path), {}};
    }
    int chiudi_posizioni(const std::string& path) override {
        const int n = close_all(path);
        if (after_close) after_close(path);
        return n;
    }
    int close_all(const std::string& path) {
        checked("chiudi_posizioni");
        std::lock_guard lock(m);
        closes.push_back(path);
        auto& a = accounts[path];
        const int n = a.positions_to_close;
        if (a.closes_until_empty > 1) {
            --a.closes_until_empty;
            return 0;
        }
        if (a.close_empties && a.snapshot) {
            a.snapshot->positions = 0;
            a.snapshot->total_volume = 0;
            a.positions_to_close = 0;
        }
        if (a.close_empties) a.open.clear();
        return n;
    }
    // Called after each order or close, outside the fake's lock (to act in the middle of an order).
    std::function<void(const Order&)> after_order;
    std::function<void(const std::string&)> after_close;

    mt5::OrderResult invia_ordine_marcato(const std::string& path, const std::string& simbolo,
                                          int tipo, double volume, double punti, bool is_prop,
                                          double sl, double tp, const mt5::OrderTag& tag) override {
        const mt5::OrderResult r =
            send_marked(path, simbolo, tipo, volume, punti, is_prop, sl, tp, tag);
        if (after_order)
            after_order(Order{path, simbolo, tipo, volume, punti, is_prop, sl, tp, tag});
        return r;
    }
    mt5::OrderResult send_marked(const std::string& path, const std::string& simbolo, int tipo,
                                 double volume, double punti, bool is_prop, double sl, double tp,
                                 const mt5::OrderTag& tag) {
        checked("invia_ordine");
        std::lock_guard lock(m);
        orders.push_back({path, simbolo, tipo, volume, punti, is_prop, sl, tp, tag});
        auto& a = accounts[path];
        mt5::OrderResult r{true, "OK @ 100.0"};
        if (!a.order_results.empty()) {
            r = a.order_results.front();
            a.order_results.pop_front();
        }
        // An answer that says what filled opens that much.
        double opened = r.ok ? r.fill.volume_filled.value_or(volume) : 0.0;
        if (r.unknown && !a.fill_on_unknown.empty()) {
            opened = a.fill_on_unknown.front();
            a.fill_on_unknown.pop_front();
        }
        if (r.unknown && !a.pending_on_unknown.empty()) {
            a.pending.push_back({tag, a.pending_on_unknown.front()});
            a.pending_on_unknown.pop_front();
        }
        if (opened > 0) {
            a.open.push_back({++next_ticket, simbolo, tipo, opened, tag.magic, tag.comment});
            if (a.snapshot) {
                a.snapshot->positions += 1;
                a.snapshot->total_volume += opened;
            }
        }
        return r;
    }
    std::optional<std::vector<mt5::OpenPosition>> posizioni_aperte(
        const std::string& path) override {
        checked("posizioni_aperte");
        std::lock_guard lock(m);
        calls.push_back("positions " + path);
        auto& a = accounts[path];
        if (a.open_unreadable) return std::nullopt;
        return a.open;
    }
    int chiudi_posizioni_marcate(const std::string& path, const mt5::OrderTag& tag) override {
        checked("chiudi_posizioni_marcate");
        std::lock_guard lock(m);
        closes.push_back("tag " + path);
        auto& a = accounts[path];
        if (a.tagged_closes_until_empty > 1) {
            --a.tagged_closes_until_empty;
            return 0;
        }
        int n = 0;
        for (auto it = a.open.begin(); it != a.open.end();) {
            if (mt5::carries_mark(it->magic, it->comment, tag)) {
                it = a.open.erase(it);
                ++n;
                if (a.snapshot && a.snapshot->positions > 0) a.snapshot->positions -= 1;
            } else {
                ++it;
            }
        }
        return n;
    }
    mt5::CloseReport riduci_posizioni_marcate(const std::string& path, const mt5::OrderTag& tag,
                                              double volume) override {
        checked("riduci_posizioni_marcate");
        std::lock_guard lock(m);
        closes.push_back("reduce " + path);
        auto& a = accounts[path];
        a.reductions.push_back(volume);
        mt5::CloseReport report;
        if (a.reduce_refused) return report;
        for (auto& p : a.open) {
            if (volume <= 1e-9) break;
            if (!mt5::carries_mark(p.magic, p.comment, tag)) continue;
            const double part = std::min(p.volume, volume);
            p.volume = std::round((p.volume - part) * 1e8) / 1e8;
            volume = std::round((volume - part) * 1e8) / 1e8;
            report.closed += 1;
        }
        std::erase_if(a.open, [](const mt5::OpenPosition& p) { return p.volume <= 1e-9; });
        return report;
    }
    std::optional<mt5::LegTrace> traccia_ordine_marcato(const std::string& path,
                                                        const mt5::OrderTag& tag) override {
        checked("traccia_ordine_marcato");
        std::lock_guard lock(m);
        calls.push_back("trace " + path);
        auto& a = accounts[path];
        if (a.open_unreadable) return std::nullopt;
        mt5::LegTrace t;
        for (const auto& p : a.open)
            if (mt5::carries_mark(p.magic, p.comment, tag)) t.open_volume += p.volume;
        for (const auto& o : a.pending) {
            if (!mt5::carries_mark(o.tag.magic, o.tag.comment, tag)) continue;
            t.pending += 1;
            t.pending_volume += o.volume;
        }
        t.finished = a.ended[tag.comment];
        return t;
    }
    int annulla_ordini_marcati(const std::string& path, const mt5::OrderTag& tag) override {
        checked("annulla_ordini_marcati");
        std::lock_guard lock(m);
        calls.push_back("cancel " + path);
        auto& a = accounts[path];
        if (a.cancel_refused) return 0;
        int n = 0;
        for (auto it = a.pending.begin(); it != a.pending.end();) {
            if (mt5::carries_mark(it->tag.magic, it->tag.comment, tag)) {
                it = a.pending.erase(it);
                ++n;
                ++a.ended[tag.comment];
                ++a.cancels;
            } else {
                ++it;
            }
        }
        return n;
    }
    std::uint64_t next_ticket = 0;
};

// Records everything a card was asked to show; questions are answered from a queue.
class RecordingView final : public card::CardView {
  public:
    std::vector<card::CardMessage> messages;
    std::vector<std::string> titles;
    std::vector<card::LotsView> lots;
    std::vector<card::PropView> props;
    std::vector<card::HedgeView> hedges;
    std::vector<std::pair<card::Side, card::OfflineView>> offline;
    std::vector<card::BoostView> boosts;
    std::vector<card::Question> questions;
    std::vector<card::Question> warnings;
    std::vector<card::OrderConfirmation> confirmations;
    std::deque<bool> answers;  // for questions and confirmations; empty: no answer given
    std::vector<std::function<void(bool)>> pending;  // unanswered callbacks
    int reloads = 0;
    int withdrawals = 0;  // confirmations taken back

    void show_message(const card::CardMessage& m) override { messages.push_back(m); }
    void show_title(const std::string& title) override { titles.push_back(title); }
    void show_lots(const card::LotsView& l) override { lots.push_back(l); }
    void show_prop(const card::PropView& v) override { props.push_back(v); }
    void show_hedge(const card::HedgeView& v) override { hedges.push_back(v); }
    void show_offline(card::Side s, const card::OfflineView& v) override {
        offline.emplace_back(s, v);
    }
    void show_boost(const card::BoostView& v) override { boosts.push_back(v); }
    void ask_question(const card::Question& q, std::function<void(bool)> answer) override {
        questions.push_back(q);
        reply(std::move(answer));
    }
    void show_warning(const card::Question& q) override { warnings.push_back(q); }
    void ask_order_confirmation(const card::OrderConfirmation& c,
                                std::function<void(bool)> answer) override {
        confirmations.push_back(c);
        reply(std::move(answer));
    }
    void withdraw_order_confirmation() override { ++withdrawals; }
    void request_reload() override { ++reloads; }

    std::vector<std::string> message_texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.text);
        return out;
    }

  private:
    void reply(std::function<void(bool)> answer) {
        if (answers.empty()) {
            pending.push_back(std::move(answer));
            return;
        }
        const bool a = answers.front();
        answers.pop_front();
        answer(a);
    }
};

// Queues UI tasks; run_all() plays them on the view (the test's "UI thread").
class QueuedPort final : public card::ViewPort {
  public:
    explicit QueuedPort(card::CardView& view) : view_(view) {}
    LockProbe* probe = nullptr;  // checked at every post
    void post(std::function<void(card::CardView&)> task, int delay_ms) override {
        if (probe) probe->check("post");
        std::lock_guard lock(m_);
        tasks_.push_back({std::move(task), delay_ms});
    }
    // Runs queued tasks (and those they queue) until none is left; returns how many ran.
    int run_all() {
        int n = 0;
        for (;;) {
            Task t;
            {
                std::lock_guard lock(m_);
                if (tasks_.empty()) return n;
                t = std::move(tasks_.front());
                tasks_.pop_front();
            }
            last_delays.push_back(t.delay_ms);
            t.task(view_);
            ++n;
        }
    }
    std::vector<int> last_delays;

  private:
    struct Task {
        std::function<void(card::CardView&)> task;
        int delay_ms = 0;
    };
    card::CardView& view_;
    std::mutex m_;
    std::deque<Task> tasks_;
};

// Background tasks wait in a queue until the test runs them on its own thread.
class QueuedWorkers final : public card::Workers {
  public:
    void spawn(std::function<void()> task) override {
        std::lock_guard lock(m_);
        tasks_.push_back(std::move(task));
    }
    int run_all() {
        int n = 0;
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard lock(m_);
                if (tasks_.empty()) return n;
                t = std::move(tasks_.front());
                tasks_.pop_front();
            }
            t();
            ++n;
        }
    }
    size_t pending() const {
        std::lock_guard lock(m_);
        return tasks_.size();
    }

  private:
    mutable std::mutex m_;
    std::deque<std::function<void()>> tasks_;
};

// Records requests instead of sending them.
class RecordingHttp final : public HttpClient {
  public:
    struct Request {
        std::string url, body;
    };
    std::vector<Request> requests;
    long status = 200;
    bool throws = false;  // the client fails by throwing instead of answering
    std::mutex m;
    HttpResponse post_json(const std::string& url, const std::string& body,
                           const std::map<std::string, std::string>&,
                           std::chrono::milliseconds) override {
        std::lock_guard lock(m);
        requests.push_back({url, body});
        if (throws) throw std::runtime_error("connection reset");
        HttpResponse r;
        r.status = status;
        return r;
    }
};

}  // namespace korvel::test
