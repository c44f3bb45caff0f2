#pragma once
// The typed client of the assistant interface: plain calls through the kit's API
// client, streamed turns on the network manager, and one resend after new terms.

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/terms_gate.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/async.h"
#include "toolkit/json.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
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

    // The renewed credential when it became the session's current one, else nullptr; shares the
    // client's renewal of that credential with plain calls.
    QCoro::Task<NembrixCredentialPtr> refresh(NembrixCredentialPtr credential);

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
        const NembrixCredentialPtr credentialUsed = client_ ? client_->session().credential() : nullptr;
        std::optional<NembrixApiException> failure;
        try {
            co_return co_await call();
        } catch (const NembrixApiException &e) {
            failure = AssistantErrors::normalize(e);
        }
        if (retried || !self) throw *failure;
        retried = true;
        const bool again = co_await termsAccepted(*failure, credentialUsed);
        if (!again || !self) throw *failure;
    }
}
