// The worker process of a WorkerTerminal and its protocol: starting it, its reader, one request
// and its answer, replacing a worker that died or hangs; and the start-up probe.
#include <algorithm>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "mt5/bridge_records.h"
#include "mt5/bridge_worker.h"
#include "mt5/worker_setup.h"

namespace korvel::mt5 {

using namespace bridge_records;

WorkerTerminal::WorkerTerminal(std::string path, BridgeOptions options, ProblemReport report)
    : path_(std::move(path)), options_(std::move(options)), report_(std::move(report)) {}

// Kills every worker, current and retired, while holding m_, then joins their readers after
// releasing it. Each reader takes m_ after every line and at end of output, so joining while
// holding m_ could wait forever on a reader blocked on that lock.
WorkerTerminal::~WorkerTerminal() {
    std::vector<std::shared_ptr<Conn>> all;
    {
        std::lock_guard lock(m_);
        if (conn_) all.push_back(conn_);
        all.insert(all.end(), old_.begin(), old_.end());
        // Killing first lets each reader's blocking read come to an end, so the joins below can
        // return.
        for (auto& c : all) c->child->kill();
    }
    for (auto& c : all)
        if (c->reader.joinable()) c->reader.join();
    std::lock_guard lock(m_);
    conn_.reset();
    old_.clear();
}

void WorkerTerminal::set_error_locked(int code, std::string text) {
    last_error_ = LastError{code, std::move(text)};
}

// Reports only a change of reason, so a retry loop that hits the same failure reports it once. An
// empty reason clears the stored one without reporting, so the next failure after a "ready" is
// reported again.
void WorkerTerminal::note_problem_locked(const std::string& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    if (problem.empty()) return;
    if (report_)
        report_(path_, problem);
    else
        log("MetaTrader 5 non disponibile: " + problem + " (" + path_ + ")", LogLevel::critical);
}

std::optional<std::int64_t> WorkerTerminal::first_login() const {
    std::lock_guard lock(m_);
    return first_login_;
}

// An unchanged expectation keeps the current attach. A new one clears the refused login and drops
// attached_, so call refuses until the worker attaches again.
void WorkerTerminal::expect_login(std::optional<std::int64_t> login) {
    std::lock_guard lock(m_);
    if (first_login_ == login) return;
    first_login_ = login;
    refused_login_.reset();
    // The worker checks the account it attached under; it attaches again with the new one (the
    // gate finds the connection gone at its next hold and initializes).
    attached_ = false;
}

std::optional<std::int64_t> WorkerTerminal::refused_login() const {
    std::lock_guard lock(m_);
    return refused_login_;
}

// Expects err as [code, text, login]. Only code -20002 with an integer third element changes
// refused_login_; for example {"err":[-20002,"...",12345]} stores 12345. Any other shape leaves it
// untouched.
void WorkerTerminal::note_refused_login_locked(const Json& answer) {
    const auto e = answer.find("err");
    if (e == answer.end() || !e->is_array() || e->size() < 3) return;
    if (!(*e)[0].is_number_integer() || (*e)[0].get<int>() != BRIDGE_E_WRONG_ACCOUNT) return;
    if ((*e)[2].is_number_integer()) refused_login_ = (*e)[2].get<std::int64_t>();
}

std::string WorkerTerminal::worker_problem() const {
    std::lock_guard lock(m_);
    return problem_;
}

int WorkerTerminal::starts() const {
    std::lock_guard lock(m_);
    return starts_;
}

// The caller must hold m_; the lock is only passed as proof of that. During the back-off it starts
// nothing and sets last_error to the stored worker problem, if there is one, or else to a
// restarting notice.
bool WorkerTerminal::start_locked(std::unique_lock<std::mutex>&) {
    const auto now = Steady::now();
    if (now < next_start_) {
        if (problem_.empty())
            set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection (worker restarting)");
        else
            set_error_locked(BRIDGE_E_WORKER, problem_);
        return false;
    }
    // Readers of retired workers that have ended can be joined now without waiting.
    for (auto it = old_.begin(); it != old_.end();) {
        if ((*it)->dead) {
            if ((*it)->reader.joinable()) (*it)->reader.join();
            it = old_.erase(it);
        } else {
            ++it;
        }
    }
    // Doubles the pause from backoff_min up to backoff_max, counted from `now`. With the defaults
    // the pauses run 1 s, 2 s, 4 s, 8 s, 16 s, 32 s, then 60 s from then on.
    auto schedule_retry = [&] {
        backoff_ = backoff_.count() == 0 ? options_.backoff_min
                                         : std::min(backoff_ * 2, options_.backoff_max);
        next_start_ = now + backoff_;
    };
    std::error_code ec;
    // A missing script is caught before spawning, so it costs no process and does not count in
    // starts_.
    if (options_.worker_script.empty() ||
        !std::filesystem::is_regular_file(options_.worker_script, ec)) {
        note_problem_locked("programma di collegamento mancante: " +
                            path_to_utf8(options_.worker_script));
        set_error_locked(BRIDGE_E_WORKER, problem_);
        schedule_retry();
        return false;
    }
    std::string error;
    const platform::ChildProcess::Options child_options{
        options_.env, options_.log_dir.empty() ? std::filesystem::path()
                                               : prepare_worker_log(options_.log_dir, path_)};
    auto child = platform::ChildProcess::start(
        {options_.python, path_to_utf8(options_.worker_script), "--path", path_}, child_options,
        error);
    // Counts every spawn attempt, including ones that failed to start.
    ++starts_;
    if (!child) {
        note_problem_locked("interprete Python non avviabile (" + options_.python + "): " + error);
        set_error_locked(BRIDGE_E_WORKER, problem_);
        schedule_retry();
        return false;
    }
    // The new connection starts unattached with no attach in flight, so call refuses until an
    // attach answer arrives.
    auto conn = std::make_shared<Conn>();
    conn->child = std::move(child);
    conn->started = now;
    conn_ = conn;
    attached_ = false;
    attach_id_.reset();
    // The thread holds its own shared_ptr, so the Conn outlives its retirement until the reader is
    // joined. conn_ is set first so that the reader's first line is not dropped as coming from a
    // retired worker.
    conn->reader = std::thread([this, conn] { read_loop(conn); });
    return true;
}

// Reads without the lock and takes m_ once per line. At end of output a current worker is
// classified: a "fatal" event's text, an exit before "ready", or, after ready, a lost link that is
// only logged. The worker then moves to old_ and the same back-off as a retirement is scheduled. A
// retired worker is only marked dead.
void WorkerTerminal::read_loop(std::shared_ptr<Conn> conn) {
    for (;;) {
        auto line = conn->child->read_line();
        std::lock_guard lock(m_);
        if (!line) {
            conn->dead = true;
            if (conn_ == conn) {
                // Died on its own (a crash, a missing package): restart later, with a back-off.
                if (!conn->fatal.empty())
                    note_problem_locked(conn->fatal);
                else if (!conn->ready)
                    note_problem_locked(
                        "l'interprete Python (" + options_.python +
                        ") si è chiuso prima di avviare il programma di collegamento");
                else
                    log("MetaTrader 5: il collegamento con il terminale si è interrotto (" + path_ +
                            ")",
                        LogLevel::warning);
                old_.push_back(conn_);
                conn_.reset();
                attached_ = false;
                attach_id_.reset();
                backoff_ = backoff_.count() == 0 ? options_.backoff_min
                                                 : std::min(backoff_ * 2, options_.backoff_max);
                next_start_ = Steady::now() + backoff_;
            }
            // Wakes any call waiting on this worker so it sees dead instead of waiting out its
            // timeout.
            cv_.notify_all();
            return;
        }
        // Lines from a worker that is no longer current are dropped.
        if (conn_ == conn) on_line_locked(*conn, *line);
        cv_.notify_all();
    }
}

// Unreadable lines are logged, cut to 200 characters, and ignored. An event line changes the
// connection's state: "ready" clears the worker problem, while "fatal" is only stored and is
// reported when the process ends.
void WorkerTerminal::on_line_locked(Conn& conn, const std::string& line) {
    Json j;
    try {
        j = Json::parse(line);
    } catch (const std::exception&) {
        log("MetaTrader 5: risposta illeggibile dal collegamento (" + path_ +
                "): " + line.substr(0, 200),
            LogLevel::warning);
        return;
    }
    if (!j.is_object()) return;
    if (const auto ev = j.find("event"); ev != j.end() && ev->is_string()) {
        if (*ev == "ready") {
            conn.ready = true;
            note_problem_locked("");
        } else if (*ev == "fatal") {
            conn.fatal = j.value("error", std::string("worker failed"));
        }
        return;
    }
    const auto id = j.find("id");
    // Only unsigned integer ids are routed; anything else is ignored.
    if (id == j.end() || !id->is_number_unsigned()) return;
    const auto n = id->get<std::uint64_t>();
    // The answer to the attach in flight goes to the attach check, never to a caller.
    if (attach_id_ && *attach_id_ == n) {
        on_attach_answer_locked(j);
        return;
    }
    // Filled only while a caller still waits. An answer that arrives after call has extracted its
    // entry finds nothing here and is discarded.
    if (auto it = answers_.find(n); it != answers_.end()) it->second = std::move(j);
}

// Kills the worker but does not mark it dead; its reader does that when the output ends. The
// wake-up lets calls waiting on it see conn_ changed and return at once.
void WorkerTerminal::retire_locked(const std::string& why) {
    if (!conn_) return;
    log("MetaTrader 5: collegamento sostituito (" + path_ + "): " + why, LogLevel::warning);
    conn_->child->kill();
    old_.push_back(conn_);
    conn_.reset();
    attached_ = false;
    attach_id_.reset();
    backoff_ =
        backoff_.count() == 0 ? options_.backoff_min : std::min(backoff_ * 2, options_.backoff_max);
    next_start_ = Steady::now() + backoff_;
    cv_.notify_all();
}

// Refuses unless a worker runs, is attached and no attach is in flight. The entry in answers_
// exists before the write, so an answer that comes quickly still finds its place.
std::optional<Json> WorkerTerminal::call(const char* op, Json args,
                                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!conn_ || !attached_ || attach_id_) {
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    const auto conn = conn_;
    const std::uint64_t id = next_id_++;
    answers_[id] = std::nullopt;
    const Json request = {{"id", id}, {"op", op}, {"args", std::move(args)}};
    // A compact, ASCII-only dump keeps each request on exactly one line.
    if (!conn->child->write_line(request.dump(-1, ' ', true))) {
        answers_.erase(id);
        retire_locked("scrittura fallita");
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    // The wait ends when the answer is filled, the worker dies or it is replaced; only the timeout
    // gives false.
    const bool answered = cv_.wait_for(lock, timeout, [&] {
        const auto it = answers_.find(id);
        return conn->dead || conn_ != conn || (it != answers_.end() && it->second.has_value());
    });
    // Extracting removes the entry in every outcome, so late answers are dropped by
    // on_line_locked.
    auto node = answers_.extract(id);
    if (!answered) {
        // A worker that does not answer in time is replaced, so later calls do not queue behind a
        // hung one.
        retire_locked(fmt::format("{} senza risposta dopo {}", op, seconds_text(timeout)));
        set_error_locked(BRIDGE_E_TIMEOUT, "IPC timeout");
        return std::nullopt;
    }
    // Woken by death or replacement before the answer came.
    if (node.empty() || !node.mapped()) {
        set_error_locked(BRIDGE_E_NO_IPC, "No IPC connection");
        return std::nullopt;
    }
    const Json& answer = *node.mapped();
    try {
        // An err pair sets last_error even when a value follows. A wrongly typed element throws
        // into the catch below.
        if (const auto e = answer.find("err"); e != answer.end() && e->is_array() && e->size() >= 2)
            set_error_locked((*e)[0].get<int>(), (*e)[1].get<std::string>());
        note_refused_login_locked(answer);
        // An account read that passed the worker's check shows the expected account again.
        if (std::string_view(op) == "account_info" && last_error_.code == RES_S_OK)
            refused_login_.reset();
        // A raised error is logged and turns the answer into nothing. If err reported success, the
        // error becomes -1 with the raised text.
        if (const auto raised = answer.find("raised"); raised != answer.end()) {
            const std::string what =
                raised->is_string() ? raised->get<std::string>() : raised->dump();
            log(fmt::format("MetaTrader 5: {} ha sollevato un errore ({}): {}", op, path_, what),
                LogLevel::warning);
            if (last_error_.code == RES_S_OK) set_error_locked(-1, what);
            return std::nullopt;
        }
        const auto value = answer.find("value");
        // Thrown so that a missing value ends in the same "bad answer" error as a malformed one.
        if (value == answer.end()) throw std::runtime_error("answer without value");
        return *value;
    } catch (const std::exception& e) {
        set_error_locked(-1, std::string("bad answer: ") + e.what());
        return std::nullopt;
    }
}

// Applies start_locked's checks to a one-off worker started with --probe and no terminal. Its
// first line within `timeout` decides the outcome: "ready" gives empty, "fatal" gives its error
// text, and no line or anything else gives a sentence naming the fault.
std::string probe_worker(const BridgeOptions& options, std::chrono::milliseconds timeout) {
    std::error_code ec;
    if (options.worker_script.empty() ||
        !std::filesystem::is_regular_file(options.worker_script, ec))
        return "programma di collegamento mancante: " + path_to_utf8(options.worker_script);
    std::string error;
    const platform::ChildProcess::Options child_options{
        options.env, options.log_dir.empty() ? std::filesystem::path()
                                             : prepare_worker_log(options.log_dir, "probe")};
    auto child = platform::ChildProcess::start(
        {options.python, path_to_utf8(options.worker_script), "--probe"}, child_options, error);
    if (!child) return "interprete Python non avviabile (" + options.python + "): " + error;
    // The first line decides.
    bool timed_out = false;
    const auto first = read_first_line(*child, timeout, timed_out);
    if (!first)
        return "l'interprete Python (" + options.python +
               ") non ha avviato il programma di collegamento";
    try {
        const Json j = Json::parse(*first);
        if (j.value("event", std::string()) == "ready") return {};
        if (j.value("event", std::string()) == "fatal")
            return j.value("error", std::string("errore sconosciuto"));
    } catch (const std::exception&) {
    }
    // Reached when the line does not parse or names another event; the first 200 characters go
    // into the reason.
    return "risposta inattesa dal programma di collegamento: " + first->substr(0, 200);
}

}  // namespace korvel::mt5
