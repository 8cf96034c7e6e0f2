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

void touch(const fs::path& p) { test::write_text(p, "MZ"); }

std::string exe(const fs::path& folder) { return (folder / "terminal64.exe").string(); }

}  // namespace

TEST(FindMt5Installations, WalksAtMostThreeLevelsBelowEachRoot) {
    test::TempDir dir;
    const fs::path root = dir / "Program Files";
    touch(root / "terminal64.exe");                                          // depth 0
    touch(root / "MetaTrader 5" / "terminal64.exe");                         // depth 1
    touch(root / "Brokers" / "ACME" / "MT5" / "terminal64.exe");             // depth 3
    touch(root / "Deep" / "a" / "b" / "c" / "terminal64.exe");               // depth 4: not looked into
    touch(root / "Upper" / "Terminal64.exe");                                // name differs
    touch(root / "Other" / "terminal.exe");
    fs::create_directories(root / "Folder" / "terminal64.exe");              // a folder, not a file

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
