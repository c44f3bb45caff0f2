/*
 * Lays out two panes and a divider by hand from one fraction. Drags and new limits pass through
 * setFraction(), which clamps, lays out and then signals, so receivers see the new geometry.
 * relayout() turns the fraction into pixels through sideWidth() and is the one place that sets
 * geometry. The panes are held in QPointers, so one deleted elsewhere is left out.
 */
#include "toolkit/split_view.h"

#include "toolkit/theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace toolkit {

class SplitDivider : public QWidget {
public:
    explicit SplitDivider(SplitView *split) : QWidget(split), split_(split) {
        setObjectName(QStringLiteral("split-divider"));
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const ThemeData &t = Theme::of(this);
        const QColor line = t.colorScheme.outlineVariant.isValid() ? t.colorScheme.outlineVariant : t.colorScheme.onSurface;
        p.fillRect(QRect(width() / 2, 0, 1, height()), line);
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        dragging_ = true;
        // Global, because the divider itself moves under the pointer during a drag.
        lastX_ = e->globalPosition().x();
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!dragging_) return QWidget::mouseMoveEvent(e);
        // Each step moves by what the pointer moved since the last one.
        const double x = e->globalPosition().x();
        const int dx = int(std::lround(x - lastX_));
        if (dx == 0) return;
        // Adds the whole pixels used and not the pointer's position, so fractions add up: from
        // 100.0 a move to 100.4 gives 0, then 100.8 gives 1.
        lastX_ += dx;
        split_->dragBy(dx);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) dragging_ = false;
        QWidget::mouseReleaseEvent(e);
    }

private:
    SplitView *split_;
    bool dragging_ = false;
    double lastX_ = 0;
};

SplitView::SplitView(QWidget *main, QWidget *side, QWidget *parent) : QWidget(parent), main_(main), side_(side) {
    if (main_) main_->setParent(this);
    if (side_) side_->setParent(this);
    // relayout() uses the divider without a check, so it has to exist first.
    divider_ = new SplitDivider(this);
    relayout();
}

void SplitView::setFraction(double fraction) {
    const double clamped = std::clamp(fraction, min_, max_);
    if (clamped == fraction_) return;
    fraction_ = clamped;
    relayout();
    emit fractionChanged(fraction_);
}

void SplitView::setLimits(double minFraction, double maxFraction) {
    min_ = std::min(minFraction, maxFraction);
    max_ = std::max(minFraction, maxFraction);
    // Brings the fraction inside the new limits; lays out and signals only if that changes it.
    setFraction(fraction_);
}

void SplitView::setWidthRule(WidthRule rule) {
    rule_ = std::move(rule);
    relayout();
}

int SplitView::sideWidth(int total) const {
    if (rule_) return std::clamp(rule_(total, fraction_), 0, std::max(0, total));
    return int(std::lround(total * fraction_));
}

void SplitView::setSideShown(bool shown) {
    if (sideShown_ == shown) return;
    sideShown_ = shown;
    relayout();
}

void SplitView::dragBy(int dx) {
    const int total = width();
    if (total <= 0) return;
    // Moving the divider towards the main pane widens the side pane.
    const int grow = layoutDirection() == Qt::RightToLeft ? dx : -dx;
    // Starts from the width in use, which a width rule may have changed: at 1000 wide with the
    // side at 300, growing by 50 gives 350 / 1000 = 0.35.
    setFraction(double(sideWidth(total) + grow) / total);
}

void SplitView::resizeEvent(QResizeEvent *) {
    relayout();
}

void SplitView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LayoutDirectionChange) relayout();
    QWidget::changeEvent(event);
}

void SplitView::relayout() {
    const int total = width();
    const bool withSide = sideShown_ && side_;
    if (side_) side_->setVisible(withSide);
    divider_->setVisible(withSide);
    if (!withSide) {
        if (main_) main_->setGeometry(rect());
        return;
    }
    const int sideW = sideWidth(total);
    // 1000 wide with a side of 300: main runs from 0 to 693, the divider to 700, the side to 1000;
    // right to left, the side starts at 0 and main at 307. A side as wide as the whole leaves main
    // 0 and gives up 7 to the divider.
    const int mainW = std::max(0, total - sideW - dividerWidth);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Logical order main | divider | side, mirrored for right to left.
    auto place = [&](QWidget *w, int left, int w_) {
        const QRect logical(left, 0, w_, height());
        w->setGeometry(QStyle::visualRect(rtl ? Qt::RightToLeft : Qt::LeftToRight, rect(), logical));
    };
    if (main_) place(main_, 0, mainW);
    place(divider_, mainW, dividerWidth);
    place(side_, mainW + dividerWidth, std::max(0, total - mainW - dividerWidth));
    divider_->raise();
}

} // namespace toolkit
