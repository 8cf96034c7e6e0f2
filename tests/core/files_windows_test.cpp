// Windows file handling: the data folder under an APPDATA in any script, file names and paths
// through the wide-character API, and the atomic replace of an existing file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// User names of the kind found on operators' machines: one inside the Western ANSI code page,
// two outside it.
const std::vector<std::wstring>& user_names() {
    static const std::vector<std::wstring> names = {L"Niccol\u00f2", L"\u0141ukasz \u00c7elik",
                                                    L"\u7530\u4e2d \u00c9lo\u00efse"};
    return names;
}

std::string utf8(const std::wstring& text) {
    return path_to_utf8(fs::path(text));
}

// Files of a folder, by name.
std::vector<std::wstring> listing(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().wstring());
    return names;
}

}  // namespace

TEST(WindowsPaths, DataFolderUnderAnAppDataInAnyScript) {
    test::ScopedEnv no_override(DATA_ROOT_ENV, fs::path());
    for (const auto& user : user_names()) {
        SCOPED_TRACE(utf8(user));
        test::TempDir dir;
        const fs::path appdata = dir.path() / L"Users" / user / L"AppData" / L"Roaming";
        test::ScopedEnv env("APPDATA", appdata);
        const fs::path root = default_data_root();
        EXPECT_EQ(root, appdata / L"KORVEL");

        test::FakeClock clock;
        const Paths paths = make_paths(dir.path() / L"program", root);
        ensure_dirs(paths);
        EXPECT_TRUE(fs::is_directory(appdata / L"KORVEL" / L"data" / L"logs"));

        // A record holding the user's name, written and read back through the data folder.
        const Json record = {{"name", utf8(user)}, {"size", 100000}};
        write_json_atomic(paths.config_file(), record);
        const LoadedJson loaded =
            load_json_file(paths.config_file(), JsonKind::object, clock, "config");
        EXPECT_FALSE(loaded.corrupt) << loaded.error;
        EXPECT_EQ(loaded.value, record);

        // The day's log file opens there too.
        Logger logger(paths.log_dir, clock);
        logger.open_now();
        logger.write("avvio di " + utf8(user), LogLevel::info);
        logger.flush();
        const fs::path log_file = logger.current_file();
        EXPECT_EQ(log_file.parent_path(), paths.log_dir);
        EXPECT_NE(test::read_text(log_file).find("avvio di " + utf8(user)), std::string::npos);
    }
}

TEST(WindowsPaths, WithoutAppDataTheHomeFolderHoldsTheDataRoot) {
    test::ScopedEnv no_override(DATA_ROOT_ENV, fs::path());
    test::ScopedEnv no_appdata("APPDATA", fs::path());
    const fs::path profile = fs::path(L"C:\\Users") / user_names()[0];
    {
        test::ScopedEnv env("USERPROFILE", profile);
        EXPECT_EQ(default_data_root(), profile / L"KORVEL");
    }
    test::ScopedEnv no_profile("USERPROFILE", fs::path());
    test::ScopedEnv drive("HOMEDRIVE", L"D:");
    test::ScopedEnv homepath("HOMEPATH", fs::path(L"\\Users") / user_names()[1]);
    EXPECT_EQ(default_data_root(), fs::path(L"D:\\Users") / user_names()[1] / L"KORVEL");
    // The override wins over everything.
    test::ScopedEnv override_root(DATA_ROOT_ENV, fs::path(L"E:\\") / user_names()[2]);
    EXPECT_EQ(default_data_root(), fs::path(L"E:\\") / user_names()[2]);
}

TEST(WindowsPaths, FileNamesOutsideTheCodePageRoundTrip) {
    test::TempDir dir;
    test::FakeClock clock;
    for (const auto& user : user_names()) {
        SCOPED_TRACE(utf8(user));
        const fs::path folder = dir.path() / user;
        fs::create_directories(folder);
        const fs::path file = folder / (user + L" \u2014 config.json");
        write_text_atomic(file, "{\"a\": 1}");
        // Seen by the system's own wide API under exactly that name.
        WIN32_FIND_DATAW found{};
        HANDLE h = FindFirstFileW(file.c_str(), &found);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ(std::wstring(found.cFileName), file.filename().wstring());
        EXPECT_EQ(test::read_text(file), "{\"a\": 1}");

        // An unreadable file under such a name is set aside beside it, not lost.
        test::write_text(file, "{broken");
        const LoadedJson loaded = load_json_file(file, JsonKind::object, clock, "config");
        EXPECT_TRUE(loaded.corrupt);
        ASSERT_FALSE(loaded.set_aside_to.empty());
        EXPECT_EQ(loaded.set_aside_to.parent_path(), folder);
        EXPECT_EQ(test::read_text(loaded.set_aside_to), "{broken");
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(WindowsPaths, ThePathTextIsUtf8) {
    EXPECT_EQ(path_to_utf8(fs::path(L"C:\\Users\\Niccol\u00f2")), "C:\\Users\\Niccol\xc3\xb2");
    EXPECT_EQ(path_to_utf8(fs::path(L"\u7530\u4e2d")), "\xe7\x94\xb0\xe4\xb8\xad");
}

TEST(WindowsAtomicReplace, TheRenameReplacesAnExistingFile) {
    test::TempDir dir;
    const fs::path file = dir.path() / (user_names()[0] + L".json");
    write_json_atomic(file, Json{{"v", 1}});
    write_json_atomic(file, Json{{"v", 2}});
    write_text_atomic(file, "{\"v\": 3}");
    EXPECT_EQ(test::read_text(file), "{\"v\": 3}");
    // Nothing but the file itself is left: no temporary beside it.
    EXPECT_EQ(listing(dir.path()), std::vector<std::wstring>{file.filename().wstring()});
}

TEST(WindowsAtomicReplace, ATargetThatCannotBeReplacedKeepsItsContentAndLeavesNoTemporary) {
    test::TempDir dir;
    // A folder where the file should be: the move is refused.
    const fs::path blocked = dir.path() / L"config.json";
    fs::create_directories(blocked / L"inside");
    EXPECT_THROW(write_text_atomic(blocked, "{}"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(blocked / L"inside"));
    EXPECT_EQ(listing(dir.path()), std::vector<std::wstring>{L"config.json"});

    // A file another program holds open without sharing: the old content stays whole.
    const fs::path file = dir.path() / L"hedge_cum.json";
    write_text_atomic(file, "{\"old\": true}");
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(write_text_atomic(file, "{\"new\": true}"), std::runtime_error);
    CloseHandle(held);
    EXPECT_EQ(test::read_text(file), "{\"old\": true}");
    std::vector<std::wstring> names = listing(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"config.json", L"hedge_cum.json"}));
}
