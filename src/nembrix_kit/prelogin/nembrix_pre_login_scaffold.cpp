#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"

#include "nembrix_kit/fold/nembrix_hinge_builder.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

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
}
