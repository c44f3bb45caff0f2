/*
 * Stacks a spinner, an error view, a text and a list in one column and shows the one that fits the
 * last load. setState reduces the load flags to a state and remakes the error view when its
 * exception changed. It ends in refresh, which sets what is visible and hands the keyboard from
 * this view to the list.
 */
#include "toolkit/list_state_view.h"

#include "toolkit/controls.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace toolkit {

// With rows loaded the other flags no longer count: loading and failed both true with empty false
// still gives list. With nothing loaded, a retry running after a failure gives progress, not
// error.
ListState listStateOf(bool loading, bool failed, bool empty) {
    if (!empty) return ListState::list;
    if (loading) return ListState::progress;
    if (failed) return ListState::error;
    return ListState::empty;
}

ListStateView::ListStateView(QWidget *list, ErrorViewFactory errorView, QWidget *parent)
    : QWidget(parent), list_(list), makeErrorView_(std::move(errorView)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    progressBox_ = new QWidget(this);
    auto *centre = new QVBoxLayout(progressBox_);
    centre->setContentsMargins(24, 24, 24, 24);
    progress_ = new BusySpinner(32, progressBox_);
    progress_->setObjectName(QStringLiteral("list-progress"));
    centre->addWidget(progress_, 0, Qt::AlignCenter);
    column_->addWidget(progressBox_, 1);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("list-empty"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(24, 24, 24, 24);
    column_->addWidget(empty_, 1);

    if (list_) column_->addWidget(list_, 1);
    connect(Theme::instance(), &Theme::changed, this, &ListStateView::restyle);
    restyle();
    // state_ starts as list, so the list is on screen until the first setState.
    refresh();
}

void ListStateView::setEmptyText(const QString &text) {
    empty_->setText(text);
}

void ListStateView::setRetry(std::function<void()> retry) {
    retry_ = std::move(retry);
}

void ListStateView::setState(bool loading, std::exception_ptr error, bool empty) {
    state_ = listStateOf(loading, bool(error), empty);
    // Exception pointers are equal only when they share one exception object, so a second failure
    // with the same message can still get a new view. error_ outlives the other states: the same
    // pointer coming back reuses the hidden view.
    if (state_ == ListState::error && (error != error_ || !errorView_)) {
        // Later: a retry that fails at once lands here from inside the old view's button.
        if (errorView_) {
            errorView_->hide();
            errorView_->deleteLater();
        }
        error_ = error;
        if (makeErrorView_) {
            // The retry looks the current one up when pressed, so setRetry may come later.
            errorView_ = makeErrorView_(error, [self = QPointer<ListStateView>(this)] {
                if (self && self->retry_) self->retry_();
            });
        }
        // Index 1 is right after the progress box, before the text.
        if (errorView_) column_->insertWidget(1, errorView_, 1, Qt::AlignCenter);
    }
    refresh();
}

void ListStateView::refresh() {
    progressBox_->setVisible(state_ == ListState::progress);
    if (errorView_) errorView_->setVisible(state_ == ListState::error);
    empty_->setVisible(state_ == ListState::empty);
    if (list_) list_->setVisible(state_ == ListState::list);
    // A page that opens while its list loads rests the keyboard here, on its content; the list
    // takes it over once it shows.
    const bool listShown = state_ == ListState::list && list_;
    const bool held = hasFocus();
    // Tab can stop here only while there is a list and it is hidden; without a list this view
    // takes no focus.
    setFocusPolicy(list_ && !listShown ? Qt::TabFocus : Qt::NoFocus);
    if (held && listShown) list_->setFocus(Qt::OtherFocusReason);
}

void ListStateView::restyle() {
    const ThemeData &t = Theme::of(this);
    empty_->setFont(t.textTheme.bodyMedium.font());
    QPalette p = empty_->palette();
    p.setColor(QPalette::WindowText, t.colorScheme.onSurfaceVariant);
    empty_->setPalette(p);
}

} // namespace toolkit
