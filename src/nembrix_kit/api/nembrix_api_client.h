#pragma once
// The HTTP client for every plain call to a Nembrix interface.

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "nembrix_kit/api/nembrix_http.h"
#include "nembrix_kit/session/nembrix_credential.h"
#include "toolkit/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// A constructor argument that cannot be used. Its text names the argument, never its value.
class NembrixArgumentError : public std::invalid_argument {
public:
    NembrixArgumentError(QString name, QString message, QString value);
    QString name;
    QString message;
    QString value;
};

// Options of one call. `query` is a JSON object: a null member is skipped, an
// array repeats its key once per element, anything else is sent as its text.
// `headers` are applied last and override every other header. `credential`
// replaces the session's current one; it is sent only with `auth` to a trusted URL.
struct NembrixCallOptions {
    NembrixBody body{};
    Json query{};
    NembrixHeaders headers{};
    bool auth = true;
    NembrixCredentialPtr credential{};
};

class NembrixApiClient : public QObject {
    Q_OBJECT
public:
    // Gives the Accept-Language value; none or empty sends no such header.
    using LanguageCallback = std::function<std::optional<QString>()>;
    // Renews a refused credential: the new one, or nullptr when the service refused the renewal.
    // Throws on other failures; a NembrixApiException with status 401 or 403 counts as a refusal.
    using RefreshCallback = std::function<QCoro::Task<NembrixCredentialPtr>(NembrixCredentialPtr)>;

    static constexpr std::chrono::milliseconds defaultTimeout{30000};

    // Throws NembrixArgumentError ("baseUrl", "mutlak URL olmalı") when baseUrl lacks a scheme or host.
    // `session` must outlive the client.
    NembrixApiClient(const QString &baseUrl, NembrixCredentialSource &session, NembrixTransport transport,
                     LanguageCallback language = {}, RefreshCallback refresh = {}, QObject *parent = nullptr);

    // Readable members; streamed calls build their requests from them.
    const QUrl &baseUrl() const { return baseUrl_; }
    const NembrixTransport &transport() const { return transport_; }
    NembrixCredentialSource &session() const { return *session_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    void setTimeout(std::chrono::milliseconds limit) { timeout_ = limit; } // tests shorten it
    const NembrixHeaders &defaultHeaders() const { return defaultHeaders_; }
    const LanguageCallback &language() const { return language_; }
    const RefreshCallback &refresh() const { return refresh_; }
    const QSet<QString> &origins() const { return origins_; }

    // scheme://host:port, scheme and host in lower case, the scheme's default port when none is named.
    static QString originOf(const QUrl &url);

    QUrl resolve(const QString &path, const Json &query = Json()) const;
    bool isTrusted(const QUrl &url) const;

    QCoro::Task<NembrixDecoded> get(QString path, Json query = Json(), bool auth = true);
    QCoro::Task<NembrixDecoded> post(QString path, NembrixBody body = {}, bool auth = true,
                                     NembrixCredentialPtr credential = {});
    QCoro::Task<NembrixDecoded> put(QString path, NembrixBody body = {});
    QCoro::Task<NembrixDecoded> patch(QString path, NembrixBody body = {});
    // DELETE (a keyword in C++).
    QCoro::Task<NembrixDecoded> remove(QString path);
    QCoro::Task<QByteArray> getBytes(QString path);

    // The decoded reply of a 2xx answer; invalidResponse when it claims JSON and is not.
    QCoro::Task<NembrixDecoded> json(QString method, QString path, NembrixCallOptions options = {});
    // The response of a 2xx answer; every other outcome throws NembrixApiException.
    QCoro::Task<NembrixResponse> send(QString method, QString path, NembrixCallOptions options = {});

    // The one renewal in flight for `credential`, started when there is none; every caller
    // shares its result (the new credential or nullptr). Needs a refresh callback (else nullptr).
    QFuture<NembrixCredentialPtr> renewOnce(NembrixCredentialPtr credential);

    // After the service refused `sent` with 401: the credential to send the request once more
    // with, or nullptr. The current one when another call already renewed `sent`; else, when
    // `sent` is still current, its renewal (shared with every call refused meanwhile); a refused
    // renewal reports `sent` rejected. Failures of the renewal other than a refusal propagate.
    // Streamed calls decide their resend with it too.
    QCoro::Task<NembrixCredentialPtr> onUnauthorized(NembrixCredentialPtr sent);
    // Reports `credential` finally refused to the session, once however many calls fail with it.
    QCoro::Task<> reject(NembrixCredentialPtr credential);

    // A map's "data" member (none when it holds null), else the value itself.
    static NembrixDecoded unwrap(const NembrixDecoded &value);
    static Json unwrap(const Json &value);
    // A random version-4 UUID from the system's secure source, in lower case.
    static QString newIdempotencyKey();

    // The failure that a non-2xx response stands for.
    static NembrixApiException errorFor(const NembrixResponse &response, const QString &method, const QUrl &url);

private:
    QCoro::Task<NembrixResponse> sendResolved(QString method, QUrl url, NembrixCallOptions options);
    QCoro::Task<NembrixResponse> transmit(QString method, QUrl url, bool trusted, NembrixCredentialPtr credential,
                                          NembrixBody body, NembrixHeaders headers);
    QCoro::Task<NembrixCredentialPtr> runRenewal(NembrixCredentialPtr credential, quint64 id);

    QUrl baseUrl_;
    NembrixTransport transport_;
    NembrixCredentialSource *session_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
    NembrixHeaders defaultHeaders_;
    LanguageCallback language_;
    RefreshCallback refresh_;
    QSet<QString> origins_;

    NembrixCredentialPtr lastRejected_;
    NembrixCredentialPtr lastRefused_; // its renewal yielded none or was refused
    NembrixCredentialPtr renewingCredential_;
    std::optional<QFuture<NembrixCredentialPtr>> pendingRenewal_;
    quint64 renewalId_ = 0;
    std::optional<std::pair<NembrixCredentialPtr, NembrixCredentialPtr>> lastRenewal_;
};
