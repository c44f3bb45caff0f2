/*
 * Places items in rows that break when the width runs out, and works out the height those rows
 * need. One routine, arrange, serves both purposes: heightForWidth runs it without moving
 * anything, setGeometry runs it to place the items, so measured and real rows break by the same
 * rule. Changes to the items or spacings call invalidate, which makes Qt ask for the sizes again.
 */
#include "toolkit/wrap_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace toolkit {

WrapLayout::WrapLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt(0) returns null once the list is empty, which ends the loop.
WrapLayout::~WrapLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void WrapLayout::setHorizontalSpacing(int spacing) {
    hSpacing_ = spacing;
    invalidate();
}

void WrapLayout::setVerticalSpacing(int spacing) {
    vSpacing_ = spacing;
    invalidate();
}

void WrapLayout::setCentered(bool centered) {
    centered_ = centered;
    invalidate();
}

void WrapLayout::addItem(QLayoutItem *item) {
    items_.append(item);
    invalidate();
}

int WrapLayout::count() const {
    return int(items_.size());
}

// value() gives null for an index out of range, which Qt takes as the end when it walks a layout.
QLayoutItem *WrapLayout::itemAt(int index) const {
    return items_.value(index);
}

QLayoutItem *WrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem *item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations WrapLayout::expandingDirections() const {
    return {};
}

bool WrapLayout::hasHeightForWidth() const {
    return true;
}

int WrapLayout::heightForWidth(int width) const {
    // Box layouts ask at their own width even for a widget that may not be that
    // wide; the rows wrap at the width the widget will really get.
    if (const QWidget *host = parentWidget(); host && host->layout() == this) {
        const QMargins m = host->contentsMargins();
        // With a maximum width of 300 and host margins of 10 on both sides, a question for 500 is
        // answered for 280.
        width = std::min(width, host->maximumWidth() - m.left() - m.right());
    }
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::minimumSize() const {
    QSize size;
    // The widest and the highest minimum are enough, as each item may get a row of its own.
    for (QLayoutItem *item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
    int width = 0, height = 0, n = 0;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The gap is added from the second shown item on: widths 50, 60 and 70 with spacing 8 give
        // 196.
        width += hint.width() + (n++ ? hSpacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int lineWidth = std::max(0, area.width());

    struct Placed {
        QLayoutItem *item;
        QSize size;
        int x; // from the line's leading edge
    };
    std::vector<Placed> line;
    int y = area.top();
    int lineHeight = 0;
    int used = 0;
    bool anyLine = false;

    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    auto flush = [&] {
        if (line.empty()) return;
        // With a line width of 200 and 150 used, the row starts 25 in.
        const int offset = centered_ ? std::max(0, (lineWidth - used) / 2) : 0;
        if (apply) {
            for (const Placed &p : line) {
                const QRect logical(area.left() + offset + p.x, y, p.size.width(), p.size.height());
                // Positions are reckoned from the left and mirrored inside the area for
                // right-to-left widgets.
                p.item->setGeometry(QStyle::visualRect(direction, area, logical));
            }
        }
        y += lineHeight + vSpacing_;
        anyLine = true;
        line.clear();
        lineHeight = 0;
        used = 0;
    };

    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        // The minimum is applied last, so it wins over a smaller maximum.
        QSize size = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        size.setWidth(std::min(size.width(), lineWidth));
        if (item->hasHeightForWidth()) size.setHeight(item->heightForWidth(size.width()));
        const int x = line.empty() ? 0 : used + hSpacing_;
        // With width 200 and spacing 8, items of 90 and 90 end at 188; a third of 50 would end at
        // 246, so it opens a new row.
        if (!line.empty() && x + size.width() > lineWidth) {
            flush();
            line.push_back({item, size, 0});
            used = size.width();
        } else {
            line.push_back({item, size, x});
            used = x + size.width();
        }
        lineHeight = std::max(lineHeight, size.height());
    }
    flush();
    // flush adds a gap after the last row too, which is taken off here: two rows of 30 with
    // spacing 8 leave y at 76 and give 68.
    const int height = anyLine ? y - vSpacing_ - area.top() : 0;
    return height + m.top() + m.bottom();
}

} // namespace toolkit
