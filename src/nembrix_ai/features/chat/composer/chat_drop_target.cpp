/*
 * Reduces a drag over the wrapped widget to one flag, dragging_, which the enter event decides
 * from the carried files and accepts(). Move events repeat that answer, leave and drop clear it,
 * and a drop checks files and accepts() again before it hands the paths on. The highlight is not
 * in the layout, so its geometry is set from rect() whenever the flag changes and on each resize.
 */
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"

#include "nembrix_ai/features/chat/composer/drop_highlight.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

ChatDropTarget::ChatDropTarget(QWidget *child, std::function<void(const QStringList &)> onDrop,
                               std::function<bool()> isActive, QWidget *parent)
    : QWidget(parent), child_(child), onDrop_(std::move(onDrop)), isActive_(std::move(isActive)) {
    setAcceptDrops(true);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (child) box->addWidget(child);
    highlight_ = new DropHighlight(this);
    highlight_->hide();
}

QStringList ChatDropTarget::localFiles(const QMimeData *data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    // Web links are skipped: a drag of one https address and two files gives two paths.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

bool ChatDropTarget::accepts() const {
    return !isActive_ || isActive_();
}

void ChatDropTarget::setDragging(bool dragging) {
    if (dragging_ == dragging) return;
    dragging_ = dragging;
    highlight_->setGeometry(rect());
    highlight_->setVisible(dragging);
    if (dragging) highlight_->raise();
}

void ChatDropTarget::dragEnterEvent(QDragEnterEvent *event) {
    const bool files = !localFiles(event->mimeData()).isEmpty();
    setDragging(files && accepts());
    if (dragging_) event->acceptProposedAction();
    else event->ignore();
}

void ChatDropTarget::dragMoveEvent(QDragMoveEvent *event) {
    if (dragging_) event->acceptProposedAction();
    else event->ignore();
}

void ChatDropTarget::dragLeaveEvent(QDragLeaveEvent *event) {
    setDragging(false);
    event->accept();
}

void ChatDropTarget::dropEvent(QDropEvent *event) {
    // Cleared first, so the highlight goes away even when the drop is refused below.
    setDragging(false);
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty() || !accepts()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDrop_) onDrop_(paths);
}

void ChatDropTarget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    highlight_->setGeometry(rect());
}
