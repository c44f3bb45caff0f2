#pragma once
// The sources of an answer as a row of chips under it, in the order the answer first
// cites them (orderSources): "3 · example.com", cut at 220 wide, the source's title as
// a plain-text tool tip; clicking opens the source's link, a source without one does
// nothing. With more than six sources only the first six show, followed by a chip that
// shows the rest ("+N more") or fewer again. The chips flow in lines.
//
// A host that recycles the widget over several messages rebinds it with setSources and
// keeps the expanded state itself (expandedChanged); heightFor measures without a widget.

#include "nembrix_ai/api/source.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/theme_data.h"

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
    // Shows another message's sources; the same ones again change nothing.
    void setSources(const QString &messageId, const QList<Source> &sources, const QString &answer);
    void setOnOpen(LinkOpener onOpen) { onOpen_ = std::move(onOpen); }

    // The height the chips take at `width`, as the widget lays them out.
    static int heightFor(const toolkit::ThemeData &theme, const AppStrings &texts, const QList<Source> &sources,
                         const QString &answer, bool expanded, int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The user showed all sources or fewer.
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QString messageId_;
    QList<Source> sources_;
    QString answer_;
    QList<Source> ordered_;
    LinkOpener onOpen_;
    bool expanded_ = false;
    QList<QAbstractButton *> chips_;
    toolkit::WrapLayout *layout_;
};
