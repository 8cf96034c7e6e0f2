// What the execution journal costs: handing a line to the writer (what an order or guard thread
// pays), and loading one trader's history out of a year of journal kept for 20 traders, in time
// and in heap memory (peak during the load, and what the loaded history keeps).
//
// The year is written once per run into a temporary folder: 20 traders, each with 4 hedged pairs
// a day (two leg lines and two close lines per pair) and 3 day rows, every day of a year.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "card/execution_journal.h"
#include "card/history.h"
#include "core/clock.h"
#include "core/paths.h"
#include "store/journal.h"
#include "store/state_files.h"

// ---------------------------------------------------------------------------------------------
// Heap accounting: every allocation of the process, by its usable size.

namespace {
std::atomic<long long> g_live_bytes{0};
std::atomic<long long> g_peak_bytes{0};

void note_alloc(void* p) {
    if (!p) return;
    const long long now = g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak_bytes.load();
    while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now)) {
    }
}
void note_free(void* p) {
    if (p) g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

// The replacements below pair malloc with free; GCC takes free inside a replaced operator delete
// for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    note_free(p);
    std::free(p);
}

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kTraders = 20;
constexpr int kDays = 365;
constexpr int kPairsPerDay = 4;
constexpr int kDayRows = 3;

std::string trader_id(int i) {
    std::string id = "t_";
    for (int k = 0; k < 6; ++k) id += static_cast<char>('a' + (i * 7 + k * 3) % 26);
    return id;
}

store::JournalEntry base(std::int64_t ts_ms, const std::string& trader, const char* action) {
    store::JournalEntry e;
    e.ts_ms = ts_ms;
    e.local = iso_local(SysTime(std::chrono::milliseconds(ts_ms)));
    e.trader = trader;
    e.action = action;
    return e;
}

// A year of journal for kTraders traders, written once, in time order.
class YearOfJournal {
  public:
    YearOfJournal() {
        std::random_device rd;
        root_ = fs::temp_directory_path() /
                ("korvel-bench-journal-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        paths_ = make_paths(root_, root_);
        ensure_dirs(paths_);
        std::mt19937 rng(42);
        std::normal_distribution<double> slip(0.0, 3.0);
        std::uniform_int_distribution<int> delay(150, 900);
        const std::int64_t start_ms = 1767225600000;  // 2026-01-01 00:00 UTC
        std::string month;
        std::vector<std::string> lines;
        auto flush = [&] {
            if (lines.empty()) return;
            store::append_journal_lines(paths_.journal_dir() / journal_file_name(month), lines);
            lines.clear();
        };
        auto add = [&](const store::JournalEntry& e) {
            const std::string m = store::journal_month(e);
            if (m != month) {
                flush();
                month = m;
            }
            lines.push_back(store::journal_line(e));
            ++lines_;
        };
        for (int day = 0; day < kDays; ++day) {
            const std::int64_t day_ms = start_ms + static_cast<std::int64_t>(day) * 86400000;
            for (int pair = 0; pair < kPairsPerDay; ++pair) {
                for (int t = 0; t < kTraders; ++t) {
                    const std::int64_t ts = day_ms + (8 + pair * 3) * 3600000LL + t * 1000;
                    const std::string id = trader_id(t);
                    const std::string ref = "KV" + id.substr(2) + "-" + std::to_string(ts);
                    for (int leg = 0; leg < 2; ++leg) {
                        store::JournalEntry e = base(ts + leg * 400, id, "order");
                        e.leg = leg == 0 ? "prop" : "hedge";
                        e.ref = ref + (leg == 0 ? "P" : "H");
                        e.symbol = "XAUUSD";
                        e.side = leg == 0 ? "buy" : "sell";
                        e.result = "filled";
                        e.vol_asked = e.vol_filled = leg == 0 ? 2.0 : 0.24;
                        e.price_asked = 2650.0 + day * 0.5;
                        const double s = std::round(slip(rng) * 10) / 10;
                        e.price_filled = *e.price_asked + (leg == 0 ? s : -s) * 0.01;
                        e.slip_points = s;
                        e.slip_money = std::round(s * 1.0 * *e.vol_filled * 100) / 100;
                        e.retcode = 10009;
                        e.attempts = 1;
                        e.refusals = 0;
                        e.server = "2026-01-01T10:00:00";
                        if (leg == 1) e.delay_ms = delay(rng);
                        add(e);
                    }
                    for (int close = 0; close < 2; ++close) {
                        store::JournalEntry e = base(ts + 3600000 + close * 300, id,
                                                     close ? "partner_close" : "target");
                        e.leg = close ? "prop" : "hedge";
                        e.closed = 1;
                        e.result = "closed";
                        add(e);
                    }
                }
            }
            for (int row = 0; row < kDayRows; ++row) {
                for (int t = 0; t < kTraders; ++t) {
                    store::JournalEntry e =
                        base(day_ms + (10 + row * 4) * 3600000LL + t * 1000, trader_id(t), "day");
                    e.day = store::journal_month(e) + e.local.substr(7, 3);
                    e.prop_balance = 100000 + day * 10.0 + row;
                    e.hedge_balance = 5000 - day * 1.0;
                    e.hedge_cum = -day * 1.0;
                    e.prop_day = row * 10.0;
                    e.hedge_day = -row * 1.0;
                    add(e);
                }
            }
        }
        flush();
        for (const auto& f : store::journal_files(paths_.journal_dir())) bytes_ += fs::file_size(f);
        Json rec = {{"id", trader_id(7)},
                    {"prop_firm", "FTMO"},
                    {"size", 100000},
                    {"costo_prop", 500},
                    {"fase", "Fase 1"}};
        record_ = std::make_unique<store::TraderRecord>(rec, std::make_shared<std::mutex>());
    }
    ~YearOfJournal() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const Paths& paths() const { return paths_; }
    const store::TraderRecord& record() const { return *record_; }
    long long lines() const { return lines_; }
    std::uintmax_t bytes() const { return bytes_; }

  private:
    fs::path root_;
    Paths paths_;
    std::unique_ptr<store::TraderRecord> record_;
    long long lines_ = 0;
    std::uintmax_t bytes_ = 0;
};

YearOfJournal& year() {
    static YearOfJournal y;
    return y;
}

// One trader's history out of the whole year: every month file read, the other 19 traders'
// lines recognised without being parsed.
void BM_LoadHistory_OneTraderOfTwenty_Year(benchmark::State& state) {
    YearOfJournal& y = year();
    store::StateFiles files(y.paths(), system_clock());
    long long peak_over_base = 0;
    long long kept = 0;
    std::size_t entries = 0, days = 0;
    for (auto _ : state) {
        const long long before = g_live_bytes.load();
        g_peak_bytes.store(before);
        auto h = card::load_trader_history(y.paths().journal_dir(), y.record(), files);
        peak_over_base = std::max(peak_over_base, g_peak_bytes.load() - before);
        kept = g_live_bytes.load() - before;
        entries = h.entries.size();
        days = h.days.size();
        benchmark::DoNotOptimize(h);
    }
    state.counters["journal_lines"] = static_cast<double>(y.lines());
    state.counters["journal_MB"] = static_cast<double>(y.bytes()) / 1e6;
    state.counters["trader_lines"] = static_cast<double>(entries);
    state.counters["days"] = static_cast<double>(days);
    state.counters["heap_peak_MB"] = static_cast<double>(peak_over_base) / 1e6;
    state.counters["heap_kept_MB"] = static_cast<double>(kept) / 1e6;
}
BENCHMARK(BM_LoadHistory_OneTraderOfTwenty_Year)->Unit(benchmark::kMillisecond);

// The same year, every trader's lines parsed (the cost the trader filter saves).
void BM_ReadJournal_EveryTrader_Year(benchmark::State& state) {
    YearOfJournal& y = year();
    for (auto _ : state) {
        auto r = store::read_journal(y.paths().journal_dir(), "");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadJournal_EveryTrader_Year)->Unit(benchmark::kMillisecond);

// What an order or guard thread pays to journal a line: building it and handing it to the
// writer's queue. Lines go in bursts of 100 (more than an order or PANIC makes at once); the
// writer empties the queue between bursts, outside the timing, so no line is dropped.
void BM_Record_HandOver(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "korvel-bench-journal-record";
    {
        card::JournalWriter writer(dir);
        constexpr int kBurst = 100;
        for (auto _ : state) {
            for (int i = 0; i < kBurst; ++i) {
                store::JournalEntry e =
                    card::journal_entry(system_clock(), "t_abcdef", card::JournalAction::order);
                e.leg = "prop";
                e.price_asked = 2650.0;
                e.price_filled = 2650.05;
                writer.record(std::move(e));
            }
            state.PauseTiming();
            writer.flush(std::chrono::seconds(30));
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kBurst);
        state.counters["dropped"] = static_cast<double>(writer.dropped());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_Record_HandOver);

}  // namespace
}  // namespace korvel::bench

BENCHMARK_MAIN();
