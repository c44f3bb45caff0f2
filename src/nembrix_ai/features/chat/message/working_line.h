#pragma once
// How long a turn has been running (a live clock) or ran, with the steps of its task on
// request: "Working… 12 s" with a small spinner, or "Worked for 1 m 05 s". With step rows
// the line is a button (key "working-toggle") that shows or hides them (key
// "working-steps"). The whole view has key "working-line".
//
// Only a running line keeps a timer, one tick a second; a finished or cleared one has none.

#include "nembrix_ai/features/chat/message/message_bubble_input.h"
#include "nembrix_ai/features/chat/message/turn_status_text.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QDateTime>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QTimer;
namespace toolkit {
class BusySpinner;
struct ThemeData;
} // namespace toolkit

class WorkingLine : public QWidget {
    Q_OBJECT
public:
    // How often a running line redraws its clock, and what time it is; tests set their own.
    static inline std::chrono::milliseconds tick{1000};
    static inline std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    explicit WorkingLine(QWidget *parent = nullptr);

    // Shows a status (starting or stopping the clock as it runs or not); none clears the line.
    void setStatus(const std::optional<TurnStatus> &status);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    void setServerNames(ServerNames names);

    bool isTicking() const;
    bool isRunning() const { return status_ && status_->running(); }
    // The line's text now, and the step rows (empty without a task).
    QString text() const;
    QList<StepRow> rows() const;

    // The view's height at a width, as it lays itself out.
    static double heightFor(const toolkit::ThemeData &theme, const AppStrings &texts, const TurnStatus &status,
                            bool expanded, double width, const ServerNames &names);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // The user opened or closed the step rows.
    void expandedChanged(bool expanded);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class WorkingLinePainter;
    void syncTimer();
    void refresh();
    void place();

    std::optional<TurnStatus> status_;
    bool expanded_ = false;
    ServerNames names_;
    QTimer *timer_;
    toolkit::BusySpinner *spinner_;
    QAbstractButton *line_;
    QWidget *steps_;
};
