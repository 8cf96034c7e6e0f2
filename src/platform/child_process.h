#pragma once

// A child process spoken to over its standard input and output, one text line at a time.
// POSIX: posix_spawnp and close-on-exec pipes. Windows: CreateProcessW with no console window,
// an anonymous pipe for input and an overlapped named pipe for output.
//
// Only the child's own three standard handles reach it: on Windows they are the only handles in
// the start's inherit list (and a process-wide lock covers the moment they are inheritable), on
// POSIX every other descriptor of ours is close-on-exec. So two children started at once never
// hold each other's pipes, and the end of one is seen at once.
//
// A reader is woken by the child's end, not by its output closing: a grandchild the child
// started (a terminal, say) may still hold that output, and must not keep the reader waiting.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::platform {

class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        // Added to (or replacing in) this process's environment.
        Environment env;
        // The child's standard error is appended to this file (made when missing). Empty: the
        // child has the parent's standard error.
        std::filesystem::path stderr_file;
    };

    // argv (UTF-8) starts with the program: a bare name is looked up on PATH, anything else is
    // used as given. Null, with `error` set to a sentence for the operator, when the program
    // cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const Options& options, std::string& error);
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const Environment& extra_env, std::string& error) {
        return start(argv, Options{extra_env, {}}, error);
    }

    // Kills the child if it still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes `line` and a line break. False once the child no longer reads.
    bool write_line(const std::string& line);
    // Closes the child's standard input (it reads the end of its input). Not while another thread
    // is in write_line.
    void close_input();
    // The next line without its line break; blocks. Nothing once the child has ended and every
    // whole line it wrote before was read. Only one thread may read.
    std::optional<std::string> read_line();
    // Ends the child at once; a blocked read_line then returns nothing. Any thread.
    void kill();
    // The child's exit code once it has ended, waiting at most `wait` for that; nothing while it
    // still runs. A child ended by a signal (POSIX) answers 128 + the signal's number.
    std::optional<int> wait_exit(std::chrono::milliseconds wait);
    long pid() const { return pid_; }

  private:
    ChildProcess() = default;
    long pid_ = 0;
    std::string buffer_;
    bool output_ended_ = false;  // the child ended and its last output was read
#ifdef _WIN32
    void* process_ = nullptr;
    void* in_write_ = nullptr;
    void* out_read_ = nullptr;
    void* read_event_ = nullptr;
    // Reads into `chunk`; false once the child has ended and nothing is left to read.
    bool read_some(std::string& chunk);
#else
    int in_fd_ = -1;
    int out_fd_ = -1;
    int pidfd_ = -1;  // readable once the child ended (Linux); -1: polled instead
    std::mutex state_m_;
    bool reaped_ = false;
    int exit_code_ = -1;
    bool child_ended();
    bool reap_locked(bool block);
    bool read_some(std::string& chunk);
#endif
};

}  // namespace korvel::platform
