/*
 * Sets the alignment once and then again from an event filter whenever the label's layout
 * direction changes. The filter object is a child of the label and goes with it.
 */
#include "toolkit/start_alignment.h"

#include <QEvent>
#include <QLabel>

namespace toolkit {

namespace {

void align(QLabel *label, Qt::Alignment vertical) {
    label->setAlignment(startEdge(label->layoutDirection() == Qt::RightToLeft) | vertical);
}

class Follower : public QObject {
public:
    Follower(QLabel *label, Qt::Alignment vertical) : QObject(label), vertical(vertical) {
        label->installEventFilter(this);
    }
    Qt::Alignment vertical;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::LayoutDirectionChange) align(static_cast<QLabel *>(watched), vertical);
        return false;
    }
};

} // namespace

void keepAlignedToStart(QLabel *label, Qt::Alignment vertical) {
    if (!label) return;
    // Horizontal bits from the caller would be or-ed with the start edge and contradict it.
    vertical &= Qt::AlignVertical_Mask;
    if (auto *follower = label->findChild<Follower *>(QString(), Qt::FindDirectChildrenOnly))
        follower->vertical = vertical;
    else
        new Follower(label, vertical);
    align(label, vertical);
}

} // namespace toolkit
