#include "nembrix_auth/social/nembrix_social.h"

#include <QStringList>

std::optional<QString> NembrixAppleCredential::fullName() const {
    QStringList parts;
    for (const auto &name : {givenName, familyName}) {
        if (!name) continue;
        const QString trimmed = name->trimmed();
        if (!trimmed.isEmpty()) parts.append(trimmed);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

QString toString(NembrixSocialErrorKind kind) {
    switch (kind) {
    case NembrixSocialErrorKind::cancelled: return QStringLiteral("NembrixSocialErrorKind.cancelled");
    case NembrixSocialErrorKind::unavailable: return QStringLiteral("NembrixSocialErrorKind.unavailable");
    case NembrixSocialErrorKind::failed: break;
    }
    return QStringLiteral("NembrixSocialErrorKind.failed");
}

NembrixSocialException::NembrixSocialException(NembrixSocialErrorKind kind, std::optional<QString> message)
    : std::runtime_error((QStringLiteral("NembrixSocialException(") + ::toString(kind) + QLatin1Char(')')).toStdString()),
      kind(kind), message(std::move(message)) {}

QString NembrixSocialException::toString() const {
    return QStringLiteral("NembrixSocialException(") + ::toString(kind) + QLatin1Char(')');
}
