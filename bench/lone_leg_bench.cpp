// How long a leg stands alone: N traders (1, 5, 20) each hold a pair on the simulated broker
// with the latency model, one connection per terminal (the gateway's lock per terminal); at a
// random moment of the card's cycle one leg closes (its stop hit by the market, closed from
// outside as a firm would, or the hedge leg's stop), and the time from that leg's closing deal to
// the partner's closing deal is measured, the card's engines running their own loops. Once
// with the light watch off (the cycle alone), once with it on, side by side.
// Figures and how they were taken: docs/benchmarks.md.
//
//   korvel_bench_lone_leg [seconds per run, default 30]
//
// Real time: the latency model's waits and the card's pauses are real waits.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/numfmt.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/sim_pool.h"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Real time from the benchmark's start date.
class RealTimeClock final : public Clock {
  public:
    // Maps the steady clock's elapsed time onto system time counted from kStartUnix, so the card
    // sees real seconds passing from a fixed start date, and changes to the machine's wall clock
    // never move it.
    SysTime now() const override {
        return std::chrono::system_clock::from_time_t(kStartUnix) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(Steady::now() - t0_);
    }
    // A real wait, unlike BenchClock: the card's pauses between cycles take real time, which the
    // exposure figures depend on.
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  private:
    // Taken when the clock is built, so now() reads exactly kStartUnix at that moment and moves
    // forward from there.
    Steady::time_point t0_ = Steady::now();
};

// Closing deals made through the gateway, per terminal: the moment the broker executed each
// (before the latency model's wait for the answer), and every terminal call counted.
struct CloseLog {
    std::mutex m;
    // Keyed by terminal path; each time is taken with the lock held, so each vector stays in
    // non-decreasing order.
    std::map<std::string, std::vector<Steady::time_point>> closes;
    // Every terminal call that went through a recording connection, summed over all terminals.
    std::atomic<std::uint64_t> calls{0};

    // Returns the earliest close on `path` at or after `t`, relying on the vector's time order; a
    // path never seen gets an empty vector from operator[] and yields nothing.
    std::optional<Steady::time_point> first_after(const std::string& path, Steady::time_point t) {
        std::lock_guard lock(m);
        for (const auto& c : closes[path])
            if (c >= t) return c;
        return std::nullopt;
    }
};

// Forwards each call to the inner terminal, counting it in the shared log first through the comma
// operator, and stamps the successful closes of one terminal.
class RecordingTerminal final : public mt5::Terminal {
  public:
    RecordingTerminal(mt5::Terminal& inner, std::string path, CloseLog& log)
        : t_(inner), path_(std::move(path)), log_(log) {}
    bool initialize(const std::string& p) override { return (++log_.calls, t_.initialize(p)); }
    void shutdown() override { ++log_.calls, t_.shutdown(); }
    std::optional<mt5::TerminalInfo> terminal_info() override {
        return (++log_.calls, t_.terminal_info());
    }
    std::optional<mt5::AccountInfo> account_info() override {
        return (++log_.calls, t_.account_info());
    }
    std::optional<std::vector<mt5::Position>> positions_get() override {
        return (++log_.calls, t_.positions_get());
    }
    bool symbol_select(const std::string& n, bool e) override {
        return (++log_.calls, t_.symbol_select(n, e));
    }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get(bool s) override {
        return (++log_.calls, t_.symbols_get(s));
    }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& n) override {
        return (++log_.calls, t_.symbol_info(n));
    }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& n) override {
        return (++log_.calls, t_.symbol_info_tick(n));
    }
    std::optional<double> order_calc_profit(int type, const std::string& s, double v, double o,
                                            double c) override {
        return (++log_.calls, t_.order_calc_profit(type, s, v, o, c));
    }
    // Only a request naming a position that comes back TRADE_RETCODE_DONE is logged as a close, so
    // the pair's openings, which carry no position, are never taken for closes.
    std::optional<mt5::TradeResult> order_send(const mt5::TradeRequest& r) override {
        ++log_.calls;
        auto result = t_.order_send(r);
        if (r.position && result && result->retcode == mt5::TRADE_RETCODE_DONE) {
            std::lock_guard lock(log_.m);
            // Stamped once the inner call returns; the latency model wraps this terminal from
            // outside, so its wait comes after the stamp.
            log_.closes[path_].push_back(Steady::now());
        }
        return result;
    }
    std::optional<std::vector<mt5::Deal>> history_deals_get(std::int64_t f,
                                                            std::int64_t t) override {
        return (++log_.calls, t_.history_deals_get(f, t));
    }
    std::optional<std::vector<mt5::Order>> orders_get() override {
        return (++log_.calls, t_.orders_get());
    }
    std::optional<std::vector<mt5::Order>> history_orders_get(std::int64_t f,
                                                              std::int64_t t) override {
        return (++log_.calls, t_.history_orders_get(f, t));
    }
    mt5::LastError last_error() override { return (++log_.calls, t_.last_error()); }

  private:
    mt5::Terminal& t_;
    std::string path_;
    CloseLog& log_;
};

// One connection per terminal as SimPool gives, the calls recorded at the broker and charged the
// latency model on their way back. `direct` is another process on the same terminal (the firm,
// or the operator's own platform): the benchmark opens pairs and closes legs through it.
class LonePool final : public mt5::TerminalPool {
  public:
    // The pool, clock and log are held by reference and must outlive the pool; Rig declares them
    // before it.
    LonePool(mt5::sim::SimBroker& sim, Clock& clock, CloseLog& log)
        : inner_(sim, clock), clock_(clock), log_(log) {}
    // Builds each path's connection on first request, a recorder over SimPool's terminal wrapped
    // in the latency model with its own seed (101, 102, … in order of first request), and hands
    // back the same object afterwards; std::map keeps the entry in place as others are added.
    mt5::Terminal& terminal_for(const std::string& path) override {
        std::lock_guard lock(m_);
        auto& c = conns_[path];
        if (!c.latent) {
            c.rec = std::make_unique<RecordingTerminal>(inner_.terminal_for(path), path, log_);
            c.latent = std::make_unique<mt5::sim::LatentTerminal>(
                *c.rec, clock_, mt5::sim::LatencyModel{}, ++seed_);
        }
        return *c.latent;
    }
    // Bypasses both recorder and latency: calls made here are neither counted, delayed nor logged
    // as closes, so outside closes never count as the card's partner close.
    mt5::Terminal& direct(const std::string& path) { return inner_.terminal_for(path); }

  private:
    struct Conn {
        std::unique_ptr<RecordingTerminal> rec;
        std::unique_ptr<mt5::sim::LatentTerminal> latent;
    };
    mt5::sim::SimPool inner_;  // no latency of its own
    Clock& clock_;
    CloseLog& log_;
    std::mutex m_;
    std::map<std::string, Conn> conns_;
    std::uint64_t seed_ = 100;
};

// Passes every call on; notes each cycle's start (its spread query on the prop terminal), the
// light watch's reads, and the calls still running.
class LoneApi final : public mt5::TradingApi {
  public:
    explicit LoneApi(std::shared_ptr<mt5::Gateway> gw) : g_(std::move(gw)) {}
    // Gateway calls currently running, raised and lowered by Busy; stop() waits for it to reach
    // zero.
    std::atomic<int> in_flight{0};
    // Counted only in conta_posizioni_live, the light watch's read.
    std::atomic<std::uint64_t> watch_reads{0};
    std::mutex m;
    // Per path, the moment of each get_spread call, guarded by m; run() turns these into the cycle
    // cadence.
    std::map<std::string, std::vector<Steady::time_point>> cycle_starts;

    bool terminals_apart() const override { return g_->terminals_apart(); }
    mt5::LotResult calcola_lotto(const std::string& p, const std::string& s, double soldi,
                                 double dp, double spread, bool is_prop) override {
        Busy b(*this);
        return g_->calcola_lotto(p, s, soldi, dp, spread, is_prop);
    }
    bool lotto_spec_cached(const std::string& p, const std::string& s) const override {
        return g_->lotto_spec_cached(p, s);
    }
    std::optional<mt5::AccountSnapshot> get_account_info(const std::string& p) override {
        Busy b(*this);
        return g_->get_account_info(p);
    }
    int conta_posizioni_live(const std::string& p) override {
        Busy b(*this);
        ++watch_reads;
        return g_->conta_posizioni_live(p);
    }
    std::optional<int> get_spread(const std::string& p, const std::string& s) override {
        Busy b(*this);
        {
            std::lock_guard lock(m);
            // Stamped before the gateway call, so the cadence measures when queries are asked, not
            // when they are answered.
            cycle_starts[p].push_back(Steady::now());
        }
        return g_->get_spread(p, s);
    }
    std::vector<mt5::ClosedTrade> get_closed_trades(const std::string& p, double from) override {
        Busy b(*this);
        return g_->get_closed_trades(p, from);
    }
    std::optional<double> get_daily_pnl(const std::string& p) override {
        Busy b(*this);
        return g_->get_daily_pnl(p);
    }
    std::optional<double> get_daily_closed_pnl(const std::string& p) override {
        Busy b(*this);
        return g_->get_daily_closed_pnl(p);
    }
    mt5::OrderResult invia_ordine(const std::string& p, const std::string& s, int tipo, double v,
                                  double punti, bool is_prop, double sl, double tp) override {
        Busy b(*this);
        return g_->invia_ordine(p, s, tipo, v, punti, is_prop, sl, tp);
    }
    int chiudi_posizioni(const std::string& p) override {
        Busy b(*this);
        return g_->chiudi_posizioni(p);
    }

  private:
    // Scoped counter: in_flight drops again even if the gateway call throws.
    struct Busy {
        explicit Busy(LoneApi& a) : api(a) { ++api.in_flight; }
        ~Busy() { --api.in_flight; }
        LoneApi& api;
    };
    std::shared_ptr<mt5::Gateway> g_;
};

// The demo market, and for each trader a quiet instrument of its own ("LONE<i>", gold's contract
// data, no random walk), so moving one trader's market onto a stop touches no other pair.
mt5::sim::SimConfig lone_config(int traders) {
    // Each trader gets one extra instrument, copied from the config's first instrument and
    // renamed, listed on that trader's two terminals only.
    auto config = mt5::sim::demo_config(traders);
    const auto rates = mt5::sim::default_usd_rates();
    const mt5::sim::Instrument gold = config.instruments[0];
    for (int i = 1; i <= traders; ++i) {
        mt5::sim::Instrument ins = gold;
        ins.name = fmt::format("LONE{}", i);
        // With no random walk the price moves only when the benchmark sets it, so a stop fires
        // only when it is meant to.
        ins.volatility_points = 0;
        config.instruments.push_back(ins);
        for (auto& t : config.terminals) {
            // The prop terminal lists it as LONE<i> quoted in USD, the hedge terminal as LONE<i>.r
            // quoted in EUR, matching the symbols Rig writes into each trader record.
            if (t.path == mt5::sim::demo_prop_path(i))
                t.symbols.push_back(mt5::sim::make_symbol(ins, ins.name, "USD", rates));
            if (t.path == mt5::sim::demo_hedge_path(i))
                t.symbols.push_back(mt5::sim::make_symbol(ins, ins.name + ".r", "EUR", rates));
        }
    }
    mt5::sim::validate(config);
    return config;
}

// The order matters: drive turns a random 0..2 straight into an Event.
enum class Event { prop_stop, firm_close, hedge_stop };
struct Sample {
    Event event;
    std::optional<double> exposure_s;  // nothing: the partner was not closed within the limit
};

struct RunResult {
    std::vector<Sample> samples;
    double seconds = 0.0;
    std::uint64_t calls = 0;
    std::uint64_t watch_reads = 0;
    // Seconds between consecutive stamped spread queries on one path.
    std::vector<double> cadence_s;  // between consecutive cycle starts of a card
};

constexpr double kLot = 0.01;
// Stop placed this far from the price at opening; drive then moves the price 0.5 past it so it
// triggers.
constexpr double kStopDistance = 2.0;  // dollars of the instrument's price
constexpr auto kPartnerLimit = 15s;    // longer than any cycle plus the watchdog's reach

class Rig {
  public:
    // sim_ takes clock_ by reference in the initializer list, which works because clock_ is
    // declared before sim_; the rest is built in the body once paths_ exists.
    Rig(int traders, bool watch)
        : paths_(make_paths(dir_.path(), dir_.path())), sim_(lone_config(traders), clock_) {
        ensure_dirs(paths_);
        pool_ = std::make_unique<LonePool>(sim_, clock_, log_);
        gateway_ = std::make_shared<mt5::Gateway>(*pool_, clock_, paths_.diag_file());
        api_ = std::make_shared<LoneApi>(gateway_);
        state_ = std::make_shared<store::StateFiles>(paths_, clock_);
        config_ = std::make_shared<store::ConfigStore>(paths_.config_file(), clock_);
        std::vector<store::RecordPtr> records;
        for (int i = 1; i <= traders; ++i) {
            Json rec = store::make_default_trader();
            rec["prop_firm"] = "Lone " + std::to_string(i);
            rec["simbolo_prop"] = fmt::format("LONE{}", i);
            rec["simbolo_hedge"] = fmt::format("LONE{}.r", i);
            rec["broker_prop_path"] = mt5::sim::demo_prop_path(i);
            rec["broker_hedge_path"] = mt5::sim::demo_hedge_path(i);
            records.push_back(config_->make_record(rec));
        }
        config_->save_traders(records);
        card::EngineTiming timing;
        // A period of zero is how this rig turns the light watch off; with watch on the engine
        // keeps the timing's default.
        if (!watch) timing.light_watch_period = 0ms;
        for (const auto& record : config_->get_traders()) {
            card::EngineServices svc;
            svc.gateway = api_;
            svc.state = state_;
            svc.config = config_;
            svc.clock = &clock_;  // workers: the engine's own threads, so its closes run
            svc.server_url = [] { return std::string(); };
            svc.client_id = [] { return std::string("BENCHBENCH01"); };
            svc.archive_file = paths_.archive_file();
            auto engine =
                card::CardEngine::create(svc, record, std::make_shared<DropPort>(), timing);
            engine->prepare();
            engines_.push_back(std::move(engine));
        }
    }

    // Call and watch counters are read only after every card has completed a cycle seeing both
    // accounts empty, so start-up traffic stays out of the rates; one driver thread per trader
    // then runs until `length` has passed.
    RunResult run(std::chrono::seconds length) {
        for (auto& e : engines_) e->start();
        // The first cycle with both answers takes the starting counts.
        for (auto& e : engines_) wait_for(*e, 0, 0, 20s);
        const auto calls0 = log_.calls.load();
        const auto reads0 = api_->watch_reads.load();
        const auto t0 = Steady::now();
        const auto end = t0 + length;
        std::vector<std::thread> drivers;
        std::vector<std::vector<Sample>> samples(engines_.size());
        for (std::size_t i = 0; i < engines_.size(); ++i)
            drivers.emplace_back([this, i, end, &samples] { drive(i, end, samples[i]); });
        for (auto& d : drivers) d.join();
        RunResult r;
        r.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
        r.calls = log_.calls.load() - calls0;
        r.watch_reads = api_->watch_reads.load() - reads0;
        for (auto& s : samples) r.samples.insert(r.samples.end(), s.begin(), s.end());
        {
            std::lock_guard lock(api_->m);
            // Only intervals whose earlier stamp is at or after t0 count: stamps at t0−1 s, t0+2 s
            // and t0+5.3 s give one interval, 3.3 s.
            for (const auto& [path, starts] : api_->cycle_starts)
                for (std::size_t k = 1; k < starts.size(); ++k)
                    if (starts[k - 1] >= t0)
                        r.cadence_s.push_back(
                            std::chrono::duration<double>(starts[k] - starts[k - 1]).count());
        }
        // Engines are stopped before the result goes back, so the Rig can be destroyed right
        // after.
        stop();
        return r;
    }

  private:
    // Waits until the card's last read shows these counts.
    static bool wait_for(card::CardEngine& e, int prop, int hedge, std::chrono::seconds limit) {
        // Polls every 20 ms; first_cycle_done is required so the state's counts before any cycle
        // has run cannot pass for a read of zero.
        const auto give_up = Steady::now() + limit;
        while (Steady::now() < give_up) {
            const auto s = e.state();
            if (s.first_cycle_done && s.prev_prop_pos == prop && s.prev_hedge_pos == hedge)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Read straight from the simulator, not through a terminal, so it adds no terminal calls and
    // no latency.
    double bid(const std::string& path, const std::string& symbol) {
        return sim_.quote(path, symbol).bid;
    }

    // Opens a new position through the direct connection: no latency, not counted, and no close
    // logged; the price is taken from the current quote, ask for a buy, bid for a sell.
    bool open(const std::string& path, const std::string& symbol, int type,
              std::optional<double> sl) {
        mt5::Terminal& t = pool_->direct(path);
        if (!t.initialize(path)) return false;
        const auto q = sim_.quote(path, symbol);
        mt5::TradeRequest r;
        r.symbol = symbol;
        r.volume = kLot;
        r.type = type;
        r.price = type == mt5::ORDER_TYPE_BUY ? q.ask : q.bid;
        r.sl = sl;
        r.type_filling = mt5::ORDER_FILLING_FOK;
        r.comment = "bench pair";
        const auto res = t.order_send(r);
        return res && res->retcode == mt5::TRADE_RETCODE_DONE;
    }

    // The firm closes the prop leg from its side.
    bool close_from_outside(const std::string& path) {
        mt5::Terminal& t = pool_->direct(path);
        if (!t.initialize(path)) return false;
        const auto positions = t.positions_get();
        if (!positions || positions->empty()) return false;
        const auto& p = positions->front();
        const auto q = sim_.quote(path, p.symbol);
        mt5::TradeRequest r;
        r.symbol = p.symbol;
        r.volume = p.volume;
        // The opposite side of the position, priced at ask for a buy and bid for a sell, with the
        // ticket named so it closes rather than opens.
        r.type = p.type == mt5::POSITION_TYPE_BUY ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
        r.price = r.type == mt5::ORDER_TYPE_BUY ? q.ask : q.bid;
        r.position = p.ticket;
        r.type_filling = mt5::ORDER_FILLING_FOK;
        const auto res = t.order_send(r);
        return res && res->retcode == mt5::TRADE_RETCODE_DONE;
    }

    void drive(std::size_t i, Steady::time_point end, std::vector<Sample>& out) {
        const int trader = static_cast<int>(i) + 1;
        card::CardEngine& engine = *engines_[i];
        const std::string pp = mt5::sim::demo_prop_path(trader);
        const std::string hp = mt5::sim::demo_hedge_path(trader);
        const std::string sp = fmt::format("LONE{}", trader);
        const std::string sh = sp + ".r";
        // Seeded per trader, so each trader's sequence of events and moments repeats from run to
        // run.
        std::mt19937_64 rng(0x10e1e9ULL + i);
        std::uniform_int_distribution<int> pick(0, 2);
        std::uniform_int_distribution<int> moment_ms(0, 3300);
        while (Steady::now() < end) {
            const auto event = static_cast<Event>(pick(rng));
            const double prop_bid = bid(pp, sp);
            const double hedge_ask = sim_.quote(hp, sh).ask;
            // Only the leg the event will knock out gets a stop: the prop buy below its bid, the
            // hedge sell above its ask. With prop_bid 2650 the stop is 2648 and prop_stop later
            // sets the bid to 2647.5.
            const bool opened =
                open(pp, sp, mt5::ORDER_TYPE_BUY,
                     event == Event::prop_stop ? std::optional(prop_bid - kStopDistance)
                                               : std::nullopt) &&
                open(hp, sh, mt5::ORDER_TYPE_SELL,
                     event == Event::hedge_stop ? std::optional(hedge_ask + kStopDistance)
                                                : std::nullopt);
            // The pair is held once the card has read it whole; then the leg goes at a random
            // moment of the card's cycle.
            if (!opened || !wait_for(engine, 1, 1, 20s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(rng)));
            // If the run ended during the random pause, the pair is closed and no sample is taken.
            if (Steady::now() >= end) {
                flatten(pp, hp);
                break;
            }
            // Taken after the price move or the outside close returns, so exposure starts when the
            // first leg is already gone at the broker.
            Steady::time_point gone{};
            std::string partner;
            switch (event) {
                case Event::prop_stop:
                    sim_.set_bid(pp, sp, prop_bid - kStopDistance - 0.5);
                    gone = Steady::now();
                    partner = hp;
                    break;
                case Event::firm_close:
                    // A failed outside close ends this trader's driving altogether, leaving the
                    // pair as it is.
                    if (!close_from_outside(pp)) return;
                    gone = Steady::now();
                    partner = hp;
                    break;
                case Event::hedge_stop:
                    // The hedge sell's stop is ask+2; the bid is raised by 2.5, so with the spread
                    // unchanged the ask ends 0.5 beyond the stop.
                    sim_.set_bid(hp, sh, bid(hp, sh) + kStopDistance + 0.5);
                    gone = Steady::now();
                    partner = pp;
                    break;
            }
            std::optional<Steady::time_point> closed;
            const auto give_up = gone + kPartnerLimit;
            // Polls every 2 ms for the partner terminal's first logged close at or after `gone`,
            // up to 15 s; only closes made through the gateway's recording connections are seen.
            while (!(closed = log_.first_after(partner, gone)) && Steady::now() < give_up)
                std::this_thread::sleep_for(2ms);
            // A partner not closed within the limit leaves exposure empty and is counted under
            // "Not closed in 15 s".
            Sample s{event, std::nullopt};
            if (closed) s.exposure_s = std::chrono::duration<double>(*closed - gone).count();
            out.push_back(s);
            flatten(pp, hp);
            // The card must read both accounts empty before the next pair opens, so its next read
            // of 1 and 1 belongs to the new pair.
            if (!wait_for(engine, 0, 0, 20s)) break;
        }
    }

    // Whatever is left open is closed from outside (a partner the card did not close in time).
    void flatten(const std::string& pp, const std::string& hp) {
        // Repeats outside closes on each terminal until none is left, covering a partner the card
        // did not close and any leftover leg.
        for (const auto& p : {pp, hp})
            while (close_from_outside(p)) {
            }
    }

    // Stops every engine, waits until the Rig holds the only reference to each and until no
    // gateway call is in flight, all within one shared 20 s limit, then grants a further 100 ms.
    void stop() {
        for (auto& e : engines_) e->stop();
        const auto give_up = Steady::now() + 20s;
        for (auto& e : engines_)
            while (e.use_count() > 1 && Steady::now() < give_up) std::this_thread::sleep_for(10ms);
        while (api_->in_flight.load() > 0 && Steady::now() < give_up)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
    }

    // Declared in the order the constructor needs: paths_ is made from dir_, and sim_ takes
    // clock_.
    TempFolder dir_;
    Paths paths_;
    RealTimeClock clock_;
    CloseLog log_;
    mt5::sim::SimBroker sim_;
    std::unique_ptr<LonePool> pool_;
    std::shared_ptr<mt5::Gateway> gateway_;
    std::shared_ptr<LoneApi> api_;
    std::shared_ptr<store::StateFiles> state_;
    std::shared_ptr<store::ConfigStore> config_;
    std::vector<std::shared_ptr<card::CardEngine>> engines_;
};

// Nearest rank.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Three decimals, so durations read to the millisecond.
std::string secs(double s) {
    return num::fixed(s, 3) + " s";
}

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
    using namespace korvel;
    using namespace korvel::bench;
    int per_run = 30;
    // A non-numeric argument reads as 0 and, like anything under 5, becomes 5 seconds.
    if (argc > 1) per_run = std::max(5, std::atoi(argv[1]));
    fmt::print(
        "Lone leg: {} s per run (1 trader: twice that), latency model on, lock per "
        "terminal\n\n",
        per_run);
    fmt::print(
        "| Traders | Light watch | Closes | Median | p90 | p99 | Max | Not closed in 15 s "
        "| Terminal calls/s | Watch reads/s | Cycle cadence median / p99 / max |\n");
    fmt::print("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::string> by_event_rows;
    for (int traders : {1, 5, 20}) {
        for (bool watch : {false, true}) {
            // A single trader runs twice as long, presumably to gather enough closes from one
            // card.
            const int seconds = traders == 1 ? 2 * per_run : per_run;
            RunResult r;
            {
                // Each rig lives in its own scope, so its engines are stopped and its temporary
                // folder removed before the next run starts.
                Rig rig(traders, watch);
                r = rig.run(std::chrono::seconds(seconds));
            }
            std::vector<double> x;
            int missing = 0;
            std::map<Event, std::vector<double>> by_event;
            // Samples with a partner close go into the overall and per-event figures; the rest
            // only into the missing count.
            for (const auto& s : r.samples) {
                if (s.exposure_s) {
                    x.push_back(*s.exposure_s);
                    by_event[s.event].push_back(*s.exposure_s);
                } else {
                    ++missing;
                }
            }
            fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} / {} / {} |\n",
                       traders, watch ? "on (300 ms)" : "off", r.samples.size(),
                       secs(percentile(x, 50)), secs(percentile(x, 90)), secs(percentile(x, 99)),
                       secs(percentile(x, 100)), missing,
                       num::fixed(static_cast<double>(r.calls) / r.seconds, 0),
                       num::fixed(static_cast<double>(r.watch_reads) / r.seconds, 0),
                       secs(percentile(r.cadence_s, 50)), secs(percentile(r.cadence_s, 99)),
                       secs(percentile(r.cadence_s, 100)));
            // Runs are long, so each row is printed as soon as its run ends rather than at exit.
            std::fflush(stdout);
            // Per-event rows are built now and printed after the main table, one per run, in the
            // same order.
            std::string row = fmt::format("| {} | {} |", traders, watch ? "on" : "off");
            for (Event e : {Event::prop_stop, Event::firm_close, Event::hedge_stop}) {
                const auto& v = by_event[e];
                row += fmt::format(" {} · {} / {} |", v.size(), secs(percentile(v, 50)),
                                   secs(percentile(v, 100)));
            }
            by_event_rows.push_back(row);
        }
    }
    fmt::print("\nBy event: count · median / max\n\n");
    fmt::print(
        "| Traders | Light watch | prop stop (partner: hedge) | firm closes prop (partner: "
        "hedge) | hedge stop (partner: prop) |\n");
    fmt::print("|---|---|---|---|---|\n");
    for (const auto& row : by_event_rows) fmt::print("{}\n", row);
    fmt::print(
        "\nExposure: from the first leg's closing deal to the partner's closing deal, both "
        "at the broker.\n");
    return 0;
}
