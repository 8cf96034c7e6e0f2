#pragma once

// A scriptable terminal for tests: it answers what the test put in its fields, records every
// call, and can be told to throw from an operation or to stop inside one until released (to hold
// the gate from another thread). Fields are set before the code under test runs; the recorded
// calls may be read at any time.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mt5/terminal.h"

namespace korvel::test {

class FakeTerminal : public mt5::Terminal {
  public:
    // --- Script -------------------------------------------------------------------------------
    bool initialize_ok = true;
    std::optional<mt5::TerminalInfo> info = mt5::TerminalInfo{};  // null: the terminal was closed
    std::optional<mt5::AccountInfo> account;
    std::optional<std::vector<mt5::Position>> positions;
    // The terminal's symbol list, in its order: symbol_select knows these names exactly,
    // symbol_info answers them, symbols_get(false) lists them.
    std::vector<mt5::SymbolInfo> symbols;
    // The Market Watch list that symbols_get(true) answers.
    std::optional<std::vector<mt5::SymbolInfo>> selected_symbols = std::vector<mt5::SymbolInfo>{};
    std::map<std::string, mt5::Tick> ticks;
    std::optional<double> calc_profit;
    // Answers of order_send, taken in turn; once used up, every request gets `send_default`.
    std::vector<std::optional<mt5::TradeResult>> send_results;
    std::optional<mt5::TradeResult> send_default = done();
    // When set, decides each order_send instead of the two fields above.
    std::function<std::optional<mt5::TradeResult>(const mt5::TradeRequest&)> on_send;
    std::optional<std::vector<mt5::Deal>> deals = std::vector<mt5::Deal>{};
    // What orders_get and history_orders_get answer (the latter whatever the period).
    std::optional<std::vector<mt5::Order>> orders = std::vector<mt5::Order>{};
    std::optional<std::vector<mt5::Order>> history_orders = std::vector<mt5::Order>{};
    mt5::LastError error;

    static mt5::TradeResult done() { return {mt5::TRADE_RETCODE_DONE, "done"}; }
    static mt5::TradeResult refused(int retcode, std::string comment) {
        return {retcode, std::move(comment)};
    }
    // A symbol with the usual contract data. The reference is good until the next add_symbol.
    mt5::SymbolInfo& add_symbol(const std::string& name, double point = 0.01) {
        mt5::SymbolInfo s;
        s.name = name;
        s.point = point;
        s.volume_min = 0.01;
        s.volume_max = 100.0;
        s.volume_step = 0.01;
        symbols.push_back(s);
        return symbols.back();
    }

    // `op` (a method name such as "account_info") throws std::runtime_error(message).
    void throw_in(const std::string& op, const std::string& message) { throws_[op] = message; }

    // The next call of `op` stops inside the terminal until release() is called.
    void block_next(const std::string& op) {
        std::lock_guard lock(mutex_);
        block_op_ = op;
        blocked_ = false;
        released_ = false;
    }
    void wait_until_blocked() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    // --- Record -------------------------------------------------------------------------------
    // Operation names in call order; calls about one path or symbol carry it after ':'
    // ("initialize:C:\\MT5\\terminal64.exe", "symbol_select:GOLD"). symbols_get(true) is
    // recorded as "symbols_get_selected".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& c : calls_) n += c == call ? 1 : 0;
        return n;
    }
    std::vector<mt5::TradeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> history_range() const {
        std::lock_guard lock(mutex_);
        return history_range_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        requests_.clear();
    }

    // --- Terminal -----------------------------------------------------------------------------
    bool initialize(const std::string& path) override {
        enter("initialize", path);
        return initialize_ok;
    }
    void shutdown() override { enter("shutdown"); }
    std::optional<mt5::TerminalInfo> terminal_info() override {
        enter("terminal_info");
        return info;
    }
    std::optional<mt5::AccountInfo> account_info() override {
        enter("account_info");
        return account;
    }
    std::optional<std::vector<mt5::Position>> positions_get() override {
        enter("positions_get");
        return positions;
    }
    bool symbol_select(const std::string& name, bool) override {
        enter("symbol_select", name);
        return find(name) != nullptr;
    }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get(bool selected_only) override {
        enter(selected_only ? "symbols_get_selected" : "symbols_get");
        if (selected_only) return selected_symbols;
        return symbols;
    }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& name) override {
        enter("symbol_info", name);
        if (const auto* s = find(name)) return *s;
        return std::nullopt;
    }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& name) override {
        enter("symbol_info_tick", name);
        if (auto it = ticks.find(name); it != ticks.end()) return it->second;
        return std::nullopt;
    }
    std::optional<double> order_calc_profit(int, const std::string&, double, double,
                                            double) override {
        enter("order_calc_profit");
        return calc_profit;
    }
    std::optional<mt5::TradeResult> order_send(const mt5::TradeRequest& request) override {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            index = requests_.size() - 1;
        }
        enter("order_send");
        if (on_send) return on_send(request);
        return index < send_results.size() ? send_results[index] : send_default;
    }
    std::optional<std::vector<mt5::Deal>> history_deals_get(std::int64_t from,
                                                            std::int64_t to) override {
        {
            std::lock_guard lock(mutex_);
            history_range_ = {from, to};
        }
        enter("history_deals_get");
        return deals;
    }
    std::optional<std::vector<mt5::Order>> orders_get() override {
        enter("orders_get");
        return orders;
    }
    std::optional<std::vector<mt5::Order>> history_orders_get(std::int64_t, std::int64_t) override {
        enter("history_orders_get");
        return history_orders;
    }
    mt5::LastError last_error() override {
        enter("last_error");
        return error;
    }

  private:
    const mt5::SymbolInfo* find(const std::string& name) const {
        for (const auto& s : symbols)
            if (s.name == name) return &s;
        return nullptr;
    }

    void enter(const std::string& op, const std::string& arg = {}) {
        std::unique_lock lock(mutex_);
        calls_.push_back(arg.empty() ? op : op + ":" + arg);
        if (op == block_op_) {
            block_op_.clear();
            blocked_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        }
        if (auto it = throws_.find(op); it != throws_.end()) throw std::runtime_error(it->second);
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    std::vector<mt5::TradeRequest> requests_;
    std::optional<std::pair<std::int64_t, std::int64_t>> history_range_;
    std::map<std::string, std::string> throws_;
    std::string block_op_;
    bool blocked_ = false;
    bool released_ = false;
};

}  // namespace korvel::test
