#pragma once
// A row of segments of which exactly one is selected (the theme mode's system,
// light and dark). Like ModelSwitch it shows a value owned elsewhere: a click
// (or Space on a focused segment) emits chosen(index) and leaves the selection
// as it is; the owner selects with setCurrentIndex when its model changes.
// The selected segment is filled, without a check mark. Segments are buttons:
// they take focus and tell accessibility whether they are selected.

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace toolkit {

class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString iconName; // Material icon; may be empty
        QString label;
        QString objectName; // key of the segment's button; may be empty
    };

    explicit SegmentedChoice(const QList<Segment> &segments, QWidget *parent = nullptr);

    // -1: none selected. Emits nothing.
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    int count() const { return int(buttons_.size()); }
    QAbstractButton *button(int index) const { return buttons_.value(index); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chosen(int index);

protected:
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    QList<QAbstractButton *> buttons_;
    int current_ = -1;
};

} // namespace toolkit
