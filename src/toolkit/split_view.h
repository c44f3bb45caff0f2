#pragma once
// Two panes side by side: the main pane, and a side pane at the trailing edge
// (right, or left in a right-to-left widget) behind a divider the user drags.
// The side pane's share of the width is a fraction kept within limits (0.1 to
// 0.9 unless set otherwise); its width comes from widthFor(total, fraction),
// total * fraction unless the owner gives its own rule (minimum widths...).
// Dragging the divider by dx (in the drag's direction of growth for the main
// pane) sets the fraction to (sideWidth - dx) / total, clamped. The divider is
// 7 wide with a 1-wide line in the outline-variant colour and the column-resize
// cursor; its key is "split-divider" unless renamed through divider().
//
// The fraction may live in a model: connect fractionChanged to the model's
// setter and call setFraction when the model changes (a repeated value is a
// no-op, so the two never loop).

#include <QPointer>
#include <QWidget>

#include <functional>

namespace toolkit {

class SplitView : public QWidget {
    Q_OBJECT
public:
    using WidthRule = std::function<int(int total, double fraction)>;
    static constexpr int dividerWidth = 7;

    // Takes both panes.
    SplitView(QWidget *main, QWidget *side, QWidget *parent = nullptr);

    void setFraction(double fraction); // clamped to the limits
    double fraction() const { return fraction_; }
    void setLimits(double minFraction, double maxFraction);
    double minFraction() const { return min_; }
    double maxFraction() const { return max_; }
    void setWidthRule(WidthRule rule);
    // The side pane's width in a split `total` wide at the current fraction.
    int sideWidth(int total) const;

    // Without the side pane the main pane takes the whole width.
    void setSideShown(bool shown);
    bool isSideShown() const { return sideShown_; }

    QWidget *mainPane() const { return main_; }
    QWidget *sidePane() const { return side_; }
    QWidget *divider() const { return divider_; }

signals:
    // After every change of the fraction, by a drag or setFraction.
    void fractionChanged(double fraction);

protected:
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    friend class SplitDivider;
    void dragBy(int dx);
    void relayout();

    QPointer<QWidget> main_, side_;
    QWidget *divider_;
    WidthRule rule_;
    double fraction_ = 0.5;
    double min_ = 0.1;
    double max_ = 0.9;
    bool sideShown_ = true;
};

} // namespace toolkit
