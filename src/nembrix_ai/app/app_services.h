#pragma once
// The application's service hub: builds and owns every long-lived service once, restores the
// session and the theme mode, keeps the welcome flag and takes the application's deep links.

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/api/terms_gate.h"
#include "nembrix_ai/app/app_updater.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_auth/api/nembrix_auth_config.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"
#include "nembrix_kit/session/nembrix_session.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace toolkit {
class Navigator;
}

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);

enum class ConnectionResult { connected, denied, failed };

// The result of connecting another product, brought back by a deep link.
struct ConnectionReturn {
    QString server; // empty when the link named none
    ConnectionResult result = ConnectionResult::failed;
};

// A password-reset link that arrived while the app runs; the sign-in gate clears it.
struct PasswordResetLink {
    QString token; // never empty
    std::optional<QString> email;
};

// Where the root view puts its navigator, so that services can reach it (the terms
// prompt is pushed on it). Unset until the root view sets it.
struct NavigatorKey {
    QPointer<toolkit::Navigator> navigator;
};

// What tests and local try-outs replace; the application leaves every member unset.
struct AppServicesOptions {
    std::optional<QString> site{};                   // the service site; LOOM_SERVICE_SITE when unset
    std::shared_ptr<NembrixKeyValueStore> store{};   // the keychain store when unset
    QNetworkAccessManager *httpClient = nullptr;     // not owned; a new one when unset
    std::function<bool(const QUrl &)> opener{};      // the system's URL opener when unset
};

class AppServices : public QObject {
    Q_OBJECT
public:
    using LanguageCallback = NembrixApiClient::LanguageCallback;

    static constexpr const char *themeModeKey = "nembrix_ai.theme_mode";
    static QString welcomeSeenKey(const QString &accountId) {
        return QStringLiteral("nembrix_ai.welcome_seen.") + accountId;
    }
    // The built-in service site, without a trailing "/".
    static QString defaultSite();
    // After a sign-out, how long the session's screens have to go before its memory is handed
    // back (releaseSessionMemory).
    static constexpr int sessionMemoryDelay = 1000;
    // Drops the script engines (made again on the next use), the highlighted code and typeset
    // formulas kept and the font engines cached, and returns freed heap pages to the system.
    // On the UI thread (the font cache is that thread's).
    static void releaseSessionMemory();

    // Nothing is read from storage here; `restore` does that.
    AppServices(DesktopController *desktop, LanguageCallback language, AppUpdater *updater,
                AppServicesOptions options = {}, QObject *parent = nullptr);
    ~AppServices() override;

    const QString &site() const { return site_; }
    HttpTransport &transport() const { return *transport_; }
    QNetworkAccessManager &httpClient() const { return *httpClient_; }
    AppUpdater *updater() const { return updater_; }
    DesktopController *desktop() const { return desktop_; }
    NavigatorKey &navigatorKey() { return navigatorKey_; }
    TermsGate &termsGate() const { return *termsGate_; }
    const NembrixAuthConfig &authConfig() const { return authConfig_; }
    // Work that must reach the service under the signed-in account before it changes (pending
    // deletions) registers with session().addPendingWork; see NembrixSession.
    NembrixSession &session() const { return *session_; }
    NembrixApiClient &client() const { return *client_; }
    NembrixAuthController &auth() const { return *auth_; }
    AssistantApi &api() const { return *api_; }
    const std::shared_ptr<NembrixKeyValueStore> &store() const { return store_; }

    // Observable values: each has a signal below.
    ThemeMode themeMode() const { return themeMode_; }
    const std::optional<ConnectionReturn> &connectionReturn() const { return connectionReturn_; }
    const std::optional<PasswordResetLink> &passwordReset() const { return passwordReset_; }
    void clearPasswordReset();

    // Restores the session, then the theme mode. A store failure of the session propagates
    // (and the theme mode is then not restored).
    QCoro::Task<> restore();
    // Never fails: a failed read keeps the current mode.
    QCoro::Task<> restoreThemeMode();
    // Takes effect at once; a failed write is ignored.
    QCoro::Task<> setThemeMode(ThemeMode mode);

    // Yes unless the store positively says this account has not seen the welcome screen.
    QCoro::Task<bool> welcomeSeen();
    QCoro::Task<> markWelcomeSeen();

    // From the last sign-in of this run: none when unknown.
    std::optional<bool> hasPassword() const;

    // Opens http, https and mailto links outside the application; anything else is refused. A
    // mailto link goes out with its addresses and only its subject, body and cc fields.
    QCoro::Task<bool> openExternal(QUrl url);

    // True when the link was one of the application's and was taken.
    bool handleDeepLink(const QUrl &url);

signals:
    void themeModeChanged();
    void connectionReturnChanged(); // also when a link repeats the previous one
    void passwordResetChanged();    // also when a link repeats the previous one

private:
    // Members in the order they are built.
    NavigatorKey navigatorKey_;
    std::optional<ConnectionReturn> connectionReturn_;
    std::optional<PasswordResetLink> passwordReset_;
    ThemeMode themeMode_ = ThemeMode::system;
    std::function<bool(const QUrl &)> opener_;
    QPointer<AppUpdater> updater_;
    QPointer<DesktopController> desktop_;
    QString site_;
    std::unique_ptr<QNetworkAccessManager> ownHttpClient_;
    QNetworkAccessManager *httpClient_;
    std::unique_ptr<HttpTransport> transport_;
    NembrixAuthConfig authConfig_;
    std::shared_ptr<NembrixKeyValueStore> store_;
    std::unique_ptr<NembrixSession> session_;
    std::unique_ptr<NembrixApiClient> client_;
    std::unique_ptr<NembrixAuthController> auth_;
    std::unique_ptr<TermsGate> termsGate_;
    std::unique_ptr<AssistantApi> api_;
};
