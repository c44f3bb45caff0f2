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

    const QColor c = shadow.color.toRgb();
    const float alpha = float(c.alphaF()), r = float(c.redF()), g = float(c.greenF()), b = float(c.blueF());
    // Faint wide shadows band visibly in 8 bits; an ordered dither spreads the steps.
    static constexpr float bayer[4][4] = {{0.0f, 8.0f, 2.0f, 10.0f},
                                          {12.0f, 4.0f, 14.0f, 6.0f},
                                          {3.0f, 11.0f, 1.0f, 9.0f},
                                          {15.0f, 7.0f, 13.0f, 5.0f}};
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        const float row = alpha * fy[size_t(y)] * 255.0f;
        const float *dither = bayer[y & 3];
        for (int x = 0; x < w; ++x) {
            const float a = row * fx[size_t(x)];
            const float d = (dither[x & 3] + 0.5f) / 16.0f;
            const int ai = std::min(255, int(a + d));
            const float k = ai > 0 ? float(ai) / a : 0.0f; // keep colour and alpha in step
            line[x] = qRgba(std::min(ai, int(r * a * k + 0.5f)), std::min(ai, int(g * a * k + 0.5f)),
                            std::min(ai, int(b * a * k + 0.5f)), ai);
        }
    }
    painter.drawImage(QRectF(area.topLeft(), QSizeF(w / scale, h / scale)), img, QRectF(0, 0, w, h));
}
