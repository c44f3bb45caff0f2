/*
 * Paints a segment that travels over a faint track, driven by an endlessly looping animation. Each
 * animation value becomes phase_ and requests a repaint, and paintEvent derives the segment's
 * place from phase_ alone. Showing and hiding the widget start and stop the loop, so a hidden bar
 * causes no repaints.
 */
#include "nembrix_ai/features/chat/message/stream_progress.h"

#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QPainter>
#include <QVariantAnimation>

StreamProgress::StreamProgress(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stream-progress"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1200);
    // A loop count of -1 repeats until stop() is called, which hideEvent does.
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        phase_ = v.toDouble();
        update();
    });
}

bool StreamProgress::isRunning() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void StreamProgress::paintEvent(QPaintEvent *) {
    const QColor primary = toolkit::Theme::of(this).colorScheme.primary;
    QPainter p(this);
    const QRectF r(rect());
    p.fillRect(r, toolkit::withAlphaF(primary, 0.24));
    // A segment of 40% of the track, entering at one end and leaving at the other.
    const double segment = r.width() * 0.4;
    // For a width of 100 the segment is 40 wide: x is -40 at phase 0, 30 at 0.5 and 100 at 1, so
    // both ends of a loop are out of sight and the jump back is not seen.
    double x = -segment + phase_ * (r.width() + segment);
    if (layoutDirection() == Qt::RightToLeft) x = r.width() - x - segment;
    p.fillRect(QRectF(x, 0, segment, r.height()).intersected(r), primary);
}

void StreamProgress::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    animation_->start();
}

void StreamProgress::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    animation_->stop();
}
