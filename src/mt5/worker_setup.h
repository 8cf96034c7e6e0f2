#pragma once

// What a worker needs before it starts: the Python interpreter, found as an operator's machine
// has it, and the file its error output goes to.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::platform {
class ChildProcess;
}

namespace korvel::mt5 {

// The first line a just-started worker writes, waited for at most `timeout` on a reader thread;
// past it the child is killed and `timed_out` set. Nothing when the child wrote no line.
std::optional<std::string> read_first_line(platform::ChildProcess& child,
                                           std::chrono::milliseconds timeout, bool& timed_out);

enum class HostSystem { windows, other };
#ifdef _WIN32
inline constexpr HostSystem THIS_SYSTEM = HostSystem::windows;
#else
inline constexpr HostSystem THIS_SYSTEM = HostSystem::other;
#endif

// One way of starting Python: the words that start it and how the operator knows it.
struct InterpreterCandidate {
    std::vector<std::string> command;
    std::string label;
};

// In the order they are tried: the "python_interpreter" setting when set, then on Windows the
// "py -3" launcher and "python" (each once), elsewhere "python3".
std::vector<InterpreterCandidate> interpreter_candidates(const std::string& setting,
                                                         HostSystem system);

// What running a candidate gave.
struct InterpreterRun {
    bool started = false;
    std::string error;  // why it could not be started
    bool timed_out = false;
    std::optional<int> exit_code;
    std::string first_line;  // the first line of its standard output
};
using InterpreterRunner = std::function<InterpreterRun(const std::vector<std::string>& argv)>;

// The exit code of the Microsoft Store's "python" alias on a machine without Python.
inline constexpr int STORE_ALIAS_EXIT_CODE = 9009;

struct InterpreterChoice {
    // What BridgeOptions::python becomes: a one-word candidate as given, the launcher replaced by
    // the interpreter it started. Empty when no candidate runs Python.
    std::string python;
    std::string label;         // the candidate chosen
    bool has_package = false;  // the worker imported the MetaTrader5 package with it
    std::string problem;       // empty when all is ready; otherwise one sentence for the operator
    std::vector<std::string> tried;  // "label: what happened", for each candidate run
};

// Starts the worker's package check (`<candidate> <worker_script> --probe`) with each candidate
// in turn. The first with the package wins; when none has it, the first that ran Python, with the
// package's absence as the problem. A candidate that ends with 9009 or says "Python was not
// found" is the Microsoft Store alias of a machine without Python, and is passed over.
InterpreterChoice find_interpreter(const std::vector<InterpreterCandidate>& candidates,
                                   const std::string& worker_script, const InterpreterRunner& run);

// Runs real processes, each given at most `timeout`, with `env` added to their environment and
// their standard error appended to `stderr_file` (empty: ours).
InterpreterRunner process_runner(std::chrono::milliseconds timeout,
                                 std::vector<std::pair<std::string, std::string>> env,
                                 std::filesystem::path stderr_file = {});

// A worker's error output file in the logs folder, one per terminal path:
// "mt5_worker_<terminal folder>_<hash of the path>.log", the folder name cut to letters, digits,
// '-' and '_' so it is a valid file name everywhere.
std::string worker_log_name(const std::string& terminal_path);

inline constexpr std::uintmax_t WORKER_LOG_MAX_BYTES = 1024 * 1024;

// The file for `terminal_path` in `log_dir` (made when missing). A file grown past
// WORKER_LOG_MAX_BYTES is first moved to the same name + ".old", replacing the older one.
std::filesystem::path prepare_worker_log(const std::filesystem::path& log_dir,
                                         const std::string& terminal_path);

}  // namespace korvel::mt5
