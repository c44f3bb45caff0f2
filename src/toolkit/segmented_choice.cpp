/*
 * Lays out a row of equally wide buttons that together look like one cut shape. A click only
 * reports the segment's index through chosen; the checked states change in setCurrentIndex, which
 * is what keeps at most one button checked. The row sets each button's geometry, and the buttons
 * use that position when painting to find their part of the shared outline.
 */
#include "toolkit/segmented_choice.h"

#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace toolkit {

namespace {

constexpr int kHeight = 40;
constexpr int kIcon = 18;
constexpr int kPadding = 16;
constexpr int kGap = 8;

// Its parent must be the row itself, since painting takes the shape's size from parentWidget() and
// its offset from pos().
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const SegmentedChoice::Segment &segment, QWidget *parent)
        : QAbstractButton(parent), icon_(segment.iconName) {
        setText(segment.label);
        setAccessibleName(segment.label);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse()
        // tint in paintEvent relies on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF fm(Theme::of(this).textTheme.labelLarge.font());
        // A label 50.5 wide with an icon gives 32 + 50.5 + 18 + 8 = 108.5, rounded up to 109 so
        // that the text is not cut. Without a label the gap is dropped.
        double width = 2 * kPadding + fm.horizontalAdvance(text());
        if (!icon_.isEmpty()) width += kIcon + (text().isEmpty() ? 0 : kGap);
        return {int(std::ceil(width)), kHeight};
    }
    QSize minimumSizeHint() const override { return {kHeight, kHeight}; }

protected:
    // The owner moves the selection.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent *) override {
        const ThemeData &t = Theme::of(this);
        const ColorScheme &s = t.colorScheme;
        // The row's rectangle is moved into this button's coordinates: in a row 300 wide, the
        // segment at x = 100 sees the whole shape from -100 to 200, and the clip leaves it only
        // its own part.
        QWidget *row = parentWidget();
        // The whole control is one cut shape; each segment paints its part of it.
        const QRectF whole = QRectF(row->rect()).translated(-QPointF(pos()));
        const QRectF r = QRectF(rect());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(rect());

        const bool enabled = isEnabled();
        const bool selected = isChecked();
        QColor fill = selected ? s.secondaryContainer : QColor(Qt::transparent);
        QColor fg = selected ? s.onSecondaryContainer : s.onSurface;
        // The order decides which state shows: disabled comes before pressed, and pressed before
        // hovered, as a pressed button is usually under the pointer too.
        if (!enabled) {
            fg = withAlphaF(s.onSurface, 0.38);
            if (selected) fill = withAlphaF(s.onSurface, 0.12);
        } else if (isDown()) {
            fill = blend(fill, fg, 0.12);
        } else if (underMouse()) {
            fill = blend(fill, fg, 0.08);
        }
        const QColor outline = enabled ? s.outline : withAlphaF(s.onSurface, 0.12);
        paintCutShape(p, whole, cuts::control, fill, BorderSide::of(outline, 1));
        // The line before every segment but the visually first.
        if (pos().x() > 0)
            p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), outline);
        if (enabled && hasFocus()) {
            // The ring appears only when focus was moved with the keyboard; hasFocus() alone would
            // also show it after a mouse click.
            const QStyleOption opt = [this] {
                QStyleOption o;
                o.initFrom(this);
                return o;
            }();
            if (opt.state & QStyle::State_KeyboardFocusChange)
                paintCutShape(p, whole.intersected(r.adjusted(2, 2, -2, -2)), cuts::control - 2, QColor(),
                              BorderSide::of(s.primary, 2));
        }

        const QFont font = t.textTheme.labelLarge.font();
        const QFontMetricsF fm(font);
        const bool withIcon = !icon_.isEmpty();
        // A segment 100 wide with an icon leaves 100 - 32 - 26 = 42 for the label, which is elided
        // to that. In a very narrow segment the result is negative, hence the clamp to zero below.
        const double room = r.width() - 2 * kPadding - (withIcon ? kIcon + kGap : 0);
        const QString label = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, room));
        const double textWidth = label.isEmpty() ? 0 : fm.horizontalAdvance(label);
        const double total = textWidth + (withIcon ? kIcon + (label.isEmpty() ? 0 : kGap) : 0);
        // Icon, gap and label are centred as one group, with x0 its left edge in both directions;
        // right to left only swaps the order inside it.
        const double x0 = r.center().x() - total / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QRectF iconRect, textRect;
        if (!rtl) {
            iconRect = QRectF(x0, r.center().y() - kIcon / 2.0, kIcon, kIcon);
            textRect = QRectF(x0 + (withIcon ? kIcon + kGap : 0), r.top(), textWidth + 1, r.height());
        } else {
            textRect = QRectF(x0, r.top(), textWidth + 1, r.height());
            iconRect = QRectF(x0 + textWidth + (label.isEmpty() ? 0 : kGap), r.center().y() - kIcon / 2.0, kIcon, kIcon);
        }
        if (withIcon) Icons::paint(p, iconRect, icon_, fg, layoutDirection());
        if (!label.isEmpty()) {
            p.setFont(font);
            p.setPen(fg);
            p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
        }
    }

private:
    QString icon_;
};

} // namespace

SegmentedChoice::SegmentedChoice(const QList<Segment> &segments, QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const Segment &segment : segments) {
        auto *b = new SegmentButton(segment, this);
        if (!segment.objectName.isEmpty()) b->setObjectName(segment.objectName);
        // Taken before the append, so it equals the button's place in buttons_ and is the number
        // that setCurrentIndex expects back.
        const int index = int(buttons_.size());
        connect(b, &QAbstractButton::clicked, this, [this, index] { emit chosen(index); });
        buttons_.append(b);
    }
    // The label font comes from the theme, so a new theme can change the width the row asks for.
    connect(Theme::instance(), &Theme::changed, this, &QWidget::updateGeometry);
}

QSize SegmentedChoice::sizeHint() const {
    int widest = 0;
    // All segments get the same width, so the widest label sets it: with hints of 80, 109 and 90
    // the row asks for 327.
    for (QAbstractButton *b : buttons_) widest = std::max(widest, b->sizeHint().width());
    return {widest * int(buttons_.size()), kHeight};
}

QSize SegmentedChoice::minimumSizeHint() const {
    return {kHeight * int(buttons_.size()), kHeight};
}

void SegmentedChoice::resizeEvent(QResizeEvent *) {
    // Equal segments, the first at the leading edge.
    const int n = int(buttons_.size());
    for (int i = 0; i < n; ++i) {
        // Neighbours compute their shared edge with the same formula, so rounding leaves no gap or
        // overlap: 100 over three segments gives edges at 0, 33, 66 and 100.
        const int left = width() * i / n, right = width() * (i + 1) / n;
        const QRect logical(left, 0, right - left, height());
        buttons_[i]->setGeometry(QStyle::visualRect(layoutDirection(), rect(), logical));
    }
}

void SegmentedChoice::changeEvent(QEvent *event) {
    // A flipped direction changes no size and so brings no resize event by itself. Passing null
    // works because resizeEvent ignores its argument.
    if (event->type() == QEvent::LayoutDirectionChange) resizeEvent(nullptr);
    QWidget::changeEvent(event);
}

void SegmentedChoice::setCurrentIndex(int index) {
    // An index outside the row becomes -1, which unchecks every button in the loop below.
    if (index < -1 || index >= buttons_.size()) index = -1;
    current_ = index;
    // setChecked does not emit clicked, so selecting from the owner's side never comes back as
    // chosen.
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(i == index);
}

} // namespace toolkit
