#include "nembrix_ai/api/task.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

namespace {

struct StatusText {
    TaskStatus status;
    QLatin1String text;
};

constexpr StatusText statusTexts[] = {
    {TaskStatus::reserved, QLatin1String("reserved")},
    {TaskStatus::running, QLatin1String("running")},
    {TaskStatus::awaitingApproval, QLatin1String("awaiting_approval")},
    {TaskStatus::awaitingDevice, QLatin1String("awaiting_device")},
    {TaskStatus::succeeded, QLatin1String("succeeded")},
    {TaskStatus::failed, QLatin1String("failed")},
    {TaskStatus::cancelled, QLatin1String("cancelled")},
};

} // namespace

TaskStatus parseTaskStatus(const QString &text) {
    for (const StatusText &s : statusTexts) {
        if (text == s.text) return s.status;
    }
    return TaskStatus::unknown;
}

QString toWire(TaskStatus status) {
    for (const StatusText &s : statusTexts) {
        if (s.status == status) return s.text;
    }
    return {};
}

bool hasEnded(TaskStatus status) {
    return status == TaskStatus::succeeded || status == TaskStatus::failed || status == TaskStatus::cancelled;
}

std::optional<StopReason> parseStopReason(const QString &text) {
    if (text == QLatin1String("max_steps")) return StopReason::maxSteps;
    if (text == QLatin1String("budget")) return StopReason::budget;
    return std::nullopt;
}

QString toWire(StopReason reason) {
    return reason == StopReason::maxSteps ? QStringLiteral("max_steps") : QStringLiteral("budget");
}

Task Task::fromJson(const Json &value) {
    const Json &m = map(value);
    Task t;
    t.id = str(at(m, "id"));
    t.statusText = str(at(m, "status"));
    t.status = parseTaskStatus(t.statusText);
    for (const Json &step : list(at(m, "steps"))) t.steps.append(TaskStep::fromJson(step));
    if (const Json &reason = at(m, "stop_reason"); reason.is_string()) t.stopReason = parseStopReason(str(reason));
    if (const Json &a = at(m, "approval"); a.is_object()) t.approval = Approval::fromJson(a);
    if (const Json &msg = at(m, "message"); msg.is_object()) t.message = Message::fromJson(msg);
    t.files = tolerant::files(at(m, "files"));
    t.sources = tolerant::sources(at(m, "sources"));
    return t;
}
