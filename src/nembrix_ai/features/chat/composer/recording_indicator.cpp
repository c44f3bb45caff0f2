/*
 * Shows a running recording as a pulsing dot, the elapsed time and a cancel button. The
 * controller's elapsedChanged signal drives the time, and cancelling goes back to the controller.
 * The pulse is one endless animation whose value dotOpacity() turns into an opacity when the dot
 * paints itself. syncPulse() alone starts, pauses and resumes it, so it has to be called after a
 * change of visibility or of the reduced-motion setting.
 */
#include "nembrix_ai/features/chat/composer/recording_indicator.h"

#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "platform/system_appearance.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The dot's painter: a circle in the error colour at the indicator's pulse.
class PulseDot : public QWidget {
public:
    // The dot keeps no opacity of its own but asks the callback at each paint, so whoever changes
    // the result must also call update().
    PulseDot(std::function<double()> opacity, QWidget *parent) : QWidget(parent), opacity_(std::move(opacity)) {
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toolkit::withAlphaF(toolkit::Theme::of(this).colorScheme.error, opacity_()));
        p.drawEllipse(QRectF(rect()));
    }

private:
    std::function<double()> opacity_;
};

// Digits in cells of one width, so the time does not wobble as it counts.
class TabularLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        // With digit cells of 8 and a colon of 4, "0:07" needs 3 * 8 + 4 = 28, plus 2 spare
        // pixels. paintEvent() advances by the same widths, so the two must change together.
        return QSize(int(std::ceil(widthOf(text(), m))) + 2, int(std::ceil(m.height())));
    }
    // The same as the size hint, so that a narrow layout does not squeeze the label and cut the
    // time off.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetricsF m(font());
        const double cell = digitCell(m);
        const QString shown = text();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The time reads left to right in every language.
        double x = rtl ? width() - widthOf(shown, m) : 0;
        // Centres the line vertically, then goes down by the ascent, since drawText() takes the
        // baseline: height 20, text height 16 and ascent 12 give 2 + 12 = 14.
        const double baseline = (height() - m.height()) / 2 + m.ascent();
        for (const QChar c : shown) {
            const double w = c.isDigit() ? cell : m.horizontalAdvance(c);
            // A glyph narrower than its cell is centred in it: a digit 5 wide in a cell of 8 moves
            // 1.5 to the right. Other characters keep their own width and are not shifted.
            p.drawText(QPointF(x + (w - m.horizontalAdvance(c)) / 2, baseline), QString(c));
            x += w;
        }
    }

private:
    // The widest of the ten digits sets the cell, so a change of digit does not move its
    // neighbours.
    static double digitCell(const QFontMetricsF &m) {
        double cell = 0;
        for (char d = '0'; d <= '9'; ++d) cell = std::max(cell, m.horizontalAdvance(QLatin1Char(d)));
        return cell;
    }
    static double widthOf(const QString &s, const QFontMetricsF &m) {
        const double cell = digitCell(m);
        double w = 0;
        for (const QChar c : s) w += c.isDigit() ? cell : m.horizontalAdvance(c);
        return w;
    }
};

} // namespace

RecordingIndicator::RecordingIndicator(VoiceInputController *controller, QWidget *parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("voice-recording"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 2, 0);
    row->setSpacing(8);

    pulse_ = new QVariantAnimation(this);
    // One loop goes up and back: 0..1 rises, 1..2 falls.
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(2.0);
    // One loop covers both halves of the swing, 900 ms each.
    pulse_->setDuration(2 * pulseMilliseconds);
    pulse_->setLoopCount(-1);

    dot_ = new PulseDot([this] { return dotOpacity(); }, this);
    // Repaints just the dot at each step, not the whole indicator.
    connect(pulse_, &QVariantAnimation::valueChanged, dot_, qOverload<>(&QWidget::update));

    elapsed_ = new TabularLabel(this);
    elapsed_->setObjectName(QStringLiteral("voice-elapsed"));
    elapsed_->setTextFormat(Qt::PlainText);
    const auto colour = [this] {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        elapsed_->setFont(theme.textTheme.labelLarge.font());
        QPalette palette = elapsed_->palette();
        palette.setColor(QPalette::WindowText, theme.colorScheme.error);
        elapsed_->setPalette(palette);
    };
    colour();
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, colour);

    cancel_ = toolkit::makeIconButton(QStringLiteral("close"),
                                      AppStrings::of(this).cancel() + QStringLiteral(" (Esc)"), this);
    cancel_->setObjectName(QStringLiteral("voice-cancel"));
    cancel_->setFixedSize(32, 32);
    // The recording may outlive or predate the controller's life here, so the guarded pointer is
    // tested at the click.
    connect(cancel_, &QToolButton::clicked, this, [this] {
        if (controller_) toolkit::fireAndForget(controller_->cancel());
    });

    row->addWidget(dot_);
    row->addWidget(elapsed_);
    row->addWidget(cancel_);
    setFixedHeight(36);

    if (controller_) connect(controller_, &VoiceInputController::elapsedChanged, this, &RecordingIndicator::refreshElapsed);
    refreshElapsed();
    // A steady dot when the desktop asks for less motion.
    platform::followReducedMotion(this, [this](bool reduce) { setReduceMotion(reduce); });
}

void RecordingIndicator::refreshElapsed() {
    // Without a controller the time reads as zero.
    elapsed_->setText(formatRecordingTime(controller_ ? controller_->elapsed() : std::chrono::milliseconds(0)));
    // The label gets wider when the time gains a digit, so the layout has to ask for its size
    // again.
    elapsed_->updateGeometry();
}

void RecordingIndicator::setReduceMotion(bool reduce) {
    reduceMotion_ = reduce;
    syncPulse();
    // A paused animation sends no more values, so the switch to full opacity needs its own
    // repaint.
    dot_->update();
}

double RecordingIndicator::dotOpacity() const {
    if (reduceMotion_) return 1.0;
    const double v = pulse_->currentValue().toDouble();
    // Folds the second half of the loop back onto the first: 0.5 and 1.5 both give t = 0.5 and an
    // opacity of 0.25 + 0.75 * 0.5 = 0.625. The peak of 1 is at v = 1, the low of 0.25 at both
    // ends, so the loop restarts without a jump.
    const double t = v <= 1.0 ? v : 2.0 - v;
    return 0.25 + 0.75 * QEasingCurve(QEasingCurve::InOutSine).valueForProgress(std::clamp(t, 0.0, 1.0));
}

void RecordingIndicator::setPulsePhase(double phase) {
    // duration() is one loop of 1800 ms, so phase 0.5 lands at 900 ms, the peak. Phase 1 wraps to
    // the start of the next loop, where the opacity is 0.25 as well.
    pulse_->setCurrentTime(int(std::clamp(phase, 0.0, 1.0) * pulse_->duration()));
    dot_->update();
}

void RecordingIndicator::syncPulse() {
    // The pulse runs only while it can be seen and motion is wanted. Pausing instead of stopping
    // keeps the phase, so the dot goes on where it was; a call that finds the right state changes
    // nothing.
    const bool run = isVisible() && !reduceMotion_;
    if (run && pulse_->state() == QAbstractAnimation::Paused) pulse_->resume();
    else if (run && pulse_->state() == QAbstractAnimation::Stopped) pulse_->start();
    else if (!run && pulse_->state() == QAbstractAnimation::Running) pulse_->pause();
}

void RecordingIndicator::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Follows the base call; by now isVisible() is true, which syncPulse() relies on.
    syncPulse();
}

void RecordingIndicator::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // isVisible() is already false here, so the pulse pauses and a hidden indicator causes no
    // timer work.
    syncPulse();
}

void RecordingIndicator::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor error = toolkit::Theme::of(this).colorScheme.error;
    // Both colours are see-through tints of the error colour, a faint fill and a stronger edge, so
    // the background shows through; the children are painted on top afterwards.
    toolkit::paintCutShape(p, QRectF(rect()), toolkit::cuts::control, toolkit::withAlphaF(error, 0.10),
                           toolkit::BorderSide::of(toolkit::withAlphaF(error, 0.35), 1));
}
