#include "nembrix_ai/api/task_step.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

StepStatus parseStepStatus(const QString &text) {
    if (text == QLatin1String("ok")) return StepStatus::ok;
    if (text == QLatin1String("error")) return StepStatus::error;
    if (text == QLatin1String("pending")) return StepStatus::pending;
    if (text == QLatin1String("invalid")) return StepStatus::invalid;
    return StepStatus::unknown;
}

QString toWire(StepStatus status) {
    switch (status) {
    case StepStatus::ok: return QStringLiteral("ok");
    case StepStatus::error: return QStringLiteral("error");
    case StepStatus::pending: return QStringLiteral("pending");
    case StepStatus::invalid: return QStringLiteral("invalid");
    case StepStatus::unknown: break;
    }
    return {};
}

TaskStep TaskStep::fromJson(const Json &value) {
    const Json &m = map(value);
    TaskStep s;
    s.n = int_(at(m, "n"));
    s.type = label(at(m, "type"), maxLabelLength, QStringLiteral("model"));
    s.tool = labelOrNull(at(m, "tool"));
    s.server = labelOrNull(at(m, "server"));
    if (const Json &status = at(m, "status"); status.is_string()) s.status = parseStepStatus(str(status));
    s.ms = int_(at(m, "ms"));
    return s;
}
