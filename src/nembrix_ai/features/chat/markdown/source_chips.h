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

class SourceChips : public QWidget {
    Q_OBJECT
public:
    static constexpr int collapsedCount = 6;

    SourceChips(const QString &messageId, const QList<Source> &sources, LinkOpener onOpen, const QString &answer,
                QWidget *parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    int place(int width, bool apply) const;

    QString messageId_;
    QList<Source> ordered_;
    LinkOpener onOpen_;
    bool expanded_ = false;
    QList<QAbstractButton *> chips_;
};
