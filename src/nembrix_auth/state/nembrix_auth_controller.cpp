#include "nembrix_auth/state/nembrix_auth_controller.h"

#include "nembrix_auth/social/nembrix_apple_native.h"
#include "nembrix_auth/social/nembrix_google_native.h"
#include "nembrix_auth/state/nembrix_install_id.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "toolkit/async.h"

#include <QSettings>
#include <QTimer>

namespace {

using R = NembrixAuthFailureReason;

std::function<bool()> &frameProbe() {
    static std::function<bool()> probe;
    return probe;
}

NembrixAuthFailure failure(R reason, std::exception_ptr cause = {}) {
    NembrixAuthFailure f;
    f.reason = reason;
    f.cause = std::move(cause);
    return f;
}

// Asks the service for a nonce; the failure to hand back when there is none.
QCoro::Task<std::variant<QString, NembrixAuthOutcome>> nonceFrom(std::shared_ptr<NembrixAuthApi> api) {
    const NembrixAuthOutcome outcome = co_await api->socialNonce();
    if (auto nonce = NembrixAuthApi::nonceOf(outcome)) co_return *nonce;
    if (std::holds_alternative<NembrixAuthFailure>(outcome)) co_return outcome;
    NembrixAuthFailure invalid = failure(R::server);
    invalid.status = QStringLiteral("invalid_nonce_response");
    co_return NembrixAuthOutcome(invalid);
}

QCoro::Task<NembrixAuthOutcome> googleSequence(std::shared_ptr<NembrixAuthApi> api,
                                               std::shared_ptr<NembrixGoogleAuthenticator> google,
                                               std::optional<QString> clientId, std::optional<QString> serverClientId) {
    const auto nonce = co_await nonceFrom(api);
    if (const auto *refused = std::get_if<NembrixAuthOutcome>(&nonce)) co_return *refused;
    const NembrixGoogleCredential credential =
        co_await google->authenticate(clientId, std::get<QString>(nonce), serverClientId);
    co_return co_await api->google(credential.idToken, credential.nonce);
}

QCoro::Task<NembrixAuthOutcome> appleSequence(std::shared_ptr<NembrixAuthApi> api,
                                              std::shared_ptr<NembrixAppleAuthenticator> apple) {
    const auto nonce = co_await nonceFrom(api);
    if (const auto *refused = std::get_if<NembrixAuthOutcome>(&nonce)) co_return *refused;
    const NembrixAppleCredential credential = co_await apple->authenticate(std::get<QString>(nonce));
    co_return co_await api->apple(credential.authorizationCode, credential.identityToken, credential.fullName(),
                                  credential.rawNonce);
}

} // namespace

NembrixAuthController *NembrixAuthController::create(const NembrixAuthConfig &config, NembrixApiClient &client,
                                                     NembrixSession &session, AccountIdOf accountIdOf,
                                                     std::shared_ptr<NembrixKeyValueStore> store, QObject *parent) {
    if (!store) store = std::make_shared<NembrixSecureStore>();
    auto installId = std::make_shared<NembrixInstallId>(std::move(store), NembrixInstallId::defaultKey());
    auto api = std::make_shared<NembrixAuthApi>(client, config.deviceName, std::move(installId),
                                                NembrixAuthApi::join(config.siteUrl, config.authPath));
    return new NembrixAuthController(std::move(api), nullptr, nullptr, session, config.googleIosClientId,
                                     std::move(accountIdOf), parent);
}

NembrixAuthController::NembrixAuthController(std::shared_ptr<NembrixAuthApi> api,
                                             std::shared_ptr<NembrixAppleAuthenticator> apple,
                                             std::shared_ptr<NembrixGoogleAuthenticator> google,
                                             NembrixSession &session, std::optional<QString> googleIosClientId,
                                             AccountIdOf accountIdOf, QObject *parent)
    : QObject(parent), api_(std::move(api)), session_(&session), googleNative_(std::move(google)),
      appleNative_(std::move(apple)), googleIosClientId_(std::move(googleIosClientId)),
      accountIdOf_(std::move(accountIdOf)) {
    if (!appleNative_) appleNative_ = std::make_shared<NembrixAppleNative>();
    if (!googleNative_) {
        QSettings settings;
        googleNative_ = std::make_shared<NembrixGoogleNative>(NembrixGoogleOAuthSettings::fromSettings(settings));
    }
}

NembrixAuthController::~NembrixAuthController() = default;

void NembrixAuthController::setFrameInProgressProbe(std::function<bool()> probe) { frameProbe() = std::move(probe); }

void NembrixAuthController::notify() {
    if (disposed_) return;
    const auto &probe = frameProbe();
    if (probe && probe()) {
        if (notifyScheduled_) return;
        notifyScheduled_ = true;
        QTimer::singleShot(0, this, [this]() {
            notifyScheduled_ = false;
            if (!disposed_) emit changed();
        });
        return;
    }
    emit changed();
}

void NembrixAuthController::dispose() { disposed_ = true; }

NembrixAuthOutcome NembrixAuthController::outcomeOfError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NembrixSocialException &e) {
        switch (e.kind) {
        case NembrixSocialErrorKind::cancelled: return failure(R::cancelled, error);
        case NembrixSocialErrorKind::unavailable: return failure(R::socialUnavailable, error);
        case NembrixSocialErrorKind::failed: break;
        }
        return failure(R::unknown, error);
    } catch (const NembrixApiException &e) {
        return NembrixAuthApi::outcomeOf(e.body, &e);
    } catch (...) {
        return failure(R::unknown, error);
    }
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::run(Action action, bool signIn) {
    QPointer<NembrixAuthController> self(this);
    // Copied first: a screen may tear the controller down while this runs.
    const QPointer<NembrixSession> session = session_;
    const AccountIdOf accountIdOf = accountIdOf_;
    busy_ = true;
    notify();

    std::optional<NembrixAuthOutcome> result;
    std::exception_ptr error;
    try {
        NembrixAuthOutcome outcome = co_await action();
        if (const auto *signedIn = std::get_if<NembrixAuthSigned>(&outcome); signedIn && signIn) {
            const std::optional<QString> accountId = accountIdOf ? accountIdOf(*signedIn) : std::nullopt;
            if (session) co_await session->signIn(signedIn->toCredential(accountId));
            if (self) lastSigned_ = *signedIn;
        }
        result = std::move(outcome);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        busy_ = false;
        googleRunning_ = false;
        notify();
    }
    if (error) co_return outcomeOfError(error);
    co_return std::move(*result);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::signIn(QString email, QString password) {
    lastEmail_ = email.trimmed();
    auto api = api_;
    return run([api, email, password]() { return api->login(email, password); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::registerAccount(bool acceptTerms, QString email, QString name,
                                                                       QString password) {
    lastEmail_ = email.trimmed();
    auto api = api_;
    return run([=]() { return api->registerAccount(acceptTerms, email, name, password); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::verifyCode(QString challengeToken, QString code) {
    auto api = api_;
    return run([=]() { return api->twoFactor(challengeToken, code); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::verifyRecoveryCode(QString challengeToken, QString recoveryCode) {
    auto api = api_;
    return run([=]() { return api->twoFactor(challengeToken, std::nullopt, recoveryCode); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::resendCode(QString challengeToken) {
    auto api = api_;
    return run([=]() { return api->twoFactor(challengeToken, std::nullopt, std::nullopt, true); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::acceptTerms(QString continueToken) {
    auto api = api_;
    return run([=]() { return api->acceptTerms(continueToken); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::forgotPassword(QString email) {
    auto api = api_;
    return run([=]() { return api->forgot(email); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::resetPassword(QString email, QString password, QString token) {
    auto api = api_;
    return run([=]() { return api->reset(email, password, token); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::verifyEmailCode(QString code, QString verifyToken) {
    auto api = api_;
    return run([=]() { return api->verifyEmailCode(code, verifyToken); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::signInWithGoogle() {
    lastEmail_.reset();
    auto api = api_;
    auto google = googleNative_;
    std::optional<QString> clientId = googleIosClientId_;
    std::optional<QString> serverClientId;
    if (serverConfig_) {
        if (!clientId) clientId = serverConfig_->googleIosClientId;
        serverClientId = serverConfig_->googleServerClientId;
    }
    googleRunning_ = true;
    return run([=]() { return googleSequence(api, google, clientId, serverClientId); });
}

void NembrixAuthController::cancelGoogleSignIn() {
    if (googleRunning_ && googleNative_) googleNative_->cancel();
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::signInWithApple() {
    lastEmail_.reset();
    auto api = api_;
    auto apple = appleNative_;
    return run([=]() { return appleSequence(api, apple); });
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::setPassword(std::optional<QString> currentPassword,
                                                                   QString password) {
    auto api = api_;
    return run([=]() { return api->setPassword(currentPassword, password); }, false);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::sendSetPasswordLink() {
    auto api = api_;
    return run([=]() { return api->setPasswordLink(); }, false);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::deleteAccount(bool paidProductsConfirmed,
                                                                     std::optional<QString> password) {
    const QPointer<NembrixSession> session = session_;
    auto api = api_;
    // Built before the co_await: a temporary callable inside it is not safe with this compiler.
    Action action = [=]() { return api->deleteAccount(paidProductsConfirmed, password); };
    const NembrixAuthOutcome outcome = co_await run(std::move(action), false);
    if (std::holds_alternative<NembrixAuthDone>(outcome) && !isDeletionLinkSent(outcome) && session) {
        const QFuture<void> signedOut = session->signOut(NembrixSignOutReason::accountDeleted);
        co_await signedOut;
    }
    co_return outcome;
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::resendVerification(QString email) {
    auto api = api_;
    return run([=]() { return api->resendVerification(email); }, false);
}

QCoro::Task<NembrixAuthOutcome> NembrixAuthController::sendVerificationCode(QString verifyToken) {
    auto api = api_;
    return run([=]() { return api->verifyEmailSend(verifyToken); }, false);
}

QCoro::Task<> NembrixAuthController::loadConfig() {
    QPointer<NembrixAuthController> self(this);
    auto api = api_;
    auto apple = appleNative_;
    loadingConfig_ = true;
    configError_ = nullptr;
    // The caller runs to its end before listeners hear of the load.
    co_await toolkit::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    notify();

    std::exception_ptr error;
    try {
        const NembrixAuthServerConfig config = co_await api->config();
        if (!self) co_return;
        serverConfig_ = config;
        // Asked only to warm the platform up; the Apple button does not depend on it.
        if (config.appleEnabled) co_await apple->isAvailable();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) configError_ = error;
    loadingConfig_ = false;
    notify();
}

QCoro::Task<> NembrixAuthController::signOut() {
    const QPointer<NembrixSession> session = session_;
    if (!session) co_return;
    // What the account still owes the service goes out while its credential is current.
    co_await session->flushPendingWork();
    if (!session) co_return;
    const QFuture<void> done = session->signOut(NembrixSignOutReason::userRequested);
    co_await done;
}

std::function<void()> NembrixAuthController::attachServerLogout() {
    if (!session_) return [] {};
    std::weak_ptr<NembrixAuthApi> weakApi = api_;
    return session_->addCleaner([weakApi](NembrixSignOutContext context) -> QCoro::Task<> {
        // A refused credential is already finished at the service.
        if (context.reason == NembrixSignOutReason::expired) co_return;
        const auto api = weakApi.lock();
        if (!api) co_return;
        co_await api->logout(context.credential);
    });
}

bool NembrixAuthController::isDeletionLinkSent(const NembrixAuthOutcome &outcome) {
    const auto *done = std::get_if<NembrixAuthDone>(&outcome);
    return done && done->status == QLatin1String("sent");
}
