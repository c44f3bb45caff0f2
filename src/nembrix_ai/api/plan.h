#pragma once

#include "toolkit/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The user's subscription plan.
struct Plan {
    QString code = QStringLiteral("free"); // trimmed; "free" when empty
    std::optional<QString> status;         // not trimmed; an empty text counts as none
    std::optional<QDateTime> periodEnd;

    static Plan fromJson(const Json &value);
};
