// The main window's frame kept between runs.
#include "platform/window_frame.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

using namespace std::chrono_literals;
using platform::WindowFrame;

TEST(WindowFrame, TheNextRunOpensWithTheFrameOfTheLast) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Loomdesk.conf"));
    const WindowFrame frame(file);

    QWidget first;
    EXPECT_FALSE(frame.restore(&first, QSize(1100, 760))) << "nothing kept yet";
    EXPECT_EQ(first.size(), QSize(1100, 760));
    first.show();
    first.resize(900, 640);
    testutil::pump(20ms);
    frame.save(&first);

    QWidget next;
    EXPECT_TRUE(frame.restore(&next, QSize(1100, 760)));
    EXPECT_EQ(next.size(), QSize(900, 640));
}

TEST(WindowFrame, AnUnreadableFrameGivesTheFallback) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Loomdesk.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(WindowFrame::settingsKey, QByteArray("not a frame"));
    }
    QWidget window;
    EXPECT_FALSE(WindowFrame(file).restore(&window, QSize(1100, 760)));
    EXPECT_EQ(window.size(), QSize(1100, 760));
}

// A run that does not end in an orderly way (killed, crashed) still keeps its last frame.
TEST(WindowFrame, AKeptWindowSavesItsFrameAMomentAfterEachChange) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Loomdesk.conf"));
    const WindowFrame frame(file);
    const auto saved = [&] {
        QWidget probe;
        return frame.restore(&probe, QSize(1, 1)) ? probe.size() : QSize();
    };
    auto window = std::make_unique<QWidget>();
    frame.restore(window.get(), QSize(1100, 760));
    frame.keep(window.get(), 10ms);
    window->show();
    window->resize(820, 600);
    EXPECT_TRUE(testutil::waitUntil([&] { return saved() == QSize(820, 600); }, 5s));
    window->resize(700, 500);
    window->close();
    EXPECT_EQ(saved(), QSize(700, 500)) << "closing saves at once";
}
