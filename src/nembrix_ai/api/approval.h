#pragma once

#include "toolkit/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

enum class ApprovalRisk { write, destructive };

// "write" gives write; anything else (absent included) destructive.
ApprovalRisk parseApprovalRisk(const QString &text);
QString toWire(ApprovalRisk risk); // "write", "destructive"

// A tool call that waits for the user's decision.
struct Approval {
    QString id;
    QString server;
    QString tool;
    ApprovalRisk risk = ApprovalRisk::destructive;
    Json arguments; // exactly as received, member order kept; null when absent
    std::optional<QDateTime> expiresAt;

    static Approval fromJson(const Json &value);

    // An expiry is set and now is not before it (expiring exactly now is expired).
    bool isExpired() const { return isExpired(QDateTime::currentDateTime()); }
    bool isExpired(const QDateTime &now) const { return expiresAt && !(now < *expiresAt); }
};
