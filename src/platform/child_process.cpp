/*
 * Starts a child process with its standard input and output on pipes and its standard error sent
 * to a file or to ours, then writes lines to it, reads lines from it, and kills, waits for and
 * reaps it. The Windows and POSIX builds each have their own start, destructor, write_line,
 * close_input, read_some, kill and wait_exit. read_line is shared and cuts lines out of the chunks
 * read_some appends to buffer_. Both starts hold inherit_lock while they create the child's
 * descriptors and hand them over. read_some returns false once the output is closed or the child
 * has ended, after taking what is left in the pipe, which is what lets a reader blocked in
 * read_line finish after a kill.
 */
#include "platform/child_process.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "platform/inherit_lock.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#ifdef __linux__
#include <sys/syscall.h>
#endif
extern char** environ;
#endif

namespace korvel::platform {

// A function-local static is created on first use, so every start in the process locks the same
// mutex.
std::mutex& inherit_lock() {
    static std::mutex lock;
    return lock;
}

#ifdef _WIN32

namespace {

// The first call only measures the UTF-16 length; the second fills a string of that size.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// One argument quoted the way the C runtime splits a command line.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Handles closed on every way out of start().
struct OwnedHandles {
    // The slots point at start's locals, so a handle handed to the child and set to null with
    // std::exchange is skipped here.
    std::vector<HANDLE*> slots;
    ~OwnedHandles() {
        for (HANDLE* h : slots)
            if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    }
};

// Process id, counter and tick count make the name unique; FILE_FLAG_FIRST_PIPE_INSTANCE makes the
// creation fail if the name is already in use.
std::wstring unique_pipe_name() {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\korvel-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
}

// Keys are compared case-insensitively together with their '=', so "Path" replaces "PATH" but
// "PATHEXT" is kept. Each entry ends in a NUL and the block ends with one more.
std::wstring environment_block(const ChildProcess::Environment& extra_env) {
    // Ours, with the extra variables replacing same-named ones.
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            bool replaced = false;
            for (const auto& [k, v] : extra_env) {
                const std::wstring key = widen(k) + L"=";
                if (_wcsnicmp(entry.c_str(), key.c_str(), key.size()) == 0) replaced = true;
            }
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : extra_env) block += widen(k) + L"=" + widen(v) + L'\0';
    block += L'\0';
    return block;
}

std::string error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string& error) {
    if (argv.empty()) {
        error = "no program given";
        return nullptr;
    }
    std::wstring command;
    // Every argument is quoted, even one without spaces, so an empty argument still reaches the
    // child as "".
    for (const auto& a : argv) command += (command.empty() ? L"" : L" ") + quoted(widen(a));
    std::wstring block = environment_block(options.env);

    // Every handle is made without inheritance; only the child's three are marked inheritable,
    // under the lock, and listed as the only ones it inherits.
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    HANDLE err_child = nullptr, read_event = nullptr;
    OwnedHandles owned{{&in_read, &in_write, &out_read, &out_write, &err_child, &read_event}};

    std::lock_guard inherit(inherit_lock());
    if (!CreatePipe(&in_read, &in_write, &plain, 0)) {
        error = error_text("cannot create pipes");
        return nullptr;
    }
    // The output is a named pipe opened for overlapped reads, so a read can also wait for the
    // child's end.
    const std::wstring pipe_name = unique_pipe_name();
    // A single inbound instance with a 64 KB input buffer; only this reading end is overlapped,
    // while the child's writing end below is an ordinary handle.
    out_read =
        CreateNamedPipeW(pipe_name.c_str(),
                         PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, &plain);
    if (out_read == INVALID_HANDLE_VALUE) {
        out_read = nullptr;
        error = error_text("cannot create pipes");
        return nullptr;
    }
    // Opening the pipe by name connects the child's writing end to the one instance just created.
    out_write = CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &plain, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    // Manual-reset and unnamed; read_some hands it to every overlapped read on out_read_.
    read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (out_write == INVALID_HANDLE_VALUE || !read_event) {
        error = error_text("cannot create pipes");
        return nullptr;
    }
    if (!options.stderr_file.empty()) {
        // Append mode keeps earlier runs' output. Delete sharing lets the file be renamed or
        // removed while the child still writes to it.
        err_child = CreateFileW(options.stderr_file.wstring().c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &plain,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (err_child == INVALID_HANDLE_VALUE) {
            err_child = nullptr;
            // The child matters more than its error output: it runs without the file.
            log("cannot open " + path_to_utf8(options.stderr_file) + " for a child's errors" +
                    error_text(""),
                LogLevel::warning);
        }
    } else if (HANDLE ours = GetStdHandle(STD_ERROR_HANDLE); ours && ours != INVALID_HANDLE_VALUE) {
        // A copy of our own, since ours may not be inheritable.
        if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &err_child, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            err_child = nullptr;
    }

    std::vector<HANDLE> inherited = {in_read, out_write};
    if (err_child) inherited.push_back(err_child);
    // Only these handles are made inheritable; with the handle list below, the child inherits only
    // them.
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    SIZE_T attr_size = 0;
    // This first call only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
        error = error_text("cannot prepare the start");
        return nullptr;
    }
    // If the list cannot be set, the start goes on without it, and the child inherits every handle
    // that is inheritable at that moment.
    const bool listed =
        UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_read;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = err_child;
    si.lpAttributeList = listed ? attrs : nullptr;
    PROCESS_INFORMATION pi{};
    // bInheritHandles must be TRUE for the standard handles to reach the child. The command buffer
    // is passed writable, as CreateProcessW may change it.
    const BOOL ok = CreateProcessW(
        nullptr, command.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
        block.data(), nullptr, &si.StartupInfo, &pi);
    // The error is saved before DeleteProcThreadAttributeList can overwrite it.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        error = "cannot start \"" + argv[0] + "\" (error " + std::to_string(start_error) + ")";
        return nullptr;
    }
    // Only the process handle is kept; the thread handle has no use here.
    CloseHandle(pi.hThread);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = static_cast<long>(pi.dwProcessId);
    child->process_ = pi.hProcess;
    // Each exchange leaves its local null, so `owned` does not close the ends the child object now
    // holds.
    child->in_write_ = std::exchange(in_write, nullptr);
    child->out_read_ = std::exchange(out_read, nullptr);
    child->read_event_ = std::exchange(read_event, nullptr);
    return child;  // the child's ends are closed by `owned`, still under the lock
}

// The child is killed first, then its ends are closed, and the process gets up to 5 s to end
// before its handle is closed.
ChildProcess::~ChildProcess() {
    kill();
    if (in_write_) CloseHandle(in_write_);
    if (out_read_) CloseHandle(out_read_);
    if (read_event_) CloseHandle(read_event_);
    if (process_) {
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
}

// The loop repeats on partial writes; the result is false once the input is closed or a write
// fails.
bool ChildProcess::write_line(const std::string& line) {
    if (!in_write_) return false;
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(in_write_, data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                       nullptr))
            return false;
        done += n;
    }
    return true;
}

void ChildProcess::close_input() {
    if (in_write_) CloseHandle(in_write_);
    in_write_ = nullptr;
}

// Returns true with one chunk appended, or false once the output is closed or the child has ended,
// after appending what was still in the pipe.
bool ChildProcess::read_some(std::string& out) {
    char chunk[4096];
    OVERLAPPED ov{};
    ov.hEvent = read_event_;
    BOOL ok = ReadFile(out_read_, chunk, sizeof(chunk), nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {read_event_, process_};
        // Any result other than the read's event means the process ended first, or the wait
        // failed, so the read is cancelled.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            CancelIoEx(out_read_, &ov);
        // ok is set so that GetOverlappedResult below collects the read, whether it finished or
        // was cancelled.
        ok = TRUE;
    }
    DWORD n = 0;
    // A cancelled or zero-byte read fails this test and leads to the drain below.
    if (ok && GetOverlappedResult(out_read_, &ov, &n, TRUE) && n > 0) {
        out.append(chunk, n);
        return true;
    }
    // The child ended, or every writer closed the pipe. What is still in the pipe is taken
    // without waiting for writers that outlive the child.
    for (;;) {
        DWORD available = 0;
        // PeekNamedPipe reports the bytes waiting without blocking; the drain stops when none are
        // left.
        if (!PeekNamedPipe(out_read_, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            break;
        OVERLAPPED rest{};
        rest.hEvent = read_event_;
        // Asking for no more than is available lets the read complete at once instead of waiting
        // for a writer.
        const DWORD want = std::min<DWORD>(available, sizeof(chunk));
        if (!ReadFile(out_read_, chunk, want, nullptr, &rest) && GetLastError() != ERROR_IO_PENDING)
            break;
        DWORD got = 0;
        if (!GetOverlappedResult(out_read_, &rest, &got, TRUE) || got == 0) break;
        out.append(chunk, got);
    }
    return false;
}

void ChildProcess::kill() {
    // The wait of 0 checks that the process is still running, so a child that has already exited
    // keeps its own exit code; a killed one exits with 1.
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds wait) {
    // A negative wait becomes 0, and a huge one stays below INFINITE, so every wait is finite.
    const auto ms = static_cast<DWORD>(std::clamp<long long>(wait.count(), 0, INFINITE - 1));
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // A process that has ended but whose code cannot be read reports -1.
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
}

#else

namespace {

// A child that ends early must not take the parent with it when we write to its pipe.
void ignore_sigpipe() {
    // SIG_IGN applies to the whole process and is set once; a write to a closed pipe then fails
    // with EPIPE, and write_line returns false.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Returns -1 where pidfd_open is not available or fails; read_some and wait_exit then fall back to
// timed polling.
int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Options& options, std::string& error) {
    if (argv.empty()) {
        error = "no program given";
        return nullptr;
    }
    ignore_sigpipe();
    // Every descriptor of ours is close-on-exec; the lock keeps the stray-descriptor close below
    // and another thread's start from crossing.
    std::lock_guard inherit(inherit_lock());
    int in[2], out[2];
    // O_CLOEXEC keeps every end out of the child except the two copied onto descriptors 0 and 1,
    // since the copy made by dup2 is not close-on-exec.
    if (pipe2(in, O_CLOEXEC) != 0) {
        error = std::string("cannot create pipes: ") + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot create pipes: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return nullptr;
    }
    int err_fd = -1;
    if (!options.stderr_file.empty()) {
        // If the file cannot be opened, err_fd stays -1 and the child keeps our descriptor 2.
        err_fd = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err_fd < 0)
            // The child matters more than its error output: it runs without the file.
            log("cannot open " + path_to_utf8(options.stderr_file) +
                    " for a child's errors: " + std::strerror(errno),
                LogLevel::warning);
    }

    // Same merge as on Windows, but keys are compared case-sensitively, with their '='.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : options.env)
            if (entry.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The arguments are copied because posix_spawnp takes non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A descriptor some library opened without close-on-exec does not reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = 0;
    // posix_spawnp searches PATH when argp[0] has no slash, so a bare "python3" works.
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the child's ends are closed in all cases, so a read sees end of file
    // once the child's own copies are closed.
    close(in[0]);
    close(out[1]);
    if (err_fd >= 0) close(err_fd);
    // posix_spawnp returns its error number itself rather than setting errno.
    if (rc != 0) {
        error = "cannot start \"" + argv[0] + "\": " + std::strerror(rc);
        close(in[1]);
        close(out[0]);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->in_fd_ = in[1];
    child->out_fd_ = out[0];
    // The pid cannot be reused before it is reaped, so this pidfd refers to the child just
    // started.
    child->pidfd_ = open_pidfd(pid);
    return child;
}

// After the kill, the blocking reap leaves no zombie; the pidfd is closed last.
ChildProcess::~ChildProcess() {
    kill();
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    {
        std::lock_guard lock(state_m_);
        if (!reaped_) reap_locked(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
}

// The caller holds state_m_. Without block, it returns false while the child still runs. A normal
// exit gives its status, a signal gives 128 plus its number (SIGKILL gives 137), and a failed
// waitpid gives -1.
bool ChildProcess::reap_locked(bool block) {
    int status = 0;
    pid_t r = 0;
    do {
        r = waitpid(static_cast<pid_t>(pid_), &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped_ = true;
    if (r < 0)
        exit_code_ = -1;
    else if (WIFEXITED(status))
        exit_code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit_code_ = 128 + WTERMSIG(status);
    return true;
}

bool ChildProcess::child_ended() {
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    std::lock_guard lock(state_m_);
    if (reaped_) return true;
    siginfo_t info{};
    // Looked at without reaping: the id stays ours until the destructor or wait_exit reaps it.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

bool ChildProcess::write_line(const std::string& line) {
    if (in_fd_ < 0) return false;
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(in_fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::close_input() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

bool ChildProcess::read_some(std::string& out) {
    char chunk[4096];
    for (;;) {
        // The output slot is checked first, so data already in the pipe is read before the child's
        // end is looked at.
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        const nfds_t count = pidfd_ >= 0 ? 2 : 1;
        // Without a process descriptor the child's end is looked for every 100 ms.
        const int r = poll(fds, count, pidfd_ >= 0 ? -1 : 100);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (fds[0].revents != 0) {
            const ssize_t n = read(out_fd_, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means every writer has closed the pipe.
            if (n <= 0) return false;
            out.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if ((count == 2 && fds[1].revents != 0) || (count == 1 && child_ended())) {
            // What is still in the pipe is taken without waiting for writers that outlive it.
            fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
            for (;;) {
                const ssize_t n = read(out_fd_, chunk, sizeof(chunk));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                out.append(chunk, static_cast<std::size_t>(n));
            }
            return false;
        }
    }
}

void ChildProcess::kill() {
    // Only our own child, and only while it has not been reaped (the id cannot be reused before).
    std::lock_guard lock(state_m_);
    // The lock keeps a reap in another thread from running between the reaped_ check and the
    // signal.
    if (pid_ > 0 && !reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds wait) {
    // Once reaped, each call returns the same stored exit_code_. A wait of 0 makes one
    // non-blocking check.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard lock(state_m_);
            if (reaped_ || reap_locked(false)) return exit_code_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            // Each poll is capped at 60 s so the timeout fits in an int; the loop checks the
            // deadline again after each one.
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

#endif

// A trailing '\r' is dropped, so "ok\r\n" gives "ok". After the output has ended, complete lines
// still in buffer_ are returned one per call; then the result is empty, and a last piece without
// '\n' is not returned.
std::optional<std::string> ChildProcess::read_line() {
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // output_ended_ stops any further read_some call once one has returned false.
        if (output_ended_ || !read_some(buffer_)) {
            output_ended_ = true;
            // Whole lines read on the way out are still answered first.
            if (buffer_.find('\n') == std::string::npos) return std::nullopt;
        }
    }
}

}  // namespace korvel::platform
