#pragma once

// What a card learns while watching its accounts and must survive a restart: four small JSON
// files, each an object keyed by trader id, read once (lazily), kept in memory and written back
// whole on every change. One lock per file serialises load, change and write.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_file.h"
#include "core/paths.h"

namespace korvel::store {

// One closed trade as the card shows it.
struct TradeRow {
    std::string conto;       // "PROP" or "HEDGE"
    std::string open_time;   // "%d/%m %H:%M" or "—"
    std::string close_time;  // "%d/%m %H:%M"
    std::string date;        // "%d/%m/%Y"
    std::string type;        // "BUY" or "SELL"
    double profit = 0.0;
    double volume = 0.0;

    bool operator==(const TradeRow&) const = default;
};

Json to_json(const TradeRow& row);
TradeRow trade_row_from_json(const Json& j);

inline constexpr size_t MAX_TRADE_ROWS = 500;

// One file's map with its lock.
class StateFile {
  public:
    StateFile(std::filesystem::path file, const Clock& clock, std::string what);

    // The trader's value, or null when absent.
    Json get(const std::string& trader_id);
    // Sets the value and writes the file. Write errors are logged; memory keeps the value and
    // the next successful save writes it.
    void set(const std::string& trader_id, Json value);

  private:
    void ensure_loaded_locked();

    std::filesystem::path file_;
    const Clock& clock_;
    std::string what_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool writable_ = true;
    Json map_;
};

class StateFiles {
  public:
    StateFiles(const Paths& paths, const Clock& clock);

    double load_hedge_cum(const std::string& trader_id);
    void save_hedge_cum(const std::string& trader_id, double value);

    double load_hedge_lots(const std::string& trader_id);
    void save_hedge_lots(const std::string& trader_id, double value);

    std::vector<TradeRow> load_trades_history(const std::string& trader_id);
    // Keeps the last 500 rows, in list order.
    void save_trades_history(const std::string& trader_id, const std::vector<TradeRow>& trades);

    std::set<std::string> load_trading_days(const std::string& trader_id);
    // Stored as an array sorted as text.
    void save_trading_days(const std::string& trader_id, const std::set<std::string>& days);

    // The highest level a trailing firm rule has followed on the trader's prop account, kept with
    // the account it was seen on ({"account": "12345", "mark": 106000.0}): a mark of another
    // account (the next phase's) is none.
    std::optional<double> load_high_water_mark(const std::string& trader_id,
                                               const std::string& account);
    void save_high_water_mark(const std::string& trader_id, const std::string& account,
                              double mark);

  private:
    StateFile hedge_cum_;
    StateFile hedge_lots_;
    StateFile trades_history_;
    StateFile trading_days_;
    StateFile high_water_marks_;
};

}  // namespace korvel::store
