#include "nembrix_ai/app/loomdesk_mark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

constexpr qreal kLeft = 190, kTop = 173, kWidth = 651, kHeight = 654;

using Points = std::initializer_list<std::pair<qreal, qreal>>;

constexpr Points kOutlinePoints = {{190, 257}, {300, 173}, {841, 173}, {841, 668}, {731, 752},
                             {349, 752}, {251, 827}, {251, 752}, {190, 752}};
constexpr Points kHolePoints = {{416, 247}, {662, 247}, {742, 308}, {742, 584},
                          {657, 649}, {398, 649}, {361, 621}, {361, 290}};
constexpr Points kAccentPoints = {{374, 346}, {459, 346}, {582, 439}, {662, 439}, {662, 486}, {582, 486},
                            {459, 579}, {374, 579}, {374, 532}, {435, 532}, {497, 486}, {374, 486},
                            {374, 439}, {497, 439}, {435, 393}, {374, 393}};

void addPolygon(QPainterPath& path, Points points, const QRectF& area) {
    const qreal s = std::min(area.width(), area.height()) / kHeight;
    const qreal dx = area.left() + (area.width() - kWidth * s) / 2;
    const qreal dy = area.top();
    QPolygonF polygon;
    for (const auto& [x, y] : points) polygon << QPointF((x - kLeft) * s + dx, (y - kTop) * s + dy);
    polygon << polygon.first();
    path.addPolygon(polygon);
    path.closeSubpath();
}

}  // namespace

LoomdeskMark::LoomdeskMark(qreal size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), size_(size), color_(std::move(color)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void LoomdeskMark::setColor(std::optional<QColor> color) {
    const QColor before = bodyColor();
    color_ = std::move(color);
    if (bodyColor() != before) update();
}

QColor LoomdeskMark::bodyColor() const {
    if (color_) return *color_;
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->palette().resolveMask() & (quint64(1) << QPalette::WindowText))
            return w->palette().color(QPalette::WindowText);
    }
    // Inside a window the application's text colour is the surrounding style.
    if (parentWidget()) return QApplication::palette().color(QPalette::WindowText);
    return QColor::fromRgb(kFallbackBody);
}

QPainterPath LoomdeskMark::bodyPath(const QRectF& area) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    addPolygon(path, kOutlinePoints, area);
    addPolygon(path, kHolePoints, area);
    return path;
}

QPainterPath LoomdeskMark::accentPath(const QRectF& area) {
    QPainterPath path;
    addPolygon(path, kAccentPoints, area);
    return path;
}

void LoomdeskMark::paint(QPainter& painter, const QRectF& area, const QColor& body) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(bodyPath(area), body);
    painter.fillPath(accentPath(area), QColor::fromRgb(kAccent));
    painter.restore();
}

QSize LoomdeskMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void LoomdeskMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), bodyColor());
}

void LoomdeskMark::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) update();
    QWidget::changeEvent(event);
}
