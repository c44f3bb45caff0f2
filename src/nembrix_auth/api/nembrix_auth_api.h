#pragma once
// The client of the Nembrix accounts interface: one operation per endpoint, every reply read
// into one outcome. Networking is the kit client's.

#include "nembrix_auth/api/nembrix_auth_outcome.h"
#include "nembrix_auth/api/nembrix_auth_server_config.h"
#include "nembrix_auth/state/nembrix_install_id.h"
#include "nembrix_kit/api/nembrix_api_client.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class NembrixAuthApi {
public:
    // `client` must outlive this object.
    NembrixAuthApi(NembrixApiClient &client, QString deviceName, std::shared_ptr<NembrixInstallId> installId,
                   QString base);

    NembrixApiClient &client() const { return *client_; }
    const QString &deviceName() const { return deviceName_; }
    const std::shared_ptr<NembrixInstallId> &installId() const { return installId_; }
    const QString &base() const { return base_; }

    // The site address without one trailing "/", then the path without its outer slashes.
    static QString join(const QString &siteUrl, const QString &authPath);
    QString url(const QString &path) const { return base_ + QLatin1Char('/') + path; }

    // Endpoint operations: never throw for a refusal, a network failure or a malformed reply.
    QCoro::Task<NembrixAuthOutcome> login(QString email, QString password);
    QCoro::Task<NembrixAuthOutcome> registerAccount(bool acceptTerms, QString email, QString name, QString password);
    QCoro::Task<NembrixAuthOutcome> twoFactor(QString challengeToken, std::optional<QString> code = std::nullopt,
                                              std::optional<QString> recoveryCode = std::nullopt, bool resend = false);
    QCoro::Task<NembrixAuthOutcome> acceptTerms(QString continueToken);
    QCoro::Task<NembrixAuthOutcome> forgot(QString email);
    QCoro::Task<NembrixAuthOutcome> reset(QString email, QString password, QString token);
    QCoro::Task<NembrixAuthOutcome> setPassword(std::optional<QString> currentPassword, QString password);
    QCoro::Task<NembrixAuthOutcome> setPasswordLink();
    QCoro::Task<NembrixAuthOutcome> deleteAccount(bool paidProductsConfirmed, std::optional<QString> password);
    QCoro::Task<NembrixAuthOutcome> socialNonce();
    QCoro::Task<NembrixAuthOutcome> google(QString idToken, QString nonce);
    QCoro::Task<NembrixAuthOutcome> apple(QString authorizationCode, QString identityToken,
                                          std::optional<QString> name, QString rawNonce);
    QCoro::Task<NembrixAuthOutcome> verifyEmailCode(QString code, QString verifyToken);
    QCoro::Task<NembrixAuthOutcome> verifyEmailSend(QString verifyToken);
    QCoro::Task<NembrixAuthOutcome> resendVerification(QString email);

    // Throws NembrixApiException on failure.
    QCoro::Task<NembrixAuthServerConfig> config();
    // Never throws for a refused or failed renewal.
    QCoro::Task<NembrixRefreshResult> refreshResult(NembrixCredentialPtr credential);
    // The API client's renewal callback: the new credential, nullptr when refused; throws when transient.
    QCoro::Task<NembrixCredentialPtr> refresh(NembrixCredentialPtr credential);
    // Ends a signed-out credential at the service; failures propagate.
    QCoro::Task<> logout(NembrixCredentialPtr credential);

    // The nonce of a socialNonce reply.
    static std::optional<QString> nonceOf(const NembrixAuthOutcome &outcome);

    // Reads any reply, success or refusal, into its outcome. `exception` is the refusal, if any.
    static NembrixAuthOutcome outcomeOf(const NembrixDecoded &reply, const NembrixApiException *exception);

private:
    QCoro::Task<NembrixAuthOutcome> call(QString path, Json body, bool auth = false);

    NembrixApiClient *client_;
    QString deviceName_;
    std::shared_ptr<NembrixInstallId> installId_;
    QString base_;
};
