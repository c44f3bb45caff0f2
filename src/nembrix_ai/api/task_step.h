#pragma once

#include "toolkit/json.h"

#include <QString>

#include <optional>

enum class StepStatus { ok, error, pending, invalid, unknown };

// "ok", "error", "pending", "invalid" give those; anything else unknown.
StepStatus parseStepStatus(const QString &text);
QString toWire(StepStatus status); // unknown has no text of its own: ""

// One step of a task.
struct TaskStep {
    qint64 n = 0;
    QString type = QStringLiteral("model"); // "model" when absent or null; an empty text stays empty
    std::optional<QString> tool;
    std::optional<QString> server;
    StepStatus status = StepStatus::unknown;
    qint64 ms = 0; // duration in milliseconds

    static TaskStep fromJson(const Json &value);
};
