#include "nembrix_kit/nembrix_cut_border.h"

#include <QBrush>
#include <QHashFunctions>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <typeinfo>

QPainterPath nembrixCutPath(const QRectF &rect, double cut, double inset) {
    const double left = rect.left() + inset, top = rect.top() + inset;
    const double right = rect.right() - inset, bottom = rect.bottom() - inset;
    const double shorter = std::min(std::abs(right - left), std::abs(bottom - top));
    const double c = std::clamp(cut, 0.0, shorter / 2.0);
    QPainterPath path;
    path.moveTo(left + c, top);
    path.lineTo(right, top);
    path.lineTo(right, bottom - c);
    path.lineTo(right - c, bottom);
    path.lineTo(left, bottom);
    path.lineTo(left, top + c);
    path.closeSubpath();
    return path;
}

namespace {

void strokeCut(QPainter &painter, const QRectF &rect, double cut, const NembrixBorderSide &side) {
    if (side.style == NembrixBorderSide::Style::none) return;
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

size_t hashSide(const NembrixBorderSide &s, size_t seed) {
    return qHashMulti(seed, s.color.rgba(), s.width, int(s.style), s.strokeAlign);
}

} // namespace

// ---- NembrixCutBorder

void NembrixCutBorder::paint(QPainter &painter, const QRectF &rect) const { strokeCut(painter, rect, cut_, side_); }

void NembrixCutBorder::fill(QPainter &painter, const QRectF &rect, const QBrush &brush) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(getOuterPath(rect), brush);
    painter.restore();
}

QMarginsF NembrixCutBorder::dimensions() const {
    const double d = std::max(0.0, side_.strokeInset());
    return QMarginsF(d, d, d, d);
}

NembrixCutBorder NembrixCutBorder::scale(double t) const { return NembrixCutBorder(cut_ * t, side_.scale(t)); }

std::optional<NembrixCutBorder> NembrixCutBorder::lerpFrom(const NembrixShapeBorder *a, double t) const {
    if (!a) return scale(t);
    if (typeid(*a) != typeid(NembrixCutBorder)) return std::nullopt;
    const auto *same = static_cast<const NembrixCutBorder *>(a);
    return NembrixCutBorder(mix(same->cut_, cut_, t), NembrixBorderSide::lerp(same->side_, side_, t));
}

std::optional<NembrixCutBorder> NembrixCutBorder::lerpTo(const NembrixShapeBorder *b, double t) const {
    if (!b) return scale(1.0 - t);
    if (typeid(*b) != typeid(NembrixCutBorder)) return std::nullopt;
    const auto *same = static_cast<const NembrixCutBorder *>(b);
    return NembrixCutBorder(mix(cut_, same->cut_, t), NembrixBorderSide::lerp(side_, same->side_, t));
}

bool NembrixCutBorder::equals(const NembrixShapeBorder &other) const {
    if (typeid(other) != typeid(NembrixCutBorder)) return false;
    const auto &o = static_cast<const NembrixCutBorder &>(other);
    return o.cut_ == cut_ && o.side_ == side_;
}

QString NembrixCutBorder::toString() const {
    return QStringLiteral("NembrixCutBorder(cut: %1, side: %2)").arg(cut_).arg(side_.toString());
}

size_t qHash(const NembrixCutBorder &b, size_t seed) { return hashSide(b.side(), qHash(b.cut(), seed)); }

// ---- NembrixCutInputBorder

void NembrixCutInputBorder::paint(QPainter &painter, const QRectF &rect, std::optional<double>, double,
                                  double) const {
    strokeCut(painter, rect, cut_, borderSide_);
}

QMarginsF NembrixCutInputBorder::dimensions() const {
    const double d = borderSide_.strokeInset();
    return QMarginsF(d, d, d, d);
}

NembrixCutInputBorder NembrixCutInputBorder::scale(double t) const {
    return NembrixCutInputBorder(cut_ * t, borderSide_.scale(t));
}

std::optional<NembrixCutInputBorder> NembrixCutInputBorder::lerpFrom(const NembrixShapeBorder *a, double t) const {
    if (!a) return scale(t);
    if (typeid(*a) != typeid(NembrixCutInputBorder)) return std::nullopt;
    const auto &same = static_cast<const NembrixCutInputBorder &>(*a);
    return NembrixCutInputBorder(mix(same.cut_, cut_, t), NembrixBorderSide::lerp(same.borderSide_, borderSide_, t));
}

std::optional<NembrixCutInputBorder> NembrixCutInputBorder::lerpTo(const NembrixShapeBorder *b, double t) const {
    if (!b) return scale(1.0 - t);
    if (typeid(*b) != typeid(NembrixCutInputBorder)) return std::nullopt;
    const auto &same = static_cast<const NembrixCutInputBorder &>(*b);
    return NembrixCutInputBorder(mix(cut_, same.cut_, t), NembrixBorderSide::lerp(borderSide_, same.borderSide_, t));
}

bool NembrixCutInputBorder::equals(const NembrixShapeBorder &other) const {
    if (typeid(other) != typeid(NembrixCutInputBorder)) return false;
    const auto &o = static_cast<const NembrixCutInputBorder &>(other);
    return o.cut_ == cut_ && o.borderSide_ == borderSide_;
}

QString NembrixCutInputBorder::toString() const {
    return QStringLiteral("NembrixCutInputBorder(cut: %1, borderSide: %2)").arg(cut_).arg(borderSide_.toString());
}

size_t qHash(const NembrixCutInputBorder &b, size_t seed) {
    return hashSide(b.borderSide(), qHash(b.cut(), seed));
}
