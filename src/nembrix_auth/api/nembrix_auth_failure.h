#pragma once
// The failure outcome of an accounts operation and the reasons it can have.

#include "nembrix_kit/api/nembrix_field_errors.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>

enum class NembrixAuthFailureReason {
    invalidCredentials,
    throttled,
    inactive,
    unverified,
    linkRequired,
    linkConflict,
    exists,
    weakPassword,
    inviteOnly,
    expired,
    invalidCode,
    codeExpired,
    unavailable,
    resetOtherApp,
    validation,
    offline,
    timeout,
    server,
    upgradeRequired,
    cancelled,
    socialUnavailable,
    unknown,
};

// "NembrixAuthFailureReason.<value>"
QString toString(NembrixAuthFailureReason reason);

// The service refused, the network failed, or a sign-in step failed locally.
struct NembrixAuthFailure {
    // Common to every outcome: the reply's status word and its message for the user.
    std::optional<QString> status;
    std::optional<QString> message;

    NembrixAuthFailureReason reason = NembrixAuthFailureReason::unknown;
    std::optional<int> attemptsLeft;
    NembrixFieldErrors fieldErrors;
    std::optional<std::chrono::milliseconds> retryAfter;
    std::optional<int> httpStatus;
    std::exception_ptr cause; // the underlying error, if any

    // The first text listed under `name`, or none when the list is absent or empty.
    std::optional<QString> fieldError(const QString &name) const;

    // "NembrixAuthFailure(<reason>, <httpStatus or null>)"
    QString toString() const;
};
