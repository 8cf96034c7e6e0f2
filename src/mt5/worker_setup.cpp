/*
 * Finds a Python interpreter for the worker and names and rotates the worker's error log.
 * interpreter_candidates lists the commands to try. find_interpreter runs each one through an
 * InterpreterRunner with the worker script and "--probe", and judge turns each run's start error,
 * exit code and first output line into a verdict. process_runner is the runner that starts real
 * processes: it starts a ChildProcess, takes its first line under a timeout with read_first_line,
 * closes its input and waits for its exit. worker_log_name and prepare_worker_log give each
 * terminal path one log file, moved to ".old" once it passes WORKER_LOG_MAX_BYTES.
 */
#include "mt5/worker_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/json_file.h"
#include "platform/child_process.h"

namespace korvel::mt5 {

namespace fs = std::filesystem;

std::vector<InterpreterCandidate> interpreter_candidates(const std::string& setting,
                                                         HostSystem system) {
    std::vector<InterpreterCandidate> out;
    if (!setting.empty())
        out.push_back({{setting}, "impostazione python_interpreter \"" + setting + "\""});
    if (system == HostSystem::windows) {
        out.push_back({{"py", "-3"}, "py -3"});
        // Commands are compared as exact strings, so on Windows a setting of "python" gives the
        // setting and then "py -3", without a second "python".
        if (setting != "python") out.push_back({{"python"}, "python"});
    } else if (setting != "python3") {
        out.push_back({{"python3"}, "python3"});
    }
    return out;
}

namespace {

// What one candidate's run says.
struct Verdict {
    bool ran_python = false;
    bool has_package = false;
    std::string executable;  // the interpreter's own path, as the worker reported it
    std::string what;        // for the operator
};

// The checks run in a fixed order: not started, Store alias, timeout, then the first line read as
// JSON. Only a "ready" or "fatal" event sets ran_python, so a run that timed out, printed no JSON
// or printed another event is never chosen.
Verdict judge(const InterpreterRun& run) {
    Verdict v;
    if (!run.started) {
        v.what = "non avviabile (" + run.error + ")";
        return v;
    }
    // This check comes before timed_out, so a first line holding the alias message is reported as
    // the alias even when the run also timed out.
    if (run.exit_code == STORE_ALIAS_EXIT_CODE ||
        run.first_line.find("Python was not found") != std::string::npos) {
        v.what = "alias di Microsoft Store, Python non installato";
        return v;
    }
    if (run.timed_out) {
        v.what = "nessuna risposta";
        return v;
    }
    try {
        // A line that is not JSON throws here; the empty catch below lets it fall through to the
        // exit code message.
        const Json j = Json::parse(run.first_line);
        const std::string event = j.value("event", std::string());
        // The executable is kept for "fatal" as well as "ready", because a launcher candidate is
        // replaced by it even when the package is missing.
        v.executable = j.value("executable", std::string());
        if (event == "ready") {
            v.ran_python = v.has_package = true;
            v.what = "pronto";
            return v;
        }
        if (event == "fatal") {
            v.ran_python = true;
            v.what = j.value("error", std::string("errore sconosciuto"));
            return v;
        }
    } catch (const std::exception&) {
    }
    // exit_code is empty when the process had not ended within the runner's wait, which also reads
    // as no answer.
    v.what = run.exit_code ? fmt::format("chiuso con codice {}", *run.exit_code)
                           : std::string("nessuna risposta");
    return v;
}

}  // namespace

InterpreterChoice find_interpreter(const std::vector<InterpreterCandidate>& candidates,
                                   const std::string& worker_script, const InterpreterRunner& run) {
    InterpreterChoice choice;
    // Only the first candidate that ran Python without the package is kept; later candidates are
    // still tried, since one of them may have the package.
    std::optional<InterpreterChoice> without_package;
    for (const auto& candidate : candidates) {
        // An empty command is skipped without an entry in tried.
        if (candidate.command.empty()) continue;
        std::vector<std::string> argv = candidate.command;
        argv.push_back(worker_script);
        argv.push_back("--probe");
        const Verdict v = judge(run(argv));
        choice.tried.push_back(candidate.label + ": " + v.what);
        if (!v.ran_python) continue;
        // A launcher cannot be one program name; the interpreter it started can.
        std::string python =
            candidate.command.size() == 1 ? candidate.command.front() : v.executable;
        // A launcher whose worker reported no executable cannot be named, so it is passed over.
        if (python.empty()) continue;
        if (v.has_package) {
            choice.python = std::move(python);
            choice.label = candidate.label;
            choice.has_package = true;
            return choice;
        }
        if (!without_package) {
            without_package = InterpreterChoice{};
            without_package->python = std::move(python);
            without_package->label = candidate.label;
            without_package->problem = v.what + " (" + candidate.label + ")";
        }
    }
    if (without_package) {
        // tried is moved into the fallback, so it lists every candidate run, including those tried
        // after the fallback was found.
        without_package->tried = std::move(choice.tried);
        return *without_package;
    }
    std::string list;
    // Entries are joined with "; ", for example "py -3: pronto; python: nessuna risposta".
    for (const auto& t : choice.tried) list += (list.empty() ? "" : "; ") + t;
    choice.problem = "nessun interprete Python utilizzabile (provati: " + list + ")";
    return choice;
}

// The reader thread blocks in read_line with no limit of its own, while this thread waits on the
// condition variable for at most `timeout`. On a timeout the child is killed, read_some then sees
// the child's end, read_line returns, and the second, unbounded wait sees done. The join comes
// after both waits, so the locals the thread captured by reference outlive it.
std::optional<std::string> read_first_line(platform::ChildProcess& child,
                                           std::chrono::milliseconds timeout, bool& timed_out) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> first;
    bool done = false;
    std::thread reader([&] {
        auto line = child.read_line();
        std::lock_guard lock(m);
        first = std::move(line);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, timeout, [&] { return done; })) {
            timed_out = true;
            child.kill();
        }
        cv.wait(lock, [&] { return done; });
    }
    reader.join();
    return first;
}

InterpreterRunner process_runner(std::chrono::milliseconds timeout,
                                 std::vector<std::pair<std::string, std::string>> env,
                                 std::filesystem::path stderr_file) {
    return [timeout,
            options = platform::ChildProcess::Options{std::move(env), std::move(stderr_file)}](
               const std::vector<std::string>& argv) {
        InterpreterRun out;
        auto child = platform::ChildProcess::start(argv, options, out.error);
        // When the start fails, started stays false and error holds the start's message.
        if (!child) return out;
        out.started = true;
        const auto first = read_first_line(*child, timeout, out.timed_out);
        out.first_line = first.value_or("");
        // Closing its input gives a child that reads standard input an end of file before the
        // wait.
        child->close_input();
        // A child that timed out has already been killed, so it only gets 5 s to be reaped;
        // otherwise it gets another full timeout. An empty exit code means it had not ended by
        // then.
        out.exit_code = child->wait_exit(out.timed_out ? std::chrono::milliseconds(5000) : timeout);
        return out;
    };
}

namespace {

// 32-bit FNV-1a over the string's bytes, used only to tell apart terminal paths whose folder names
// clean to the same text.
std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

// For "C:\Apps\MT5 Demo\terminal64.exe" the parts are C:, Apps, MT5 Demo and terminal64.exe, so
// the folder is "MT5 Demo" and the name is "mt5_worker_MT5-Demo_<hash>.log".
std::string worker_log_name(const std::string& terminal_path) {
    // The terminal's folder, whichever separator the path uses.
    std::vector<std::string> parts;
    std::string part;
    for (char c : terminal_path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    // The second-to-last part is the folder holding the terminal; a path with one part uses that
    // part, and an empty path uses "".
    const std::string folder =
        parts.size() >= 2 ? parts[parts.size() - 2] : (parts.empty() ? "" : parts.front());
    std::string safe;
    for (unsigned char c : folder) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Runs of other characters become a single '-', and a leading run adds nothing, since '-'
        // is only added after text.
        if (plain)
            safe += static_cast<char>(c);
        else if (!safe.empty() && safe.back() != '-')
            safe += '-';
        // The cleaned name stops at 32 characters; the hash of the whole path still keeps names
        // distinct.
        if (safe.size() >= 32) break;
    }
    while (!safe.empty() && safe.back() == '-') safe.pop_back();
    if (safe.empty()) safe = "terminal";
    // {:08x} pads the hash to 8 hex digits, so every name has the same shape.
    return fmt::format("mt5_worker_{}_{:08x}.log", safe, fnv1a(terminal_path));
}

// Every filesystem error goes to `ec` and is not reported. A file that does not exist yet makes
// file_size fail, so nothing is moved and the path is returned as is.
fs::path prepare_worker_log(const fs::path& log_dir, const std::string& terminal_path) {
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    const fs::path file = log_dir / worker_log_name(terminal_path);
    const auto size = fs::file_size(file, ec);
    if (!ec && size > WORKER_LOG_MAX_BYTES) {
        fs::path old = file;
        old += ".old";
        // The earlier ".old" is removed first, so at most one old file is kept next to the live
        // one.
        fs::remove(old, ec);
        fs::rename(file, old, ec);
    }
    return file;
}

}  // namespace korvel::mt5
