#pragma once
// The account state machine the account screens share: runs every accounts operation, signs
// the session in on a signed outcome, holds the service's sign-in configuration.

#include "nembrix_auth/api/nembrix_auth_api.h"
#include "nembrix_auth/api/nembrix_auth_config.h"
#include "nembrix_auth/social/nembrix_social.h"
#include "nembrix_kit/session/nembrix_session.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class NembrixAuthController : public QObject {
    Q_OBJECT
public:
    using AccountIdOf = std::function<std::optional<QString>(const NembrixAuthSigned &)>;
    using Action = std::function<QCoro::Task<NembrixAuthOutcome>()>;

    // How the service hub builds it: an install id in `store` (the keychain store when none is
    // given), the accounts client on the configuration's site and path.
    static NembrixAuthController *create(const NembrixAuthConfig &config, NembrixApiClient &client,
                                         NembrixSession &session, AccountIdOf accountIdOf = {},
                                         std::shared_ptr<NembrixKeyValueStore> store = {}, QObject *parent = nullptr);

    // `apple` none gives the platform's Apple adapter; `google` none the browser sign-in with the
    // settings of this installation. `session` must outlive the controller.
    NembrixAuthController(std::shared_ptr<NembrixAuthApi> api, std::shared_ptr<NembrixAppleAuthenticator> apple,
                          std::shared_ptr<NembrixGoogleAuthenticator> google, NembrixSession &session,
                          std::optional<QString> googleIosClientId = std::nullopt, AccountIdOf accountIdOf = {},
                          QObject *parent = nullptr);
    ~NembrixAuthController() override;

    // Readable state.
    const std::shared_ptr<NembrixAuthApi> &api() const { return api_; }
    NembrixSession *session() const { return session_; }
    const std::shared_ptr<NembrixGoogleAuthenticator> &googleNative() const { return googleNative_; }
    const std::shared_ptr<NembrixAppleAuthenticator> &appleNative() const { return appleNative_; }
    const std::optional<NembrixAuthServerConfig> &serverConfig() const { return serverConfig_; }
    std::exception_ptr configError() const { return configError_; }
    bool loadingConfig() const { return loadingConfig_; }
    bool busy() const { return busy_; }
    // A Google sign-in is running (it may be waiting for the user in the browser).
    bool googleSignInRunning() const { return googleRunning_; }
    const std::optional<NembrixAuthSigned> &lastSigned() const { return lastSigned_; }
    const std::optional<QString> &lastEmail() const { return lastEmail_; }
    bool isDisposed() const { return disposed_; }

    // Operations: each answers one outcome and never throws for what the service, the network,
    // the social sign-in or the keychain did.
    QCoro::Task<NembrixAuthOutcome> signIn(QString email, QString password);
    QCoro::Task<NembrixAuthOutcome> registerAccount(bool acceptTerms, QString email, QString name, QString password);
    QCoro::Task<NembrixAuthOutcome> verifyCode(QString challengeToken, QString code);
    QCoro::Task<NembrixAuthOutcome> verifyRecoveryCode(QString challengeToken, QString recoveryCode);
    QCoro::Task<NembrixAuthOutcome> resendCode(QString challengeToken);
    QCoro::Task<NembrixAuthOutcome> acceptTerms(QString continueToken);
    QCoro::Task<NembrixAuthOutcome> forgotPassword(QString email);
    QCoro::Task<NembrixAuthOutcome> resetPassword(QString email, QString password, QString token);
    QCoro::Task<NembrixAuthOutcome> verifyEmailCode(QString code, QString verifyToken);
    QCoro::Task<NembrixAuthOutcome> signInWithGoogle();
    QCoro::Task<NembrixAuthOutcome> signInWithApple();
    // Ends a Google sign-in that waits for the user; it ends as cancelled.
    void cancelGoogleSignIn();
    QCoro::Task<NembrixAuthOutcome> setPassword(std::optional<QString> currentPassword, QString password);
    QCoro::Task<NembrixAuthOutcome> sendSetPasswordLink();
    QCoro::Task<NembrixAuthOutcome> deleteAccount(bool paidProductsConfirmed, std::optional<QString> password);
    QCoro::Task<NembrixAuthOutcome> resendVerification(QString email);
    QCoro::Task<NembrixAuthOutcome> sendVerificationCode(QString verifyToken);

    // Never throws: a failure is kept in configError until the next load.
    QCoro::Task<> loadConfig();
    // Signs the session out at the user's request, after the session's pending work is flushed
    // (NembrixSession::flushPendingWork) under the credential that is signing out.
    QCoro::Task<> signOut();
    // Registers the server-side logout as a sign-out cleaner; returns its remover.
    std::function<void()> attachServerLogout();

    // The service mailed a confirmation link instead of deleting at once.
    static bool isDeletionLinkSent(const NembrixAuthOutcome &outcome);

    // The outcome that an error of an operation stands for; rethrows what it cannot read.
    static NembrixAuthOutcome outcomeOfError(std::exception_ptr error);

    // Listeners are told nothing afterwards; running operations still end.
    void dispose();

    // Whether the UI is in the middle of building a frame; a notification is then deferred
    // to the frame's end. The widgets layer sets it; without one the answer is no.
    static void setFrameInProgressProbe(std::function<bool()> probe);

signals:
    void changed();

private:
    QCoro::Task<NembrixAuthOutcome> run(Action action, bool signIn = true);
    void notify();

    std::shared_ptr<NembrixAuthApi> api_;
    QPointer<NembrixSession> session_;
    std::shared_ptr<NembrixGoogleAuthenticator> googleNative_;
    std::shared_ptr<NembrixAppleAuthenticator> appleNative_;
    std::optional<QString> googleIosClientId_;
    AccountIdOf accountIdOf_;
    std::optional<NembrixAuthServerConfig> serverConfig_;
    std::exception_ptr configError_;
    bool loadingConfig_ = false;
    bool busy_ = false;
    bool googleRunning_ = false;
    std::optional<NembrixAuthSigned> lastSigned_;
    std::optional<QString> lastEmail_;
    bool disposed_ = false;
    bool notifyScheduled_ = false;
};
