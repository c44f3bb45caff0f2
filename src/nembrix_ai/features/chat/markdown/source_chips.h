#pragma once
// The sources of an answer as a row of chips under it, in the order the answer first
// cites them (orderSources): "3 · example.com", cut at 220 wide, the source's title as
// a plain-text tool tip; clicking opens the source's link, a source without one does
// nothing. With more than six sources only the first six show, followed by a chip that
// shows the rest ("+N more") or fewer again. The chips flow in lines.

#include "nembrix_ai/api/source.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
namespace toolkit {
class WrapLayout;
}

class SourceChips : public QWidget {
    Q_OBJECT
public:
    static constexpr int collapsedCount = 6;

    SourceChips(const QString &messageId, const QList<Source> &sources, LinkOpener onOpen, const QString &answer,
                QWidget *parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QString messageId_;
    QList<Source> ordered_;
    LinkOpener onOpen_;
    bool expanded_ = false;
    QList<QAbstractButton *> chips_;
    toolkit::WrapLayout *layout_;
};
