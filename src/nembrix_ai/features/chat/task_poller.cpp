/*
 * Runs a polling loop as a chain of coroutines and single-shot timer runs. tick() awaits one
 * fetch, hands a received task to apply() or sorts out the failure, then schedule() arms the timer
 * that starts the next tick(). A task from feed() takes the same path through apply(). Once
 * stopped_ is set, no further request goes out, and complete() settles the future a single time.
 */
#include "nembrix_ai/features/chat/task_poller.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace {

class QtTimer final : public TaskPoller::Timer {
public:
    QtTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            // A copy: the run may start the timer again, which replaces fire_.
            const std::function<void()> fire = fire_;
            if (fire) fire();
        });
    }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(delay);
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

// The task is gone or no longer ours: asking again cannot help.
bool endsPolling(const std::exception_ptr &failure) {
    // Needs a non-null pointer; tick() calls this only without an answer, which means the fetch
    // threw.
    try {
        std::rethrow_exception(failure);
    } catch (const NembrixApiException &e) {
        return e.status == 401 || e.status == 403 || e.status == 404;
    } catch (...) {
    }
    return false;
}

} // namespace

TaskPoller::TaskPoller(Fetch fetch, QString taskId, std::unique_ptr<Timer> timer, QObject *parent)
    : QObject(parent),
      fetch_(std::move(fetch)),
      taskId_(std::move(taskId)),
      timer_(timer ? std::move(timer) : std::make_unique<QtTimer>()),
      done_(std::make_shared<QPromise<std::optional<Task>>>()) {
    done_->start();
}

TaskPoller::~TaskPoller() { dispose(); }

void TaskPoller::start() {
    if (started_) return;
    started_ = true;
    toolkit::fireAndForget(tick());
}

void TaskPoller::feed(const Task &task) {
    if (stopped_) return;
    apply(task);
}

void TaskPoller::stop() {
    if (stopped_) return;
    stopped_ = true;
    timer_->stop();
    // A last known task that is still running yields none, not its unfinished state.
    complete(task_ && hasEnded(task_->status) ? task_ : std::nullopt);
}

void TaskPoller::dispose() {
    stop();
    disposed_ = true;
}

QCoro::Task<> TaskPoller::tick() {
    if (stopped_ || inFlight_) co_return;
    QPointer<TaskPoller> self(this);
    inFlight_ = true;
    // Copies: the poller may be deleted while the request runs.
    const Fetch fetch = fetch_;
    const QString id = taskId_;
    std::optional<Task> answer;
    std::exception_ptr failure;
    try {
        answer = co_await fetch(id);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before any member is read, since the poller may have died during the await.
    if (!self) co_return;
    // Stopped during the request: the late answer is dropped and no new pause begins.
    if (stopped_) {
        inFlight_ = false;
        co_return;
    }
    if (answer) {
        apply(*answer);
    } else {
        // Stopped before listeners hear of it, so that none of them takes the task as still followed.
        if (endsPolling(failure)) stop();
        notify();
    }
    // A listener of changed() may have deleted the poller.
    if (!self) co_return;
    inFlight_ = false;
    schedule();
}

void TaskPoller::schedule() {
    if (stopped_) return;
    QPointer<TaskPoller> self(this);
    // The interval is read anew for each pause: at 1000 ms, a request taking 300 ms puts about
    // 1300 ms between two starts.
    timer_->start(interval, [self] {
        if (self) toolkit::fireAndForget(self->tick());
    });
}

void TaskPoller::apply(const Task &task) {
    task_ = task;
    if (hasEnded(task.status)) {
        // Set before changed() goes out, so listeners already find polling over and the result in
        // done().
        stopped_ = true;
        timer_->stop();
        complete(task);
    }
    notify();
}

void TaskPoller::complete(std::optional<Task> task) {
    if (doneCompleted_) return;
    doneCompleted_ = true;
    done_->addResult(std::move(task));
    done_->finish();
}

void TaskPoller::notify() {
    if (!disposed_) emit changed();
}
