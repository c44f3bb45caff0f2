#pragma once
// The assistant service as one chat uses it. In the application every call goes to AssistantApi
// (ChatApi::over); tests put a scripted service in its place.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/conversation.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/undone_turn.h"
#include "toolkit/async.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ChatApi {
public:
    virtual ~ChatApi() = default;

    // The client behind the calls; nullptr for a scripted service.
    virtual AssistantApi *assistantApi() const { return nullptr; }

    virtual QCoro::Task<Conversation> conversation(QString id) = 0;
    virtual QCoro::Task<Attachment> uploadAttachment(QString conversationId, QByteArray bytes, QString fileName) = 0;
    // Completing `cancel` aborts the request.
    virtual QCoro::AsyncGenerator<ChatEvent> sendMessage(QString conversationId, QString content,
                                                         QStringList attachmentIds, std::optional<QString> model,
                                                         toolkit::CancelSignal cancel) = 0;
    virtual QCoro::Task<QByteArray> fileBytes(QString id) = 0;

    // Background tasks and their approvals.
    virtual QCoro::Task<Task> task(QString id) = 0;
    virtual QCoro::Task<Task> approve(QString approvalId) = 0;
    virtual QCoro::Task<Task> reject(QString approvalId) = 0;

    // Changing the history; the streamed ones abort when `cancel` completes.
    virtual QCoro::AsyncGenerator<ChatEvent> editMessage(QString conversationId, QString messageId, QString content,
                                                         toolkit::CancelSignal cancel) = 0;
    virtual QCoro::AsyncGenerator<ChatEvent> regenerate(QString messageId, toolkit::CancelSignal cancel) = 0;
    virtual QCoro::AsyncGenerator<ChatEvent> retryStronger(QString messageId, toolkit::CancelSignal cancel) = 0;
    virtual QCoro::Task<QString> forkConversation(QString conversationId, QString messageId) = 0;
    virtual QCoro::Task<UndoneTurn> undoLastTurn(QString conversationId) = 0;

    // The calls of `api`, which must outlive every call made through the result.
    static std::shared_ptr<ChatApi> over(AssistantApi &api);
};
