#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QDateTime>

namespace {

QString orNull(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }
QString orNull(const std::optional<int> &number) { return number ? QString::number(*number) : QStringLiteral("null"); }

// A list in the usual bracketed text form: [a, b].
QString listText(const QStringList &items) { return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']'); }

} // namespace

QString NembrixAuthDone::toString() const { return QStringLiteral("NembrixAuthDone(") + orNull(status) + QLatin1Char(')'); }

QString NembrixAuthVerifyEmail::toString() const {
    return QStringLiteral("NembrixAuthVerifyEmail(") + verification + QLatin1Char(')');
}

QString NembrixAuthPasswordless::toString() const { return QStringLiteral("NembrixAuthPasswordless()"); }

bool NembrixAuthTwoFactorRequired::canResend() const {
    if (serverCanResend) return *serverCanResend;
    for (const QString &channel : channels)
        if (channel != QLatin1String("totp")) return true;
    return false;
}

QString NembrixAuthTwoFactorRequired::toString() const {
    return QStringLiteral("NembrixAuthTwoFactorRequired(") + listText(channels) + QLatin1Char(')');
}

QString NembrixAuthTermsRequired::toString() const { return QStringLiteral("NembrixAuthTermsRequired(\u2026)"); }

std::optional<QString> NembrixAuthSigned::userId() const {
    const Json *id = toolkit::json::member(user, "id");
    if (!id || id->is_null()) return std::nullopt;
    return toolkit::json::textOf(*id);
}

NembrixCredentialPtr NembrixAuthSigned::toCredential(std::optional<QString> accountId) const {
    std::optional<QDateTime> expiresAt;
    if (expiresIn) expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn->count());
    return NembrixCredential::make(accessToken, accountId ? accountId : userId(), refreshToken, expiresAt);
}

QString NembrixAuthSigned::toString() const { return QStringLiteral("NembrixAuthSigned(user: ") + orNull(userId()) + QLatin1Char(')'); }

std::optional<QString> statusOf(const NembrixAuthOutcome &outcome) {
    return std::visit([](const auto &o) { return o.status; }, outcome);
}

std::optional<QString> messageOf(const NembrixAuthOutcome &outcome) {
    return std::visit([](const auto &o) { return o.message; }, outcome);
}

QString toString(const NembrixAuthOutcome &outcome) {
    return std::visit([](const auto &o) { return o.toString(); }, outcome);
}

QString toString(NembrixEmailCodeEnd end) {
    return end == NembrixEmailCodeEnd::expired ? QStringLiteral("NembrixEmailCodeEnd.expired")
                                               : QStringLiteral("NembrixEmailCodeEnd.alreadyVerified");
}

QString toString(NembrixDeleteScope scope) {
    return scope == NembrixDeleteScope::product ? QStringLiteral("NembrixDeleteScope.product")
                                                : QStringLiteral("NembrixDeleteScope.everywhere");
}

QString NembrixRefreshed::toString() const {
    return QStringLiteral("NembrixRefreshed(") + (credential ? credential->toString() : QStringLiteral("null"))
           + QLatin1Char(')');
}

QString NembrixRefreshRejected::toString() const {
    return QStringLiteral("NembrixRefreshRejected(") + orNull(error.status) + QLatin1Char(')');
}

QString NembrixRefreshTransient::toString() const {
    return QStringLiteral("NembrixRefreshTransient(") + ::toString(error.failure) + QStringLiteral(", ")
           + orNull(error.status) + QLatin1Char(')');
}

QString toString(const NembrixRefreshResult &result) {
    return std::visit([](const auto &r) { return r.toString(); }, result);
}
