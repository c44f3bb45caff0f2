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
