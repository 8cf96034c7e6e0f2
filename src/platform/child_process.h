#pragma once

// A child process spoken to over its standard input and output, one text line at a time.
// POSIX: posix_spawnp and pipes. Windows: CreateProcessW with anonymous pipes and no console
// window. Standard error is left to the parent's.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::platform {

class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // argv[0] is the program: a bare name is looked up on PATH, anything else is used as given.
    // `extra_env` adds to (or replaces in) this process's environment. Null, with `error` set
    // to a sentence for the operator, when the program cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const Environment& extra_env, std::string& error);

    // Kills the child if it still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes `line` and a line break. False once the child no longer reads.
    bool write_line(const std::string& line);
    // The next line without its line break; blocks. Nothing once the child closed its output
    // (it ended or was killed). Only one thread may read.
    std::optional<std::string> read_line();
    // Ends the child at once; a blocked read_line then returns nothing. Any thread.
    void kill();
    long pid() const { return pid_; }

  private:
    ChildProcess() = default;
    long pid_ = 0;
    std::string buffer_;
#ifdef _WIN32
    void* process_ = nullptr;
    void* in_write_ = nullptr;
    void* out_read_ = nullptr;
#else
    int in_fd_ = -1;
    int out_fd_ = -1;
#endif
};

}  // namespace korvel::platform
