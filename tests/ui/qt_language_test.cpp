// Qt's own texts (standard buttons, a text field's context menu) in Italian from its catalogue,
// looked for beside the program first.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"
#include "ui/qt_language.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path& p) {
    return QString::fromStdString(p.string());
}

QString cancel_text() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

QStringList context_menu_texts() {
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
    return texts;
}

// Removes what a test installed, so the other tests see Qt's texts as they were.
struct Installed {
    QTranslator* translator = nullptr;
    ~Installed() {
        if (!translator) return;
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
};

const fs::path QT_CATALOGUE =
    fs::path(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()) / "qtbase_it.qm";

TEST(QtLanguage, QtsOwnTextsComeInItalian) {
    if (!fs::exists(QT_CATALOGUE)) GTEST_SKIP() << "qt6-translations-l10n is not installed";
    ASSERT_EQ(cancel_text(), QStringLiteral("Cancel"));
    Installed italian{install_qt_italian(*QCoreApplication::instance(), qt_translation_folders())};
    ASSERT_NE(italian.translator, nullptr);
    EXPECT_EQ(cancel_text(), QStringLiteral("Annulla"));
    const QStringList menu = context_menu_texts();
    EXPECT_TRUE(menu.contains(QStringLiteral("&Copia")))
        << menu.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(menu.contains(QStringLiteral("&Copy")));
}

// The program's own folder comes first (the Windows package); a damaged file there is passed
// over for the next folder; with the catalogue nowhere Qt's texts stay English.
TEST(QtLanguage, TheFirstFolderWithAReadableCatalogueServes) {
    if (!fs::exists(QT_CATALOGUE)) GTEST_SKIP() << "qt6-translations-l10n is not installed";
    test::TempDir beside, damaged, empty;
    fs::copy_file(QT_CATALOGUE, beside / "qtbase_it.qm");
    std::ofstream(damaged / "qtbase_it.qm") << "not a catalogue";
    {
        Installed italian{install_qt_italian(*QCoreApplication::instance(),
                                             {qpath(beside.path()), qpath(empty.path())})};
        ASSERT_NE(italian.translator, nullptr);
        EXPECT_EQ(italian.translator->filePath(), qpath(beside / "qtbase_it.qm"));
    }
    {
        Installed italian{install_qt_italian(
            *QCoreApplication::instance(),
            {qpath(damaged.path()), QString(), qpath(QT_CATALOGUE.parent_path())})};
        ASSERT_NE(italian.translator, nullptr);
        EXPECT_EQ(italian.translator->filePath(), qpath(QT_CATALOGUE));
        EXPECT_EQ(cancel_text(), QStringLiteral("Annulla"));
    }
    Installed none{install_qt_italian(*QCoreApplication::instance(),
                                      {qpath(empty.path()), qpath(damaged.path())})};
    EXPECT_EQ(none.translator, nullptr);
    EXPECT_EQ(cancel_text(), QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace korvel::ui
