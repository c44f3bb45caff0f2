/*
 * Draws and sizes the clickable header row above a think block: an icon, a label and a chevron
 * laid out from the start edge. The host passes in the live and open flags through setState, which
 * the paint code reads back for the label and the chevron's direction. A click changes neither
 * flag here; the row looks different only once the host calls setState again. Measuring and
 * painting build on the same constants and label style, so a change to one must be made in the
 * other.
 */
#include "nembrix_ai/features/chat/message/thinking_block.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kHeight = 32;
constexpr double kIcon = 18;
constexpr double kPad = 8;
constexpr double kSpace = 6;

toolkit::TextStyle labelStyle(const toolkit::ThemeData &theme) {
    return theme.textTheme.labelLarge.withColor(theme.colorScheme.onSurfaceVariant);
}

} // namespace

ThinkingToggle::ThinkingToggle(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("thinking-toggle"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(label());
}

// Returns early when nothing changed, so a host may call this on each streamed piece without
// causing a new layout. The live label and the finished one differ in width, hence updateGeometry
// besides the repaint.
void ThinkingToggle::setState(bool live, bool open) {
    if (live == live_ && open == open_) return;
    live_ = live;
    open_ = open;
    setText(label());
    setAccessibleName(label());
    updateGeometry();
    update();
}

QString ThinkingToggle::label() const {
    const AppStrings texts = AppStrings::of(this);
    return live_ ? texts.thinkingLive() : texts.thoughtProcess();
}

// The fixed parts add up to 8 + 18 + 6 + 6 + 18 + 8 = 64, so a label 100.3 wide gives 164.3,
// rounded up to 165. Rounding down would cut into the end padding.
QSizeF ThinkingToggle::sizeFor(const toolkit::ThemeData &theme, const QString &label) {
    const QFontMetricsF fm(labelStyle(theme).font());
    return {std::ceil(kPad + kIcon + kSpace + fm.horizontalAdvance(label) + kSpace + kIcon + kPad), kHeight};
}

QSize ThinkingToggle::sizeHint() const {
    return sizeFor(toolkit::Theme::of(this), label()).toSize();
}

void ThinkingToggle::paintEvent(QPaintEvent *) {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &c = theme.colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // The ink of a cut-corner button: a state layer while hovered or pressed, a ring on focus.
    if (isDown()) toolkit::paintCutShape(p, r, toolkit::cuts::control, toolkit::withAlphaF(c.onSurface, 0.12));
    else if (underMouse()) toolkit::paintCutShape(p, r, toolkit::cuts::control, toolkit::withAlphaF(c.onSurface, 0.08));
    if (hasFocus()) toolkit::paintCutShape(p, r, toolkit::cuts::control, QColor(), toolkit::BorderSide::of(c.primary, 2));

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const toolkit::TextStyle style = labelStyle(theme);
    // Turns an offset from the start edge into a rectangle, mirrored for right-to-left: in a row
    // 200 wide, x = 8 and w = 18 begin at 200 - 8 - 18 = 174.
    const auto at = [&](double x, double w) {
        return rtl ? QRectF(r.width() - x - w, 0, w, r.height()) : QRectF(x, 0, w, r.height());
    };
    double x = kPad;
    toolkit::Icons::paint(p, at(x, kIcon).adjusted(0, (kHeight - kIcon) / 2, 0, -(kHeight - kIcon) / 2),
                          QStringLiteral("psychology_outlined"), c.onSurfaceVariant, layoutDirection());
    x += kIcon + kSpace;
    const QString text = label();
    const double textWidth = QFontMetricsF(style.font()).horizontalAdvance(text);
    p.setFont(style.font());
    p.setPen(style.color);
    p.drawText(at(x, textWidth + 1), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text);
    x += textWidth + kSpace;
    toolkit::Icons::paint(p, at(x, kIcon).adjusted(0, (kHeight - kIcon) / 2, 0, -(kHeight - kIcon) / 2),
                          open_ ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), c.onSurfaceVariant,
                          layoutDirection());
}

void ThinkingToggle::changeEvent(QEvent *event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        setText(label());
        setAccessibleName(label());
        updateGeometry();
    }
}
