#include "nembrix_kit/nembrix_box_shadow.h"

#include <QPainter>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <vector>

double NembrixBoxShadow::reach() const {
    return std::ceil(3.0 * sigmaFor(blurRadius)) + std::max(0.0, spreadRadius) +
           std::max(std::abs(offset.x()), std::abs(offset.y()));
}

namespace {

// Coverage along one axis of the interval [a, b] blurred by sigma, sampled at pixel centres.
void profile(std::vector<float> &out, int count, double origin, double step, double a, double b, double sigma) {
    out.resize(size_t(count));
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    for (int i = 0; i < count; ++i) {
        const double x = origin + (i + 0.5) * step;
        out[size_t(i)] = float(0.5 * (std::erf((x - a) * k) - std::erf((x - b) * k)));
    }
}

} // namespace

void nembrixPaintBoxShadow(QPainter &painter, const QRectF &rect, const NembrixBoxShadow &shadow, QImage *scratch) {
    if (shadow.color.alpha() == 0) return;
    const QRectF cast = rect.translated(shadow.offset)
                            .adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius,
                                      shadow.spreadRadius);
    if (cast.isEmpty()) return;
    const double sigma = NembrixBoxShadow::sigmaFor(shadow.blurRadius);
    if (sigma <= 0.0) {
        painter.fillRect(cast, shadow.color);
        return;
    }
    // Work at device resolution so that the shadow stays smooth on high-density screens.
    const double scale = std::max(1e-3, std::abs(painter.worldTransform().m11())) *
                         (painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    const double reach = std::ceil(3.0 * sigma);
    const QRectF area = cast.adjusted(-reach, -reach, reach, reach);
    const int w = int(std::ceil(area.width() * scale)), h = int(std::ceil(area.height() * scale));
    if (w <= 0 || h <= 0) return;

    QImage local;
    QImage &img = scratch ? *scratch : local;
    if (img.width() < w || img.height() < h || img.format() != QImage::Format_ARGB32_Premultiplied)
        img = QImage(std::max(w, img.width()), std::max(h, img.height()), QImage::Format_ARGB32_Premultiplied);

    thread_local std::vector<float> fx, fy;
    const double step = 1.0 / scale;
    profile(fx, w, area.left(), step, cast.left(), cast.right(), sigma);
    profile(fy, h, area.top(), step, cast.top(), cast.bottom(), sigma);

    // Every pixel is the colour at one of 256 alpha levels: look the premultiplied value up.
    const QColor c = shadow.color.toRgb();
    const float alpha = float(c.alphaF());
    QRgb levels[256];
    for (int a = 0; a < 256; ++a)
        levels[a] = qRgba(int(c.redF() * a + 0.5), int(c.greenF() * a + 0.5), int(c.blueF() * a + 0.5), a);

    // Faint wide shadows band visibly in 8 bits; an ordered dither spreads the steps.
    static constexpr float bayer[4][4] = {{0.5f, 8.5f, 2.5f, 10.5f},
                                          {12.5f, 4.5f, 14.5f, 6.5f},
                                          {3.5f, 11.5f, 1.5f, 9.5f},
                                          {15.5f, 7.5f, 13.5f, 5.5f}};
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        const float row = alpha * fy[size_t(y)] * 255.0f;
        const float *dither = bayer[y & 3];
        for (int x = 0; x < w; ++x) {
            const int a = int(row * fx[size_t(x)] + dither[x & 3] * (1.0f / 16.0f));
            line[x] = levels[a > 255 ? 255 : a];
        }
    }
    painter.drawImage(QRectF(area.topLeft(), QSizeF(w / scale, h / scale)), img, QRectF(0, 0, w, h));
}
