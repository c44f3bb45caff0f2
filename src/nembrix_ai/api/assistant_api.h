#pragma once
// The typed client of the assistant interface: plain calls through the kit's API
// client, streamed turns on the network manager, and one resend after new terms.

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/assistant_settings.h"
#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/connection.h"
#include "nembrix_ai/api/conversation.h"
#include "nembrix_ai/api/conversation_page.h"
#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/api/me.h"
#include "nembrix_ai/api/memory.h"
#include "nembrix_ai/api/model_catalog.h"
#include "nembrix_ai/api/project.h"
#include "nembrix_ai/api/project_file.h"
#include "nembrix_ai/api/recipe.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/transcription.h"
#include "nembrix_ai/api/undone_turn.h"
#include "nembrix_ai/api/terms_gate.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/async.h"
#include "toolkit/json.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class AssistantApi : public QObject {
    Q_OBJECT
public:
    // How long a streamed call waits for the reply's head; the body has no limit.
    static constexpr std::chrono::milliseconds defaultHeadTimeout{30000};

    // None of the three is owned; all must outlive the calls made through this object.
    AssistantApi(NembrixApiClient &client, QNetworkAccessManager &httpClient, TermsGate &termsGate,
                 QObject *parent = nullptr);

    NembrixApiClient &client() const { return *client_; }
    QNetworkAccessManager &httpClient() const { return *httpClient_; }
    TermsGate &termsGate() const { return *termsGate_; }

    std::chrono::milliseconds headTimeout() const { return headTimeout_; }
    void setHeadTimeout(std::chrono::milliseconds limit) { headTimeout_ = limit; } // tests shorten it

    // The headers of a streamed POST: the client's defaults, the event-stream Accept, the JSON
    // content type, the language, and the bearer token of `credential` only (never a default one).
    static NembrixHeaders streamHeaders(const NembrixApiClient &client, const NembrixCredentialPtr &credential);

    // ---- The endpoints. Identifiers placed in a path are percent-encoded as one segment; an empty
    // identifier, "." or ".." fails with NembrixArgumentError. Failures are normalized refusals.

    struct ProjectChanges {
        std::optional<QString> name = std::nullopt;
        std::optional<QString> instructions = std::nullopt; // blank after trimming is sent as null
    };
    struct ConversationQuery {
        std::optional<QString> cursor = std::nullopt;
        bool archived = false;
        std::optional<QString> projectId = std::nullopt;
    };
    struct ConversationChanges {
        std::optional<QString> title = std::nullopt;
        std::optional<bool> pinned = std::nullopt;
        std::optional<bool> archived = std::nullopt;
    };
    struct SettingsChanges {
        std::optional<bool> euOnly = std::nullopt;
        std::optional<bool> contentLearning = std::nullopt;
        std::optional<bool> memory = std::nullopt;
    };

    QCoro::Task<Me> me();
    QCoro::Task<QList<Project>> projects();
    QCoro::Task<Project> project(QString id);
    // Creates, forks and uploads fail with invalidResponse when the reply names no new identifier.
    QCoro::Task<Project> createProject(QString name);
    QCoro::Task<Project> updateProject(QString id, ProjectChanges changes);
    QCoro::Task<> deleteProject(QString id);
    QCoro::Task<ProjectFile> uploadProjectFile(QString projectId, QByteArray bytes, QString fileName);
    // The same with the file's contents read from `filePath` while they are sent, never held whole in
    // memory; a file that cannot be opened fails the call.
    QCoro::Task<ProjectFile> uploadProjectFileFrom(QString projectId, QString filePath, QString fileName);
    QCoro::Task<> deleteProjectFile(QString projectId, QString fileId);

    QCoro::Task<ConversationPage> conversations();
    QCoro::Task<ConversationPage> conversations(ConversationQuery query);
    QCoro::Task<Conversation> conversation(QString id);
    // The new conversation's identifier.
    QCoro::Task<QString> createConversation(std::optional<QString> projectId = std::nullopt);
    QCoro::Task<ConversationSummary> updateConversation(QString id, ConversationChanges changes);
    // No project takes the conversation out of its project.
    QCoro::Task<ConversationSummary> moveConversation(QString id, std::optional<QString> projectId);
    QCoro::Task<> deleteConversation(QString id);
    QCoro::Task<QString> forkConversation(QString id, QString messageId);
    QCoro::Task<UndoneTurn> undoLastTurn(QString id);
    QCoro::Task<Attachment> uploadAttachment(QString conversationId, QByteArray bytes, QString fileName);

    // Streamed turns; see stream() for how they are read and cancelled.
    QCoro::AsyncGenerator<ChatEvent> sendMessage(QString conversationId, QString content, QStringList attachmentIds,
                                                 std::optional<QString> model, toolkit::CancelSignal cancel);
    QCoro::AsyncGenerator<ChatEvent> editMessage(QString conversationId, QString messageId, QString content,
                                                 toolkit::CancelSignal cancel);
    QCoro::AsyncGenerator<ChatEvent> regenerate(QString messageId, toolkit::CancelSignal cancel);
    QCoro::AsyncGenerator<ChatEvent> retryStronger(QString messageId, toolkit::CancelSignal cancel);

    QCoro::Task<Task> task(QString id);
    QCoro::Task<Task> approve(QString id);
    QCoro::Task<Task> reject(QString id);
    QCoro::Task<QList<Recipe>> recipes();
    // `params` (an object) and `text` are sent only when present and not empty.
    QCoro::Task<Task> runRecipe(QString id, std::optional<Json> params, std::optional<QString> text);

    QCoro::Task<ModelCatalog> models();
    QCoro::Task<QList<Connection>> connections();
    // Ends the connection to another product's tool server. Hides QObject::disconnect on purpose:
    // api.disconnect("x") must never reach the signal overloads.
    QCoro::Task<> disconnect(QString server);
    QCoro::Task<QList<Memory>> memories();
    QCoro::Task<Memory> createMemory(QString text);
    QCoro::Task<Memory> updateMemory(QString id, QString text);
    QCoro::Task<> deleteMemory(QString id);
    QCoro::Task<AssistantSettings> settings();
    QCoro::Task<AssistantSettings> updateSettings(SettingsChanges changes);

    QCoro::Task<Transcription> transcribe(QByteArray bytes, QString fileName);
    QCoro::Task<QByteArray> fileBytes(QString id);
    // The unwrapped reply as it came; the bridge reads its "token" and "device".
    QCoro::Task<Json> registerDevice(QString name);
    QCoro::Task<> deleteDevice(QString id);

    // One path segment: every byte but ASCII letters, digits and -_.!~*'() percent-encoded.
    static QString seg(const QString &id);
    // A whole 64-bit number as a JSON number, any other text as a JSON string.
    static Json idValue(const QString &id);

private:
    friend class AssistantApiTestAccess;

    // Runs `call` under `guard` and yields the reply's "data" member (the reply itself when it has none).
    QCoro::Task<NembrixDecoded> data(std::function<QCoro::Task<NembrixDecoded>()> call);

    // Normalizes a refusal and sends the call once more when new terms were accepted for the same account.
    template <typename T>
    QCoro::Task<T> guard(std::function<QCoro::Task<T>()> call);

    // Whether a call refused with `error` while it carried `credentialUsed` may go out once more.
    QCoro::Task<bool> termsAccepted(NembrixApiException error, NembrixCredentialPtr credentialUsed);

    // A streamed turn: a POST whose reply is read as chat events while it arrives. Nothing is sent
    // until the stream is first pulled. Completing `cancel` aborts the request and ends the stream
    // without a failure.
    QCoro::AsyncGenerator<ChatEvent> stream(QString path, std::optional<Json> body, toolkit::CancelSignal cancel);

    QCoro::Task<Json> getJson(QString path, Json query);
    QCoro::Task<Json> getAt(QString path);
    QCoro::Task<Json> sendAt(QString method, QString path, Json body);
    QCoro::Task<Json> postEmpty(QString path);
    QCoro::Task<> deleteAt(QString path);
    QCoro::Task<Json> sendJson(QString method, QString path, NembrixBody body);
    QCoro::Task<Json> upload(QString path, QString field, QByteArray bytes, QString fileName);
    QCoro::Task<Json> upload(QString path, NembrixUploadFile file);
    QCoro::Task<QString> newId(QString path, NembrixBody body);
    template <typename T>
    T withId(T record, const QString &method, const QString &path, const Json &reply) const;

    QPointer<NembrixApiClient> client_;
    QPointer<QNetworkAccessManager> httpClient_;
    QPointer<TermsGate> termsGate_;
    std::chrono::milliseconds headTimeout_ = defaultHeadTimeout;
};

template <typename T>
QCoro::Task<T> AssistantApi::guard(std::function<QCoro::Task<T>()> call) {
    QPointer<AssistantApi> self(this);
    bool retried = false;
    for (;;) {
        // Read afresh before every attempt: the resend decision compares against it.
        NembrixCredentialPtr credentialUsed = client_ ? client_->session().credential() : nullptr;
        std::optional<NembrixApiException> failure;
        try {
            co_return co_await call();
        } catch (const NembrixApiException &e) {
            failure = AssistantErrors::normalize(e);
        }
        // What the refused request really carried: a renewal inside the attempt replaced it.
        if (failure->sentCredential) credentialUsed = *failure->sentCredential;
        if (retried || !self) throw *failure;
        retried = true;
        const bool again = co_await termsAccepted(*failure, credentialUsed);
        if (!again || !self) throw *failure;
    }
}
