#pragma once
// Google and Apple sign-in: the credentials they yield, their one error type and the
// interfaces the account controller calls.

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

struct NembrixGoogleCredential {
    QString idToken; // not empty
    QString nonce;   // the nonce the request was made with

    // "NembrixGoogleCredential(…)"; never shows the token.
    QString toString() const { return QStringLiteral("NembrixGoogleCredential(\u2026)"); }
};

struct NembrixAppleCredential {
    QString identityToken; // not empty
    QString authorizationCode;
    QString rawNonce; // the clear nonce
    std::optional<QString> givenName;
    std::optional<QString> familyName;

    // The names that are present, trimmed, joined by one blank; none when nothing is left.
    std::optional<QString> fullName() const;
    QString toString() const { return QStringLiteral("NembrixAppleCredential(\u2026)"); }
};

enum class NembrixSocialErrorKind {
    cancelled,   // the user closed the sign-in
    unavailable, // the sign-in cannot be used here
    failed,      // anything else
};
QString toString(NembrixSocialErrorKind kind);

class NembrixSocialException : public std::runtime_error {
public:
    explicit NembrixSocialException(NembrixSocialErrorKind kind, std::optional<QString> message = std::nullopt);
    NembrixSocialErrorKind kind;
    std::optional<QString> message;

    // "NembrixSocialException(NembrixSocialErrorKind.<kind>)"
    QString toString() const;
};

class NembrixGoogleAuthenticator {
public:
    virtual ~NembrixGoogleAuthenticator() = default;
    // Throws NembrixSocialException for what the sign-in reports.
    virtual QCoro::Task<NembrixGoogleCredential> authenticate(std::optional<QString> clientId, QString nonce,
                                                              std::optional<QString> serverClientId) = 0;
    // Whether a sign-in can work on this device at all (its settings are there); a button
    // that can only fail is not offered.
    virtual bool canSignIn() const { return true; }
    // Ends a sign-in that waits for the user elsewhere, as if the user had closed it.
    virtual void cancel() {}
};

class NembrixAppleAuthenticator {
public:
    virtual ~NembrixAppleAuthenticator() = default;
    // Throws NembrixSocialException for what the sign-in reports.
    virtual QCoro::Task<NembrixAppleCredential> authenticate(QString rawNonce) = 0;
    virtual QCoro::Task<bool> isAvailable() = 0;
    // As for Google.
    virtual bool canSignIn() const { return true; }
};
