#pragma once
// The outcome of every accounts operation: exactly one of seven kinds.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "nembrix_kit/session/nembrix_credential.h"
#include "toolkit/json.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

// A success without tokens: a mail was sent, a setting changed, a nonce was issued.
struct NembrixAuthDone {
    std::optional<QString> status;
    std::optional<QString> message;
    Json data = Json::object();

    QString toString() const;
};

// The address must be verified before the sign-in ends.
struct NembrixAuthVerifyEmail {
    std::optional<QString> status;
    std::optional<QString> message;
    std::optional<QString> email;
    QString verification = QStringLiteral("link"); // "code" or "link"
    std::optional<QString> verifyToken;
    std::optional<std::chrono::seconds> expiresIn;

    QString toString() const;
};

// The account has no password (it was made through Google or Apple).
struct NembrixAuthPasswordless {
    std::optional<QString> status;
    std::optional<QString> message;
    std::optional<QString> email;

    QString toString() const;
};

struct NembrixAuthTwoFactorRequired {
    std::optional<QString> status;
    std::optional<QString> message;
    QString challengeToken;
    QStringList channels{QStringLiteral("totp")}; // never empty
    std::optional<QString> destination;
    std::optional<bool> serverCanResend;

    bool usesAuthenticatorApp() const { return channels.contains(QStringLiteral("totp")); }
    // A code sent by mail or message can be sent again; an authenticator app's cannot.
    bool canResend() const;
    QString toString() const;
};

struct NembrixAuthTermsRequired {
    std::optional<QString> status;
    std::optional<QString> message;
    QString continueToken;
    std::optional<QString> productName;
    QStringList otherProducts;
    std::optional<QString> termsUrl;
    std::optional<QString> privacyUrl;

    QString toString() const;
};

struct NembrixAuthSigned {
    std::optional<QString> status;
    std::optional<QString> message;
    QString accessToken;
    std::optional<std::chrono::seconds> expiresIn;
    std::optional<QString> refreshToken;
    Json user = Json::object();

    // user["id"] in its text form, none when absent.
    std::optional<QString> userId() const;
    // The credential this outcome stands for; `accountId` none takes the user id.
    NembrixCredentialPtr toCredential(std::optional<QString> accountId) const;
    QString toString() const;
};

using NembrixAuthOutcome = std::variant<NembrixAuthFailure, NembrixAuthDone, NembrixAuthVerifyEmail,
                                        NembrixAuthPasswordless, NembrixAuthTwoFactorRequired,
                                        NembrixAuthTermsRequired, NembrixAuthSigned>;

std::optional<QString> statusOf(const NembrixAuthOutcome &outcome);
std::optional<QString> messageOf(const NembrixAuthOutcome &outcome);
// The text form for diagnostics; never shows a token.
QString toString(const NembrixAuthOutcome &outcome);

// How an e-mail code step ended.
enum class NembrixEmailCodeEnd { expired, alreadyVerified };
QString toString(NembrixEmailCodeEnd end);

// What an account deletion removes: this product only, or the whole account everywhere.
enum class NembrixDeleteScope { product, everywhere };
QString toString(NembrixDeleteScope scope);

// The result of renewing a credential.
struct NembrixRefreshed {
    NembrixCredentialPtr credential;
    QString toString() const;
};
// The service refused the renewal: the credential is finished.
struct NembrixRefreshRejected {
    NembrixApiException error;
    QString toString() const;
};
// The renewal failed for now; the credential may still be good.
struct NembrixRefreshTransient {
    NembrixApiException error;
    QString toString() const;
};
using NembrixRefreshResult = std::variant<NembrixRefreshed, NembrixRefreshRejected, NembrixRefreshTransient>;
QString toString(const NembrixRefreshResult &result);
