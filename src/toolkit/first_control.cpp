/*
 * Goes once round Qt's focus chain from the root, returning the first plain control at once and a
 * scroll area only after the full round.
 */
#include "toolkit/first_control.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace toolkit {

QWidget *firstControlIn(QWidget *root, const std::function<bool(const QWidget *)> &skip) {
    QWidget *area = nullptr;
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        // The chain is a ring through the whole window, so widgets outside `root` turn up in it
        // too.
        if (!root->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(root) ||
            !w->isEnabled() || w->focusProxy() || (skip && skip(w)))
            continue;
        if (!qobject_cast<QAbstractScrollArea *>(w)) return w;
        if (!area) area = w;
    }
    return area;
}

} // namespace toolkit
