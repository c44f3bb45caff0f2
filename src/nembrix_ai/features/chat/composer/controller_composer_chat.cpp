/*
 * Passes the composer's questions and commands on to one ChatController and repeats its change
 * signal as its own. The controller is tested before use. Without one, questions get a neutral
 * answer such as false or an empty list, commands do nothing, and a transcription ends in an
 * error.
 */
#include "nembrix_ai/features/chat/composer/controller_composer_chat.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/features/chat/chat_controller.h"

#include <stdexcept>

ControllerComposerChat::ControllerComposerChat(ChatController *chat, QObject *parent)
    : ComposerChat(parent), chat_(chat) {
    if (chat_) connect(chat_, &ChatController::changed, this, &ComposerChat::changed);
}

QList<std::shared_ptr<const PendingAttachment>> ControllerComposerChat::attachments() const {
    return chat_ ? chat_->attachments() : QList<std::shared_ptr<const PendingAttachment>>();
}

bool ControllerComposerChat::busy() const {
    return chat_ && chat_->busy();
}

bool ControllerComposerChat::canSend() const {
    // A controller can be disposed while its object still exists, so a null test alone is not
    // enough here.
    return chat_ && !chat_->isDisposed() && chat_->canSend();
}

bool ControllerComposerChat::streaming() const {
    return chat_ && chat_->streaming();
}

QString ControllerComposerChat::model() const {
    return chat_ ? chat_->model() : QStringLiteral("auto");
}

QCoro::Task<> ControllerComposerChat::attach(QString name, QByteArray bytes) {
    if (!chat_) co_return;
    QPointer<ChatController> chat = chat_;
    // The name and bytes were taken by value, so they live in this coroutine until the upload
    // ends.
    co_await chat->attach(name, bytes);
}

void ControllerComposerChat::addRejectedAttachment(const QString &name, AttachmentProblem problem) {
    if (chat_) chat_->addRejectedAttachment(name, problem);
}

void ControllerComposerChat::removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment) {
    if (chat_) chat_->removeAttachment(attachment);
}

void ControllerComposerChat::stop() {
    if (chat_) chat_->stop();
}

void ControllerComposerChat::selectModel(const QString &key) {
    if (chat_) chat_->selectModel(key);
}

bool ControllerComposerChat::showBillingRefusal(std::exception_ptr failure) {
    return chat_ && chat_->showBillingRefusal(failure);
}

QCoro::Task<Transcription> ControllerComposerChat::transcribe(QByteArray bytes, QString name) {
    AssistantApi *api = chat_ ? chat_->api() : nullptr;
    // Covers a missing chat as well as one without an api; the error surfaces where the task is
    // awaited.
    if (!api) throw std::runtime_error("the chat is gone");
    co_return co_await api->transcribe(bytes, name);
}
