#pragma once
// Follows one background task: asks the service for it until it ends, and says changed() after
// every answer (and after every failed request, with the task unchanged). One request at a time;
// the pause runs from the end of one request to the start of the next. 401, 403 and 404 end the
// polling; other failures are retried in the same rhythm without limit.

#include "nembrix_ai/api/task.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TaskPoller : public QObject {
    Q_OBJECT
public:
    using Fetch = std::function<QCoro::Task<Task>(QString taskId)>;

    // Runs `fire` once after `delay`; starting again replaces the pending run. Tests fire by hand.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
        virtual void stop() = 0;
    };

    static constexpr std::chrono::milliseconds defaultInterval{1000};

    // No timer: a QTimer.
    TaskPoller(Fetch fetch, QString taskId, std::unique_ptr<Timer> timer = {}, QObject *parent = nullptr);
    ~TaskPoller() override;

    std::chrono::milliseconds interval = defaultInterval;

    // The first call sends the first request at once; later calls do nothing.
    void start();
    // Applies a task obtained elsewhere (a decision's answer, a run's first task) unless stopped.
    // A request in flight goes on; its answer is applied when it arrives.
    void feed(const Task &task);
    // Ends polling without notifying; done() then yields the task if it has ended, else none.
    void stop();
    // stop(), and nothing is said any more.
    void dispose();

    const QString &taskId() const { return taskId_; }
    const std::optional<Task> &task() const { return task_; } // the latest task received or fed
    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    bool inFlight() const { return inFlight_; }
    bool polling() const { return started_ && !stopped_; }
    // The final task, or none when polling stopped before the task ended.
    QFuture<std::optional<Task>> done() const { return done_->future(); }

signals:
    void changed();

private:
    QCoro::Task<> tick();
    void schedule();
    void apply(const Task &task);
    void complete(std::optional<Task> task);
    void notify();

    Fetch fetch_;
    QString taskId_;
    std::unique_ptr<Timer> timer_;
    std::optional<Task> task_;
    bool started_ = false;
    bool stopped_ = false;
    bool inFlight_ = false;
    bool disposed_ = false;
    bool doneCompleted_ = false;
    std::shared_ptr<QPromise<std::optional<Task>>> done_;
};
