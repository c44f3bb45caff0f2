#pragma once

#include "nembrix_ai/api/task.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Follows one task on the service until it ends: one request at a time, the
// next one `interval` after each answer or failure. Only a 401, 403 or 404
// ends polling early (the task is not ours or no longer exists); any other
// failure is retried in the same rhythm.
class TaskPoller : public QObject {
    Q_OBJECT
public:
    using Fetch = std::function<QCoro::Task<Task>(QString taskId)>;

    TaskPoller(Fetch fetch, QString taskId, QObject *parent = nullptr);
    ~TaskPoller() override;

    // The pause between an answer and the next request; tests shorten it.
    std::chrono::milliseconds interval{std::chrono::seconds(1)};

    const QString &taskId() const { return taskId_; }
    // The latest task received or fed.
    const std::optional<Task> &task() const { return task_; }
    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    bool inFlight() const { return inFlight_; }
    // Ends once: with the task that ended, or with none when polling stopped first.
    QFuture<std::optional<Task>> done() const { return done_; }

    // The first call sends the first request at once; later calls do nothing.
    void start();
    // Applies a task obtained elsewhere (a decision's answer, a run's answer)
    // unless stopped. A request in flight is left to finish.
    void feed(Task task);
    // Ends polling without notifying.
    void stop();
    // Stops and notifies nobody ever again.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<> tick();
    void apply(Task task);
    void complete(std::optional<Task> task);
    void notify();

    Fetch fetch_;
    QString taskId_;
    std::optional<Task> task_;
    QTimer timer_;
    bool started_ = false;
    bool stopped_ = false;
    bool inFlight_ = false;
    bool disposed_ = false;
    std::shared_ptr<QPromise<std::optional<Task>>> promise_;
    QFuture<std::optional<Task>> done_;
};
