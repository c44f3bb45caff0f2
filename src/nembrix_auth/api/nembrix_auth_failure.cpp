#include "nembrix_auth/api/nembrix_auth_failure.h"

QString toString(NembrixAuthFailureReason reason) {
    const char *name = "unknown";
    switch (reason) {
    case NembrixAuthFailureReason::invalidCredentials: name = "invalidCredentials"; break;
    case NembrixAuthFailureReason::throttled: name = "throttled"; break;
    case NembrixAuthFailureReason::inactive: name = "inactive"; break;
    case NembrixAuthFailureReason::unverified: name = "unverified"; break;
    case NembrixAuthFailureReason::linkRequired: name = "linkRequired"; break;
    case NembrixAuthFailureReason::linkConflict: name = "linkConflict"; break;
    case NembrixAuthFailureReason::exists: name = "exists"; break;
    case NembrixAuthFailureReason::weakPassword: name = "weakPassword"; break;
    case NembrixAuthFailureReason::inviteOnly: name = "inviteOnly"; break;
    case NembrixAuthFailureReason::expired: name = "expired"; break;
    case NembrixAuthFailureReason::invalidCode: name = "invalidCode"; break;
    case NembrixAuthFailureReason::codeExpired: name = "codeExpired"; break;
    case NembrixAuthFailureReason::unavailable: name = "unavailable"; break;
    case NembrixAuthFailureReason::resetOtherApp: name = "resetOtherApp"; break;
    case NembrixAuthFailureReason::validation: name = "validation"; break;
    case NembrixAuthFailureReason::offline: name = "offline"; break;
    case NembrixAuthFailureReason::timeout: name = "timeout"; break;
    case NembrixAuthFailureReason::server: name = "server"; break;
    case NembrixAuthFailureReason::upgradeRequired: name = "upgradeRequired"; break;
    case NembrixAuthFailureReason::cancelled: name = "cancelled"; break;
    case NembrixAuthFailureReason::socialUnavailable: name = "socialUnavailable"; break;
    case NembrixAuthFailureReason::unknown: name = "unknown"; break;
    }
    return QStringLiteral("NembrixAuthFailureReason.") + QLatin1String(name);
}

std::optional<QString> NembrixAuthFailure::fieldError(const QString &name) const {
    const QStringList texts = fieldErrors.value(name);
    if (texts.isEmpty()) return std::nullopt;
    return texts.first();
}

QString NembrixAuthFailure::toString() const {
    const QString status = httpStatus ? QString::number(*httpStatus) : QStringLiteral("null");
    return QStringLiteral("NembrixAuthFailure(%1, %2)").arg(::toString(reason), status);
}
