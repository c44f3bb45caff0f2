#include "toolkit/elided_label.h"

#include "toolkit/plain_tool_tip.h"
#include "toolkit/start_alignment.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace toolkit {

namespace {
// Line breaks and tabs would break the single line; they read as spaces.
QString oneLine(QString text) {
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}
} // namespace

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(text);
    refreshTip();
}

void ElidedLabel::setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    refreshTip();
    update();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(oneLine(text_), Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::isElided() const {
    return elided_;
}

void ElidedLabel::setTextStyle(const TextStyle &style) {
    setFont(style.font());
    if (style.color.isValid()) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, style.color);
        setPalette(p);
    }
}

void ElidedLabel::setAlignment(Qt::Alignment horizontal) {
    alignment_ = horizontal & Qt::AlignHorizontal_Mask;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(oneLine(text_)) + 1 + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    // Room for the ellipsis alone.
    return {fm.horizontalAdvance(QChar(0x2026)) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor c = palette().color(QPalette::WindowText);
    if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.38);
    p.setPen(c);
    p.setFont(font());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment_ | Qt::AlignVCenter);
    p.drawText(contentsRect(), int(align | Qt::TextSingleLine) | ownDirection(text_), shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent *) {
    refreshTip();
}

void ElidedLabel::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        updateGeometry();
        refreshTip();
    }
    QWidget::changeEvent(event);
}

void ElidedLabel::refreshTip() {
    elided_ = !text_.isEmpty() && shownText() != oneLine(text_);
    setPlainToolTip(this, elided_ ? text_ : QString());
}

} // namespace toolkit
