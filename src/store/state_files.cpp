#include "store/state_files.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"

namespace korvel::store {

Json to_json(const TradeRow& row) {
    Json j = Json::object();
    j["conto"] = row.conto;
    j["open_time"] = row.open_time;
    j["close_time"] = row.close_time;
    j["date"] = row.date;
    j["type"] = row.type;
    j["profit"] = row.profit;
    j["volume"] = row.volume;
    return j;
}

TradeRow trade_row_from_json(const Json& j) {
    TradeRow row;
    if (!j.is_object()) return row;
    auto text = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    row.conto = text("conto");
    row.open_time = text("open_time");
    row.close_time = text("close_time");
    row.date = text("date");
    row.type = text("type");
    row.profit = number("profit");
    row.volume = number("volume");
    return row;
}

StateFile::StateFile(std::filesystem::path file, const Clock& clock, std::string what)
    : file_(std::move(file)), clock_(clock), what_(std::move(what)), map_(Json::object()) {}

void StateFile::ensure_loaded_locked() {
    if (loaded_) return;
    loaded_ = true;
    LoadedJson loaded = load_json_file(file_, JsonKind::object, clock_, what_);
    map_ = std::move(loaded.value);
    writable_ = loaded.safe_to_write;
}

Json StateFile::get(const std::string& trader_id) {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    auto it = map_.find(trader_id);
    return it == map_.end() ? Json() : *it;
}

void StateFile::set(const std::string& trader_id, Json value) {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    map_[trader_id] = std::move(value);
    if (!writable_) {
        log(fmt::format("{} not saved: the unreadable file could not be set aside", what_),
            LogLevel::error);
        return;
    }
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        write_json_atomic(file_, map_);
    } catch (const std::exception& e) {
        log(fmt::format("{} not saved: {}", what_, e.what()), LogLevel::error);
    }
}

StateFiles::StateFiles(const Paths& paths, const Clock& clock)
    : hedge_cum_(paths.hedge_cum_file(), clock, "hedge_cum.json"),
      hedge_lots_(paths.hedge_lots_file(), clock, "hedge_lots.json"),
      trades_history_(paths.trades_history_file(), clock, "trades_history.json"),
      trading_days_(paths.trading_days_file(), clock, "trading_days.json"),
      high_water_marks_(paths.high_water_marks_file(), clock, HIGH_WATER_MARKS_FILE_NAME) {}

namespace {
double number_or_zero(const Json& v) {
    if (v.is_number()) return v.get<double>();
    double out = 0.0;
    if (v.is_string() && num::parse_double(v.get<std::string>(), out)) return out;
    return 0.0;
}
}  // namespace

double StateFiles::load_hedge_cum(const std::string& id) {
    return number_or_zero(hedge_cum_.get(id));
}
void StateFiles::save_hedge_cum(const std::string& id, double value) {
    hedge_cum_.set(id, value);
}

double StateFiles::load_hedge_lots(const std::string& id) {
    return number_or_zero(hedge_lots_.get(id));
}
void StateFiles::save_hedge_lots(const std::string& id, double value) {
    hedge_lots_.set(id, value);
}

std::vector<TradeRow> StateFiles::load_trades_history(const std::string& id) {
    std::vector<TradeRow> rows;
    const Json v = trades_history_.get(id);
    if (!v.is_array()) return rows;
    for (const auto& j : v)
        if (j.is_object()) rows.push_back(trade_row_from_json(j));
    return rows;
}

void StateFiles::save_trades_history(const std::string& id, const std::vector<TradeRow>& trades) {
    Json arr = Json::array();
    const size_t first = trades.size() > MAX_TRADE_ROWS ? trades.size() - MAX_TRADE_ROWS : 0;
    for (size_t i = first; i < trades.size(); ++i) arr.push_back(to_json(trades[i]));
    trades_history_.set(id, std::move(arr));
}

std::set<std::string> StateFiles::load_trading_days(const std::string& id) {
    std::set<std::string> days;
    const Json v = trading_days_.get(id);
    if (!v.is_array()) return days;
    for (const auto& d : v)
        if (d.is_string()) days.insert(d.get<std::string>());
    return days;
}

void StateFiles::save_trading_days(const std::string& id, const std::set<std::string>& days) {
    Json arr = Json::array();
    for (const auto& d : days) arr.push_back(d);  // std::set orders as text
    trading_days_.set(id, std::move(arr));
}

std::optional<double> StateFiles::load_high_water_mark(const std::string& id,
                                                       const std::string& account) {
    const Json v = high_water_marks_.get(id);
    if (!v.is_object()) return std::nullopt;
    const auto acc = v.find("account");
    const auto mark = v.find("mark");
    if (acc == v.end() || !acc->is_string() || *acc != account) return std::nullopt;
    if (mark == v.end() || !mark->is_number()) return std::nullopt;
    return mark->get<double>();
}

void StateFiles::save_high_water_mark(const std::string& id, const std::string& account,
                                      double mark) {
    Json v = Json::object();
    v["account"] = account;
    v["mark"] = mark;
    high_water_marks_.set(id, std::move(v));
}

}  // namespace korvel::store
