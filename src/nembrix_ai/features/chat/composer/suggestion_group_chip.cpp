/*
 * Draws a button by hand from the theme's colours and a few fixed measures. Pointer events and
 * `setSelected` only change a flag and ask for a repaint; `paintEvent` then derives outline and
 * fill from those flags. `sizeHint` and `paintEvent` add up the same paddings, so a change to one
 * must be made in the other too.
 */
#include "nembrix_ai/features/chat/composer/suggestion_group_chip.h"

#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <cmath>

namespace {
constexpr double kPadStart = 12;
constexpr double kPadEnd = 14;
constexpr double kIcon = 18;
constexpr double kGap = 8;
} // namespace

// Later changes of selection come through `setSelected`: a click only calls `onTap`, which may be
// empty, and does not select the chip itself.
SuggestionGroupChip::SuggestionGroupChip(const QString &icon, const QString &label, bool selected,
                                         std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), icon_(icon), label_(label), selected_(selected) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the focus where it was (a focused composer keeps it); tabbing reaches the chip.
    setFocusPolicy(Qt::TabFocus);
    setFont(toolkit::Theme::of(this).textTheme.labelLarge.font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

void SuggestionGroupChip::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

// Rounds up so that the label is not cut at the hinted width: a label 60.2 wide gives 12 + 18 + 8
// + 60.2 + 14 = 112.2, so 113.
QSize SuggestionGroupChip::sizeHint() const {
    const QFontMetricsF m(font());
    return QSize(int(std::ceil(kPadStart + kIcon + kGap + m.horizontalAdvance(label_) + kPadEnd)), chipHeight);
}

void SuggestionGroupChip::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void SuggestionGroupChip::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void SuggestionGroupChip::paintEvent(QPaintEvent *) {
    const toolkit::ColorScheme &s = toolkit::Theme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Selection wins over hovering, and hovering changes the outline alone; the fill depends only
    // on selection.
    const QColor outline = selected_ ? s.primary : hovered_ ? toolkit::withAlphaF(s.primary, 0.5) : s.outlineVariant;
    const QColor fill = selected_ ? toolkit::withAlphaF(s.primary, 0.08) : s.surface;
    toolkit::paintCutShape(p, r, toolkit::cuts::control, fill, toolkit::BorderSide::of(outline, 1));
    if (hasFocus()) {
        toolkit::paintCutShape(p, r.adjusted(-0.5, -0.5, 0.5, 0.5), toolkit::cuts::control, QColor(),
                               toolkit::BorderSide::of(s.primary, 2));
    }

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Right to left, the start padding is measured from the right edge: in a chip 120 wide the
    // icon begins at 120 - 12 - 18 = 90, against 12 otherwise.
    const double iconX = rtl ? width() - kPadStart - kIcon : kPadStart;
    toolkit::Icons::paint(p, QRectF(iconX, (height() - kIcon) / 2, kIcon, kIcon), icon_, s.primary,
                          layoutDirection());
    // Both directions leave the text the same width, 68 in a chip 120 wide; it begins at 14 right
    // to left and at 38 left to right.
    const QRectF textRect = rtl ? QRectF(kPadEnd, 0, width() - kPadEnd - kPadStart - kIcon - kGap, height())
                                : QRectF(kPadStart + kIcon + kGap, 0, width() - kPadStart - kIcon - kGap - kPadEnd,
                                         height());
    p.setFont(font());
    p.setPen(s.onSurface);
    // Matters when a layout makes the chip narrower than its hint; otherwise the whole label fits.
    const QString shown = QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), shown);
}
