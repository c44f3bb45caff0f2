#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"

#include "nembrix_kit/fold/nembrix_hinge_builder.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

NembrixPreLoginScaffold::NembrixPreLoginScaffold(QWidget *child, double maxWidth, QWidget *parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth) {
    setObjectName(QStringLiteral("nembrix-prelogin-scaffold"));
    setAutoFillBackground(true);

    // Content column: centred both ways while it fits, scrolling once it does not.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("nembrix-prelogin-content"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column_ = column;
    column->setContentsMargins(insetLeft, insetTop, insetRight, insetBottom);
    column->setSpacing(0);
    column->addStretch(1);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    // The child grows first (up to maxWidth); the spacers take what is left, evenly.
    row->addStretch(0);
    if (child_) {
        child_->setMaximumWidth(int(std::floor(maxWidth_)));
        QSizePolicy policy = child_->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        child_->setSizePolicy(policy);
        row->addWidget(child_, 1);
    }
    row->addStretch(0);
    column->addLayout(row);
    column->addStretch(1);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("nembrix-prelogin-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content);

    safeArea_ = new NembrixHingeSafeArea(scroll_, NembrixHingeSide::larger);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(safeArea_);
    scroll_->viewport()->installEventFilter(this);
    if (child_) child_->installEventFilter(this);
}

bool NembrixPreLoginScaffold::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == scroll_->viewport() && event->type() == QEvent::Resize) ||
        (watched == child_ && event->type() == QEvent::LayoutRequest))
        fitInsets();
    return QWidget::eventFilter(watched, event);
}

// A page that would fit the window but for its top and bottom insets gets smaller ones, so that
// it shows whole (nothing below the page covers its end); one too tall anyway scrolls with the
// full insets.
void NembrixPreLoginScaffold::fitInsets() {
    if (!child_) return;
    const int room = scroll_->viewport()->height();
    const int width = std::min(int(std::floor(maxWidth_)), std::max(0, scroll_->viewport()->width() - insetLeft - insetRight));
    const int need = child_->hasHeightForWidth() ? child_->heightForWidth(width) : child_->sizeHint().height();
    int top = insetTop, bottom = insetBottom;
    const int spare = room - need;
    if (spare < insetTop + insetBottom && spare >= 2 * minInset) {
        top = std::max(minInset, spare * insetTop / (insetTop + insetBottom));
        bottom = std::max(minInset, spare - top);
    }
    const QMargins now = column_->contentsMargins();
    if (now.top() != top || now.bottom() != bottom) column_->setContentsMargins(insetLeft, top, insetRight, bottom);
}
