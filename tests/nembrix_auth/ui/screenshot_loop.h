#pragma once
// The loop every screenshot test shares: one fresh host per theme, language and
// size, grabbed into build/screenshots/ for people to look at.

#include "support/async_test_util.h"

#include "nembrix_ai/app/app_theme.h"
#include "toolkit/theme.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QList>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace screenshots {

struct Loop {
    QStringList languages{QStringLiteral("en"), QStringLiteral("ar")};
    QList<QSize> sizes{QSize(1000, 800), QSize(380, 640)};
    std::function<void(const toolkit::ThemeData &, const QString &, QSize)> makeHost;
    // Puts the page on the host and shows it; a fatal failure in it ends the loop.
    std::function<void()> setUp;
    std::function<QWidget *()> target;
    std::function<void()> resetHost;
};

// Files are `<stem>_<light|dark>_<language>_<w>x<h>.png`; the light theme is back afterwards.
inline void shootEach(const QString &stem, const Loop &loop) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
        for (const QString &language : loop.languages) {
            for (QSize size : loop.sizes) {
                loop.makeHost(dark ? AppTheme::dark() : AppTheme::light(), language, size);
                loop.setUp();
                if (::testing::Test::HasFatalFailure()) return;
                QWidget *target = loop.target();
                QApplication::setActiveWindow(target);
                testutil::pump(std::chrono::milliseconds(30));
                const QString file = QStringLiteral("%1/%2_%3_%4_%5x%6.png")
                                         .arg(dir, stem, dark ? "dark" : "light", language)
                                         .arg(size.width())
                                         .arg(size.height());
                EXPECT_TRUE(target->grab().save(file)) << file.toStdString();
                loop.resetHost();
            }
        }
    }
    toolkit::Theme::apply(AppTheme::light());
}

} // namespace screenshots
