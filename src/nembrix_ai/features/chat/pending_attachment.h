#pragma once
// An attachment the composer added that has not been sent yet.

#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/api/attachment_rules.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

struct PendingAttachment {
    // First matching wins: an error that is an AttachmentRejected, any other error, an uploaded
    // attachment, an upload waiting for the conversation, else an upload running.
    enum class State { rejected, failed, uploaded, waiting, uploading };

    QString name;                     // empty for an attachment put back by an undo
    std::optional<QByteArray> bytes;  // none when the file was refused before it was read
    std::optional<Attachment> uploaded;
    std::exception_ptr error;         // an AttachmentRejected, or the upload's failure
    bool deferred = false;            // the upload waits until the conversation exists

    // The lower-cased name ends with .jpg, .jpeg, .png, .webp or .gif.
    bool isImage() const;
    // The rules' problem when `error` is an AttachmentRejected.
    std::optional<AttachmentProblem> rejection() const;
    State state() const;
};
