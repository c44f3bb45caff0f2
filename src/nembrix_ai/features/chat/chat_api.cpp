#include "nembrix_ai/features/chat/chat_api.h"

#include <QPointer>

#include <stdexcept>

namespace {

std::runtime_error clientGone() { return std::runtime_error("the assistant client is gone"); }

QCoro::AsyncGenerator<ChatEvent> failedStream(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

class AssistantChatApi final : public ChatApi {
public:
    explicit AssistantChatApi(AssistantApi &api) : api_(&api) {}

    AssistantApi *assistantApi() const override { return api_.data(); }

    QCoro::Task<Conversation> conversation(QString id) override {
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

private:
    QPointer<AssistantApi> api_;
};

} // namespace

std::shared_ptr<ChatApi> ChatApi::over(AssistantApi &api) { return std::make_shared<AssistantChatApi>(api); }
