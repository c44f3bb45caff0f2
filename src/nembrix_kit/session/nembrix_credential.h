#pragma once

#include "toolkit/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class NembrixCredential;
// Credentials are compared by identity: the current one is the very object the session holds.
using NembrixCredentialPtr = std::shared_ptr<const NembrixCredential>;

class NembrixCredential {
public:
    NembrixCredential(QString accessToken, std::optional<QString> accountId = std::nullopt,
                      std::optional<QString> refreshToken = std::nullopt,
                      std::optional<QDateTime> expiresAt = std::nullopt);

    QString accessToken;
    std::optional<QString> accountId;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiresAt; // UTC

    static NembrixCredentialPtr make(QString accessToken, std::optional<QString> accountId = std::nullopt,
                                     std::optional<QString> refreshToken = std::nullopt,
                                     std::optional<QDateTime> expiresAt = std::nullopt);

    Json toJson() const;
    // nullptr when the value is not an object of the stored form.
    static NembrixCredentialPtr fromJson(const Json &value);

    // "NembrixCredential(account: <id or null>)"; never shows a token.
    QString toString() const;

    // Whether two credentials belong to one account: their account ids are equal, two
    // absent ids included. Decides between a renewal and an account switch.
    static bool sameAccount(const NembrixCredential &a, const NembrixCredential &b) {
        return a.accountId == b.accountId;
    }
};

// Where the API client reads the current credential and reports renewals and rejections.
class NembrixCredentialSource {
public:
    virtual ~NembrixCredentialSource() = default;
    virtual NembrixCredentialPtr credential() const = 0;
    virtual QCoro::Task<> credentialRefreshed(NembrixCredentialPtr oldCredential,
                                              NembrixCredentialPtr newCredential) = 0;
    virtual QCoro::Task<> credentialRejected(NembrixCredentialPtr credential) = 0;
};
