#pragma once
// A page switched to another theme while shown, against the same page built in that theme:
// pixel by pixel, with both pictures kept for people to look at when they differ.

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/async_test_util.h"
#include "test_paths.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <ostream>

namespace testutil {

struct PictureDifference {
    int pixels = 0;
    QRect box; // around the pixels that differ
};

inline PictureDifference differenceOf(const QImage &a, const QImage &b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    PictureDifference d;
    if (x.size() != y.size()) {
        d.pixels = -1;
        return d;
    }
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (p[col] != q[col]) {
                ++d.pixels;
                d.box |= QRect(col, row, 1, 1);
            }
    }
    return d;
}

inline std::ostream &operator<<(std::ostream &out, const PictureDifference &d) {
    if (d.pixels < 0) return out << "pictures of different sizes";
    return out << d.pixels << " pixels differ in " << d.box.width() << "x" << d.box.height() << " at ("
               << d.box.x() << ", " << d.box.y() << ")";
}

// Both pictures, in build/theme_switch/ as `<name>_switched.png` and `<name>_built.png`.
inline void keepPictures(const QString &name, const QImage &switched, const QImage &built) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/theme_switch");
    QDir().mkpath(dir);
    switched.save(QStringLiteral("%1/%2_switched.png").arg(dir, name));
    built.save(QStringLiteral("%1/%2_built.png").arg(dir, name));
}

// What a page shown by `show` (on a fresh window, in the theme in force) looks like after a switch
// to dark, and after the way back to light, against the page built in each theme. `show` returns
// the widget to grab; `drop` closes the window again.
struct ThemeSwitchPictures {
    PictureDifference toDark, backToLight;
};

inline ThemeSwitchPictures switchWhileShown(const QString &name, const std::function<QWidget *()> &show,
                                            const std::function<void()> &drop,
                                            std::chrono::milliseconds settle = std::chrono::milliseconds(400)) {
    // A blinking caret would be caught on or off.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto grabAfter = [&](QWidget *w) {
        pump(settle);
        // What a switch replaced goes as it would in the running event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pump(std::chrono::milliseconds(50));
        return w->grab().toImage();
    };
    toolkit::Theme::apply(AppTheme::light());
    QWidget *page = show();
    const QImage builtLight = grabAfter(page);
    toolkit::Theme::apply(AppTheme::dark());
    const QImage switchedDark = grabAfter(page);
    toolkit::Theme::apply(AppTheme::light());
    const QImage switchedLight = grabAfter(page);
    drop();
    toolkit::Theme::apply(AppTheme::dark());
    const QImage builtDark = grabAfter(show());
    drop();
    toolkit::Theme::apply(AppTheme::light());
    QApplication::setCursorFlashTime(flash);

    ThemeSwitchPictures out{differenceOf(switchedDark, builtDark), differenceOf(switchedLight, builtLight)};
    if (out.toDark.pixels) keepPictures(name + QStringLiteral("_dark"), switchedDark, builtDark);
    if (out.backToLight.pixels) keepPictures(name + QStringLiteral("_light"), switchedLight, builtLight);
    return out;
}

// The page a screenshot loop puts on its host, in English at `size`.
inline ThemeSwitchPictures switchWhileShown(const QString &name, const screenshots::Loop &loop, QSize size) {
    const auto show = [&]() -> QWidget * {
        const toolkit::ThemeData theme = toolkit::Theme::current();
        loop.makeHost(theme, QStringLiteral("en"), size);
        loop.setUp();
        return loop.target();
    };
    return switchWhileShown(name, show, loop.resetHost);
}

} // namespace testutil
