#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mt5/discovery.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
    test::write_text(p, "MZ");
}

std::string exe(const fs::path& folder) {
    return (folder / "terminal64.exe").string();
}

}  // namespace

TEST(FindMt5Installations, WalksAtMostThreeLevelsBelowEachRoot) {
    test::TempDir dir;
    const fs::path root = dir / "Program Files";
    touch(root / "terminal64.exe");                               // depth 0
    touch(root / "MetaTrader 5" / "terminal64.exe");              // depth 1
    touch(root / "Brokers" / "ACME" / "MT5" / "terminal64.exe");  // depth 3
    touch(root / "Deep" / "a" / "b" / "c" / "terminal64.exe");    // depth 4: not looked into
    touch(root / "Upper" / "Terminal64.exe");                     // name differs
    touch(root / "Other" / "terminal.exe");
    fs::create_directories(root / "Folder" / "terminal64.exe");  // a folder, not a file

    EXPECT_EQ(find_mt5_installations({root}),
              (std::vector<std::string>{exe(root), exe(root / "Brokers" / "ACME" / "MT5"),
                                        exe(root / "MetaTrader 5")}));
}

TEST(FindMt5Installations, RootsInOrderEachInstallationOnce) {
    test::TempDir dir;
    const fs::path first = dir / "Program Files";
    const fs::path second = dir / "Roaming" / "MetaQuotes" / "Terminal";
    touch(first / "MT5 Hedge" / "terminal64.exe");
    touch(second / "D0E8209F77C8CF37AD8BF550E51FF075" / "terminal64.exe");

    EXPECT_EQ(find_mt5_installations({dir / "missing", second, first, second}),
              (std::vector<std::string>{exe(second / "D0E8209F77C8CF37AD8BF550E51FF075"),
                                        exe(first / "MT5 Hedge")}));
    EXPECT_TRUE(find_mt5_installations({}).empty());
}

TEST(FindMt5Installations, UnreadableFolderIsSkipped) {
    test::TempDir dir;
    const fs::path root = dir / "root";
    touch(root / "Locked" / "MT5" / "terminal64.exe");
    touch(root / "Open" / "terminal64.exe");
    fs::permissions(root / "Locked", fs::perms::none);
    const auto found = find_mt5_installations({root});
    fs::permissions(root / "Locked", fs::perms::owner_all);
    // Running as root reads the locked folder anyway; the open one is found in either case.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), exe(root / "Open"));
}

#ifndef _WIN32
TEST(FindMt5Installations, NothingToSearchOutsideWindows) {
    EXPECT_TRUE(default_mt5_search_roots().empty());
    EXPECT_TRUE(find_mt5_installations().empty());
}
#endif

TEST(WineSearchRoots, StandardPrefixThenWineprefixEachOnce) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path standard = home / ".wine";
    const fs::path other = dir / "prefixes" / "mt5";
    fs::create_directories(standard / "drive_c" / "users" / "alice");
    fs::create_directories(standard / "drive_c" / "users" / "Public");
    fs::create_directories(other / "drive_c");
    const auto user_root = [](const fs::path& prefix, const char* user) {
        return prefix / "drive_c" / "users" / user / "AppData" / "Roaming" / "MetaQuotes" /
               "Terminal";
    };
    const std::vector<fs::path> standard_roots = {
        standard / "drive_c" / "Program Files", standard / "drive_c" / "Program Files (x86)",
        user_root(standard, "Public"), user_root(standard, "alice")};
    struct Case {
        const char* name;
        fs::path home;
        fs::path wineprefix;
        std::vector<fs::path> roots;
    };
    std::vector<fs::path> both = standard_roots;
    both.push_back(other / "drive_c" / "Program Files");
    both.push_back(other / "drive_c" / "Program Files (x86)");
    const std::vector<Case> cases = {
        {"standard prefix only", home, {}, standard_roots},
        {"WINEPREFIX as well", home, other, both},
        {"WINEPREFIX naming the standard prefix", home, standard, standard_roots},
        {"WINEPREFIX without a home",
         {},
         other,
         {other / "drive_c" / "Program Files", other / "drive_c" / "Program Files (x86)"}},
        {"no prefix exists", dir / "nobody", dir / "missing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wine_mt5_search_roots(c.home, c.wineprefix), c.roots);
    }
}

TEST(WineSearchRoots, InstallationInsideAPrefixIsFound) {
    test::TempDir dir;
    const fs::path prefix = dir / "home" / ".wine";
    touch(prefix / "drive_c" / "Program Files" / "MetaTrader 5" / "terminal64.exe");
    touch(prefix / "drive_c" / "users" / "bob" / "AppData" / "Roaming" / "MetaQuotes" / "Terminal" /
          "ABC" / "terminal64.exe");
    EXPECT_EQ(find_mt5_installations(wine_mt5_search_roots(dir / "home", {})),
              (std::vector<std::string>{exe(prefix / "drive_c" / "Program Files" / "MetaTrader 5"),
                                        exe(prefix / "drive_c" / "users" / "bob" / "AppData" /
                                            "Roaming" / "MetaQuotes" / "Terminal" / "ABC")}));
}

TEST(PickerList, FoundFirstThenKnownTerminalsEachOnce) {
    test::TempDir dir;
    const fs::path root = dir / "Program Files";
    touch(root / "MT5" / "terminal64.exe");
    const std::vector<std::string> known = {
        "C:\\SimBroker\\Prop1\\terminal64.exe", exe(root / "MT5"),
        "C:\\SimBroker\\Hedge1\\terminal64.exe", "C:\\SimBroker\\Prop1\\terminal64.exe"};
    EXPECT_EQ(picker_list({root}, known),
              (std::vector<std::string>{exe(root / "MT5"), "C:\\SimBroker\\Prop1\\terminal64.exe",
                                        "C:\\SimBroker\\Hedge1\\terminal64.exe"}));
    EXPECT_TRUE(picker_list({dir / "missing"}, {}).empty());
#ifndef _WIN32
    // Without real terminals nothing is searched here; the simulator's list is the whole list.
    EXPECT_TRUE(picker_search_roots(TerminalKind::simulated).empty());
#endif
}

TEST(WineWindowsPath, APathInsideAPrefixBecomesTheOneWindowsProgramsSee) {
    struct Case {
        const char* name;
        const char* path;
        const char* windows;
    };
    const std::vector<Case> cases = {
        {"program files", "/home/op/.wine/drive_c/Program Files/MetaTrader 5/terminal64.exe",
         "C:\\Program Files\\MetaTrader 5\\terminal64.exe"},
        {"a user's roaming folder",
         "/srv/prefixes/mt5/drive_c/users/José/AppData/Roaming/MetaQuotes/Terminal/D0E8/"
         "terminal64.exe",
         "C:\\users\\José\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8\\terminal64.exe"},
        {"the drive itself", "/home/op/.wine/drive_c", "C:\\"},
        {"the drive with a slash", "/home/op/.wine/drive_c/", "C:\\"},
        {"a folder only named alike", "/home/op/drive_cx/MT5/terminal64.exe",
         "/home/op/drive_cx/MT5/terminal64.exe"},
        {"outside any prefix", "/opt/mt5/terminal64.exe", "/opt/mt5/terminal64.exe"},
        {"already a Windows path", "C:\\Program Files\\MT5\\terminal64.exe",
         "C:\\Program Files\\MT5\\terminal64.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wine_windows_path(c.path), c.windows);
    }
}

#ifndef _WIN32
TEST(PickerList, InstallationsInsideWinePrefixesAreListedAsWindowsPathsEachOnce) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path other = dir / "other-prefix";
    touch(home / ".wine" / "drive_c" / "Program Files" / "MetaTrader 5" / "terminal64.exe");
    touch(home / ".wine" / "drive_c" / "users" / "op" / "AppData" / "Roaming" / "MetaQuotes" /
          "Terminal" / "ABC" / "terminal64.exe");
    // The same Windows path in a second prefix is listed once.
    touch(other / "drive_c" / "Program Files" / "MetaTrader 5" / "terminal64.exe");
    const auto list = picker_list(wine_mt5_search_roots(home, other), {});
    EXPECT_EQ(list,
              (std::vector<std::string>{
                  "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
                  "C:\\users\\op\\AppData\\Roaming\\MetaQuotes\\Terminal\\ABC\\terminal64.exe"}));
    EXPECT_EQ(installation_label(list.front()), "MetaTrader 5");
}
#endif

TEST(InstallationLabel, FolderBelowTheUsualPlaces) {
    struct Case {
        const char* path;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"C:\\Program Files\\MetaTrader 5\\terminal64.exe", "MetaTrader 5"},
        {"C:\\Program Files\\Brokers\\ACME MT5\\terminal64.exe", "Brokers\\ACME MT5"},
        {"C:\\Program Files (x86)\\MT5 Hedge\\terminal64.exe", "MT5 Hedge"},
        {"C:\\Users\\op\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8\\terminal64.exe",
         "C:\\Users\\op\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8"},
        {"C:\\SimBroker\\Prop1\\terminal64.exe", "C:\\SimBroker\\Prop1"},
        {"/home/op/.wine/drive_c/Program Files/MetaTrader 5/terminal64.exe",
         "/home/op/.wine/drive_c/Program Files/MetaTrader 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(installation_label(c.path), c.label);
    }
}
