#include "nembrix_auth/social/nembrix_google_native.h"

#include "nembrix_kit/api/nembrix_http.h"
#include "toolkit/json.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFuture>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuthHttpServerReplyHandler>
#include <QPromise>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

using Kind = NembrixSocialErrorKind;

QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// 32 bytes from the system's secure source, as 43 URL-safe characters.
QString randomToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return base64Url(QByteArray(reinterpret_cast<const char *>(words), sizeof words));
}

QByteArray formEncode(const QList<QPair<QString, QString>> &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty()) out.append('&');
        out.append(QUrl::toPercentEncoding(name));
        out.append('=');
        out.append(QUrl::toPercentEncoding(value));
    }
    return out;
}

// The loopback server may hand over values still percent-encoded.
QString callbackValue(const QVariantMap &data, const char *key) {
    const QString raw = data.value(QString::fromLatin1(key)).toString();
    return raw.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(raw.toUtf8()) : raw;
}

// The "nonce" claim of a JWT's payload; the service checks the signature, we only check that
// the token answers our request.
std::optional<QString> nonceClaim(const QString &idToken) {
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() < 2) return std::nullopt;
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    const auto json = toolkit::json::parse(payload);
    if (!json) return std::nullopt;
    return toolkit::json::stringMember(*json, "nonce");
}

struct BrowserAnswer {
    enum Kind { callback, cancelled, timedOut } kind = cancelled;
    QVariantMap data;
};

} // namespace

bool NembrixGoogleOAuthSettings::isComplete() const {
    const auto absolute = [](const QUrl &url) {
        return url.isValid() && !url.host().isEmpty()
               && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    };
    return !clientId.trimmed().isEmpty() && absolute(authorizationEndpoint) && absolute(tokenEndpoint);
}

NembrixGoogleOAuthSettings NembrixGoogleOAuthSettings::fromSettings(QSettings &settings) {
    NembrixGoogleOAuthSettings result;
    settings.beginGroup(QStringLiteral("google_sign_in"));
    result.clientId = settings.value(QStringLiteral("client_id")).toString().trimmed();
    const QString secret = settings.value(QStringLiteral("client_secret")).toString();
    if (!secret.isEmpty()) result.clientSecret = secret;
    result.authorizationEndpoint = QUrl(settings.value(QStringLiteral("authorization_endpoint")).toString());
    result.tokenEndpoint = QUrl(settings.value(QStringLiteral("token_endpoint")).toString());
    settings.endGroup();
    return result;
}

NembrixGoogleNative::NembrixGoogleNative(NembrixGoogleOAuthSettings settings, QNetworkAccessManager *manager,
                                         BrowserOpener openBrowser, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), manager_(manager), openBrowser_(std::move(openBrowser)) {
    if (!openBrowser_) openBrowser_ = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

NembrixGoogleNative::~NembrixGoogleNative() { emit cancelRequested(); }

void NembrixGoogleNative::cancel() { emit cancelRequested(); }

QCoro::Task<NembrixGoogleCredential> NembrixGoogleNative::authenticate(std::optional<QString>, QString nonce,
                                                                       std::optional<QString>) {
    QPointer<NembrixGoogleNative> self(this);
    if (!settings_.isComplete()) throw NembrixSocialException(Kind::unavailable);

    // The loopback listener lives only for this sign-in.
    auto listener = std::make_unique<QOAuthHttpServerReplyHandler>(QHostAddress(QHostAddress::LocalHost), 0);
    if (!listener->isListening()) throw NembrixSocialException(Kind::unavailable, QStringLiteral("no loopback port"));
    listener->setCallbackText(QStringLiteral("Sign-in finished. You can close this window."));
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(listener->port());

    const QString state = randomToken();
    const QString verifier = randomToken();
    const QString challenge =
        base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));

    QUrl url = settings_.authorizationEndpoint;
    QUrlQuery query(url);
    const QList<QPair<QString, QString>> params{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), settings_.clientId},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("scope"), settings_.scopes.join(QLatin1Char(' '))},
        {QStringLiteral("state"), state},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        // The account is asked for every time, as after a sign-out of a platform session.
        {QStringLiteral("prompt"), QStringLiteral("select_account")},
    };
    for (const auto &[name, value] : params)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);

    auto promise = std::make_shared<QPromise<BrowserAnswer>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    const auto settle = [promise, settled](BrowserAnswer answer) {
        if (*settled) return;
        *settled = true;
        promise->addResult(std::move(answer));
        promise->finish();
    };
    QObject::connect(listener.get(), &QAbstractOAuthReplyHandler::callbackReceived, listener.get(),
                     [settle, state](const QVariantMap &data) {
                         // Anyone on this machine can reach the port: only the redirect that carries
                         // our state ends the wait, also with an error.
                         if (callbackValue(data, "state") != state) return;
                         settle({BrowserAnswer::callback, data});
                     });
    QObject::connect(this, &NembrixGoogleNative::cancelRequested, listener.get(),
                     [settle]() { settle({BrowserAnswer::cancelled, {}}); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [settle]() { settle({BrowserAnswer::timedOut, {}}); });
    timer.start(browserTimeout_);

    if (!openBrowser_(url)) throw NembrixSocialException(Kind::unavailable, QStringLiteral("no browser"));

    const QFuture<BrowserAnswer> future = promise->future();
    const BrowserAnswer answer = co_await future;
    timer.stop();
    listener->close();
    if (!self || answer.kind == BrowserAnswer::cancelled) throw NembrixSocialException(Kind::cancelled);
    if (answer.kind == BrowserAnswer::timedOut) throw NembrixSocialException(Kind::cancelled, QStringLiteral("timeout"));

    const QString error = callbackValue(answer.data, "error");
    if (!error.isEmpty()) {
        if (error == QLatin1String("access_denied")) throw NembrixSocialException(Kind::cancelled, error);
        if (error == QLatin1String("invalid_client") || error == QLatin1String("unauthorized_client")
            || error == QLatin1String("invalid_request"))
            throw NembrixSocialException(Kind::unavailable, error);
        throw NembrixSocialException(Kind::failed, error);
    }
    const QString code = callbackValue(answer.data, "code");
    if (code.isEmpty()) throw NembrixSocialException(Kind::failed, QStringLiteral("no authorization code"));

    const QString idToken = co_await exchangeCode(code, redirectUri, verifier);
    if (idToken.isEmpty()) throw NembrixSocialException(Kind::failed, QStringLiteral("no id token"));
    if (nonceClaim(idToken) != nonce) throw NembrixSocialException(Kind::failed, QStringLiteral("nonce mismatch"));
    co_return NembrixGoogleCredential{idToken, nonce};
}

QCoro::Task<QString> NembrixGoogleNative::exchangeCode(QString code, QString redirectUri, QString verifier) {
    std::shared_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager *manager = manager_;
    if (!manager) {
        own = std::make_shared<QNetworkAccessManager>();
        manager = own.get();
    }
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("client_id"), settings_.clientId},
        {QStringLiteral("code_verifier"), verifier},
    };
    if (settings_.clientSecret) fields.append({QStringLiteral("client_secret"), *settings_.clientSecret});

    QNetworkRequest request(settings_.tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager->post(request, formEncode(fields)));
    QTimer deadline;
    deadline.setSingleShot(true);
    QNetworkReply *raw = reply.get();
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw]() { raw->abort(); });
    // A token reply is small: one that goes on is given up rather than held in memory.
    bool tooLarge = false;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &tooLarge](qint64 received, qint64) {
        if (received <= NembrixRequest::defaultMaxReplyBytes || tooLarge) return;
        tooLarge = true;
        raw->abort();
    });
    deadline.start(tokenTimeout_);
    co_await raw;
    deadline.stop();
    if (tooLarge) throw NembrixSocialException(Kind::failed, QStringLiteral("token reply too large"));

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto json = toolkit::json::parse(reply->readAll());
    if (status < 200 || status > 299) {
        const auto error = json ? toolkit::json::stringMember(*json, "error") : std::nullopt;
        if (status == 0) throw NembrixSocialException(Kind::failed, QStringLiteral("token endpoint unreachable"));
        if (error == QLatin1String("invalid_client") || error == QLatin1String("unauthorized_client"))
            throw NembrixSocialException(Kind::unavailable, *error);
        throw NembrixSocialException(Kind::failed, error.value_or(QStringLiteral("token request refused")));
    }
    if (!json) co_return QString();
    co_return toolkit::json::stringMember(*json, "id_token").value_or(QString());
}
