// Test main: one QApplication on the offscreen platform for every test binary.
#include "nembrix_ai/features/chat/markdown/answer_trees.h"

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
    // Answers are parsed off the UI thread, which waits a moment for them: on a loaded machine
    // (the sanitizer build) a test would see them plain at times. Tests of that wait set it.
    AnswerTrees::bounds().wait = std::chrono::minutes(1);
    return RUN_ALL_TESTS();
}
