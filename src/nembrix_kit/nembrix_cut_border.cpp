#include "nembrix_kit/nembrix_cut_border.h"

#include "toolkit/cut_path.h"

#include <QBrush>
#include <QHashFunctions>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <typeinfo>

QPainterPath nembrixCutPath(const QRectF &rect, double cut, double inset) {
    return toolkit::detail::cutPath(rect.adjusted(inset, inset, -inset, -inset), cut);
}

namespace {

void strokeCut(QPainter &painter, const QRectF &rect, double cut, const toolkit::BorderSide &side) {
    if (!side.solid) return;
    // Centred on the rect deflated by half the stroke times its alignment.
    const QPainterPath path = nembrixCutPath(rect, cut, side.width * side.strokeAlign / 2.0);
    QPen pen(side.color, side.width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

size_t hashSide(const toolkit::BorderSide &s, size_t seed) {
    return qHashMulti(seed, s.color.rgba(), s.width, s.solid, s.strokeAlign);
}

QColor mixColor(const QColor &a, const QColor &b, double t) {
    const QColor ca = a.isValid() ? a.toRgb() : QColor(0, 0, 0, 0), cb = b.isValid() ? b.toRgb() : QColor(0, 0, 0, 0);
    return QColor::fromRgbF(float(mix(ca.redF(), cb.redF(), t)), float(mix(ca.greenF(), cb.greenF(), t)),
                            float(mix(ca.blueF(), cb.blueF(), t)), float(mix(ca.alphaF(), cb.alphaF(), t)));
}

// A side without a stroke blends as its colour made fully transparent.
QColor visibleColor(const toolkit::BorderSide &s) {
    if (s.solid) return s.color;
    QColor c = s.color.isValid() ? s.color : QColor(0, 0, 0);
    c.setAlpha(0);
    return c;
}

} // namespace

toolkit::BorderSide nembrixScaleSide(const toolkit::BorderSide &side, double t) {
    toolkit::BorderSide s = side;
    s.width = std::max(0.0, side.width * t);
    if (t <= 0.0) s.solid = false;
    return s;
}

toolkit::BorderSide nembrixLerpSide(const toolkit::BorderSide &a, const toolkit::BorderSide &b, double t) {
    if (t == 0.0) return a;
    if (t == 1.0) return b;
    const double width = mix(a.width, b.width, t);
    if (width < 0.0) return toolkit::BorderSide::none();
    toolkit::BorderSide s;
    s.width = width;
    s.strokeAlign = mix(a.strokeAlign, b.strokeAlign, t);
    s.solid = a.solid || b.solid;
    s.color = a.solid == b.solid ? mixColor(a.color, b.color, t) : mixColor(visibleColor(a), visibleColor(b), t);
    return s;
}

QString nembrixSideText(const toolkit::BorderSide &side) {
    return QStringLiteral("BorderSide(%1, %2, %3, align: %4)")
        .arg(side.color.name(QColor::HexArgb))
        .arg(side.width)
        .arg(side.solid ? QStringLiteral("solid") : QStringLiteral("none"))
        .arg(side.strokeAlign);
}

// ---- NembrixCutBorder

void NembrixCutBorder::paint(QPainter &painter, const QRectF &rect) const { strokeCut(painter, rect, cut_, side_); }

void NembrixCutBorder::fill(QPainter &painter, const QRectF &rect, const QBrush &brush) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(getOuterPath(rect), brush);
    painter.restore();
}

QMarginsF NembrixCutBorder::dimensions() const {
    const double d = std::max(0.0, nembrixStrokeInset(side_));
    return QMarginsF(d, d, d, d);
}

NembrixCutBorder NembrixCutBorder::scale(double t) const { return NembrixCutBorder(cut_ * t, nembrixScaleSide(side_, t)); }

std::optional<NembrixCutBorder> NembrixCutBorder::lerpFrom(const NembrixShapeBorder *a, double t) const {
    if (!a) return scale(t);
    if (typeid(*a) != typeid(NembrixCutBorder)) return std::nullopt;
    const auto *same = static_cast<const NembrixCutBorder *>(a);
    return NembrixCutBorder(mix(same->cut_, cut_, t), nembrixLerpSide(same->side_, side_, t));
}

std::optional<NembrixCutBorder> NembrixCutBorder::lerpTo(const NembrixShapeBorder *b, double t) const {
    if (!b) return scale(1.0 - t);
    if (typeid(*b) != typeid(NembrixCutBorder)) return std::nullopt;
    const auto *same = static_cast<const NembrixCutBorder *>(b);
    return NembrixCutBorder(mix(cut_, same->cut_, t), nembrixLerpSide(side_, same->side_, t));
}

bool NembrixCutBorder::equals(const NembrixShapeBorder &other) const {
    if (typeid(other) != typeid(NembrixCutBorder)) return false;
    const auto &o = static_cast<const NembrixCutBorder &>(other);
    return o.cut_ == cut_ && o.side_ == side_;
}

QString NembrixCutBorder::toString() const {
    return QStringLiteral("NembrixCutBorder(cut: %1, side: %2)").arg(cut_).arg(nembrixSideText(side_));
}

size_t qHash(const NembrixCutBorder &b, size_t seed) { return hashSide(b.side(), qHash(b.cut(), seed)); }

// ---- NembrixCutInputBorder

void NembrixCutInputBorder::paint(QPainter &painter, const QRectF &rect, std::optional<double>, double,
                                  double) const {
    strokeCut(painter, rect, cut_, borderSide_);
}

QMarginsF NembrixCutInputBorder::dimensions() const {
    const double d = nembrixStrokeInset(borderSide_);
    return QMarginsF(d, d, d, d);
}

NembrixCutInputBorder NembrixCutInputBorder::scale(double t) const {
    return NembrixCutInputBorder(cut_ * t, nembrixScaleSide(borderSide_, t));
}

std::optional<NembrixCutInputBorder> NembrixCutInputBorder::lerpFrom(const NembrixShapeBorder *a, double t) const {
    if (!a) return scale(t);
    if (typeid(*a) != typeid(NembrixCutInputBorder)) return std::nullopt;
    const auto &same = static_cast<const NembrixCutInputBorder &>(*a);
    return NembrixCutInputBorder(mix(same.cut_, cut_, t), nembrixLerpSide(same.borderSide_, borderSide_, t));
}

std::optional<NembrixCutInputBorder> NembrixCutInputBorder::lerpTo(const NembrixShapeBorder *b, double t) const {
    if (!b) return scale(1.0 - t);
    if (typeid(*b) != typeid(NembrixCutInputBorder)) return std::nullopt;
    const auto &same = static_cast<const NembrixCutInputBorder &>(*b);
    return NembrixCutInputBorder(mix(cut_, same.cut_, t), nembrixLerpSide(borderSide_, same.borderSide_, t));
}

bool NembrixCutInputBorder::equals(const NembrixShapeBorder &other) const {
    if (typeid(other) != typeid(NembrixCutInputBorder)) return false;
    const auto &o = static_cast<const NembrixCutInputBorder &>(other);
    return o.cut_ == cut_ && o.borderSide_ == borderSide_;
}

QString NembrixCutInputBorder::toString() const {
    return QStringLiteral("NembrixCutInputBorder(cut: %1, borderSide: %2)").arg(cut_).arg(nembrixSideText(borderSide_));
}

size_t qHash(const NembrixCutInputBorder &b, size_t seed) {
    return hashSide(b.borderSide(), qHash(b.cut(), seed));
}
