// korvel_sim_run: card engines against the simulated broker's demo market, without a window.
//
// Runs N trader cards (engine->start(), the real refresh loop on detached threads, the real
// clock) for S seconds and prints, one line per update, what each card's view was given. After
// a few seconds trader 1 places a hedged pair (execute_buy_direct); a few seconds later the
// market is moved onto the prop leg's stop loss, so the stop, the partner close and the closed
// trades show up too. Everything lives in a fresh temporary data root unless one is given.
//
// Each terminal has a connection of its own with a real terminal's answer times (the latency
// model), as the real path has, so the cards' light watch runs between cycles; --one-gate puts
// every terminal behind the one gate instead, without latency.
//
//   korvel_sim_run [--traders N] [--seconds S] [--data-root DIR] [--keep] [--pause-ms MS]
//                  [--buy-after S] [--no-order] [--show-log] [--one-gate]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "card/card_view.h"
#include "card/engine.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/numfmt.h"
#include "core/paths.h"
#include "mt5/gateway.h"
#include "mt5/sim/latency.h"
#include "mt5/sim/sim_broker.h"
#include "mt5/sim/sim_config.h"
#include "mt5/sim/sim_pool.h"
#include "store/config_store.h"
#include "store/state_files.h"

namespace fs = std::filesystem;
using namespace korvel;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Run settings with their defaults; parse_options overwrites them from the command line.
// stop_after has no option of its own: it is counted from the moment the order thread reports
// done, so with the default 6 an order finished at 7.3 s moves the market at about 13.3 s.
struct Options {
    int traders = 3;
    double seconds = 20;
    std::optional<fs::path> data_root;
    bool keep = false;
    int pause_ms = 3000;  // the engine's own pause between cycles
    double buy_after = 5;
    double stop_after = 6;  // after the order: move the market onto the prop leg's stop
    bool order = true;
    bool show_log = false;
    bool one_gate = false;
};

// Printed to stdout for --help (exit 0) and to stderr after a rejected command line (exit 2).
void usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: korvel_sim_run [--traders N] [--seconds S] [--data-root DIR] [--keep]\n"
        "                      [--pause-ms MS] [--buy-after S] [--no-order] [--show-log]\n"
        "                      [--one-gate]\n"
        "  --traders N     trader cards on the demo market (default 3, at most 20)\n"
        "  --seconds S     how long the cards run (default 20)\n"
        "  --data-root DIR data root to use and keep (default: a fresh temporary folder,\n"
        "                  removed at the end unless --keep)\n"
        "  --pause-ms MS   pause of each card's refresh loop (default 3000)\n"
        "  --buy-after S   when trader 1 places its hedged BUY (default 5)\n"
        "  --no-order      place no order\n"
        "  --show-log      print the day's log file at the end\n"
        "  --one-gate      every terminal behind the one gate, without latency (default:\n"
        "                  a connection per terminal with a real terminal's answer times)\n");
}

// Option values are read without the C library's locale, like every number in the program.
double number_arg(const char* name, const char* text) {
    double out = 0;
    // A failed parse throws invalid_argument naming the option; main catches it, prints usage and
    // returns 2.
    if (!korvel::num::parse_double(text, out))
        throw std::invalid_argument(std::string(name) + ": not a number: " + text);
    return out;
}

int int_arg(const char* name, const char* text) {
    const std::string_view t(text);
    int out = 0;
    // from_chars must consume the whole text: "12x" stops at 'x' and throws, an empty text or a
    // value too large for int gives a non-zero errc and throws. A leading '-' is accepted, so
    // negatives reach the range checks below.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size())
        throw std::invalid_argument(std::string(name) + ": not a whole number: " + text);
    return out;
}

// Reads options left to right; a repeated option keeps its last value. Ranges are checked only
// after the loop, so option order does not matter. Returns true or throws; --help exits at once,
// before any check.
bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it, so "--traders 5"
        // consumes two arguments.
        auto value = [&](const char* name) -> const char* {
            // An option given as the last argument without its value, e.g. a trailing "--seconds",
            // is rejected here.
            if (i + 1 >= argc) throw std::invalid_argument(std::string(name) + " needs a value");
            return argv[++i];
        };
        if (a == "--traders") {
            o.traders = int_arg("--traders", value("--traders"));
        } else if (a == "--seconds") {
            o.seconds = number_arg("--seconds", value("--seconds"));
        } else if (a == "--data-root") {
            o.data_root = fs::path(value("--data-root"));
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--pause-ms") {
            o.pause_ms = int_arg("--pause-ms", value("--pause-ms"));
        } else if (a == "--buy-after") {
            o.buy_after = number_arg("--buy-after", value("--buy-after"));
        } else if (a == "--no-order") {
            o.order = false;
        } else if (a == "--show-log") {
            o.show_log = true;
        } else if (a == "--one-gate") {
            o.one_gate = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    // buy_after is not range-checked: a negative value just starts the order at the first pass of
    // the main loop.
    if (o.traders < 1 || o.traders > 20) throw std::invalid_argument("--traders must be 1..20");
    // Written as !(x > 0) so a NaN from --seconds is rejected along with zero and negatives.
    if (!(o.seconds > 0)) throw std::invalid_argument("--seconds must be positive");
    if (o.pause_ms < 0) throw std::invalid_argument("--pause-ms must not be negative");
    return true;
}

// The real clock, whose pauses end at once when the run is over, so the refresh loops stop
// without waiting out their pause.
class RunClock final : public Clock {
  public:
    SysTime now() const override { return std::chrono::system_clock::now(); }
    // Waits up to d, but the predicate returns at once when over_ is set, and keeps spurious
    // wake-ups from ending the pause early. After end() every later pause returns immediately.
    void sleep_for(std::chrono::milliseconds d) override {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, d, [&] { return over_; });
    }
    // over_ is set under the mutex before the notify, so a loop that is just entering sleep_for
    // either sees the flag or is woken; it cannot miss the end.
    void end() {
        {
            std::lock_guard lock(m_);
            over_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool over_ = false;
};

// The "UI thread": tasks posted from any thread, run in order of their due time by whichever
// thread calls run_until (the main thread). Once closed, posts are dropped.
class UiQueue {
  public:
    void post(std::function<void()> task, int delay_ms) {
        // Negative delays are clamped to zero, so they run as soon as the queue is next serviced.
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delay_ms));
        {
            std::lock_guard lock(m_);
            if (closed_) return;
            // A multimap keeps tasks with equal due times in the order they were posted, so
            // zero-delay posts run first-in, first-out.
            tasks_.emplace(due, std::move(task));
        }
        // Wakes run_until so it recomputes its wake time when the new task is due sooner than the
        // one it was waiting for.
        cv_.notify_one();
    }
    // Runs due tasks until `until`.
    void run_until(SteadyTime until) {
        // Due tasks are checked before the deadline, so a task already due still runs after
        // `until` has passed; it returns only once nothing is due and the deadline is reached.
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_);
                for (;;) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!tasks_.empty() && tasks_.begin()->first <= now) break;
                    if (now >= until) return;
                    const auto wake =
                        tasks_.empty() ? until : std::min(until, tasks_.begin()->first);
                    // Sleeps until the earlier of `until` and the next due time, or until a post
                    // notifies; the loop re-checks either way.
                    cv_.wait_until(lock, wake);
                }
                // The task is moved out and erased under the lock but run outside it, so a task
                // may post further tasks without deadlocking.
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            try {
                task();
            } catch (const std::exception& e) {
                // A failing task is reported and the loop goes on with the next one.
                std::printf("ui task failed: %s\n", e.what());
            }
        }
    }
    // Drops every pending task, destroying their captured views and callbacks, and makes later
    // posts no-ops; main calls this before stopping the engines so no card update runs during
    // teardown.
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        tasks_.clear();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::multimap<SteadyTime, std::function<void()>> tasks_;
    bool closed_ = false;
};

// Set here at start-up and reset in main just before the engines start; lines printed before that
// reset measure from program start.
SteadyTime g_start = std::chrono::steady_clock::now();

double elapsed_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

// Seconds since the start with two decimals, written without the C library's locale.
std::string elapsed_text() {
    // e.g. 5.126 s since the start prints as "5.13".
    return korvel::num::fixed(elapsed_s(), 2);
}

// Prints one line per update. Runs on the main thread only.
class ConsoleView final : public card::CardView {
  public:
    ConsoleView(std::string label, std::string trader_id)
        : label_(std::move(label)), id_(std::move(trader_id)) {}

    // Read by the end-of-run summary after the queue is closed and the loops stopped.
    int updates = 0;
    // Set once any prop update carries the status text "LIVE"; never cleared.
    bool live_seen = false;

    void show_message(const card::CardMessage& m) override {
        line("message", fmt::format("\"{}\"", m.text));
    }
    void show_title(const std::string& t) override { line("title", fmt::format("\"{}\"", t)); }
    void show_lots(const card::LotsView& l) override {
        // The boost part is printed only when the card was given a boost lots line.
        line("lots", fmt::format("lots=\"{}\"{}", l.lots_line,
                                 l.boost_lots_line ? " boost=\"" + *l.boost_lots_line + "\"" : ""));
    }
    void show_prop(const card::PropView& v) override {
        if (v.status.text == "LIVE") live_seen = true;
        line("prop",
             fmt::format("status={} balance={} pnl={} days=\"{}\" dd_day={} ({}) dd_tot={} "
                         "target={} ({}) lots=\"{}\" spread={} / {}{}",
                         v.status.text, v.balance, v.pnl.text, v.trading_days, v.dd_day_pct.text,
                         v.dd_day_rem.text, v.dd_tot_pct.text, v.tgt_pct.text, v.tgt_rem.text,
                         v.lots.lots_line, v.spread_prop.text, v.spread_hedge.text,
                         v.stamp.text.empty() ? "" : " stamp=" + v.stamp.text));
    }
    void show_hedge(const card::HedgeView& v) override {
        line("hedge",
             fmt::format("balance={} pnl={} netto={}", v.balance, v.pnl.text, v.netto.text));
    }
    void show_offline(card::Side side, const card::OfflineView& v) override {
        line(side == card::Side::prop ? "offline-prop" : "offline-hedge",
             fmt::format("balance={} pnl={}{}", v.balance, v.pnl.text,
                         v.status ? " status=" + v.status->text : ""));
    }
    void show_boost(const card::BoostView& v) override {
        line("boost", fmt::format("{} lots=\"{}\"", v.label.text, v.lots_line));
    }
    // Every question is answered no, synchronously, so each dialog the engine raises ends without
    // an operator.
    void ask_question(const card::Question& q, std::function<void(bool)> answer) override {
        line("question", fmt::format("\"{}\": {} -> answered no", q.title, first_line(q.text)));
        answer(false);
    }
    void show_warning(const card::Question& q) override {
        line("warning", fmt::format("\"{}\": {}", q.title, first_line(q.text)));
    }
    // Every order confirmation is accepted at once, which lets trader 1's execute_buy_direct go
    // through unattended.
    void ask_order_confirmation(const card::OrderConfirmation& c,
                                std::function<void(bool)> answer) override {
        line("confirm", fmt::format("{} ratio {} -> confirmed", c.heading, c.ratio_text));
        answer(true);
    }
    void withdraw_order_confirmation() override {
        line("confirm", "withdrawn: the order ended without an answer");
    }
    void request_reload() override { line("reload", "the window would rebuild its cards"); }

  private:
    // Keeps the text up to the first blank line and joins its lines with spaces: "A\nB\n\nC"
    // becomes "A B"; text without a blank line is kept whole.
    static std::string first_line(const std::string& text) {
        std::string s = text.substr(
            0, text.find("\n\n") == std::string::npos ? text.size() : text.find("\n\n"));
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    }
    // Each printed line counts as one update. %6s right-aligns the seconds ("  5.13") and %-13s
    // pads the kind to the width of "offline-hedge", so columns line up; the flush keeps the
    // output in order when piped.
    void line(const char* kind, const std::string& text) {
        ++updates;
        std::printf("[%6ss] %s %s %-13s %s\n", elapsed_text().c_str(), label_.c_str(), id_.c_str(),
                    kind, text.c_str());
        std::fflush(stdout);
    }

    std::string label_;
    std::string id_;
};

// Hands a card's UI tasks to the queue, with the card's console view.
class ConsolePort final : public card::ViewPort {
  public:
    ConsolePort(std::shared_ptr<UiQueue> queue, std::shared_ptr<ConsoleView> view)
        : queue_(std::move(queue)), view_(std::move(view)) {}
    // The view is captured by shared_ptr copy, so it stays alive for as long as the queued task
    // exists; the delay goes to the queue unchanged.
    void post(std::function<void(card::CardView&)> task, int delay_ms) override {
        queue_->post([view = view_, t = std::move(task)] { t(*view); }, delay_ms);
    }

  private:
    std::shared_ptr<UiQueue> queue_;
    std::shared_ptr<ConsoleView> view_;
};

fs::path fresh_temp_root() {
    std::random_device rd;
    // Two random_device values in hex, each padded to eight digits, give the folder name;
    // create_directories does not fail if the folder already exists.
    const fs::path p =
        fs::temp_directory_path() / fmt::format("korvel-sim-run-{:08x}{:08x}", rd(), rd());
    fs::create_directories(p);
    return p;
}

// Prints one terminal's account, its open positions inline, and its deal count; money values use
// two decimals, volumes and prices the shortest form.
void print_account(mt5::sim::SimBroker& sim, const std::string& label, const std::string& path) {
    const auto a = sim.account(path);
    const auto positions = sim.positions(path);
    std::string pos;
    for (const auto& p : positions)
        pos += fmt::format(" [#{} {} {} {} @ {} sl {} tp {} profit {}]", p.ticket, p.symbol,
                           p.type == mt5::POSITION_TYPE_BUY ? "BUY" : "SELL",
                           num::shortest(p.volume), num::shortest(p.price_open),
                           num::shortest(p.sl), num::shortest(p.tp), num::fixed(p.profit, 2));
    std::printf("[%6ss] sim %-6s %s balance=%s equity=%s %s positions=%zu deals=%zu%s\n",
                elapsed_text().c_str(), label.c_str(), a.currency.c_str(),
                num::fixed(a.balance, 2).c_str(), num::fixed(a.equity, 2).c_str(),
                a.company.c_str(), positions.size(), sim.deals(path).size(), pos.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    try {
        parse_options(argc, argv, opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel_sim_run: %s\n", e.what());
        usage(stderr);
        return 2;
    }

    // Without --data-root a fresh temporary folder is used and removed at the end unless --keep.
    const bool temp_root = !opt.data_root;
    const fs::path root = temp_root ? fresh_temp_root() : *opt.data_root;
    const Paths paths = make_paths(executable_dir(), root);
    // Shared by the logger, the simulated broker, the gateway and every engine; declared outside
    // the try so cleanup can end its pauses.
    RunClock clock;

    // Declared before the try so the teardown after the catch reaches whatever was built, even
    // when setup failed halfway.
    std::vector<std::shared_ptr<card::CardEngine>> engines;
    std::vector<std::shared_ptr<ConsoleView>> views;
    std::shared_ptr<mt5::sim::SimBroker> sim;
    std::shared_ptr<mt5::sim::SimPool> pool;
    std::shared_ptr<mt5::Gateway> gateway;
    auto ui = std::make_shared<UiQueue>();
    std::thread order_thread;
    std::atomic<bool> order_done{false};
    int exit_code = 0;

    try {
        // A given data root is used only when it holds no configuration yet: this tool writes
        // its own trader list and must never overwrite a real one.
        if (!temp_root && fs::exists(paths.config_file()))
            throw std::runtime_error(paths.config_file().string() +
                                     " already exists; give an empty folder as --data-root");
        ensure_dirs(paths);
        auto logger = std::make_shared<Logger>(paths.log_dir, clock);
        logger->open_now();
        install_logger(logger);

        // The demo market is built for the same number of traders as the records below, whose
        // terminal paths come from the same demo_*_path(i) functions.
        sim = std::make_shared<mt5::sim::SimBroker>(mt5::sim::demo_market(opt.traders), clock);
        // With --one-gate the gateway talks to the broker directly; otherwise through the pool,
        // which gives each terminal a connection with the latency model's answer times.
        if (opt.one_gate) {
            gateway = std::make_shared<mt5::Gateway>(*sim, clock, paths.diag_file());
        } else {
            pool = std::make_shared<mt5::sim::SimPool>(*sim, clock, mt5::sim::LatencyModel{});
            gateway = std::make_shared<mt5::Gateway>(*pool, clock, paths.diag_file());
        }
        auto state = std::make_shared<store::StateFiles>(paths, clock);
        auto config = std::make_shared<store::ConfigStore>(paths.config_file(), clock);

        // Trader i (from 1) gets the firm name "SimProp i", the demo terminals numbered i and slot
        // i-1, so slots are zero-based.
        std::vector<store::RecordPtr> records;
        for (int i = 1; i <= opt.traders; ++i) {
            Json rec = store::make_default_trader();
            rec["prop_firm"] = fmt::format("SimProp {}", i);
            rec["simbolo_prop"] = "XAUUSD";
            rec["simbolo_hedge"] = "XAUUSD.r";
            rec["broker_prop_path"] = mt5::sim::demo_prop_path(i);
            rec["broker_hedge_path"] = mt5::sim::demo_hedge_path(i);
            rec["slot"] = i - 1;
            records.push_back(config->make_record(rec));
        }
        // Writes the trader list to the configuration file; the engines below are built from the
        // records read back from the store.
        config->save_traders(records);

        std::printf("korvel_sim_run: %d trader(s) for %s s, data root %s%s\n", opt.traders,
                    num::shortest(opt.seconds).c_str(), root.string().c_str(),
                    temp_root && !opt.keep ? " (temporary)" : "");
        card::EngineTiming timing;
        // The engines' pause between refresh cycles; with 0 the loops run back to back.
        timing.cycle_pause = std::chrono::milliseconds(opt.pause_ms);
        int i = 0;
        for (const auto& record : config->get_traders()) {
            ++i;
            const std::string label = fmt::format("T{}", i);
            std::printf("%s id=%s prop=%s hedge=%s\n", label.c_str(), record->id().c_str(),
                        record->text("broker_prop_path", "").c_str(),
                        record->text("broker_hedge_path", "").c_str());
            auto view = std::make_shared<ConsoleView>(label, record->id());
            card::EngineServices svc;
            svc.gateway = gateway;
            svc.state = state;
            svc.config = config;
            svc.workers = std::make_shared<card::DetachedWorkers>();
            svc.clock = &clock;
            svc.server_url = [] { return std::string(); };  // no management server
            svc.client_id = [] { return std::string("SIMRUN000001"); };
            svc.archive_file = paths.archive_file();
            // Each card's UI updates go through its own ConsolePort into the one shared queue,
            // which only the main thread runs.
            auto engine = card::CardEngine::create(svc, record,
                                                   std::make_shared<ConsolePort>(ui, view), timing);
            views.push_back(view);
            engines.push_back(engine);
        }
        std::fflush(stdout);

        // Reset so every printed time and every offset given by at() counts from the start of the
        // cards, not from setup.
        g_start = std::chrono::steady_clock::now();
        // All engines are prepared before any is started.
        for (auto& e : engines) e->prepare();
        for (auto& e : engines) e->start();

        const std::string prop1 = mt5::sim::demo_prop_path(1);
        const std::string hedge1 = mt5::sim::demo_hedge_path(1);
        // Turns seconds after the start into a steady-clock time, keeping fractions: at(2.5) is
        // g_start + 2500 ms.
        const auto at = [](double s) {
            return g_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(s));
        };
        const SteadyTime deadline = at(opt.seconds);
        bool order_started = false, order_reported = false, stop_moved = false;
        // Starts at the deadline, so no stop move can happen until the order has been reported.
        SteadyTime stop_at = deadline;

        while (std::chrono::steady_clock::now() < deadline) {
            // Runs the UI queue in slices of at most 100 ms, so the order and stop checks below
            // happen about ten times a second.
            ui->run_until(std::min(
                deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
            const auto now = std::chrono::steady_clock::now();
            // Fires once, on the first pass at or after buy_after; with --no-order nothing is
            // placed and the stop step never happens.
            if (opt.order && !order_started && now >= at(opt.buy_after)) {
                order_started = true;
                std::printf("[%6ss] T1 execute_buy_direct (hedged pair: BUY prop, SELL hedge)\n",
                            elapsed_text().c_str());
                auto engine = engines[0];
                // The order runs on its own thread so the main thread keeps running queued UI
                // tasks, confirmation included, while it works. The engine is held by copy;
                // order_done outlives the thread because it is joined before main returns.
                order_thread = std::thread([engine, &order_done] {
                    engine->execute_buy_direct();
                    order_done = true;
                });
            }
            if (order_started && !order_reported && order_done) {
                order_reported = true;
                print_account(*sim, "T1 prop", prop1);
                print_account(*sim, "T1 hedge", hedge1);
                // e.g. the default 6 s gives 6000 ms after the report; if that lands past the
                // deadline the stop move never happens.
                stop_at = now + std::chrono::milliseconds(static_cast<int>(opt.stop_after * 1000));
            }
            // Runs once: stop_moved is set even when no prop position with a stop loss is found.
            if (order_reported && !stop_moved && now >= stop_at) {
                stop_moved = true;
                const auto positions = sim->positions(prop1);
                if (!positions.empty() && positions.front().sl > 0) {
                    const auto& p = positions.front();
                    std::printf("[%6ss] sim: market moved onto T1's prop stop loss %s (%s)\n",
                                elapsed_text().c_str(), num::shortest(p.sl).c_str(),
                                p.symbol.c_str());
                    // Only the first prop position is used; setting the bid onto its stop loss
                    // lets the simulated broker close it at the stop.
                    sim->set_bid(prop1, p.symbol, p.sl);
                    print_account(*sim, "T1 prop", prop1);
                    print_account(*sim, "T1 hedge", hedge1);
                }
            }
        }
    } catch (const std::exception& e) {
        // Setup or run failures give exit code 1 but fall through to the same teardown as a normal
        // run.
        std::fprintf(stderr, "korvel_sim_run: %s\n", e.what());
        exit_code = 1;
    }

    // Stop the loops, end their pauses, and wait until every thread that uses an engine or the
    // gateway has let go before anything they use is destroyed.
    ui->close();
    // Order matters: the queue is closed first, then the engines are told to stop, then the clock
    // ends their pauses so the loops notice the stop now, then the order thread is joined.
    for (auto& e : engines) e->stop();
    clock.end();
    if (order_thread.joinable()) order_thread.join();
    // Polls every 5 ms until main's pointer is the only remaining owner, giving up after `limit`.
    auto released = [](auto& ptr, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (ptr.use_count() > 1) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    bool clean = true;
    // released is evaluated before clean, so every engine is waited for even after an earlier one
    // timed out.
    for (auto& e : engines) clean = released(e, std::chrono::seconds(15)) && clean;
    engines.clear();
    // The gateway is waited for only after the engines are cleared, since each engine holds it
    // through its services.
    if (gateway) clean = released(gateway, std::chrono::seconds(15)) && clean;

    // Final state of every terminal, printed only when the broker was created before any failure.
    if (sim) {
        std::printf("--- end of run after %s s\n", elapsed_text().c_str());
        for (int i = 1; i <= opt.traders; ++i) {
            print_account(*sim, fmt::format("T{} prop", i), mt5::sim::demo_prop_path(i));
            print_account(*sim, fmt::format("T{} hedge", i), mt5::sim::demo_hedge_path(i));
        }
    }
    for (std::size_t k = 0; k < views.size(); ++k)
        std::printf("summary T%zu: %d updates, LIVE %s\n", k + 1, views[k]->updates,
                    views[k]->live_seen ? "seen" : "NOT seen");
    // The logger is flushed first so the printed file holds everything written during the run.
    if (opt.show_log) {
        if (auto logger = installed_logger()) {
            logger->flush();
            std::ifstream in(logger->current_file());
            std::printf("--- log %s\n%s", logger->current_file().string().c_str(),
                        std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        }
    }
    std::fflush(stdout);
    if (!clean) {
        // A thread still holds the gateway (a terminal call that never came back): leave
        // without tearing anything down under it.
        std::fprintf(stderr,
                     "korvel_sim_run: engine threads did not finish; leaving without cleanup\n");
        // _Exit skips destructors and atexit handlers, so nothing the stuck thread uses is
        // destroyed; a temporary data root is left on disk.
        std::_Exit(3);
    }
    // The logger is uninstalled first, then the gateway, pool and broker are released in that
    // order, because the gateway was built on the pool or broker and the pool on the broker.
    install_logger(nullptr);
    gateway.reset();
    pool.reset();
    sim.reset();
    if (temp_root && !opt.keep) {
        // With an error_code, a failed removal does not throw and the exit code is unchanged.
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        std::printf("data kept in %s\n", root.string().c_str());
    }
    return exit_code;
}
