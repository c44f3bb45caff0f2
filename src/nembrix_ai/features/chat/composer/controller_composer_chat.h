/*
 * Adapts one ChatController to the ComposerChat interface, so that the composer works against the
 * interface alone. The object holds just a guarded pointer to the controller.
 */
#pragma once
// The composer's view of a chat's ChatController.

#include "nembrix_ai/features/chat/composer/composer_chat.h"

#include <QPointer>

class ChatController;

class ControllerComposerChat : public ComposerChat {
    Q_OBJECT
public:
    // Follows `chat` while it lives; afterwards nothing can be sent.
    explicit ControllerComposerChat(ChatController *chat, QObject *parent = nullptr);

    // Null once the controller has been destroyed, so callers test the result before using it.
    ChatController *chat() const { return chat_; }

    QList<std::shared_ptr<const PendingAttachment>> attachments() const override;
    bool busy() const override;
    bool canSend() const override;
    bool streaming() const override;
    QString model() const override;
    QCoro::Task<> attach(QString name, QByteArray bytes) override;
    void addRejectedAttachment(const QString &name, AttachmentProblem problem) override;
    void removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment) override;
    void stop() override;
    void selectModel(const QString &key) override;
    bool showBillingRefusal(std::exception_ptr failure) override;
    QCoro::Task<Transcription> transcribe(QByteArray bytes, QString name) override;

private:
    // Does not own the controller and turns null when it is destroyed. Code that suspends in a
    // coroutine has to test it again after resuming.
    QPointer<ChatController> chat_;
};
