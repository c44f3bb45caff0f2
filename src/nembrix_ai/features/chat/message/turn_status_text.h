#pragma once
// The texts of a turn's status: how long it ran, and one line per step of its task.

#include "nembrix_ai/api/task.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The display name of a tool server by its identifier; the empty text leaves it out.
// Unset: the identifier itself.
using ServerNames = std::function<QString(const std::optional<QString> &server)>;

// Whole seconds, fractions dropped, negative as 0: "59 s", "1 m 00 s", "180 m 00 s"
// (minutes keep counting; there are no hours).
QString formatElapsed(std::chrono::milliseconds duration);

// A step's duration: "999 ms" up to 999, then seconds with one decimal, "1.0 s".
QString stepDuration(qint64 ms);

// One row under a working line or in a task's step list.
struct StepRow {
    QString icon; // Material icon name
    QString text;
    bool operator==(const StepRow &) const = default;
};

// A tool step's label: the server's display name and the tool, absent or empty ones left
// out, joined by " · "; any other step type is the text of stepModel.
QString stepLabel(const TaskStep &step, const AppStrings &texts, const ServerNames &names);

// The working line's rows: one per step ("label  ·  status  ·  duration"), then a row for
// an approval or the computer being waited for, and one for the reason the task stopped.
QList<StepRow> workingStepRows(const Task &task, const AppStrings &texts, const ServerNames &names);

// The step list of a task: "n.  label  status  ms ms" per step; durations stay in
// milliseconds, and there are no approval, device or stop rows.
QList<StepRow> taskStepRows(const Task &task, const AppStrings &texts, const ServerNames &names);
