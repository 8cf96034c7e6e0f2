// Finding the interpreter as an operator's machine has it, and each worker's error log file.
#include "mt5/worker_setup.h"

#include "mt5/bridge_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
namespace fs = std::filesystem;

namespace {

// The worker script path the finder must pass to every candidate. The runner below checks that it
// arrives as the second-to-last argument, just before "--probe".
const std::string SCRIPT = "C:\\Users\\José\\Korvel\\korvel_mt5_worker.py";

// What each candidate's command (its words joined by spaces) does when run.
using Script = std::map<std::string, InterpreterRun>;

// A candidate whose process never started. Its error text is what shows up in the problem report
// as "non avviabile (error 2)".
InterpreterRun not_found() {
    InterpreterRun r;
    r.error = "error 2";
    return r;
}
// A process that started, printed one line and exited with the given code. Defaults to a clean
// exit, code 0.
InterpreterRun answers(const std::string& line, int code = 0) {
    InterpreterRun r;
    r.started = true;
    r.exit_code = code;
    r.first_line = line;
    return r;
}
// Builds the probe's "ready" reply as JSON, so the executable must already be JSON-escaped. That
// is why callers pass PY312 (doubled backslashes) and expect PY312_PATH back.
InterpreterRun ready(const std::string& executable) {
    return answers(R"({"event":"ready","version":"5.0.45","python":"3.12.1","executable":")" +
                   executable + "\"}");
}
// The probe's "fatal" reply when the package import fails. The process still ran, exiting with
// code 3, and it names the interpreter it ran in.
InterpreterRun no_package(const std::string& executable) {
    return answers(
        R"({"event":"fatal","error":"cannot import the MetaTrader5 package: No module named 'MetaTrader5'","executable":")" +
            executable + "\"}",
        3);
}
// The Store alias recognised by its exit code alone, with no output at all.
InterpreterRun store_alias() {
    return answers("", STORE_ALIAS_EXIT_CODE);
}
// The Store alias recognised only by its message, since its exit code 1 is not
// STORE_ALIAS_EXIT_CODE.
InterpreterRun store_alias_text() {
    return answers(
        "Python was not found; run without arguments to install from the Microsoft Store, or "
        "disable this shortcut from Settings > Manage App Execution Aliases.",
        1);
}
// A process that started but gave no answer before the time limit. The problem report calls this
// "nessuna risposta".
InterpreterRun silent() {
    InterpreterRun r;
    r.started = true;
    r.timed_out = true;
    r.exit_code = 1;
    return r;
}

// The JSON-escaped form of PY312_PATH, as it appears inside a probe reply. Decoding it yields
// PY312_PATH exactly.
const std::string PY312 =
    "C:\\\\Users\\\\José\\\\AppData\\\\Local\\\\Programs\\\\Python\\\\Python312\\\\python.exe";
const std::string PY312_PATH =
    "C:\\Users\\José\\AppData\\Local\\Programs\\Python\\Python312\\python.exe";
// PY311_PATH and PY311 are the same pair for a second interpreter: the plain path and its escaped
// form.
const std::string PY311_PATH = "C:\\Python311\\python.exe";
const std::string PY311 = "C:\\\\Python311\\\\python.exe";

}  // namespace

TEST(InterpreterCandidates, TheSettingThenTheLauncherThenPython) {
    struct Case {
        const char* name;
        std::string setting;
        HostSystem system;
        std::vector<std::string> labels;
    };
    // Each label is the candidate's command words joined by spaces. The setting is labelled with
    // its value quoted. When the setting equals a default command, as "python" does here, it
    // replaces that default, so the list stays at two entries.
    const std::vector<Case> cases = {
        {"windows, no setting", "", HostSystem::windows, {"py -3", "python"}},
        {"windows, a full path",
         "D:\\Python\\python.exe",
         HostSystem::windows,
         {"impostazione python_interpreter \"D:\\Python\\python.exe\"", "py -3", "python"}},
        {"windows, the setting says python",
         "python",
         HostSystem::windows,
         {"impostazione python_interpreter \"python\"", "py -3"}},
        {"elsewhere, no setting", "", HostSystem::other, {"python3"}},
        {"elsewhere, a wrapper",
         "/home/op/bin/korvel-wine-python",
         HostSystem::other,
         {"impostazione python_interpreter \"/home/op/bin/korvel-wine-python\"", "python3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> labels;
        for (const auto& candidate : interpreter_candidates(c.setting, c.system))
            labels.push_back(candidate.label);
        EXPECT_EQ(labels, c.labels);
    }
    // The label "py -3" comes from the two-word command {"py", "-3"}, run as two separate
    // arguments.
    const auto windows = interpreter_candidates("", HostSystem::windows);
    EXPECT_EQ(windows[0].command, (std::vector<std::string>{"py", "-3"}));
}

TEST(FindInterpreter, EachMachineAsOperatorsHaveIt) {
    struct Case {
        const char* name;
        std::string setting;
        Script script;
        // The interpreter finally chosen, expected as follows. When the launcher reports its
        // executable, the decoded path is chosen, so PY312 becomes PY312_PATH. For the setting and
        // for plain "python", the command itself is kept, even when the reply names a path.
        std::string python;  // chosen
        bool has_package;
        // Substrings that must all appear in the problem text. An empty list means the problem
        // text must itself be empty.
        std::vector<std::string> in_problem;  // empty: no problem
    };
    const std::string setting = "D:\\Py\\python.exe";
    // A launcher reply with an empty executable is passed over in favour of the next ready
    // candidate. When no candidate has the package, the first that ran is still chosen, with
    // has_package false and a problem naming the package and the candidate.
    const std::vector<Case> cases = {
        {"the launcher, Python installed from python.org",
         "",
         {{"py -3", ready(PY312)}, {"python", store_alias()}},
         PY312_PATH,
         true,
         {}},
        {"the setting wins when it works",
         setting,
         {{setting, ready("D:\\\\Py\\\\python.exe")}, {"py -3", ready(PY312)}},
         setting,
         true,
         {}},
        {"a broken setting falls to the launcher",
         setting,
         {{setting, not_found()}, {"py -3", ready(PY312)}},
         PY312_PATH,
         true,
         {}},
        {"no launcher, python on PATH",
         "",
         {{"py -3", not_found()}, {"python", ready(PY311)}},
         "python",
         true,
         {}},
        {"only the Store alias: nothing",
         "",
         {{"py -3", not_found()}, {"python", store_alias()}},
         "",
         false,
         {"nessun interprete Python", "py -3: non avviabile (error 2)",
          "python: alias di Microsoft Store"}},
        {"the Store alias told by its text",
         "",
         {{"py -3", not_found()}, {"python", store_alias_text()}},
         "",
         false,
         {"python: alias di Microsoft Store"}},
        {"the interpreter with the package is preferred",
         "",
         {{"py -3", no_package(PY312)}, {"python", ready(PY311)}},
         "python",
         true,
         {}},
        {"none has the package: the first Python, and what is missing",
         "",
         {{"py -3", no_package(PY312)}, {"python", no_package(PY311)}},
         PY312_PATH,
         false,
         {"MetaTrader5", "(py -3)"}},
        {"a launcher that does not say where its Python is",
         "",
         {{"py -3", ready("")}, {"python", ready(PY311)}},
         "python",
         true,
         {}},
        {"no answer, and a launcher without any Python",
         "",
         {{"py -3", answers("No installed Python found!", 103)}, {"python", silent()}},
         "",
         false,
         {"py -3: chiuso con codice 103", "python: nessuna risposta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> runs;
        // The fake runner rebuilds the candidate's command from every argument except the last
        // two, the script and "--probe". For example, {"py", "-3", SCRIPT, "--probe"} gives "py
        // -3". Any command missing from the case's script behaves as not found.
        const auto choice =
            find_interpreter(interpreter_candidates(c.setting, HostSystem::windows), SCRIPT,
                             [&](const std::vector<std::string>& argv) {
                                 runs.push_back(argv);
                                 std::string command;
                                 for (std::size_t i = 0; i + 2 < argv.size(); ++i)
                                     command += (command.empty() ? "" : " ") + argv[i];
                                 const auto it = c.script.find(command);
                                 return it == c.script.end() ? not_found() : it->second;
                             });
        EXPECT_EQ(choice.python, c.python);
        EXPECT_EQ(choice.has_package, c.has_package);
        // Only cases expecting no problem check for an empty problem text. The other cases check
        // for substrings in the loop below.
        if (c.in_problem.empty()) {
            EXPECT_EQ(choice.problem, "");
        }
        for (const auto& part : c.in_problem)
            EXPECT_NE(choice.problem.find(part), std::string::npos)
                << part << " not in: " << choice.problem;
        // Each candidate is asked through the worker's own check.
        ASSERT_FALSE(runs.empty());
        for (const auto& argv : runs) {
            ASSERT_GE(argv.size(), 3u);
            EXPECT_EQ(argv[argv.size() - 2], SCRIPT);
            EXPECT_EQ(argv.back(), "--probe");
        }
        // Each probe that was run leaves exactly one entry in tried, so no run goes unrecorded.
        EXPECT_EQ(choice.tried.size(), runs.size());
    }
}

#ifndef _WIN32
// The real runner: a program that cannot start, the Store alias's message from a real process,
// and the real worker over the stand-in package; what they say on standard error is kept.
TEST(FindInterpreter, RealProcesses) {
    // The candidates are tried in order. The first is a program name that cannot be started. The
    // second is a shell that prints the alias message and exits 49, so it can only be recognised
    // by its text. The third is a real interpreter, which finds the package through PYTHONPATH.
    test::TempDir dir;
    const std::vector<InterpreterCandidate> candidates = {
        {{"korvel-no-such-python"}, "missing"},
        {{"/bin/sh", "-c",
          "echo 'Python was not found; run without arguments to install from the Microsoft "
          "Store'; echo from-the-alias >&2; exit 49"},
         "store alias"},
        {{KORVEL_TEST_PYTHON}, "python3"},
    };
    const auto choice = find_interpreter(
        candidates, KORVEL_BUILD_WORKER_SCRIPT,
        process_runner(std::chrono::seconds(30), {{"PYTHONPATH", KORVEL_FAKE_PACKAGE_DIR}},
                       dir / "probe.log"));
    EXPECT_EQ(choice.python, KORVEL_TEST_PYTHON);
    EXPECT_TRUE(choice.has_package);
    EXPECT_EQ(choice.problem, "");
    ASSERT_EQ(choice.tried.size(), 3u);
    // Only the prefix is checked, because the start-up error text depends on the system.
    EXPECT_EQ(choice.tried[0].rfind("missing: non avviabile", 0), 0u) << choice.tried[0];
    EXPECT_EQ(choice.tried[1], "store alias: alias di Microsoft Store, Python non installato");
    EXPECT_EQ(choice.tried[2], "python3: pronto");
    // Standard error from the probes is appended to probe.log, so the alias shell's stderr line
    // must be there.
    EXPECT_NE(test::read_text(dir / "probe.log").find("from-the-alias"), std::string::npos);
}
#endif

#ifndef _WIN32
// Each terminal's worker writes its error output to a file of its own in the logs folder.
TEST(WorkerLog, EachTerminalsWorkerWritesItsOwnFile) {
    test::TempDir dir;
    const fs::path logs = dir / "logs";
    mt5::BridgeOptions options;
    options.python = KORVEL_TEST_PYTHON;
    options.worker_script = KORVEL_BUILD_WORKER_SCRIPT;
    // No package here, and Python's import trace on standard error.
    options.env = {{"PYTHONPATH", dir.path().string()}, {"PYTHONVERBOSE", "1"}};
    options.log_dir = logs;
    options.attach_wait = std::chrono::milliseconds(20000);
    const std::vector<std::string> paths = {"C:\\A\\MT5\\terminal64.exe",
                                            "C:\\B\\MT5\\terminal64.exe"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // The event callback ignores everything; only initialize's result and the log file matter
        // here.
        WorkerTerminal terminal(path, options, [](const std::string&, const std::string&) {});
        EXPECT_FALSE(terminal.initialize(path));
        EXPECT_NE(terminal.worker_problem().find("MetaTrader5"), std::string::npos)
            << terminal.worker_problem();
    }
    // Checked after both workers have run, so each file must have survived the other terminal's
    // start-up.
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string text = test::read_text(logs / worker_log_name(path));
        EXPECT_NE(text.find("import"), std::string::npos) << text.substr(0, 200);
    }
}
#endif

TEST(WorkerLog, OneSafeFileNamePerTerminal) {
    struct Case {
        const char* path;
        const char* starts;
    };
    // Names take the executable's folder, with spaces turned into hyphens and with non-ASCII and
    // forbidden characters dropped ("Società" keeps "Societ"). Long folders are cut so the name
    // fits in 60 characters. A bare file name uses itself, with its dot turned into a hyphen. An
    // empty path, or a folder with nothing left after dropping, falls back to "terminal". What
    // follows the underscore tells apart full paths that share a folder name.
    const std::vector<Case> cases = {
        {"C:\\Program Files\\MetaTrader 5\\terminal64.exe", "mt5_worker_MetaTrader-5_"},
        {"C:\\Program Files\\MetaTrader 5 IC Markets\\terminal64.exe",
         "mt5_worker_MetaTrader-5-IC-Markets_"},
        {"C:/Users/José/AppData/Roaming/MetaQuotes/Terminal/D0E8/terminal64.exe",
         "mt5_worker_D0E8_"},
        {"C:\\MT5 ñ:*?\"<>|\\terminal64.exe", "mt5_worker_MT5_"},
        {"C:\\Program Files\\Società Fiduciaria Broker Internazionale Molto Lungo\\terminal64.exe",
         "mt5_worker_Societ-Fiduciaria-Broker-Interna"},
        {"terminal64.exe", "mt5_worker_terminal64-exe_"},
        {"", "mt5_worker_terminal_"},
        {"C:\\€€\\terminal64.exe", "mt5_worker_terminal_"},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string name = worker_log_name(c.path);
        EXPECT_EQ(name.rfind(c.starts, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".log");
        EXPECT_LE(name.size(), 60u);
        for (unsigned char ch : name)
            EXPECT_TRUE(std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.') << name;
        // The name is a pure function of the path, so a restarted terminal keeps writing to the
        // same file.
        EXPECT_EQ(worker_log_name(c.path), name);  // the same terminal, the same file
        names.insert(name);
    }
    // Every case yields a distinct name, including the two that fall back to "terminal".
    EXPECT_EQ(names.size(), cases.size());
    // Two terminals in folders of the same name never share a file.
    EXPECT_NE(worker_log_name("C:\\A\\MT5\\terminal64.exe"),
              worker_log_name("D:\\B\\MT5\\terminal64.exe"));
}

TEST(WorkerLog, MadeInTheLogsFolderAndSetAsideWhenLarge) {
    test::TempDir dir;
    const fs::path logs = dir / "data" / "logs";
    const std::string terminal = "C:\\Program Files\\MT5\\terminal64.exe";
    // prepare_worker_log creates the missing parent folders ("data" and "logs") and returns the
    // file's path. It does not need to create the file itself.
    const fs::path file = prepare_worker_log(logs, terminal);
    EXPECT_EQ(file, logs / worker_log_name(terminal));
    EXPECT_TRUE(fs::is_directory(logs));

    fs::path old = file;
    old += ".old";
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool set_aside;
    };
    // The file is set aside only when its size is strictly above WORKER_LOG_MAX_BYTES. A file at
    // exactly the limit stays in place.
    for (const Case& c : std::vector<Case>{{"at the limit", WORKER_LOG_MAX_BYTES, false},
                                           {"one byte over", WORKER_LOG_MAX_BYTES + 1, true}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh ".old" holding "older", so setting aside can be seen to
        // replace it.
        fs::remove(old);
        test::write_text(old, "older");
        test::write_text(file, std::string(c.size, 'x'));
        EXPECT_EQ(prepare_worker_log(logs, terminal), file);
        EXPECT_EQ(fs::exists(file), !c.set_aside);
        // 5 is the size of "older": an untouched ".old" keeps it. When the file is set aside,
        // ".old" takes the full size of the moved file.
        EXPECT_EQ(fs::file_size(old), c.set_aside ? c.size : 5u);
    }
}
