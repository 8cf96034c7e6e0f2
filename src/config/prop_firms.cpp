#include "config/prop_firms.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numfmt.h"
#include "core/random_id.h"

namespace korvel::config {

namespace fs = std::filesystem;

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

// Defaults of an empty editor field, in column order.
constexpr double EMPTY_DD_DAY = 5.0;
constexpr double EMPTY_DD_TOT = 10.0;
constexpr double EMPTY_TARGET = 10.0;

std::string strip(std::string_view text) {
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(b, e - b + 1));
}

std::optional<double> read_number(std::string_view text) {
    double out = 0.0;
    if (!num::parse_double(std::string(text), out) || !std::isfinite(out)) return std::nullopt;
    return out;
}

double limit_of(const Json& rule, const char* key) {
    if (!rule.is_object()) return NO_VALUE;
    const auto it = rule.find(key);
    if (it == rule.end()) return NO_VALUE;
    if (it->is_number()) {
        const double d = it->get<double>();
        return std::isfinite(d) ? d : NO_VALUE;
    }
    if (it->is_string()) return read_number(it->get_ref<const std::string&>()).value_or(NO_VALUE);
    return NO_VALUE;
}

// A limit field of the editor: empty counts as its default, anything else must be a number.
std::optional<double> field_limit(std::string_view text, double when_empty) {
    const std::string t = strip(text);
    if (t.empty()) return when_empty;
    return read_number(t);
}

std::optional<std::string> integer_part_text(double value) {
    constexpr double LIMIT = 9.2e18;  // inside the range of long long
    if (!std::isfinite(value) || value >= LIMIT || value <= -LIMIT) return std::nullopt;
    return fmt::format("{}", static_cast<long long>(value));
}

}  // namespace

std::vector<PropFirmRule> default_prop_firms() {
    return {
        {"FTMO", 5.0, 10.0, 10.0},
        {"Funded Next", 5.0, 10.0, 8.0},
        {"Prop Number One", 4.0, 8.0, 8.0},
        {"The Funded Trader", 5.0, 10.0, 10.0},
        {"True Forex Funds", 5.0, 10.0, 10.0},
        {"Apex", 3.0, 6.0, 9.0},
        {std::string(PROP_FIRM_OTHER), 5.0, 10.0, 10.0},
    };
}

std::vector<PropFirmRule> prop_firms_from_json(const Json& object) {
    std::vector<PropFirmRule> table;
    if (!object.is_object()) return table;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json& rule = it.value();
        table.push_back({it.key(), limit_of(rule, "dd_day"), limit_of(rule, "dd_tot"),
                         limit_of(rule, "target")});
    }
    return table;
}

Json prop_firms_to_json(const std::vector<PropFirmRule>& table) {
    Json out = Json::object();
    for (const auto& rule : table) {
        Json limits = Json::object();
        limits["dd_day"] = rule.dd_day;
        limits["dd_tot"] = rule.dd_tot;
        limits["target"] = rule.target;
        out[rule.name] = std::move(limits);
    }
    return out;
}

std::string limit_text(double value) {
    return std::isfinite(value) ? num::shortest(value) : std::string();
}

EditorRow editor_row(const PropFirmRule& rule) {
    return {rule.name, limit_text(rule.dd_day), limit_text(rule.dd_tot), limit_text(rule.target)};
}

bool is_locked_row(std::string_view name) {
    return name == PROP_FIRM_OTHER;
}

std::vector<PropFirmRule> table_from_rows(const std::vector<EditorRow>& rows) {
    std::vector<PropFirmRule> table;
    for (const auto& row : rows) {
        std::string name = strip(row.name);
        if (name.empty()) continue;
        const auto dd_day = field_limit(row.dd_day, EMPTY_DD_DAY);
        const auto dd_tot = field_limit(row.dd_tot, EMPTY_DD_TOT);
        const auto target = field_limit(row.target, EMPTY_TARGET);
        if (!dd_day || !dd_tot || !target) {
            log(fmt::format("prop firm row '{}' not saved: a limit is not a number", name),
                LogLevel::info);
            continue;
        }
        PropFirmRule rule{std::move(name), *dd_day, *dd_tot, *target};
        auto same = std::find_if(table.begin(), table.end(),
                                 [&](const PropFirmRule& r) { return r.name == rule.name; });
        if (same != table.end()) {
            *same = std::move(rule);
        } else {
            table.push_back(std::move(rule));
        }
    }
    const bool has_other = std::any_of(table.begin(), table.end(),
                                       [](const PropFirmRule& r) { return is_locked_row(r.name); });
    if (!has_other)
        table.push_back({std::string(PROP_FIRM_OTHER), EMPTY_DD_DAY, EMPTY_DD_TOT, EMPTY_TARGET});
    return table;
}

PropSelection prop_selection(const std::vector<PropFirmRule>& table, std::string_view name) {
    PropSelection out;
    if (is_locked_row(name)) return out;
    const auto rule = std::find_if(table.begin(), table.end(),
                                   [&](const PropFirmRule& r) { return r.name == name; });
    if (rule == table.end()) return out;
    out.firm = rule->name;
    out.dd_day = integer_part_text(rule->dd_day);
    out.dd_tot = integer_part_text(rule->dd_tot);
    out.target = integer_part_text(rule->target);
    return out;
}

bool folder_writable(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return false;
    // A random name, so an existing file is never truncated by the probe.
    const fs::path probe =
        folder / (".korvel-write-probe-" + random_text("abcdefghijklmnopqrstuvwxyz0123456789", 12));
    bool ok = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::app);
        ok = out.is_open() && static_cast<bool>(out << 'k') && static_cast<bool>(out.flush());
    }
    fs::remove(probe, ec);
    return ok;
}

PropFirmsLocations prop_firms_locations(const fs::path& base_dir, const fs::path& data_dir) {
    const fs::path beside_program = base_dir.empty() ? fs::path() : base_dir / PROP_FIRMS_FILE_NAME;
    const fs::path in_data = data_dir / PROP_FIRMS_FILE_NAME;
    if (!beside_program.empty() && folder_writable(base_dir)) return {beside_program, in_data};
    return {in_data, beside_program};
}

PropFirmsStore::PropFirmsStore(PropFirmsLocations locations, const Clock& clock)
    : locations_(std::move(locations)), clock_(clock), table_(default_prop_firms()) {}

namespace {

std::string unreadable_text(const LoadedJson& loaded, const fs::path& path) {
    if (loaded.safe_to_write)
        return fmt::format("Il file {} non era leggibile ({}) ed è stato conservato come {}.",
                           path.string(), loaded.error, loaded.set_aside_to.filename().string());
    return fmt::format(
        "Il file {} non è leggibile ({}) e non è stato possibile spostarlo: non verrà "
        "sovrascritto.",
        path.string(), loaded.error);
}

}  // namespace

PropFirmsLoad PropFirmsStore::load() {
    PropFirmsLoad out;
    for (const fs::path& path : {locations_.write_to, locations_.read_after}) {
        if (path.empty()) continue;
        LoadedJson loaded = load_json_file(path, JsonKind::object, clock_, PROP_FIRMS_FILE_NAME);
        if (loaded.corrupt) {
            out.problems.push_back(unreadable_text(loaded, path));
            continue;
        }
        if (!loaded.existed) continue;
        out.table = prop_firms_from_json(loaded.value);
        out.source = path;
        break;
    }
    if (out.source.empty()) out.table = default_prop_firms();
    std::lock_guard lock(mutex_);
    table_ = out.table;
    problems_.insert(problems_.end(), out.problems.begin(), out.problems.end());
    return out;
}

std::vector<PropFirmRule> PropFirmsStore::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

std::optional<std::string> PropFirmsStore::save(std::vector<PropFirmRule> table) {
    const Json content = prop_firms_to_json(table);
    {
        std::lock_guard lock(mutex_);
        table_ = std::move(table);
    }
    const fs::path& path = locations_.write_to;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Whatever the operator wrote into the file by hand is kept aside before it is replaced.
        LoadedJson current = load_json_file(path, JsonKind::object, clock_, PROP_FIRMS_FILE_NAME);
        if (current.corrupt) {
            const std::string problem = unreadable_text(current, path);
            if (!current.safe_to_write) return problem;
            std::lock_guard lock(mutex_);
            problems_.push_back(problem);
        }
    }
    try {
        fs::create_directories(path.parent_path(), ec);
        write_json_atomic(path, content);
    } catch (const std::exception& e) {
        log(fmt::format("prop firms not saved to {}: {}", path.string(), e.what()),
            LogLevel::error);
        return fmt::format("Impossibile salvare le prop firm in {}: {}", path.string(), e.what());
    }
    log(fmt::format("prop firms saved to {} ({} entries)", path.string(), content.size()),
        LogLevel::info);
    return std::nullopt;
}

std::optional<std::string> PropFirmsStore::reset() {
    return save(default_prop_firms());
}

std::vector<std::string> PropFirmsStore::take_problems() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(problems_);
    return out;
}

}  // namespace korvel::config
