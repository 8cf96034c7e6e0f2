#pragma once

// The terminal gateway: lot sizing, account and history queries, order placement and closing.
// Every operation attaches through the gate, asks the terminal, releases on every way out and
// answers a plain value instead of throwing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mt5/gate.h"

namespace korvel::mt5 {

// One account's live state.
struct AccountSnapshot {
    double balance = 0.0;       // 2 decimals
    double equity = 0.0;        // 2 decimals
    double pnl = 0.0;           // equity - balance, 2 decimals
    int positions = 0;
    double total_volume = 0.0;  // lots, 2 decimals
    std::string account;        // login as text
    std::string broker;         // company
    std::string server;
};

// A position closed since a moment.
struct ClosedTrade {
    std::string time;       // "%d/%m %H:%M"
    std::string open_time;  // "%d/%m %H:%M" or "—"
    std::string date;       // "%d/%m/%Y"
    std::string symbol;
    std::string type;       // "BUY" or "SELL": the closing deal's direction
    double profit = 0.0;    // 2 decimals
    double volume = 0.0;    // 2 decimals
    std::int64_t position_id = 0;
};

struct LotResult {
    double lot = 0.01;
    std::string debug;
};

struct OrderResult {
    bool ok = false;
    std::string message;
};

// Contract data of one symbol on one terminal.
struct SymbolSpec {
    double point_value = 1.0;  // account currency per point per 1.0 lot
    double volume_min = 0.01;
    double volume_max = 100.0;
    double volume_step = 0.01;
};

class Gateway {
public:
    // `diag_file`: "closed_trades_diag.txt" in the log folder.
    Gateway(Terminal& terminal, Clock& clock, std::filesystem::path diag_file,
            std::chrono::milliseconds lock_timeout = TerminalGate::DEFAULT_LOCK_TIMEOUT);

    TerminalGate& gate() { return gate_; }
    Clock& clock() { return clock_; }

    // Lot sizing: the volume at which `dp` points are worth `soldi`; spread lengthens the prop
    // leg's distance and shortens the hedge leg's. Debug text "1pt=… step=… min=… lotto=… eff_dp=…"
    // (prefixed "cache_hit " when served from the cache) or "no_init" / "no_info" / the error.
    LotResult calcola_lotto(const std::string& path, const std::string& simbolo, double soldi,
                            double dp, double spread = 0.0, bool is_prop = true);
    // Whether (path, symbol) has a cached spec.
    bool lotto_spec_cached(const std::string& path, const std::string& simbolo) const;

    std::optional<AccountSnapshot> get_account_info(const std::string& path);
    // Open positions, or -1 when the account could not be asked.
    int conta_posizioni_live(const std::string& path);
    std::optional<int> get_spread(const std::string& path, const std::string& simbolo);
    std::vector<ClosedTrade> get_closed_trades(const std::string& path, double from_timestamp);
    std::optional<double> get_daily_pnl(const std::string& path);
    std::optional<double> get_daily_closed_pnl(const std::string& path);

    OrderResult invia_ordine(const std::string& path, const std::string& simbolo, int tipo,
                             double volume, double punti, bool is_prop = true,
                             double sl_ratio = 1.0, double tp_ratio = 3.0);
    // Closes every open position of the account; answers how many closed.
    int chiudi_posizioni(const std::string& path);

private:
    TerminalGate gate_;
    Clock& clock_;
    std::filesystem::path diag_file_;
    mutable std::mutex spec_cache_lock_;  // taken after the gate lock, never while waiting for it
    std::map<std::pair<std::string, std::string>, SymbolSpec> spec_cache_;
};

}  // namespace korvel::mt5
