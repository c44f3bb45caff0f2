#pragma once
// What the composer reads and calls of its chat: the pending attachments, whether
// something may be sent or stopped, the model for the next message, and the
// transcription of a dictated recording. The chat's turn engine stands behind it;
// tests put a small fake in its place.

#include "nembrix_ai/api/attachment_rules.h"
#include "nembrix_ai/api/transcription.h"
#include "nembrix_ai/features/chat/pending_attachment.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

class ComposerChat : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<std::shared_ptr<const PendingAttachment>> attachments() const = 0;
    virtual bool busy() const = 0;      // an answer streams or its background task runs
    virtual bool canSend() const = 0;   // not busy and no upload running
    virtual bool streaming() const = 0;
    virtual QString model() const = 0;  // the model key for the next message

    // Checks the bytes against the rules and uploads them (or keeps them for the
    // conversation's first send). Ends when the upload has ended.
    virtual QCoro::Task<> attach(QString name, QByteArray bytes) = 0;
    // A file refused before it was read: shown as a rejected chip, never uploaded.
    virtual void addRejectedAttachment(const QString &name, AttachmentProblem problem) = 0;
    virtual void removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment) = 0;
    virtual void stop() = 0;
    virtual void selectModel(const QString &key) = 0;
    // Shows a billing refusal as the chat's notice; false when `failure` is none.
    virtual bool showBillingRefusal(std::exception_ptr failure) = 0;
    // The service's transcription of a recording.
    virtual QCoro::Task<Transcription> transcribe(QByteArray bytes, QString name) = 0;

signals:
    // After every change of what the composer reads.
    void changed();
};
