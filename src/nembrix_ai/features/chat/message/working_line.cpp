/*
 * Shows a turn's running or final time on one line, with an optional list of step rows below. The
 * owner widget holds the status, the expanded flag and the server names; its two child painters
 * keep no copy and ask it for text and rows at each paint. Changes go through refresh, which sets
 * up the children, places them and requests a new layout, while the timer merely repaints the line
 * so the elapsed time is computed afresh. Height calculation and row painting share rowHeight,
 * which keeps the reserved space equal to what is drawn.
 */
#include "nembrix_ai/features/chat/message/working_line.h"

#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

namespace {

constexpr double kLineHeight = 28;
constexpr double kSpinner = 12;
constexpr double kGap = 8;     // spinner to text, text to chevron
constexpr double kChevron = 18;
constexpr double kStepsTop = 2;
constexpr double kLineIcon = 14;
constexpr double kRowGap = 6;  // icon to text
constexpr double kRowSpacing = 4;
constexpr double kRowIndent = 4;

toolkit::TextStyle lineStyle(const toolkit::ThemeData &t, bool running) {
    return (running ? t.textTheme.bodyMedium : t.textTheme.bodySmall).withColor(t.colorScheme.onSurfaceVariant);
}

toolkit::TextStyle rowStyle(const toolkit::ThemeData &t) {
    return t.textTheme.bodySmall.withColor(t.colorScheme.onSurfaceVariant);
}

// A recorded duration wins over the clock, so a finished turn keeps its time. With only a start
// time, the span up to now is computed on each call, which is what makes the line count; with
// neither it is zero.
std::chrono::milliseconds durationOf(const TurnStatus &s) {
    if (s.elapsed) return *s.elapsed;
    if (!s.startedAt) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(s.startedAt->msecsTo(WorkingLine::clock()));
}

QString lineText(const AppStrings &texts, const TurnStatus &s) {
    // Isolated, so that "1 m 05 s" keeps its order inside a right-to-left sentence.
    const QString time = QChar(0x2066) + formatElapsed(durationOf(s)) + QChar(0x2069);
    if (s.running()) return texts.workingElapsed(time);
    // A task that was refused or broke off says so: the line is all that stays of it when the
    // answer had text before it stopped.
    QString text = texts.workedFor(time);
    if (s.task && s.task->status == TaskStatus::cancelled) text += QStringLiteral(" \u00B7 ") + texts.taskCancelled();
    else if (s.task && s.task->status == TaskStatus::failed) text += QStringLiteral(" \u00B7 ") + texts.taskFailed();
    return text;
}

// The height of a wrapped text in `width`.
double wrappedHeight(const QString &text, const toolkit::TextStyle &style, double width) {
    // Lays the text out just to count its lines. The font, wrap mode and width must match those in
    // WorkingLinePainter, or the rows would be drawn with another number of lines than was
    // reserved.
    QTextLayout layout(text, style.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width left for text goes negative in a very narrow view, so it is held at 1 or more.
        line.setLineWidth(std::max(1.0, width));
        ++lines;
    }
    layout.endLayout();
    // Empty text still takes one line. Each line counts as the rounded-up style height, the same
    // step the painter moves down by: three lines of 15.6 take 3 * 16 = 48.
    return std::max(1, lines) * std::ceil(style.lineHeight());
}

// At a width of 400 the text gets 400 - 4 - 14 - 6 = 376. The icon's 14 is the least height, so a
// small font can't make rows overlap the icons.
double rowHeight(const StepRow &row, const toolkit::TextStyle &style, double width) {
    return std::max(kLineIcon, wrappedHeight(row.text, style, width - kRowIndent - kLineIcon - kRowGap));
}

} // namespace

// The line: spinner (a sibling widget), text, chevron when there are rows.
class WorkingLineButton : public QAbstractButton {
public:
    WorkingLineButton(WorkingLine *owner) : QAbstractButton(owner), owner_(owner) { setAttribute(Qt::WA_Hover); }
    QSize sizeHint() const override { return QSize(200, int(kLineHeight)); }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        const toolkit::ColorScheme &c = theme.colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        // The button is enabled just when there are step rows, so a line with nothing to open
        // shows no hover, press or focus ink and, further down, no chevron.
        if (isEnabled()) {
            if (isDown()) toolkit::paintCutShape(p, r, toolkit::cuts::control, toolkit::withAlphaF(c.onSurface, 0.12));
            else if (underMouse())
                toolkit::paintCutShape(p, r, toolkit::cuts::control, toolkit::withAlphaF(c.onSurface, 0.08));
            if (hasFocus())
                toolkit::paintCutShape(p, r, toolkit::cuts::control, QColor(), toolkit::BorderSide::of(c.primary, 2));
        }
        const bool running = owner_->isRunning();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const toolkit::TextStyle style = lineStyle(theme, running);
        const QString text = owner_->text();
        const QFontMetricsF fm(style.font());
        // A running line leaves 12 + 8 = 20 at the start edge for the spinner, which is a separate
        // widget placed over this one.
        double x = running ? kSpinner + kGap : 0;
        // The text takes its own width plus one pixel against rounding, capped at the room left; a
        // longer text is elided to that cap.
        const double textWidth = std::min(fm.horizontalAdvance(text) + 1, r.width() - x);
        const auto at = [&](double left, double w) {
            return rtl ? QRectF(r.width() - left - w, 0, w, r.height()) : QRectF(left, 0, w, r.height());
        };
        p.setFont(style.font());
        p.setPen(style.color);
        p.drawText(at(x, textWidth), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   fm.elidedText(text, Qt::ElideRight, textWidth));
        if (isEnabled()) {
            x += textWidth + kGap / 2;
            const QRectF box = at(x, kChevron);
            toolkit::Icons::paint(p, box.adjusted(0, (r.height() - kChevron) / 2, 0, -(r.height() - kChevron) / 2),
                                  owner_->isExpanded() ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                  c.onSurfaceVariant, layoutDirection());
        }
    }

private:
    WorkingLine *owner_;
};

// The step rows under the line.
class WorkingLinePainter : public QWidget {
public:
    WorkingLinePainter(WorkingLine *owner) : QWidget(owner), owner_(owner) {
        setObjectName(QStringLiteral("working-steps"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        const toolkit::TextStyle style = rowStyle(theme);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QPainter p(this);
        p.setFont(style.font());
        double y = 0;
        const double w = width();
        const double textWidth = w - kRowIndent - kLineIcon - kRowGap;
        for (const StepRow &row : owner_->rows()) {
            // Takes the full widget width, not textWidth, because rowHeight subtracts the indent,
            // icon and gap itself.
            const double h = rowHeight(row, style, w);
            const double iconX = rtl ? w - kRowIndent - kLineIcon : kRowIndent;
            const double lh = std::ceil(style.lineHeight());
            // The icon is centred on the first text line, not on the whole row, so it stays beside
            // the beginning of a wrapped text.
            toolkit::Icons::paint(p, QRectF(iconX, y + (lh - kLineIcon) / 2, kLineIcon, kLineIcon), row.icon,
                                  style.color, layoutDirection());
            const double textX = rtl ? 0 : kRowIndent + kLineIcon + kRowGap;
            QTextLayout layout(row.text, style.font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setTextDirection(layoutDirection());
            // Without AlignAbsolute, Qt would swap left for right in right-to-left text, and the
            // offset worked out by hand for each line would be added to an already shifted line.
            option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
            layout.setTextOption(option);
            layout.beginLayout();
            double ly = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(std::max(1.0, textWidth));
                // Lines keep to the start edge: the right one in right-to-left layouts.
                const double x = rtl ? std::max(0.0, textWidth - line.naturalTextWidth()) : 0.0;
                // Centres the line within its step lh, as the font's own line height may differ
                // from the style's.
                line.setPosition(QPointF(x, ly + (lh - line.height()) / 2));
                ly += lh;
            }
            layout.endLayout();
            p.setPen(style.color);
            layout.draw(&p, QPointF(textX, y));
            y += h + kRowSpacing;
        }
    }

private:
    WorkingLine *owner_;
};

// The children are created before refresh runs, since it uses the spinner, the button and the
// steps widget without testing them.
WorkingLine::WorkingLine(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("working-line"));
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("working-clock"));
    connect(timer_, &QTimer::timeout, this, [this] { line_->update(); });
    spinner_ = new toolkit::BusySpinner(kSpinner, this);
    // The spinner lies over the button, so mouse events must pass through it for the whole line to
    // stay clickable.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line_ = new WorkingLineButton(this);
    // The signal is emitted here and not in setExpanded, so a host that restores the state from
    // code gets no echo of its own call.
    connect(line_, &QAbstractButton::clicked, this, [this] {
        setExpanded(!expanded_);
        emit expandedChanged(expanded_);
    });
    steps_ = new WorkingLinePainter(this);
    refresh();
}

// The status is stored first because both syncTimer and refresh read it.
void WorkingLine::setStatus(const std::optional<TurnStatus> &status) {
    status_ = status;
    syncTimer();
    refresh();
}

void WorkingLine::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    refresh();
}

void WorkingLine::setServerNames(ServerNames names) {
    names_ = std::move(names);
    refresh();
}

bool WorkingLine::isTicking() const {
    return timer_->isActive();
}

// A timer already running is left alone: starting it again would restart its interval, and status
// updates arriving faster than the tick would keep putting off the clock's repaint.
void WorkingLine::syncTimer() {
    const bool running = status_ && status_->running();
    if (running && !timer_->isActive()) timer_->start(tick);
    else if (!running) timer_->stop();
}

QString WorkingLine::text() const {
    return status_ ? lineText(AppStrings::of(this), *status_) : QString();
}

QList<StepRow> WorkingLine::rows() const {
    if (!status_ || !status_->task) return {};
    return workingStepRows(*status_->task, AppStrings::of(this), names_);
}

// Static, so a caller can measure a line without a widget. Two one-line rows at a line height of
// 16 give 28 + 2 + 2 * (16 + 4) = 70; the spacing is counted after the last row too.
double WorkingLine::heightFor(const toolkit::ThemeData &theme, const AppStrings &texts, const TurnStatus &status,
                              bool expanded, double width, const ServerNames &names) {
    double h = kLineHeight;
    if (!expanded || !status.task) return h;
    const QList<StepRow> rows = workingStepRows(*status.task, texts, names);
    if (rows.isEmpty()) return h;
    h += kStepsTop;
    const toolkit::TextStyle style = rowStyle(theme);
    for (const StepRow &row : rows) h += rowHeight(row, style, width) + kRowSpacing;
    return h;
}

int WorkingLine::heightForWidth(int width) const {
    // Without a status the view takes no height, though the widget itself still exists.
    if (!status_) return 0;
    return int(std::ceil(heightFor(toolkit::Theme::of(this), AppStrings::of(this), *status_, expanded_, width, names_)));
}

QSize WorkingLine::sizeHint() const {
    return QSize(400, heightForWidth(400));
}

// Brings the children in line with status, expanded flag and names; whatever changes one of these
// has to call it. The rows can appear or vanish with a new status, so enabling, focus, cursor,
// object name and tooltip are all set again from hasRows.
void WorkingLine::refresh() {
    const AppStrings texts = AppStrings::of(this);
    const bool hasRows = !rows().isEmpty();
    const bool running = status_ && status_->running();
    spinner_->setVisible(running);
    line_->setEnabled(hasRows);
    line_->setFocusPolicy(hasRows ? Qt::StrongFocus : Qt::NoFocus);
    line_->setCursor(hasRows ? Qt::PointingHandCursor : Qt::ArrowCursor);
    line_->setObjectName(hasRows ? QStringLiteral("working-toggle") : QStringLiteral("working-text"));
    const QString tip = hasRows ? (expanded_ ? texts.hideSteps() : texts.showSteps()) : QString();
    toolkit::setPlainToolTip(line_, tip);
    line_->setAccessibleName(text());
    steps_->setVisible(hasRows && expanded_);
    place();
    // The height depends on the rows and on whether they are open, so the parent layout has to ask
    // for it again.
    updateGeometry();
    line_->update();
    steps_->update();
}

void WorkingLine::place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    line_->setGeometry(0, 0, w, int(kLineHeight));
    const int sy = int((kLineHeight - kSpinner) / 2);
    spinner_->setGeometry(rtl ? w - int(kSpinner) : 0, sy, int(kSpinner), int(kSpinner));
    // The button was created after the spinner and would otherwise be stacked above it.
    spinner_->raise();
    // The steps start at 28 + 2 = 30; a collapsed view is just 28 high, so the remaining height is
    // held at 0 rather than -2.
    steps_->setGeometry(0, int(kLineHeight + kStepsTop), w, std::max(0, height() - int(kLineHeight + kStepsTop)));
}

void WorkingLine::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void WorkingLine::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A new language changes the texts and the row heights, a new direction moves the spinner to
    // the other edge; refresh covers both.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) refresh();
}
