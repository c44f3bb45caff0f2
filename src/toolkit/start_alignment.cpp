#include "toolkit/start_alignment.h"

#include <QEvent>
#include <QLabel>

namespace toolkit {

namespace {

void align(QLabel *label) {
    const Qt::Alignment start = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(start | Qt::AlignAbsolute | Qt::AlignTop);
}

class Follower : public QObject {
public:
    explicit Follower(QLabel *label) : QObject(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::LayoutDirectionChange) align(static_cast<QLabel *>(watched));
        return false;
    }
};

} // namespace

void keepAlignedToStart(QLabel *label) {
    if (!label) return;
    if (!label->findChild<Follower *>(QString(), Qt::FindDirectChildrenOnly)) new Follower(label);
    align(label);
}

} // namespace toolkit
