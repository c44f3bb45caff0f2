#include "nembrix_ai/features/chat/task_poller.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

#include <QPointer>

#include <utility>

TaskPoller::TaskPoller(Fetch fetch, QString taskId, QObject *parent)
    : QObject(parent), fetch_(std::move(fetch)), taskId_(std::move(taskId)),
      promise_(std::make_shared<QPromise<std::optional<Task>>>()) {
    promise_->start();
    done_ = promise_->future();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { toolkit::fireAndForget(tick()); });
}

TaskPoller::~TaskPoller() { stop(); }

void TaskPoller::start() {
    if (started_) return;
    started_ = true;
    toolkit::fireAndForget(tick());
}

void TaskPoller::feed(Task task) {
    if (stopped_) return;
    apply(std::move(task));
}

void TaskPoller::stop() {
    if (stopped_) return;
    stopped_ = true;
    timer_.stop();
    complete(task_ && hasEnded(task_->status) ? task_ : std::nullopt);
}

void TaskPoller::dispose() {
    stop();
    disposed_ = true;
}

QCoro::Task<> TaskPoller::tick() {
    if (stopped_ || inFlight_) co_return;
    inFlight_ = true;
    QPointer<TaskPoller> self(this);
    std::optional<Task> answer;
    bool forbidden = false;
    try {
        QString id = taskId_;
        answer = co_await fetch_(std::move(id));
    } catch (const NembrixApiException &e) {
        forbidden = e.status == 401 || e.status == 403 || e.status == 404;
    } catch (...) {
    }
    if (!self) co_return;
    if (stopped_) {
        inFlight_ = false;
        co_return;
    }
    if (answer) {
        apply(std::move(*answer));
    } else {
        notify(); // the task is unchanged, but its followers may show the attempt
        if (forbidden) stop();
    }
    inFlight_ = false;
    if (!stopped_) timer_.start(interval);
}

void TaskPoller::apply(Task task) {
    task_ = std::move(task);
    if (hasEnded(task_->status)) {
        stopped_ = true;
        timer_.stop();
        complete(task_);
    }
    notify();
}

void TaskPoller::complete(std::optional<Task> task) {
    if (done_.isFinished()) return;
    promise_->addResult(std::move(task));
    promise_->finish();
}

void TaskPoller::notify() {
    if (!disposed_) emit changed();
}
