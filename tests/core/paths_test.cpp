#include <gtest/gtest.h>

#include <filesystem>

#include "core/layout.h"
#include "core/paths.h"
#include "support/env.h"
#include "support/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

TEST(Paths, DataRootFromEnvironmentOrHome) {
    test::set_env(DATA_ROOT_ENV, "/tmp/korvel-demo-root");
    EXPECT_EQ(default_data_root(), fs::path("/tmp/korvel-demo-root"));
    test::unset_env(DATA_ROOT_ENV);
#ifndef _WIN32  // Windows: %APPDATA%\KORVEL, in paths_windows_test.cpp
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(default_data_root(), fs::path(home) / ".korvel");
#endif
    const Paths p = make_paths("/opt/korvel", "/r");
    EXPECT_EQ(p.data_dir, fs::path("/r/data"));
    EXPECT_EQ(p.log_dir, fs::path("/r/data/logs"));
    EXPECT_EQ(p.config_file(), fs::path("/r/data/config.json"));
}

TEST(Paths, MigrationPrefersExistingThenBaseThenBaseData) {
    test::TempDir dir;
    const Paths p = make_paths(dir / "base", dir / "root");
    ensure_dirs(p);
    test::write_text(p.data_dir / "config.json", "current");
    test::write_text(p.base_dir / "config.json", "legacy-base");
    test::write_text(p.base_dir / "hedge_cum.json", "from-base");
    test::write_text(p.base_dir / "data" / "hedge_cum.json", "from-base-data");
    test::write_text(p.base_dir / "data" / "trading_days.json", "only-in-data");
    test::write_text(p.base_dir / "first_run.json", "never migrated");
    fs::permissions(p.base_dir / "hedge_cum.json", fs::perms::owner_read,
                    fs::perm_options::replace);
    // Whole seconds: Windows keeps file times in 100 ns steps.
    const fs::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(240));
    fs::last_write_time(p.base_dir / "hedge_cum.json", old_time);

    const auto copied = migrate_legacy_files(p);

    EXPECT_EQ(copied, (std::vector<std::string>{"trading_days.json", "hedge_cum.json"}));
    EXPECT_EQ(test::read_text(p.data_dir / "config.json"), "current");
    EXPECT_EQ(test::read_text(p.data_dir / "hedge_cum.json"), "from-base");
    EXPECT_EQ(test::read_text(p.data_dir / "trading_days.json"), "only-in-data");
    EXPECT_FALSE(fs::exists(p.data_dir / "first_run.json"));
    EXPECT_FALSE(fs::exists(p.data_dir / "hedge_lots.json"));
    EXPECT_EQ(fs::last_write_time(p.data_dir / "hedge_cum.json"), old_time);
#ifdef _WIN32
    // Windows has one read-only attribute for the permission bits; it is what is kept.
    EXPECT_EQ(fs::status(p.data_dir / "hedge_cum.json").permissions() & fs::perms::owner_write,
              fs::perms::none);
    fs::permissions(p.base_dir / "hedge_cum.json", fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(p.data_dir / "hedge_cum.json", fs::perms::owner_write, fs::perm_options::add);
#else
    EXPECT_EQ(fs::status(p.data_dir / "hedge_cum.json").permissions(), fs::perms::owner_read);
#endif
    EXPECT_TRUE(fs::exists(p.base_dir / "hedge_cum.json"));  // the old files stay
}

TEST(Layout, CardSizeFromScreenWidth) {
    struct Case {
        int sw;
        CardSize size;
    };
    const Case cases[] = {{1366, {370, 580}}, {1367, {425, 615}}, {2999, {425, 615}},
                          {3000, {450, 650}}, {0, {425, 615}},    {800, {370, 580}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sw);
        EXPECT_EQ(card_size_for_screen(c.sw), c.size);
    }
}
