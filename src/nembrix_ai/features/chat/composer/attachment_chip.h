#pragma once
// One pending attachment in the composer: a 56 x 56 thumbnail, the name (cut
// with an ellipsis) with the error text under it when there is one, and a remove
// button. A rejected or failed attachment is outlined in the error colour; one
// that uploads shows a spinner over a dimmed thumbnail. Its owner calls syncState()
// whenever the chat changed, since the entry's state changes in place.
// Key: "attachment-" and the name, or the uploaded id when there is no name.

#include "nembrix_ai/features/chat/pending_attachment.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace toolkit {
class BusySpinner;
class ElidedLabel;
}

class AttachmentChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int thumbnailSize = 56;
    static constexpr int maxNameWidth = 180;

    AttachmentChip(std::shared_ptr<const PendingAttachment> attachment, std::function<void()> onRemove,
                   QWidget *parent = nullptr);

    const std::shared_ptr<const PendingAttachment> &attachment() const { return attachment_; }
    // The name as shown: the attachment's, or "Attached image" when it has none.
    QString shownName() const;
    // Whether the thumbnail is the picture (else the file icon): once it is decoded.
    bool showsPicture() const { return !picture_.isNull(); }
    bool showsSpinner() const; // as last shown (see syncState)
    QLabel *errorLabel() const { return error_; }
    QToolButton *removeButton() const { return remove_; }

    static QString keyOf(const PendingAttachment &attachment);

    // Shows the attachment's state as it is now, when it changed since it was last shown: the
    // chat changes the entry in place as its upload waits, runs, ends or fails.
    void syncState();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    class Thumbnail;
    void refresh();

    std::shared_ptr<const PendingAttachment> attachment_;
    std::function<void()> onRemove_;
    QPixmap picture_;
    PendingAttachment::State shownState_ = PendingAttachment::State::uploading;
    Thumbnail *thumbnail_;
    toolkit::BusySpinner *spinner_;
    toolkit::ElidedLabel *name_;
    QLabel *error_;
    QToolButton *remove_;
};
