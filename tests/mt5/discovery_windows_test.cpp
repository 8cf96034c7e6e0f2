// Terminal discovery on Windows: the default roots from the user's profile, folder names in any
// script, and the depth rule on a real tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "mt5/discovery.h"
#include "support/env.h"
#include "support/temp_dir.h"

using namespace korvel;
using namespace korvel::mt5;
namespace fs = std::filesystem;

namespace {

void touch_exe(const fs::path& p) {
    test::write_text(p, "MZ");
}

std::string exe_in(const fs::path& folder) {
    return path_to_utf8(folder / L"terminal64.exe");
}

}  // namespace

TEST(FindMt5InstallationsWindows, DefaultRootsFollowTheUserProfile) {
    const fs::path profile = L"C:\\Users\\Niccol\u00f2";
    test::ScopedEnv env("USERPROFILE", profile);
    EXPECT_EQ(
        default_mt5_search_roots(),
        (std::vector<fs::path>{L"C:\\Program Files", L"C:\\Program Files (x86)",
                               profile / L"AppData" / L"Roaming" / L"MetaQuotes" / L"Terminal"}));
    test::ScopedEnv no_profile("USERPROFILE", fs::path());
    test::ScopedEnv drive("HOMEDRIVE", L"D:");
    test::ScopedEnv homepath("HOMEPATH", L"\\Users\\\u7530\u4e2d");
    EXPECT_EQ(default_mt5_search_roots().back(),
              fs::path(L"D:\\Users\\\u7530\u4e2d\\AppData\\Roaming\\MetaQuotes\\Terminal"));
}

TEST(FindMt5InstallationsWindows, DepthRuleAndNamesOutsideTheCodePage) {
    test::TempDir dir;
    const fs::path profile = dir.path() / L"\u0141ukasz \u7530\u4e2d";
    const fs::path roaming = profile / L"AppData" / L"Roaming" / L"MetaQuotes" / L"Terminal";
    touch_exe(roaming / L"D0E8209F77C8CF37AD8BF550E51FF075" / L"terminal64.exe");  // depth 1
    touch_exe(roaming / L"Broker \u00e8" / L"a" / L"b" / L"terminal64.exe");       // depth 3
    touch_exe(roaming / L"Profondo" / L"a" / L"b" / L"c" / L"terminal64.exe");     // depth 4
    // Created out of order and in mixed case: listed as NTFS lists names, ignoring case.
    touch_exe(roaming / L"zeta" / L"terminal64.exe");
    touch_exe(roaming / L"Alpha" / L"terminal64.exe");
    touch_exe(roaming / L"beta" / L"terminal64.exe");

    const std::vector<std::string> expected = {
        exe_in(roaming / L"Alpha"), exe_in(roaming / L"beta"),
        exe_in(roaming / L"Broker \u00e8" / L"a" / L"b"),
        exe_in(roaming / L"D0E8209F77C8CF37AD8BF550E51FF075"), exe_in(roaming / L"zeta")};
    EXPECT_EQ(find_mt5_installations({roaming}), expected);

    // The same through the default roots, found from the user's profile.
    test::ScopedEnv env("USERPROFILE", profile);
    const auto found = find_mt5_installations();
    for (const auto& path : expected)
        EXPECT_NE(std::find(found.begin(), found.end(), path), found.end()) << path;
    // The text is UTF-8: it reads back to the same file.
    ASSERT_FALSE(found.empty());
    const std::string& first = expected.front();
    EXPECT_TRUE(fs::exists(fs::path(std::u8string(first.begin(), first.end()))));
}
