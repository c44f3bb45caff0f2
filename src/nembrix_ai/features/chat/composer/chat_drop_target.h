#pragma once
// The drop zone around a chat: files dragged over `child` show DropHighlight
// over it, and dropped files go to `onDrop` as local paths. `isActive` (none:
// always) is asked when a drag enters and when it drops: a drop while another
// page covers the chat is ignored and shows no highlight.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class DropHighlight;
class QMimeData;

class ChatDropTarget : public QWidget {
    Q_OBJECT
public:
    ChatDropTarget(QWidget *child, std::function<void(const QStringList &paths)> onDrop,
                   std::function<bool()> isActive = {}, QWidget *parent = nullptr);

    QWidget *child() const { return child_; }
    bool dragging() const { return dragging_; }
    DropHighlight *highlight() const { return highlight_; }

    // The local files a drag carries, in its order.
    static QStringList localFiles(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool accepts() const;
    void setDragging(bool dragging);

    QPointer<QWidget> child_;
    std::function<void(const QStringList &)> onDrop_;
    std::function<bool()> isActive_;
    DropHighlight *highlight_;
    bool dragging_ = false;
};
