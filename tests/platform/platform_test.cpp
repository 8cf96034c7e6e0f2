/*
 * Tests the platform guard and sweep against real child processes. Each test spawns the probe with
 * a mode word and arguments, and reads the line it prints on a pipe to know it has reached its
 * state. It then checks exit codes, signals or survival through waitpid. The sweep tests run
 * probes from a private copy of the probe, so a sweep by image name reaches only children the same
 * test started. Each child is reaped or killed and reaped before its test ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace korvel;
using namespace korvel::platform;

namespace {

// Starts the probe with its stdout on a pipe; returns the pid.
pid_t start_probe(const std::vector<std::string>& args, int* stdout_fd = nullptr,
                  std::string path = PROBE_PATH) {
    // The arguments are copied because posix_spawn wants mutable char pointers, and these locals
    // outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdout_fd) {
        if (pipe(fds) != 0) return -1;
        // In the child, the pipe's write end becomes stdout and the read end is closed, so only
        // the parent holds it.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_fd) {
        // The parent drops its own write end; otherwise read_line would never see end of file once
        // the child exits.
        close(fds[1]);
        *stdout_fd = fds[0];
    }
    return rc == 0 ? pid : -1;
}

// Reads one byte at a time so nothing past the newline is consumed. On end of file or error it
// returns what came before, without the newline.
std::string read_line(int fd) {
    std::string out;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int run_probe(const std::vector<std::string>& args) {
    const int status = wait_status(start_probe(args));
    // A child ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Wine, IsNeverReportedOnANativeBuild) {
    EXPECT_FALSE(running_under_wine());
}

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstRuns) {
    test::TempDir dir;
    const std::string lock = (dir / "korvel.lock").string();
    auto outcome = SingleInstance::Outcome::unguarded;
    auto guard = SingleInstance::acquire(lock, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::acquired);
    // The probe exits with 3 when the lock is refused and with 0 when it gets the lock.
    EXPECT_EQ(run_probe({"lock", lock}), 3);
    guard.reset();
    EXPECT_EQ(run_probe({"lock", lock}), 0);
}

TEST(SingleInstance, KernelReleasesTheGuardWhenTheHolderDies) {
    test::TempDir dir;
    const std::string lock = (dir / "korvel.lock").string();
    int out = -1;
    const pid_t holder = start_probe({"hold", lock}, &out);
    ASSERT_GT(holder, 0);
    // Blocks until the child reports that it holds the lock, so the refusal checked below cannot
    // race its startup.
    ASSERT_EQ(read_line(out), "held");
    auto outcome = SingleInstance::Outcome::unguarded;
    EXPECT_EQ(SingleInstance::acquire(lock, outcome), nullptr);
    EXPECT_EQ(outcome, SingleInstance::Outcome::already_running);
    kill(holder, SIGKILL);
    // Reaping after SIGKILL ensures the holder has ended, and its lock has gone with it, before
    // this process acquires again.
    wait_status(holder);
    close(out);
    auto guard = SingleInstance::acquire(lock, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::acquired);
}

TEST(Sweep, EndsOtherInstancesButNeverItself) {
    // A private copy under a unique name, so probes started by other tests running at the same
    // time are not swept.
    test::TempDir dir;
    const auto exe = dir / ("korvel_sweep_" + dir.path().filename().string().substr(12));
    std::filesystem::copy_file(PROBE_PATH, exe);
    int out = -1;
    const pid_t victim = start_probe({"sleep"}, &out, exe.string());
    ASSERT_GT(victim, 0);
    ASSERT_EQ(read_line(out), "sleeping");
    close(out);
    // A second probe sweeps its own image name: it must end the sleeper and survive.
    const std::string image = exe.filename().string();
    int sweep_out = -1;
    const pid_t sweeper = start_probe({"sweep", image, "0"}, &sweep_out, exe.string());
    const std::string count = read_line(sweep_out);
    close(sweep_out);
    const int sweeper_status = wait_status(sweeper);
    EXPECT_TRUE(WIFEXITED(sweeper_status));
    // The sweeper prints how many processes it ended: the sleeper, and not itself.
    EXPECT_EQ(count, "1");
    const int victim_status = wait_status(victim);
    ASSERT_TRUE(WIFSIGNALED(victim_status));
    EXPECT_EQ(WTERMSIG(victim_status), SIGKILL);
}

namespace {

// A private copy of the probe under a unique name, so the sweeps below can only ever reach
// processes this test started.
struct PrivateImage {
    test::TempDir dir;
    std::filesystem::path exe;
    PrivateImage() {
        exe = dir / ("korvel_guard_" + dir.path().filename().string().substr(12));
        std::filesystem::copy_file(PROBE_PATH, exe);
    }
};

bool still_running(pid_t pid) {
    int status = 0;
    // Zero means the child has not changed state. Any other result, an error included, counts as
    // not running, and a call that sees the exit also reaps the child.
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Ends a child this test started and reaps it.
void end_child(pid_t pid) {
    // kill with 0 or a negative pid would signal a whole process group, so a failed start is
    // skipped.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    wait_status(pid);
}

}  // namespace

TEST(Sweep, GuardedInstancesOnTwoDataRootsBothSurviveAndAStrayIsEnded) {
    PrivateImage image;
    test::TempDir root_a, root_b;
    int out_a = -1, out_stray = -1, out_b = -1;
    const pid_t first =
        start_probe({"start", (root_a / "korvel.lock").string()}, &out_a, image.exe.string());
    ASSERT_GT(first, 0);
    // The first start on its own root finds nothing to sweep.
    EXPECT_EQ(read_line(out_a), "swept 0");
    const pid_t stray = start_probe({"sleep"}, &out_stray, image.exe.string());
    ASSERT_GT(stray, 0);
    ASSERT_EQ(read_line(out_stray), "sleeping");

    const pid_t second =
        start_probe({"start", (root_b / "korvel.lock").string(), "0"}, &out_b, image.exe.string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(read_line(out_b), "swept 1");  // the stray, and only it

    const int stray_status = wait_status(stray);
    EXPECT_TRUE(WIFSIGNALED(stray_status) && WTERMSIG(stray_status) == SIGKILL);
    // Each holds the guard on a different root, so neither is swept.
    EXPECT_TRUE(still_running(first));
    EXPECT_TRUE(still_running(second));
    end_child(first);
    end_child(second);
    close(out_a);
    close(out_b);
    close(out_stray);
}

// An instance of another data root that is still starting holds no guard yet, exactly like a
// stray; only its age tells them apart. Two programs started together (the demo beside the
// operator's own) must both live.
TEST(Sweep, AnUnguardedInstanceStartedMomentsEarlierIsLeftAlone) {
    PrivateImage image;
    test::TempDir root;
    int out_starting = -1, out_second = -1;
    const pid_t starting = start_probe({"sleep"}, &out_starting, image.exe.string());
    ASSERT_GT(starting, 0);
    ASSERT_EQ(read_line(out_starting), "sleeping");
    // Only a lock path is passed, without the trailing "0" given to the sweeping starts in the
    // other tests, and the sleeper started just before must be spared.
    const pid_t second =
        start_probe({"start", (root / "korvel.lock").string()}, &out_second, image.exe.string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(read_line(out_second), "swept 0");
    EXPECT_TRUE(still_running(starting));
    end_child(second);
    end_child(starting);
    close(out_starting);
    close(out_second);
}

TEST(Sweep, SecondInstanceOnTheSameRootExitsAndEndsNobody) {
    PrivateImage image;
    test::TempDir root;
    const std::string lock = (root / "korvel.lock").string();
    int out_first = -1, out_stray = -1, out_second = -1;
    const pid_t first = start_probe({"start", lock}, &out_first, image.exe.string());
    ASSERT_GT(first, 0);
    EXPECT_EQ(read_line(out_first), "swept 0");
    const pid_t stray = start_probe({"sleep"}, &out_stray, image.exe.string());
    ASSERT_GT(stray, 0);
    ASSERT_EQ(read_line(out_stray), "sleeping");

    const pid_t second = start_probe({"start", lock, "0"}, &out_second, image.exe.string());
    ASSERT_GT(second, 0);
    // The guard already held on the same lock refuses this start, which prints so and exits with 0
    // before sweeping.
    EXPECT_EQ(read_line(out_second), "already running");
    const int second_status = wait_status(second);
    ASSERT_TRUE(WIFEXITED(second_status));
    EXPECT_EQ(WEXITSTATUS(second_status), 0);
    EXPECT_TRUE(still_running(first));
    EXPECT_TRUE(still_running(stray));  // the second instance ended at the guard, before any sweep
    end_child(first);
    end_child(stray);
    close(out_first);
    close(out_second);
    close(out_stray);
}
