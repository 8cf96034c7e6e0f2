#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/paths.h"
#include "platform/inherit_lock.h"

namespace korvel::platform {

namespace fs = std::filesystem;

namespace {

// The listing's characters are ASCII: UTF-16LE text becomes 8-bit by dropping its high bytes.
std::string narrow_listing(const std::string& output) {
    const bool bom = output.size() >= 2 && static_cast<unsigned char>(output[0]) == 0xFF &&
                     static_cast<unsigned char>(output[1]) == 0xFE;
    const bool nul_interleaved = output.size() >= 2 && output[0] != '\0' && output[1] == '\0';
    if (!bom && !nul_interleaved) return output;
    std::string text;
    text.reserve(output.size() / 2);
    for (size_t i = bom ? 2 : 0; i + 1 < output.size(); i += 2) {
        // A character outside ASCII cannot be part of a key or a number; it stays a non-digit.
        text += output[i + 1] == '\0' ? output[i] : '?';
    }
    return text;
}

}  // namespace

std::vector<long> parse_wmic_process_ids(const std::string& output) {
    std::vector<long> ids;
    std::istringstream in(narrow_listing(output));
    std::string line;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        const auto e = line.find_last_not_of(" \t\r\n");
        std::string trimmed = line.substr(b, e - b + 1);
        std::string lower = trimmed;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.rfind("processid=", 0) != 0) continue;
        // The whole number after the "=", blanks before it allowed ("ProcessId= 4242").
        std::string number = trimmed.substr(10);
        number.erase(0, std::min(number.size(), number.find_first_not_of(" \t")));
        if (number.empty() || !std::all_of(number.begin(), number.end(),
                                           [](unsigned char c) { return std::isdigit(c); }))
            continue;
        long id = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), id);
        if (ec == std::errc() && end == number.data() + number.size()) ids.push_back(id);
    }
    return ids;
}

#ifdef _WIN32

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path&, Outcome& outcome) {
    return acquire_named(MUTEX_NAME, outcome);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire_named(const std::string& mutex_name,
                                                              Outcome& outcome) {
    outcome = Outcome::unguarded;
    try {
        const std::wstring name(mutex_name.begin(), mutex_name.end());
        HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            if (h) CloseHandle(h);
            outcome = Outcome::already_running;
            return nullptr;
        }
        if (!h) return nullptr;
        std::unique_ptr<SingleInstance> guard(new SingleInstance());
        guard->handle_ = h;
        outcome = Outcome::acquired;
        return guard;
    } catch (...) {
        return nullptr;
    }
}

// The mutex is held until the process ends; the kernel closes it then.
SingleInstance::~SingleInstance() = default;

namespace {

// Runs a command line without a console window; returns its standard output, or false.
bool run_hidden(const std::wstring& command_line, std::string* output) {
    // The write end is inheritable from its creation until it is closed below.
    std::unique_lock inherit(inherit_lock());
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (output && !CreatePipe(&read_end, &write_end, &sa, 0)) return false;
    if (read_end) SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = command_line;
    const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    if (write_end) CloseHandle(write_end);
    inherit.unlock();
    if (!started) {
        if (read_end) CloseHandle(read_end);
        return false;
    }
    if (output) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) output->append(buf, n);
        CloseHandle(read_end);
    }
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

}  // namespace

std::vector<long> sweep_stray_instances(const std::string& image_name, std::chrono::milliseconds) {
    std::vector<long> tried;
    const bool plain_name = !image_name.empty() &&
                            std::all_of(image_name.begin(), image_name.end(), [](unsigned char c) {
                                return std::isalnum(c) || c == '.' || c == '_' || c == '-';
                            });
    if (!plain_name) return tried;
    const std::wstring image(image_name.begin(), image_name.end());
    const long own = static_cast<long>(GetCurrentProcessId());
    std::string listing;
    if (run_hidden(L"wmic process where \"name='" + image + L"'\" get ProcessId /value",
                   &listing)) {
        for (long pid : parse_wmic_process_ids(listing)) {
            if (pid == own) continue;
            // The id is a parsed integer, so the command line cannot carry anything else.
            run_hidden(L"taskkill /PID " + std::to_wstring(pid) + L" /F", nullptr);
            tried.push_back(pid);
        }
    } else {
        run_hidden(L"taskkill /F /FI \"IMAGENAME eq " + image + L"\" /FI \"PID ne " +
                       std::to_wstring(own) + L"\"",
                   nullptr);
    }
    return tried;
}

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string own_image_name() {
    return IMAGE_NAME;
}

bool prevent_sleep() {
    return SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
}

void allow_sleep() {
    SetThreadExecutionState(ES_CONTINUOUS);
}

void end_process_now(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);  // not reached: the call above does not return for the own process
}

#else  // POSIX

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& lock_file,
                                                        Outcome& outcome) {
    outcome = Outcome::unguarded;
    std::error_code ec;
    fs::create_directories(lock_file.parent_path(), ec);
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        if (busy) outcome = Outcome::already_running;
        return nullptr;
    }
    // Record the holder's pid for whoever looks at the file; the lock is what counts.
    if (::ftruncate(fd, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
    }
    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->fd_ = fd;
    outcome = Outcome::acquired;
    return guard;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// True when the process keeps a single-instance lock file open: a guarded instance holds its
// "korvel.lock" (of whatever data root) for its whole life, while one that lost the race closes
// it at once and exits. A process whose open files cannot be read counts as guarded: nothing
// is ended on a guess.
bool holds_instance_guard(const fs::path& proc_dir) {
    std::error_code ec;
    fs::directory_iterator fds(proc_dir / "fd", ec);
    if (ec) return true;
    for (const auto& fd : fds) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.filename() == LOCK_FILE_NAME) return true;
    }
    return false;
}

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), or nothing
// when it cannot be read. The command name (field 2) may hold blanks and parentheses, so the
// fields are counted from its closing parenthesis, the last one on the line.
std::optional<unsigned long long> start_ticks(const fs::path& proc_dir) {
    std::ifstream in(proc_dir / "stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state is field 3, so the start time is the 20th blank-separated field
    // from here; it is read with from_chars, which no locale touches.
    std::size_t begin = close + 1, end = begin;
    for (int i = 3; i <= 22; ++i) {
        begin = line.find_first_not_of(' ', end);
        if (begin == std::string::npos) return std::nullopt;
        end = std::min(line.find(' ', begin), line.size());
    }
    unsigned long long ticks = 0;
    const char* first = line.data() + begin;
    const char* last = line.data() + end;
    const auto [stop, ec] = std::from_chars(first, last, ticks);
    if (ec != std::errc() || stop != last) return std::nullopt;
    return ticks;
}

}  // namespace

std::vector<long> sweep_stray_instances(const std::string& image_name,
                                        std::chrono::milliseconds min_age) {
    std::vector<long> tried;
    const long own = static_cast<long>(::getpid());
    const uid_t me = ::geteuid();
    // Without the own start time no process can be shown to be older: nothing is ended.
    const auto own_start = start_ticks("/proc/self");
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!own_start || ticks_per_second <= 0) return tried;
    const auto min_age_ticks = static_cast<unsigned long long>(min_age.count()) *
                               static_cast<unsigned long long>(ticks_per_second) / 1000ULL;
    DIR* dir = ::opendir("/proc");
    if (!dir) return tried;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        long pid = 0;
        try {
            pid = std::stol(name);
        } catch (...) {
            continue;
        }
        if (pid == own || pid <= 1) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(fs::path("/proc") / name / "exe", ec);
        if (ec) continue;
        // A replaced binary reads "name (deleted)"; it is still the same program.
        std::string exe_name = exe.filename().string();
        const std::string deleted = " (deleted)";
        if (exe_name.size() > deleted.size() &&
            exe_name.compare(exe_name.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe_name.resize(exe_name.size() - deleted.size());
        if (exe_name != image_name) continue;
        // Only this user's processes, and only those without a guard: another instance running
        // on another data root (the demo beside the operator's own) is left alone.
        const fs::path proc_dir = fs::path("/proc") / name;
        struct stat st {};
        if (::stat(proc_dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        if (holds_instance_guard(proc_dir)) continue;
        const auto start = start_ticks(proc_dir);
        if (!start || *start + min_age_ticks > *own_start) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        tried.push_back(pid);
    }
    ::closedir(dir);
    return tried;
}

bool running_under_wine() {
    return false;
}

std::string own_image_name() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("korvel") : exe.filename().string();
}

bool prevent_sleep() {
    return false;
}

void allow_sleep() {}

void end_process_now(int code) {
    std::_Exit(code);
}

#endif

}  // namespace korvel::platform
