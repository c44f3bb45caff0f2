#include "nembrix_kit/prelogin/nembrix_mark.h"

#include <QEvent>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// The smaller circular arc of radius `r` from the current point to `end`, clockwise
// on screen (y down) unless `clockwise` is false, as cubic Bezier segments.
void arcTo(QPainterPath &path, QPointF end, double r, bool clockwise = true) {
    const QPointF start = path.currentPosition();
    const QPointF mid = (start + end) / 2.0;
    const QPointF chord = end - start;
    const double d = std::hypot(chord.x(), chord.y());
    if (d == 0.0) return;
    r = std::max(r, d / 2.0); // a radius too small for the chord grows to fit
    const double h = std::sqrt(std::max(0.0, r * r - d * d / 4.0));
    const QPointF normal(-chord.y() / d, chord.x() / d);
    // Of the two centres, the one that makes the arc in the asked direction the short one.
    double a0 = 0, sweep = 0;
    QPointF centre;
    for (double sideSign : {1.0, -1.0}) {
        centre = mid + normal * (h * sideSign);
        a0 = std::atan2(start.y() - centre.y(), start.x() - centre.x());
        const double a1 = std::atan2(end.y() - centre.y(), end.x() - centre.x());
        sweep = a1 - a0; // positive turns clockwise on screen
        if (clockwise) {
            while (sweep < 0) sweep += 2 * pi;
        } else {
            while (sweep > 0) sweep -= 2 * pi;
        }
        if (std::abs(sweep) <= pi + 1e-9) break;
    }
    const int segments = std::max(1, int(std::ceil(std::abs(sweep) / (pi / 2) - 1e-9)));
    const double step = sweep / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const QPointF p0 = centre + QPointF(std::cos(a), std::sin(a)) * r;
        const QPointF p3 = i + 1 == segments ? end : centre + QPointF(std::cos(b), std::sin(b)) * r;
        const QPointF c1 = p0 + QPointF(-std::sin(a), std::cos(a)) * (k * r);
        const QPointF c2 = p3 - QPointF(-std::sin(b), std::cos(b)) * (k * r);
        path.cubicTo(c1, c2, p3);
        a = b;
    }
}

QPointF by(const QPainterPath &path, double dx, double dy) { return path.currentPosition() + QPointF(dx, dy); }

QPainterPath shrunk(const QPainterPath &part, QPointF anchor) {
    QTransform t;
    t.translate(anchor.x(), anchor.y());
    t.scale(NembrixMark::partScale, NembrixMark::partScale);
    t.translate(-anchor.x(), -anchor.y());
    return t.map(part);
}

} // namespace

std::array<QPainterPath, 4> NembrixMark::parts() {
    QPainterPath p1; // accent lens, right
    p1.moveTo(67.5, 59.12);
    p1.lineTo(67.5, 33.33);
    p1.lineTo(83, 33.33);
    arcTo(p1, by(p1, 18.63, 18.51), 23.1);
    p1.lineTo(by(p1, 0, 14.83));
    p1.lineTo(75, 66.67);
    arcTo(p1, by(p1, -7.5, -7.55), 7.55);
    p1.closeSubpath();

    QPainterPath p2; // ink wing, top right
    p2.moveTo(34.16, 25.79);
    p2.lineTo(34.16, 0);
    p2.lineTo(by(p2, 31.91, 0));
    arcTo(p2, by(p2, 3.3, 1.36), 4.67);
    p2.lineTo(by(p2, 30.94, 31));
    arcTo(p2, by(p2, 1.36, 3.29), 4.66);
    p2.lineTo(by(p2, 0, 16.19));
    arcTo(p2, QPointF(83, 33.33), 23.1, false);
    p2.lineTo(41.71, 33.33);
    arcTo(p2, by(p2, -7.55, -7.54), 7.54);
    p2.closeSubpath();

    QPainterPath p3; // accent lens, left
    p3.moveTo(34.18, 40.88);
    p3.lineTo(by(p3, 0, 25.79));
    p3.lineTo(18.64, 66.67);
    arcTo(p3, QPointF(0, 48.16), 23.12);
    p3.lineTo(0, 33.33);
    p3.lineTo(by(p3, 26.63, 0));
    arcTo(p3, by(p3, 7.55, 7.55), 7.55);
    p3.closeSubpath();

    QPainterPath p4; // ink wing, bottom left
    p4.moveTo(67.51, 74.21);
    p4.lineTo(67.51, 100);
    p4.lineTo(35.6, 100);
    arcTo(p4, by(p4, -3.29, -1.36), 4.66);
    p4.lineTo(1.36, 67.69);
    arcTo(p4, QPointF(0, 64.4), 4.66);
    p4.lineTo(0, 48.16);
    arcTo(p4, by(p4, 18.64, 18.51), 23.12, false);
    p4.lineTo(60, 66.67);
    arcTo(p4, by(p4, 7.51, 7.54), 7.54);
    p4.closeSubpath();

    return {shrunk(p1, {101.63, 66.67}), shrunk(p2, {101.67, 0}), shrunk(p3, {0, 33.33}), shrunk(p4, {0, 100})};
}

QColor NembrixMark::accentColor() {
    QColor c(0xFF0072CE);
    c.setAlphaF(0.8f);
    return c;
}

QColor NembrixMark::inkFor(bool dark) { return dark ? QColor(0xFFFFFFFF) : QColor(0xFF0F172A); }

void NembrixMark::paintMark(QPainter &painter, double boxWidth, const QColor &ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = boxWidth / designWidth; // width alone sets the scale; the drawing sits at the top
    painter.scale(s, s);
    painter.setPen(Qt::NoPen);
    const auto p = parts();
    const QColor accent = accentColor();
    painter.fillPath(p[0], accent);
    painter.fillPath(p[1], ink);
    painter.fillPath(p[2], accent);
    painter.fillPath(p[3], ink);
    painter.restore();
}

bool nembrixPaletteIsDark(const QPalette &palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

NembrixMark::NembrixMark(double size, QWidget *parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int side = int(std::ceil(size_));
    setFixedSize(side, side);
    paintedInk_ = ink();
}

void NembrixMark::setMarkSize(double size) {
    if (size == size_) return;
    size_ = size;
    const int side = int(std::ceil(size_));
    setFixedSize(side, side);
    update();
}

void NembrixMark::setDark(std::optional<bool> dark) {
    dark_ = dark;
    if (ink() != paintedInk_) update();
}

bool NembrixMark::isDark() const { return dark_ ? *dark_ : nembrixPaletteIsDark(palette()); }

QColor NembrixMark::ink() const { return inkFor(isDark()); }

QSize NembrixMark::sizeHint() const {
    const int side = int(std::ceil(size_));
    return QSize(side, side);
}

void NembrixMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paintedInk_ = ink();
    paintMark(painter, size_, paintedInk_);
}

void NembrixMark::changeEvent(QEvent *event) {
    // A palette change repaints only when it changes the ink.
    if (event->type() == QEvent::PaletteChange && ink() != paintedInk_) update();
    QWidget::changeEvent(event);
}
