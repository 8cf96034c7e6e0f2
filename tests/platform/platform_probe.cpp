// Second-process helper for the platform tests.
//   probe lock <file>          exit 0 when the guard was acquired, 3 when another holds it
//   probe hold <file>          acquire, print "held", then sleep until killed
//   probe sleep                sleep until killed
//   probe sweep <image name> [min age ms]
//                              sweep others of that name, print how many, exit 0
//   probe start <file> [min age ms]
//                              what the program does at start-up: take the guard (exit 0 at once
//                              when another holds it, printing "already running"), sweep strays of
//                              its own image name, print "swept N", then hold the guard until
//                              killed
//   (min age: how much earlier than the sweeper a stray must have started; the program's own
//   when not given)
// Windows only, the same on a mutex of the given name instead of the program's:
//   probe lock-named <name>    probe hold-named <name>
// A stand-in worker for the child-process tests:
//   probe echo                 print "ready", then each input line back until the input ends
//   probe exit <code>          end with that exit code
//   probe end-now <code>       start threads that hold a lock or wait on it, then end at once
//                              (end_process_now) with that exit code, printing nothing
//   probe stderr <text>        write <text> to standard error, print "done"
//   probe args <arg>...        print each argument (UTF-8) on a line of its own, then "end"
//   probe spawn-holder         start "probe hush" holding our standard output, print
//                              "spawned <its pid>", end
//   probe hush                 sleep until killed, printing nothing
//   probe leak <handle or fd>  write "leak" to that handle (Windows) or descriptor, print "done"
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include "app/startup.h"
#include "platform/platform.h"

using namespace korvel::platform;

namespace {

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The arguments after the mode, as UTF-8 (Windows hands main() the ANSI code page's form).
std::vector<std::string> utf8_args(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 2; i < n; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(text);
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 2, argv + argc);
#endif
}

// Starts "probe hush" with our standard output; its id, or 0.
long spawn_holder(const char* self) {
#ifdef _WIN32
    (void)self;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" hush";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
#else
    std::string path = self;
    std::string mode = "hush";
    char* args[] = {path.data(), mode.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ) == 0 ? pid : 0;
#endif
}

// The optional minimum age of a stray, in milliseconds, at argv[index]; the program's own when
// not given or not a plain number.
std::chrono::milliseconds min_age_arg(int argc, char** argv, int index) {
    if (argc <= index) return STRAY_MIN_AGE;
    const std::string text = argv[index];
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms < 0) return STRAY_MIN_AGE;
    return std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "echo") {
        say("ready");
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            say(line);
        }
        return 0;
    }
    if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
    if (mode == "end-now" && argc >= 3) {
        // Threads caught holding a lock, or waiting for it, must not keep the process from
        // ending: the program ends this way with its card threads in any state.
        static std::mutex held;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] {
                for (;;) {
                    std::lock_guard lock(held);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        korvel::platform::end_process_now(std::atoi(argv[2]));
    }
    if (mode == "stderr" && argc >= 3) {
        std::fprintf(stderr, "%s\n", argv[2]);
        std::fflush(stderr);
        say("done");
        return 0;
    }
    if (mode == "args") {
        for (const auto& a : utf8_args(argc, argv)) say(a);
        say("end");
        return 0;
    }
    if (mode == "spawn-holder") {
        say("spawned " + std::to_string(spawn_holder(argv[0])));
        return 0;
    }
    if (mode == "hush") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "leak" && argc >= 3) {
        const unsigned long long value = std::strtoull(argv[2], nullptr, 10);
#ifdef _WIN32
        DWORD n = 0;
        WriteFile(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), "leak\n", 5, &n,
                  nullptr);
#else
        (void)!write(static_cast<int>(value), "leak\n", 5);
#endif
        say("done");
        return 0;
    }
    const bool named = mode == "lock-named" || mode == "hold-named";
    if (mode == "lock" || mode == "hold" || named) {
        if (argc < 3) return 2;
        auto outcome = SingleInstance::Outcome::unguarded;
#ifdef _WIN32
        auto guard = named ? SingleInstance::acquire_named(argv[2], outcome)
                           : SingleInstance::acquire(argv[2], outcome);
#else
        if (named) return 2;
        auto guard = SingleInstance::acquire(argv[2], outcome);
#endif
        if (outcome == SingleInstance::Outcome::already_running) return 3;
        if (outcome != SingleInstance::Outcome::acquired) return 4;
        if (mode == "lock" || mode == "lock-named") return 0;
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sleep") {
        std::printf("sleeping\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "start" && argc >= 3) {
        // The program's own start-up step, on the data root that holds <file>.
        korvel::app::Process process;
        process.paths = korvel::make_paths(std::filesystem::path(argv[2]).parent_path(),
                                           std::filesystem::path(argv[2]).parent_path());
        std::unique_ptr<SingleInstance> guard;
        std::vector<long> swept;
        if (korvel::app::guard_single_instance(process, own_image_name(), guard, &swept,
                                               min_age_arg(argc, argv, 3)) ==
            korvel::app::StartOutcome::already_running) {
            std::printf("already running\n");
            return 0;
        }
        if (!guard) return 4;
        std::printf("swept %zu\n", swept.size());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sweep" && argc >= 3) {
        std::printf("%zu\n", sweep_stray_instances(argv[2], min_age_arg(argc, argv, 3)).size());
        return 0;
    }
    return 2;
}
