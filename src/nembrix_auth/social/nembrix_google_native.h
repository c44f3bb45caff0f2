#pragma once
// Google sign-in on the desktop: the system browser with the authorization-code flow for
// installed apps (PKCE S256, a loopback redirect on 127.0.0.1, the service's nonce), the ID
// token taken from the token endpoint. A request to the loopback address that does not carry this
// sign-in's state (a stray page, another program) is answered and otherwise ignored.

#include "nembrix_auth/social/nembrix_social.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QSettings;

// Where and as whom the browser flow signs in. Every value is a setting; nothing is built in.
struct NembrixGoogleOAuthSettings {
    QString clientId;
    // Some providers want the installed app's (non-confidential) secret in the token request.
    std::optional<QString> clientSecret;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")};

    // A client id and two absolute addresses; without them the sign-in is unavailable.
    bool isComplete() const;
    // The group "google_sign_in": client_id, client_secret, authorization_endpoint, token_endpoint.
    static NembrixGoogleOAuthSettings fromSettings(QSettings &settings);
};

class NembrixGoogleNative : public QObject, public NembrixGoogleAuthenticator {
    Q_OBJECT
public:
    // Opens the address in the user's browser; false when no browser could be started.
    using BrowserOpener = std::function<bool(const QUrl &)>;

    static constexpr std::chrono::minutes defaultBrowserTimeout{5};
    static constexpr std::chrono::seconds defaultTokenTimeout{30};

    // `manager` (which must outlive this object) carries the token request; none makes an own one.
    // No opener opens the system browser.
    explicit NembrixGoogleNative(NembrixGoogleOAuthSettings settings, QNetworkAccessManager *manager = nullptr,
                                 BrowserOpener openBrowser = {}, QObject *parent = nullptr);
    ~NembrixGoogleNative() override;

    const NembrixGoogleOAuthSettings &settings() const { return settings_; }
    void setBrowserTimeout(std::chrono::milliseconds limit) { browserTimeout_ = limit; }
    void setTokenTimeout(std::chrono::milliseconds limit) { tokenTimeout_ = limit; }

    // The client ids of the arguments are for the mobile platforms' own sign-in; the browser flow
    // signs in with the configured installed-app client.
    QCoro::Task<NembrixGoogleCredential> authenticate(std::optional<QString> clientId, QString nonce,
                                                      std::optional<QString> serverClientId) override;

    // Only with complete settings.
    bool canSignIn() const override { return settings_.isComplete(); }
    // Ends a sign-in that waits for the browser, as if the user had closed it.
    void cancel() override;

signals:
    void cancelRequested();

private:
    QCoro::Task<QString> exchangeCode(QString code, QString redirectUri, QString verifier);

    NembrixGoogleOAuthSettings settings_;
    QPointer<QNetworkAccessManager> manager_;
    BrowserOpener openBrowser_;
    std::chrono::milliseconds browserTimeout_ = defaultBrowserTimeout;
    std::chrono::milliseconds tokenTimeout_ = defaultTokenTimeout;
};
