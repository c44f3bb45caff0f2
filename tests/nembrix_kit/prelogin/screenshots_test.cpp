// Renders the kit's brand visuals to build/screenshots/ so that anybody can look at them.
#include "look_fixtures.h"
#include "nembrix_kit/nembrix_glow.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "support/async_test_util.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace {

void save(const QImage &img, const QString &name) {
    const QString path = look::screenshotDir() + "/" + name + ".png";
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

// A high-density render (3 device pixels per logical pixel) to look at the detail.
QImage renderDense(QWidget &w) {
    QImage img(w.size() * 3, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(3);
    img.fill(Qt::transparent);
    w.render(&img);
    return img;
}

QImage grabShown(QWidget &w) {
    w.show();
    testutil::pump(std::chrono::milliseconds(10));
    return w.grab().toImage();
}

} // namespace

TEST(KitScreenshots, MarkLightAndDark) {
    for (bool dark : {false, true}) {
        for (int size : {16, 40, 160}) {
            // Each mark on its theme's page with a little room around it.
            const int pad = size / 2 + 8;
            QImage img(size + 2 * pad, size + 2 * pad, QImage::Format_ARGB32_Premultiplied);
            img.fill(look::colors(dark).page);
            QPainter p(&img);
            p.translate(pad, pad);
            NembrixMark::paintMark(p, size, NembrixMark::inkFor(dark));
            p.end();
            save(img, QStringLiteral("mark_%1_%2").arg(dark ? "dark" : "light").arg(size));
        }
    }
}

TEST(KitScreenshots, GlowAtTwoPhases) {
    for (bool dark : {false, true}) {
        for (double phase : {0.0, 0.5}) {
            const look::Colors c = look::colors(dark);
            QWidget host;
            host.setPalette(look::palette(dark));
            host.setAutoFillBackground(true);
            auto *row = new QHBoxLayout(&host);
            row->setContentsMargins(0, 0, 0, 0);
            // The empty chat's tile: the mark at 40 with an inset of 12 on a cut-14 surface.
            auto *tile = new look::Panel(14, c.surface);
            tile->setFixedSize(64, 64);
            auto *inner = new QHBoxLayout(tile);
            inner->setContentsMargins(12, 12, 12, 12);
            auto *mark = new NembrixMark(40);
            inner->addWidget(mark);
            auto *glow = new NembrixGlow(tile);
            glow->setReduceMotion(true);
            row->addWidget(glow, 0, Qt::AlignCenter);
            host.resize(280, 280);
            grabShown(host);
            glow->setReduceMotion(false);
            glow->setPhase(phase);
            const QString name =
                QStringLiteral("glow_%1_phase_%2").arg(dark ? "dark" : "light").arg(phase == 0 ? "0" : "0_5");
            save(host.grab().toImage(), name);
            save(renderDense(host), name + "@3x");
        }
    }
}

TEST(KitScreenshots, PreLoginScaffold) {
    for (bool dark : {false, true}) {
        for (QSize size : {QSize(1000, 800), QSize(380, 600)}) {
            NembrixPreLoginScaffold page(look::signInCard(dark), 420);
            page.setPalette(look::palette(dark));
            page.resize(size);
            save(grabShown(page), QStringLiteral("prelogin_%1_%2x%3")
                                      .arg(dark ? "dark" : "light")
                                      .arg(size.width())
                                      .arg(size.height()));
        }
    }
}
