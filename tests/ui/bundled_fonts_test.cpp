// The fonts shipped beside the Windows program stand in for system fonts the system lacks.
#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "ui/theme.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// This machine has no Segoe UI Symbol, so the shipped DejaVu Sans is registered; a damaged file
// is passed over and a missing folder registers nothing.
TEST(BundledFonts, StandInsAreRegisteredWhereTheSystemFontIsMissing) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans on this machine";
    test::TempDir dir;
    fs::copy_file(dejavu, dir / "DejaVuSans.ttf");
    std::ofstream(dir / "NotoColorEmoji.ttf") << "not a font";
    std::ofstream(dir / "Unrelated.ttf") << "not asked for";

    EXPECT_EQ(theme::add_bundled_fonts(qpath(dir.path())),
              QStringList{QStringLiteral("DejaVu Sans")});
    EXPECT_TRUE(theme::add_bundled_fonts(qpath(dir / "missing")).isEmpty());
}

}  // namespace
}  // namespace korvel::ui
