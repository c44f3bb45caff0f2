// Attachments waiting to be sent, and their uploads.
#include "nembrix_ai/features/chat/chat_controller.h"

#include <QFileInfo>

#include <stdexcept>

// The entry joins the list before the checks, so a refused file stays visible with its error. From
// there it ends in one of three ways: rejected, deferred until a conversation exists, or uploaded
// under the current conversation id.
QCoro::Task<> ChatController::attach(QString name, QByteArray bytes) {
    auto attachment = std::make_shared<PendingAttachment>();
    attachment->name = name;
    attachment->bytes = bytes;
    attachments_.append(attachment);
    if (const std::optional<AttachmentProblem> problem = AttachmentRules::check(name, bytes.size())) {
        attachment->error = std::make_exception_ptr(AttachmentRejected(*problem));
        notify();
        co_return;
    }
    if (!conversationId_) {
        attachment->deferred = true;
        notify();
        co_return;
    }
    notify();
    const QString conversationId = *conversationId_;
    co_await upload(conversationId, attachment);
}

// Not a coroutine itself: measuring and reading happen during the call, so a throw reaches the
// caller directly and the two references need not outlive it.
QCoro::Task<> ChatController::attachFile(const QString &name, const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw std::runtime_error(QStringLiteral("no such file: %1").arg(info.fileName()).toStdString());
    std::optional<AttachmentProblem> problem = AttachmentRules::check(name, info.size());
    QByteArray bytes;
    if (!problem) {
        try {
            bytes = AttachmentRules::readFile(path);
        } catch (const AttachmentRejected &rejected) {
            problem = rejected.problem; // it grew past the limit meanwhile
        }
    }
    if (problem) {
        addRejectedAttachment(name, *problem);
        // A task that is already finished, since a refused file has no upload to follow.
        return []() -> QCoro::Task<> { co_return; }();
    }
    return attach(name, std::move(bytes));
}

void ChatController::addRejectedAttachment(const QString &name, AttachmentProblem problem) {
    auto attachment = std::make_shared<PendingAttachment>();
    attachment->name = name;
    attachment->error = std::make_exception_ptr(AttachmentRejected(problem));
    attachments_.append(attachment);
    notify();
}

// Entries are matched by pointer, so another attachment with the same name stays.
void ChatController::removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment) {
    if (attachments_.removeIf([&](const auto &a) { return a == attachment; }) > 0) notify();
}

// The controller may be deleted during the request. The coroutine therefore holds its own
// reference to the API and to the entry, writes the result or the error to that entry, and touches
// members again only once `self` is known to be alive.
QCoro::Task<> ChatController::upload(QString conversationId, std::shared_ptr<PendingAttachment> attachment) {
    QPointer<ChatController> self(this);
    attachment->deferred = false;
    notify();
    const std::shared_ptr<ChatApi> api = api_;
    const QByteArray bytes = attachment->bytes.value_or(QByteArray());
    const QString name = attachment->name;
    try {
        const Attachment uploaded = co_await api->uploadAttachment(conversationId, bytes, name);
        attachment->uploaded = uploaded;
    } catch (...) {
        attachment->error = std::current_exception();
    }
    if (!self) co_return;
    notify();
}
