/*
 * Turns durations and task steps into the short texts shown under a turn. Two row builders share
 * the same icon choice and step label but differ in form: the working line joins its parts with
 * dots, rounds durations and may add rows for waiting and stopping, while the task list numbers
 * its steps and keeps milliseconds. Nothing is stored between calls, so the rows follow from the
 * arguments alone.
 */
#include "nembrix_ai/features/chat/message/turn_status_text.h"

#include <QStringList>

QString formatElapsed(std::chrono::milliseconds duration) {
    const qint64 s = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    // 65 seconds give 65 / 60 = 1 and 65 % 60 = 5, padded to two digits: "1 m 05 s".
    return QStringLiteral("%1 m %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString stepDuration(qint64 ms) {
    // 1249 ms is 12 tenths, "1.2 s"; 1250 ms has a remainder of 50 and becomes 13 tenths, "1.3 s".
    if (ms > 999) {
        // Whole tenths, halves up (the binary double of 1.25 or 1.15 would round either way).
        const qint64 tenths = ms / 100 + (ms % 100 >= 50 ? 1 : 0);
        return QStringLiteral("%1.%2 s").arg(tenths / 10).arg(tenths % 10);
    }
    return QStringLiteral("%1 ms").arg(ms);
}

namespace {

const QString kToolIcon = QStringLiteral("build_outlined");
const QString kModelIcon = QStringLiteral("auto_awesome_outlined");

// A number with its unit keeps its order inside right-to-left text.
QString isolated(const QString &text) {
    // U+2066 opens a left-to-right isolate and U+2069 closes it; both are needed, or the isolate
    // would run on into the text that follows.
    return QChar(0x2066) + text + QChar(0x2069);
}

QString iconOf(const TaskStep &step) {
    return step.type == QLatin1String("tool") ? kToolIcon : kModelIcon;
}

} // namespace

QString stepLabel(const TaskStep &step, const AppStrings &texts, const ServerNames &names) {
    if (step.type != QLatin1String("tool")) return texts.stepModel();
    QStringList parts;
    if (step.server) {
        // An unset std::function throws when called, so it is tested first and the raw identifier
        // stands in.
        const QString name = names ? names(step.server) : *step.server;
        if (!name.isEmpty()) parts << name;
    }
    if (step.tool && !step.tool->isEmpty()) parts << *step.tool;
    return parts.join(QStringLiteral(" \u00B7 "));
}

QList<StepRow> workingStepRows(const Task &task, const AppStrings &texts, const ServerNames &names) {
    QList<StepRow> rows;
    for (const TaskStep &step : task.steps) {
        QStringList parts{stepLabel(step, texts, names), texts.stepStatus(step.status)};
        if (step.ms > 0) parts << isolated(stepDuration(step.ms));
        rows.append({iconOf(step), parts.join(QStringLiteral("  \u00B7  "))});
    }
    // At most one waiting row is added, after the steps, and the stop reason comes last.
    if (task.status == TaskStatus::awaitingApproval)
        rows.append({QStringLiteral("shield_outlined"), texts.stepApproval()});
    else if (task.status == TaskStatus::awaitingDevice)
        rows.append({QStringLiteral("computer"), texts.stepDevice()});
    if (task.stopReason) rows.append({QStringLiteral("info_outline"), texts.stopReason(*task.stopReason)});
    return rows;
}

QList<StepRow> taskStepRows(const Task &task, const AppStrings &texts, const ServerNames &names) {
    QList<StepRow> rows;
    for (const TaskStep &step : task.steps) {
        QStringList parts{QStringLiteral("%1.").arg(step.n), stepLabel(step, texts, names),
                          texts.stepStatus(step.status)};
        if (step.ms > 0) parts << isolated(QStringLiteral("%1 ms").arg(step.ms));
        rows.append({iconOf(step), parts.join(QStringLiteral("  "))});
    }
    return rows;
}
