// What the program's start brings in: recording and speech load on first use, so neither Qt
// Multimedia, Qt TextToSpeech nor the sound libraries they need are among the libraries the
// dynamic loader maps before main.
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

TEST(StartLibraries, NeitherMultimediaNorSpeechLoadAtStart) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(LOOM_BINARY_DIR "/host/Loomdesk")});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(out.contains(QLatin1String("libApp.so"))) << out.toStdString();
    ASSERT_TRUE(out.contains(QLatin1String("libQt6Widgets"))) << out.toStdString();
    for (const char *library : {"libQt6Multimedia", "libQt6TextToSpeech", "libpulse", "libsndfile", "libAppMedia"})
        EXPECT_FALSE(out.contains(QLatin1String(library))) << library << " loads at start";
}
