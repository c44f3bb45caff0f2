#pragma once

#include "nembrix_ai/api/approval.h"
#include "nembrix_ai/api/generated_file.h"
#include "nembrix_ai/api/message.h"
#include "nembrix_ai/api/source.h"
#include "nembrix_ai/api/task_step.h"
#include "toolkit/json.h"

#include <QList>
#include <QString>

#include <optional>

enum class TaskStatus { reserved, running, awaitingApproval, awaitingDevice, succeeded, failed, cancelled, unknown };
enum class StopReason { maxSteps, budget };

// "reserved", "running", "awaiting_approval", "awaiting_device", "succeeded",
// "failed", "cancelled" give those; any other text unknown.
TaskStatus parseTaskStatus(const QString &text);
QString toWire(TaskStatus status); // unknown has no text of its own: ""
// succeeded, failed and cancelled are the ends; every other status still runs.
bool hasEnded(TaskStatus status);
// Exactly "max_steps" or "budget"; anything else nullopt.
std::optional<StopReason> parseStopReason(const QString &text);
QString toWire(StopReason reason); // "max_steps", "budget"

// The server-side run of a turn or of a recipe.
struct Task {
    QString id;
    TaskStatus status = TaskStatus::unknown;
    QString statusText; // the status exactly as the service sent it
    QList<TaskStep> steps;
    std::optional<StopReason> stopReason;
    std::optional<Approval> approval;
    std::optional<Message> message;
    QList<GeneratedFile> files;
    QList<Source> sources;

    static Task fromJson(const Json &value);

    // The name the chat's views use for `statusText`.
    const QString &rawStatus() const { return statusText; }
};
