#pragma once
// A task's status, stop reason and numbered steps, for the recipe run sheet: a header with a
// small spinner while the task has not ended, the stop reason when there is one, then one
// row per step ("1.  Model  Done  1200 ms"). Step names and statuses from the service are
// plain text. Rows are kept and changed in place, and placed by the view itself: a poll that
// changes one step measures that row alone, and moves the rows under it only when its height
// changed.

#include "nembrix_ai/api/task.h"
#include "nembrix_ai/features/chat/message/turn_status_text.h"

#include <QWidget>

class QLabel;
class TaskStepList;
namespace toolkit {
class BusySpinner;
}

class TaskStepsView : public QWidget {
    Q_OBJECT
public:
    explicit TaskStepsView(const Task &task, QWidget *parent = nullptr);

    void setTask(const Task &task);
    void setServerNames(ServerNames names);
    const Task &task() const { return task_; }

    // Whether the header shows the spinner: the task has not succeeded, failed or been cancelled.
    static bool isBusy(const Task &task);

protected:
    void changeEvent(QEvent *event) override;

private:
    // `restyle`: the theme changed, so every row takes its colours and font again.
    void rebuild(bool restyle = false);

    Task task_;
    ServerNames names_;
    TaskStepList *rows_;
    toolkit::BusySpinner *spinner_;
    QLabel *status_;
    QLabel *stopReason_;
};
