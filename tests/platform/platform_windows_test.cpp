// The Windows side of the platform module, with real second processes (run under Wine in CI).
#include <gtest/gtest.h>

#include <cstdlib>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::platform;
namespace fs = std::filesystem;

namespace {

fs::path probe_path() {
    return executable_dir() / "korvel_platform_probe.exe";
}

// True under Wine, whose wmic cannot run the sweep's query and whose taskkill has no /FI.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A started probe: its process, and the read end of its standard output.
class Probe {
  public:
    explicit Probe(const std::vector<std::string>& args, fs::path exe = probe_path()) {
        std::wstring cmd = L"\"" + exe.wstring() + L"\"";
        for (const auto& a : args) cmd += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!CreatePipe(&out_, &write_end, &sa, 0)) return;
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi)) {
            process_ = pi.hProcess;
            id_ = pi.dwProcessId;
            CloseHandle(pi.hThread);
        }
        CloseHandle(write_end);
    }
    ~Probe() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (out_) CloseHandle(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD id() const { return id_; }

    std::string read_line() {
        std::string line;
        char c = 0;
        DWORD n = 0;
        while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r') line += c;
        return line;
    }

    // The exit code, or -1 when it has not ended within the wait.
    long wait_exit(DWORD ms = 30000) {
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

    void terminate() {
        TerminateProcess(process_, 9);
        wait_exit();
    }

  private:
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    DWORD id_ = 0;
};

long run_probe(const std::vector<std::string>& args) {
    Probe p(args);
    return p.started() ? p.wait_exit() : -2;
}

// A mutex name no other test or program uses.
std::string unique_mutex_name() {
    static std::atomic<int> counter{0};
    return "KorvelTest_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(GetTickCount64()) + "_" + std::to_string(counter++);
}

}  // namespace

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstHoldsTheMutex) {
    const std::string name = unique_mutex_name();
    Probe holder({"hold-named", name});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "held");
    auto outcome = SingleInstance::Outcome::unguarded;
    EXPECT_EQ(SingleInstance::acquire_named(name, outcome), nullptr);
    EXPECT_EQ(outcome, SingleInstance::Outcome::already_running);
    EXPECT_EQ(run_probe({"lock-named", name}), 3);
}

TEST(SingleInstance, TheSystemReleasesTheMutexWhenTheHolderEnds) {
    const std::string name = unique_mutex_name();
    {
        Probe holder({"hold-named", name});
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_EQ(run_probe({"lock-named", name}), 3);
        holder.terminate();
    }
    auto outcome = SingleInstance::Outcome::unguarded;
    auto guard = SingleInstance::acquire_named(name, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::acquired);
    EXPECT_NE(guard, nullptr);
    // Held for the life of this process: a later start is refused.
    EXPECT_EQ(run_probe({"lock-named", name}), 3);
}

TEST(SingleInstance, TheProgramGuardsOnItsOwnMutexName) {
    test::TempDir dir;
    auto outcome = SingleInstance::Outcome::unguarded;
    auto guard = SingleInstance::acquire(dir / "korvel.lock", outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::acquired);
    // Another process with a different data root is refused all the same: the guard is the
    // named mutex, not a file.
    test::TempDir other;
    EXPECT_EQ(run_probe({"lock", (other / "korvel.lock").string()}), 3);
    EXPECT_EQ(run_probe({"lock-named", MUTEX_NAME}), 3);
    EXPECT_FALSE(fs::exists(dir / "korvel.lock"));
}

TEST(Sweep, EndsOtherInstancesButNeverItself) {
    if (under_wine())
        GTEST_SKIP() << "Wine's wmic has no 'where' query and its taskkill no /FI filter";
    // A private copy under a unique name, so no other program's process is touched.
    test::TempDir dir;
    const std::string image = "korvel_sweep_" + std::to_string(GetCurrentProcessId()) + "_" +
                              std::to_string(GetTickCount64()) + ".exe";
    const fs::path exe = dir / image;
    fs::copy_file(probe_path(), exe);
    Probe victim({"sleep"}, exe);
    ASSERT_TRUE(victim.started());
    ASSERT_EQ(victim.read_line(), "sleeping");
    Probe sweeper({"sweep", image}, exe);
    ASSERT_TRUE(sweeper.started());
    EXPECT_EQ(sweeper.read_line(), "1");
    EXPECT_EQ(sweeper.wait_exit(), 0);  // it ended its own run, not killed by itself
    EXPECT_NE(victim.wait_exit(), -1);
}

TEST(Sweep, NoOtherInstanceEndsNothingAndTheCallerLivesOn) {
    // Under Wine both the listing and the filter form fail; either way nothing is ended and the
    // sweep returns.
    const std::string image = "korvel_nobody_" + std::to_string(GetTickCount64()) + ".exe";
    EXPECT_TRUE(sweep_stray_instances(image).empty());
    Probe sweeper({"sweep", image});
    ASSERT_TRUE(sweeper.started());
    EXPECT_EQ(sweeper.read_line(), "0");
    EXPECT_EQ(sweeper.wait_exit(), 0);
}

TEST(Sweep, ImageNamesThatCouldChangeTheCommandLineAreRefused) {
    for (const char* name :
         {"", "korvel.exe\" & calc & \"", "a b.exe", "korvel'.exe", "x|y.exe", "..\\korvel.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(sweep_stray_instances(name).empty());
    }
}

TEST(SleepPrevention, TheExecutionStateCallsSucceed) {
    EXPECT_TRUE(prevent_sleep());
    // The state now asked for keeps the system awake; a second request answers the first.
    const EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(before & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    allow_sleep();
    const EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(after & ES_SYSTEM_REQUIRED, 0u);
    EXPECT_EQ(own_image_name(), "korvel.exe");
}

// The tests' runner (scripts/wine_run.sh) names its Wine prefix in the environment; on a real
// Windows the variable is absent and the program keeps Qt's native font engine.
TEST(Wine, IsRecognisedExactlyWhenTheTestsRunUnderIt) {
    EXPECT_EQ(running_under_wine(), std::getenv("WINEPREFIX") != nullptr);
}
