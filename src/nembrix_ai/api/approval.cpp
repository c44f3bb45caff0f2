#include "nembrix_ai/api/approval.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

ApprovalRisk parseApprovalRisk(const QString &text) {
    return text == QLatin1String("write") ? ApprovalRisk::write : ApprovalRisk::destructive;
}

QString toWire(ApprovalRisk risk) {
    return risk == ApprovalRisk::write ? QStringLiteral("write") : QStringLiteral("destructive");
}

Approval Approval::fromJson(const Json &value) {
    const Json &m = map(value);
    Approval a;
    a.id = str(at(m, "id"));
    a.server = label(at(m, "server"));
    a.tool = label(at(m, "tool"));
    a.risk = parseApprovalRisk(str(at(m, "risk")));
    a.arguments = at(m, "arguments");
    a.expiresAt = date(at(m, "expires_at"));
    return a;
}
