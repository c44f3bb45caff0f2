#pragma once
// A fake OpenID provider for the desktop Google sign-in: an authorization endpoint that
// redirects to the loopback address at once (as if the user chose an account), a token
// endpoint that checks the PKCE verifier and issues an unsigned ID token carrying the nonce.
// `browser()` stands in for the system browser: an HTTP client that follows the redirect.

#include "support/test_http_server.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class FakeOpenIdProvider {
public:
    FakeOpenIdProvider();

    QString clientId = QStringLiteral("desktop-client.apps.example");
    // Tampering, for the refusal tests.
    std::optional<QString> stateOverride;  // the redirect carries this state instead
    std::optional<QString> nonceOverride;  // the ID token carries this nonce instead
    std::optional<QString> redirectError;  // the redirect carries ?error=<value> (e.g. access_denied)
    bool omitIdToken = false;

    QUrl authorizationEndpoint() const { return server_.url(QStringLiteral("/o/authorize")); }
    QUrl tokenEndpoint() const { return server_.url(QStringLiteral("/o/token")); }

    // The query of the last authorization request and the form of the last token request.
    const QUrlQuery &lastAuthorization() const { return lastAuthorization_; }
    const QUrlQuery &lastTokenRequest() const { return lastTokenRequest_; }
    int tokenRequests() const { return tokenRequests_; }
    // The ID token issued last.
    const QString &issuedIdToken() const { return issuedIdToken_; }
    // What the "browser" saw at the end of its redirects (the loopback page's status), 0 when none yet.
    int browserFinalStatus() const { return *browserFinalStatus_; }

    // Opens an address the way a browser would, following redirects.
    std::function<bool(const QUrl &)> browser();

    static QString base64Url(const QByteArray &bytes);

private:
    struct Grant {
        QString challenge;
        QString redirectUri;
        QString nonce;
        QString clientId;
    };
    TestHttpServer server_;
    QNetworkAccessManager browserManager_;
    QMap<QString, Grant> grants_;
    QUrlQuery lastAuthorization_;
    QUrlQuery lastTokenRequest_;
    int tokenRequests_ = 0;
    int nextCode_ = 0;
    QString issuedIdToken_;
    std::shared_ptr<int> browserFinalStatus_ = std::make_shared<int>(0);
};
