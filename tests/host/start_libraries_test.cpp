// What the program's start brings in: recording, speech and the script engine load on first use,
// so neither Qt Multimedia, Qt TextToSpeech, the sound libraries they need nor Qt Qml are among
// the libraries the dynamic loader maps before main.
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

TEST(StartLibraries, NeitherMediaNorTheScriptEngineLoadAtStart) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(LOOM_BINARY_DIR "/host/Loomdesk")});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(out.contains(QLatin1String("libApp.so"))) << out.toStdString();
    ASSERT_TRUE(out.contains(QLatin1String("libQt6Widgets"))) << out.toStdString();
    for (const char *library : {"libQt6Multimedia", "libQt6TextToSpeech", "libpulse", "libsndfile", "libAppMedia",
                                "libQt6Qml", "libAppScript"})
        EXPECT_FALSE(out.contains(QLatin1String(library))) << library << " loads at start";
}
