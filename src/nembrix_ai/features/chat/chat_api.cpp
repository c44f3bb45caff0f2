/*
 * Forwards a chat's calls to an AssistantApi that it watches but does not own. Each call first
 * checks that the client still exists and then hands over its arguments by move. A missing client
 * is reported in the form of the result: calls that return a task throw at once, while calls that
 * return a stream give back a stream that fails when it is read. Callers of the streams therefore
 * meet this error where they meet a failed request.
 */
#include "nembrix_ai/features/chat/chat_api.h"

#include <QPointer>

#include <stdexcept>

namespace {

std::runtime_error clientGone() { return std::runtime_error("the assistant client is gone"); }

// The co_return is never reached, but it makes this function a coroutine. Without it the exception
// would leave the call itself instead of waiting for the first read of the stream.
QCoro::AsyncGenerator<ChatEvent> failedStream(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

class AssistantChatApi final : public ChatApi {
public:
    explicit AssistantChatApi(AssistantApi &api) : api_(&api) {}

    AssistantApi *assistantApi() const override { return api_.data(); }

    QCoro::Task<Conversation> conversation(QString id) override {
        // This method is no coroutine, so the exception leaves the call before there is a task to
        // await. The other task methods do the same.
        if (!api_) throw clientGone();
        return api_->conversation(std::move(id));
    }
    QCoro::Task<Attachment> uploadAttachment(QString conversationId, QByteArray bytes, QString fileName) override {
        if (!api_) throw clientGone();
        return api_->uploadAttachment(std::move(conversationId), std::move(bytes), std::move(fileName));
    }
    QCoro::AsyncGenerator<ChatEvent> sendMessage(QString conversationId, QString content, QStringList attachmentIds,
                                                 std::optional<QString> model, toolkit::CancelSignal cancel) override {
        if (!api_) return failedStream(std::make_exception_ptr(clientGone()));
        return api_->sendMessage(std::move(conversationId), std::move(content), std::move(attachmentIds),
                                 std::move(model), std::move(cancel));
    }
    QCoro::Task<QByteArray> fileBytes(QString id) override {
        if (!api_) throw clientGone();
        return api_->fileBytes(std::move(id));
    }
    QCoro::Task<Task> task(QString id) override {
        if (!api_) throw clientGone();
        return api_->task(std::move(id));
    }
    QCoro::Task<Task> approve(QString approvalId) override {
        if (!api_) throw clientGone();
        return api_->approve(std::move(approvalId));
    }
    QCoro::Task<Task> reject(QString approvalId) override {
        if (!api_) throw clientGone();
        return api_->reject(std::move(approvalId));
    }
    QCoro::AsyncGenerator<ChatEvent> editMessage(QString conversationId, QString messageId, QString content,
                                                 toolkit::CancelSignal cancel) override {
        if (!api_) return failedStream(std::make_exception_ptr(clientGone()));
        return api_->editMessage(std::move(conversationId), std::move(messageId), std::move(content), std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> regenerate(QString messageId, toolkit::CancelSignal cancel) override {
        if (!api_) return failedStream(std::make_exception_ptr(clientGone()));
        return api_->regenerate(std::move(messageId), std::move(cancel));
    }
    QCoro::AsyncGenerator<ChatEvent> retryStronger(QString messageId, toolkit::CancelSignal cancel) override {
        if (!api_) return failedStream(std::make_exception_ptr(clientGone()));
        return api_->retryStronger(std::move(messageId), std::move(cancel));
    }
    QCoro::Task<QString> forkConversation(QString conversationId, QString messageId) override {
        if (!api_) throw clientGone();
        return api_->forkConversation(std::move(conversationId), std::move(messageId));
    }
    QCoro::Task<UndoneTurn> undoLastTurn(QString conversationId) override {
        if (!api_) throw clientGone();
        return api_->undoLastTurn(std::move(conversationId));
    }

private:
    // Becomes null when the client is destroyed, which is what the check in each method relies on.
    QPointer<AssistantApi> api_;
};

} // namespace

// The shared pointer owns the adapter alone; `api` keeps its own lifetime.
std::shared_ptr<ChatApi> ChatApi::over(AssistantApi &api) { return std::make_shared<AssistantChatApi>(api); }
