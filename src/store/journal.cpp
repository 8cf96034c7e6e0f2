#include "store/journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/json_file.h"
#include "core/log.h"
#include "core/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace korvel::store {

namespace {

namespace fs = std::filesystem;

// nlohmann's own number printer and reader: neither looks at the process locale.
std::string dump_ascii(const Json& j) {
    return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}

template <typename T>
void put(Json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

void put(Json& j, const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
}

template <typename T>
std::optional<T> get_number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        return it->template get<T>();
    } else {
        if (!it->is_number_integer()) return std::nullopt;
        return it->template get<T>();
    }
}

std::string get_text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key every line carries first after its time, with the trader's id as the line holds it:
// lines of other traders are told apart without parsing them.
std::string trader_needle(const std::string& trader) {
    return "\"trader\":" + dump_ascii(Json(trader)) + ",";
}

bool looks_whole(std::string_view line) {
    return line.size() >= 2 && line.front() == '{' && line.back() == '}';
}

std::mutex& append_lock() {
    static std::mutex m;
    return m;
}

#ifdef _WIN32

bool append_lines_to(const fs::path& file, const std::vector<std::string>& lines,
                     std::string& error, std::size_t& written) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = fmt::format("cannot open (error {})", GetLastError());
        return false;
    }
    bool ok = true;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    bool needs_end = false;
    if (size.QuadPart > 0) {
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        char c = '\n';
        DWORD got = 0;
        if (SetFilePointerEx(h, last, nullptr, FILE_BEGIN) && ReadFile(h, &c, 1, &got, nullptr) &&
            got == 1)
            needs_end = c != '\n';
    }
    for (const auto& line : lines) {
        const std::string out = needs_end ? "\n" + line : line;
        LARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        SetFilePointerEx(h, zero, &end, FILE_END);
        DWORD bytes = 0;
        const BOOL wrote =
            WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &bytes, nullptr);
        if (!wrote || bytes != out.size()) {
            const DWORD code = GetLastError();
            // Half a line would damage the next one too: it is taken back off.
            SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
            SetEndOfFile(h);
            error = fmt::format("write failed (error {})", code);
            ok = false;
            break;
        }
        needs_end = false;
        ++written;
    }
    CloseHandle(h);
    return ok;
}

#else

bool append_lines_to(const fs::path& file, const std::vector<std::string>& lines,
                     std::string& error, std::size_t& written) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    struct stat st {};
    bool needs_end = false;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const int rd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (rd >= 0) {
            char c = '\n';
            if (::pread(rd, &c, 1, st.st_size - 1) == 1) needs_end = c != '\n';
            ::close(rd);
        }
    }
    for (const auto& line : lines) {
        const std::string out = needs_end ? "\n" + line : line;
        struct stat before {};
        if (::fstat(fd, &before) != 0) before.st_size = -1;
        ssize_t n = -1;
        do {
            n = ::write(fd, out.data(), out.size());
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(out.size())) {
            const int saved = n < 0 ? errno : ENOSPC;
            // Half a line would damage the next one too: it is taken back off.
            if (n > 0 && before.st_size >= 0) (void)!::ftruncate(fd, before.st_size);
            error = std::string("write failed: ") + std::strerror(saved);
            ok = false;
            break;
        }
        needs_end = false;
        ++written;
    }
    ::close(fd);
    return ok;
}

#endif

}  // namespace

std::string journal_line(const JournalEntry& e) {
    Json j = Json::object();
    j["v"] = 1;
    j["ts"] = e.ts_ms;
    j["trader"] = e.trader;  // second after the time: read_journal recognises it unparsed
    j["action"] = e.action;
    put(j, "local", e.local);
    put(j, "server", e.server);
    put(j, "leg", e.leg);
    put(j, "ref", e.ref);
    put(j, "symbol", e.symbol);
    put(j, "side", e.side);
    put(j, "result", e.result);
    put(j, "vol_asked", e.vol_asked);
    put(j, "vol_filled", e.vol_filled);
    put(j, "price_asked", e.price_asked);
    put(j, "price_filled", e.price_filled);
    put(j, "slip_points", e.slip_points);
    put(j, "slip_money", e.slip_money);
    put(j, "retcode", e.retcode);
    put(j, "attempts", e.attempts);
    put(j, "refusals", e.refusals);
    put(j, "closed", e.closed);
    put(j, "delay_ms", e.delay_ms);
    put(j, "msg", e.msg);
    put(j, "day", e.day);
    put(j, "prop_balance", e.prop_balance);
    put(j, "hedge_balance", e.hedge_balance);
    put(j, "hedge_cum", e.hedge_cum);
    put(j, "prop_day", e.prop_day);
    put(j, "hedge_day", e.hedge_day);
    std::string line = dump_ascii(j);
    line += '\n';
    return line;
}

std::optional<JournalEntry> parse_journal_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const Json j = Json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto ts = j.find("ts");
    const auto trader = j.find("trader");
    const auto action = j.find("action");
    if (ts == j.end() || !ts->is_number_integer() || trader == j.end() || !trader->is_string() ||
        action == j.end() || !action->is_string())
        return std::nullopt;
    JournalEntry e;
    e.ts_ms = ts->get<std::int64_t>();
    e.trader = trader->get<std::string>();
    e.action = action->get<std::string>();
    e.local = get_text(j, "local");
    if (auto it = j.find("server"); it != j.end() && it->is_string())
        e.server = it->get<std::string>();
    e.leg = get_text(j, "leg");
    e.ref = get_text(j, "ref");
    e.symbol = get_text(j, "symbol");
    e.side = get_text(j, "side");
    e.result = get_text(j, "result");
    e.vol_asked = get_number<double>(j, "vol_asked");
    e.vol_filled = get_number<double>(j, "vol_filled");
    e.price_asked = get_number<double>(j, "price_asked");
    e.price_filled = get_number<double>(j, "price_filled");
    e.slip_points = get_number<double>(j, "slip_points");
    e.slip_money = get_number<double>(j, "slip_money");
    e.retcode = get_number<int>(j, "retcode");
    e.attempts = get_number<int>(j, "attempts");
    e.refusals = get_number<int>(j, "refusals");
    e.closed = get_number<int>(j, "closed");
    e.delay_ms = get_number<std::int64_t>(j, "delay_ms");
    e.msg = get_text(j, "msg");
    e.day = get_text(j, "day");
    e.prop_balance = get_number<double>(j, "prop_balance");
    e.hedge_balance = get_number<double>(j, "hedge_balance");
    e.hedge_cum = get_number<double>(j, "hedge_cum");
    e.prop_day = get_number<double>(j, "prop_day");
    e.hedge_day = get_number<double>(j, "hedge_day");
    return e;
}

std::string journal_month(const JournalEntry& e) {
    const std::string& t = e.local;
    if (t.size() < 7 || t[4] != '-') return "";
    for (int i : {0, 1, 2, 3, 5, 6})
        if (!std::isdigit(static_cast<unsigned char>(t[static_cast<std::size_t>(i)]))) return "";
    return t.substr(0, 7);
}

bool append_journal_lines(const fs::path& file, const std::vector<std::string>& lines,
                          std::string* error, std::size_t* written) {
    std::string why;
    bool ok = false;
    std::size_t count = 0;
    try {
        std::lock_guard hold(append_lock());
        std::error_code ec;
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        ok = append_lines_to(file, lines, why, count);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!ok && error) *error = why;
    if (written) *written = count;
    return ok;
}

std::vector<fs::path> journal_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        const std::string prefix = JOURNAL_FILE_PREFIX, suffix = JOURNAL_FILE_SUFFIX;
        if (name.size() != prefix.size() + 7 + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        JournalEntry probe;
        probe.local = name.substr(prefix.size(), 7);
        if (journal_month(probe).empty()) continue;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

JournalRead read_journal(const fs::path& dir, const std::string& trader) {
    JournalRead r;
    const std::string needle = trader.empty() ? std::string() : trader_needle(trader);
    for (const auto& file : journal_files(dir)) {
        std::string text;
        try {
            // Read in one piece into a string of its size: no stream buffer copied on top.
            std::ifstream in(file, std::ios::binary | std::ios::ate);
            if (!in) {
                log("journal: cannot read " + path_to_utf8(file), LogLevel::warning);
                continue;
            }
            const std::streamoff size = in.tellg();
            in.seekg(0);
            text.resize(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
            if (!text.empty() && !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
                log("journal: cannot read " + path_to_utf8(file), LogLevel::warning);
                continue;
            }
        } catch (const std::exception& e) {
            log("journal: cannot read " + path_to_utf8(file) + ": " + e.what(), LogLevel::warning);
            continue;
        }
        r.files += 1;
        int damaged = 0;
        std::size_t first_damaged = 0;
        std::size_t line_no = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + at, end - at);
            at = end + 1;
            ++line_no;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.remove_suffix(1);
            if (line.empty()) continue;
            const bool ours = needle.empty() || line.find(needle) != std::string_view::npos;
            if (!ours) {
                // Not parsed; only a line that cannot be whole is counted as damaged.
                if (!looks_whole(line) && ++damaged == 1) first_damaged = line_no;
                continue;
            }
            auto e = parse_journal_line(line);
            if (!e || (!trader.empty() && e->trader != trader)) {
                if (!e && ++damaged == 1) first_damaged = line_no;
                continue;
            }
            r.entries.push_back(std::move(*e));
        }
        if (damaged > 0) {
            r.damaged += damaged;
            log(fmt::format("journal: {} damaged lines skipped in {} (the first at line {})",
                            damaged, path_to_utf8(file.filename()), first_damaged),
                LogLevel::warning);
        }
    }
    return r;
}

}  // namespace korvel::store
