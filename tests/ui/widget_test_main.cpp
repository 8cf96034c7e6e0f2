// Widget tests run offscreen with one QApplication for the whole binary.
#include <gtest/gtest.h>
#include <QApplication>

#include "ui/theme.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    korvel::ui::theme::install(app);
    return RUN_ALL_TESTS();
}
