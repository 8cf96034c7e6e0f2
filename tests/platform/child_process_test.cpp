// The child process over its pipes, with real second processes: the probe as a stand-in worker
// (on Windows built by the windows-cross preset and run under Wine).
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

using namespace korvel;
using namespace korvel::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path probe_file() {
#ifdef _WIN32
    return executable_dir() / "korvel_platform_probe.exe";
#else
    return PROBE_PATH;
#endif
}

std::string probe() {
    return path_to_utf8(probe_file());
}

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args,
                                    const ChildProcess::Options& options = {}) {
    std::vector<std::string> argv = {probe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    auto child = ChildProcess::start(argv, options, error);
    EXPECT_NE(child, nullptr) << error;
    return child;
}

// The reader's next answer, or a failure when it is still waiting after `limit`. Ends with the
// child killed either way, so a reader that hangs is set free.
std::optional<std::string> read_within(ChildProcess& child, std::chrono::milliseconds limit,
                                       bool* in_time) {
    auto next = std::async(std::launch::async, [&child] { return child.read_line(); });
    *in_time = next.wait_for(limit) == std::future_status::ready;
    if (!*in_time) child.kill();
    return next.get();
}

// The child has ended and its reader knows it within `limit`.
void expect_end_seen_within(ChildProcess& child, std::chrono::milliseconds limit) {
    bool in_time = false;
    for (;;) {
        const auto line = read_within(child, limit, &in_time);
        ASSERT_TRUE(in_time) << "the reader still waited after " << limit.count() << " ms";
        if (!line) return;
    }
}

void kill_stray(long pid) {
    if (pid <= 0) return;
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 9);
        CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

}  // namespace

TEST(ChildProcess, AnswersLineByLineAndEndsWhenItsInputEnds) {
    auto child = start({"echo"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->read_line(), "ready");
    for (const std::string line : {"uno", "José ✓ 日本", "", "{\"id\": 1}"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(child->write_line(line));
        EXPECT_EQ(child->read_line(), line);
    }
    child->close_input();
    EXPECT_FALSE(child->write_line("late"));
    EXPECT_EQ(child->read_line(), std::nullopt);
    EXPECT_EQ(child->wait_exit(30s), 0);
}

TEST(ChildProcess, ExitCodesAreReported) {
#ifdef _WIN32
    const int killed = 1;
#else
    const int killed = 128 + SIGKILL;
#endif
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool kill;
        int code;
    };
    for (const Case& c :
         std::vector<Case>{{"clean end", {"exit", "0"}, false, 0},
                           {"an error code", {"exit", "3"}, false, 3},
                           {"ended at once with busy threads", {"end-now", "5"}, false, 5},
                           {"killed", {"hush"}, true, killed}}) {
        SCOPED_TRACE(c.name);
        auto child = start(c.args);
        ASSERT_NE(child, nullptr);
        if (c.kill) {
            EXPECT_EQ(child->wait_exit(0ms), std::nullopt);  // still running
            child->kill();
        }
        EXPECT_EQ(child->wait_exit(30s), c.code);
        EXPECT_EQ(child->wait_exit(0ms), c.code);  // asked again
        EXPECT_EQ(child->read_line(), std::nullopt);
    }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
    std::string error;
    EXPECT_EQ(ChildProcess::start({"korvel-no-such-program-here"}, ChildProcess::Options{}, error),
              nullptr);
    EXPECT_NE(error.find("korvel-no-such-program-here"), std::string::npos) << error;
    EXPECT_EQ(ChildProcess::start({}, ChildProcess::Options{}, error), nullptr);
}

// Two workers started at the same moment from two threads must not hold each other's pipes: a
// killed one is seen at once, the other goes on answering, and ending both returns promptly.
TEST(ChildProcess, TwoStartedAtOnceEachEndIsSeenAtOnce) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> arrived{0};
        auto start_together = [&] {
            ++arrived;
            while (arrived.load() < 2) std::this_thread::yield();
            return start({"echo"});
        };
        auto first = std::async(std::launch::async, start_together);
        auto second = std::async(std::launch::async, start_together);
        auto a = first.get();
        auto b = second.get();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->read_line(), "ready");
        ASSERT_EQ(b->read_line(), "ready");

        // A reader blocked on `a` when it is killed from another thread.
        auto blocked = std::async(std::launch::async, [&] { return a->read_line(); });
        a->kill();
        ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready)
            << "a killed worker's reader still waited";
        EXPECT_EQ(blocked.get(), std::nullopt);

        ASSERT_TRUE(b->write_line("still here"));
        EXPECT_EQ(b->read_line(), "still here");
        // Its input ends only if no other process holds a copy of it.
        b->close_input();
        expect_end_seen_within(*b, 5s);
        EXPECT_EQ(b->wait_exit(5s), 0);

        const auto before = std::chrono::steady_clock::now();
        a.reset();
        b.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    }
}

TEST(ChildProcess, ShutdownWithReadersBlockedReturnsPromptly) {
    auto a = start({"echo"});
    auto b = start({"echo"});
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->read_line(), "ready");
    ASSERT_EQ(b->read_line(), "ready");
    std::thread reader_a([&] { a->read_line(); });
    std::thread reader_b([&] { b->read_line(); });
    const auto before = std::chrono::steady_clock::now();
    // What the bridge does when the program closes: kill each worker, join its reader.
    a->kill();
    b->kill();
    reader_a.join();
    reader_b.join();
    a.reset();
    b.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// A worker's end is seen even while a program it started (a terminal) still holds its output.
TEST(ChildProcess, TheEndIsSeenWhileAGrandchildHoldsTheOutput) {
    auto child = start({"spawn-holder"});
    ASSERT_NE(child, nullptr);
    const auto first = child->read_line();
    ASSERT_TRUE(first && first->rfind("spawned ", 0) == 0) << first.value_or("(nothing)");
    const long grandchild = std::stol(first->substr(8));
    EXPECT_GT(grandchild, 0);
    expect_end_seen_within(*child, 5s);  // the grandchild sleeps for 60 s
    EXPECT_EQ(child->wait_exit(5s), 0);
    kill_stray(grandchild);
}

TEST(ChildProcess, StandardErrorIsAppendedToTheGivenFile) {
    test::TempDir dir;
    const fs::path folder = dir.path() / utf8_path("José");
    fs::create_directories(folder);
    const fs::path log = folder / "mt5_worker.log";
    ChildProcess::Options options;
    options.stderr_file = log;
    for (const char* text : {"primo", "secondo"}) {
        auto child = start({"stderr", text}, options);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->read_line(), "done");
        EXPECT_EQ(child->wait_exit(30s), 0);
    }
    std::string written = test::read_text(log);
    std::erase(written, '\r');
    EXPECT_EQ(written, "primo\nsecondo\n");
}

TEST(ChildProcess, ProgramAndArgumentsReachTheChildAsUtf8) {
    test::TempDir dir;
    const fs::path folder = dir.path() / utf8_path("Users José Ñ");
    fs::create_directories(folder);
    const fs::path copy = folder / probe_file().filename();
    fs::copy_file(probe_file(), copy);
    const std::vector<std::string> args = {"C:\\Users\\José\\AppData\\korvel_mt5_worker.py",
                                           "日本語", "a \"quoted\" word", "ends\\", ""};
    std::vector<std::string> argv = {path_to_utf8(copy), "args"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    auto child = ChildProcess::start(argv, ChildProcess::Options{}, error);
    ASSERT_NE(child, nullptr) << error;
    for (const auto& expected : args) EXPECT_EQ(child->read_line(), expected);
    EXPECT_EQ(child->read_line(), "end");
    EXPECT_EQ(child->wait_exit(30s), 0);
}

// A handle or descriptor of ours left inheritable (another thread's start, a library) never
// reaches the child: only its three standard ones do.
TEST(ChildProcess, AStrayInheritableHandleDoesNotReachTheChild) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
#else
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec
    const auto value = std::to_string(fds[1]);
#endif
    auto child = start({"leak", value});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->read_line(), "done");
    EXPECT_EQ(child->wait_exit(30s), 0);
#ifdef _WIN32
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u) << "the child wrote into a pipe it should never have had";
    CloseHandle(read_end);
    CloseHandle(write_end);
#else
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), -1) << "the child wrote into a pipe it should never have had";
    close(fds[0]);
    close(fds[1]);
#endif
}
