// Test main: one QApplication on the offscreen platform for every test binary.
#include <QApplication>
#include <QByteArray>
#include <QLocale>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Set here rather than through CTest, whose ENVIRONMENT keeps only its first entry in 3.25.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setApplicationName("loomdesk-tests");
    return RUN_ALL_TESTS();
}
