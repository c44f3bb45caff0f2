#include "nembrix_ai/api/assistant_api.h"

namespace {

// A resend must never carry another account's token: only a credential of the
// account that was refused counts as the renewal of that refusal.
bool sameAccount(const NembrixCredentialPtr &a, const NembrixCredentialPtr &b) {
    return a && b && NembrixCredential::sameAccount(*a, *b);
}

} // namespace

AssistantApi::AssistantApi(NembrixApiClient &client, QNetworkAccessManager &httpClient, TermsGate &termsGate,
                           QObject *parent)
    : QObject(parent), client_(&client), httpClient_(&httpClient), termsGate_(&termsGate) {}

NembrixHeaders AssistantApi::streamHeaders(const NembrixApiClient &client, const NembrixCredentialPtr &credential) {
    NembrixHeaders built;
    for (const auto &[name, value] : client.defaultHeaders().entries()) built.set(name, value);
    built.set(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    built.set(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    if (const auto &language = client.language()) {
        const std::optional<QString> value = language();
        if (value && !value->isEmpty()) built.set(QStringLiteral("Accept-Language"), *value);
    }
    NembrixHeaders headers;
    for (const auto &[name, value] : built.entries())
        if (name.compare(QLatin1String("authorization"), Qt::CaseInsensitive) != 0) headers.set(name, value);
    if (credential) headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + credential->accessToken);
    return headers;
}

QCoro::Task<NembrixDecoded> AssistantApi::data(std::function<QCoro::Task<NembrixDecoded>()> call) {
    const NembrixDecoded reply = co_await guard<NembrixDecoded>(std::move(call));
    co_return NembrixApiClient::unwrap(reply);
}

QCoro::Task<bool> AssistantApi::termsAccepted(NembrixApiException error, NembrixCredentialPtr credentialUsed) {
    QPointer<AssistantApi> self(this);
    const std::optional<AssistantTermsRequired> demand = AssistantTermsRequired::of(error);
    if (!demand || !client_ || !termsGate_) co_return false;
    NembrixCredentialPtr current = client_->session().credential();
    if (!current || !credentialUsed) co_return false;
    // Replaced while the call ran (another call renewed the terms or the token): resend without a prompt.
    if (current != credentialUsed) co_return sameAccount(current, credentialUsed);

    const bool accepted = co_await toolkit::awaitShared(termsGate_->resolve(*demand));
    if (!accepted || !self || !client_) co_return false;
    current = client_->session().credential();
    // Accepting terms that leave the credential as it was does not resend.
    co_return current && current != credentialUsed && sameAccount(current, credentialUsed);
}
