#pragma once

// The few operating-system calls Korvel makes, behind one small interface per concern.
// Windows code sits behind _WIN32; the POSIX side is what runs on this project's machines.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvel::platform {

inline constexpr const char* MUTEX_NAME = "KorVel_SingleInstance_Mutex_v9";
inline constexpr const char* IMAGE_NAME = "korvel.exe";

// Held for the life of the process once acquired. Windows: the named mutex. POSIX: an exclusive
// lock on a lock file in the data root, which the kernel releases when the process dies.
class SingleInstance {
  public:
    enum class Outcome { acquired, already_running, unguarded };

    // `lock_file` is used on POSIX only.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& lock_file,
                                                   Outcome& outcome);
#ifdef _WIN32
    // The guard on a named mutex: `acquire` uses MUTEX_NAME; tests use names of their own so they
    // can run beside each other and beside a running program.
    static std::unique_ptr<SingleInstance> acquire_named(const std::string& mutex_name,
                                                         Outcome& outcome);
#endif
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Ends stray processes of this program's image: those that hold no single-instance guard, never
// the own process. Windows: the wmic listing and taskkill per id, with the filter form of taskkill
// when the listing fails (an instance holding the named mutex is one started before this one, which
// then ended at the mutex check, so only strays are reached); an image name other than letters,
// digits, ".", "_" and "-" is refused, as it goes into a command line. POSIX: scans /proc for this
// user's processes whose executable has the same file name and that keep no single-instance lock
// file ("korvel.lock" of any data root) open and that started at least `min_age` before this
// process: a younger one, or one started just before, may still be on its way to its own guard
// (another data root's instance starting at the same moment), and is left alone. On Windows the
// mutex is one for the whole session, so an instance still starting would end at it anyway, and
// `min_age` is not used. No shell. Returns the ids it tried to end.
inline constexpr std::chrono::milliseconds STRAY_MIN_AGE{30000};
std::vector<long> sweep_stray_instances(const std::string& image_name,
                                        std::chrono::milliseconds min_age = STRAY_MIN_AGE);

// Parses "ProcessId=123" lines of a wmic /value listing (case-insensitive key); bad lines skipped.
// The listing may be UTF-16LE (as wmic writes to files, and Wine's wmic to pipes) or 8-bit text.
std::vector<long> parse_wmic_process_ids(const std::string& output);

// The file name this program runs as: "korvel.exe" on Windows, the executable's name elsewhere.
std::string own_image_name();

// True when this Windows program runs under Wine (ntdll exports wine_get_version); false on a real
// Windows and on every other system.
bool running_under_wine();

// Keeps the system awake while the process runs (the display may still sleep).
// Returns false where nothing could be done (logged by the caller).
bool prevent_sleep();
void allow_sleep();

// Ends the process at once with `code`: no thread is waited for, no exit handler runs. On Windows
// the process is terminated rather than exited: ExitProcess ends the other threads wherever they
// are and then runs every DLL's detach code, which can wait forever on a lock one of those
// threads held (seen under Wine: a program that had saved its screenshot never ended).
// Flush what must be written before calling it.
[[noreturn]] void end_process_now(int code);

}  // namespace korvel::platform
