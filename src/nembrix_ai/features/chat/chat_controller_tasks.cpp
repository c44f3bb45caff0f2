// Turns that go on as background tasks after their stream: following the task, merging what it
// produced into the answer, finishing the turn when it ends, resuming it after a load, and
// deciding its approvals.
#include "nembrix_ai/features/chat/chat_controller.h"

#include "nembrix_ai/api/assistant_errors.h"

#include <utility>

std::optional<Task> ChatController::task() const { return polledTask(); }

std::optional<Task> ChatController::polledTask() const {
    if (!poller_) return std::nullopt;
    return poller_->task();
}

bool ChatController::polling() const { return poller_ && poller_->polling(); }

void ChatController::startPolling(const QString &taskId) {
    // The task is already followed: a new poller would send a request beside the one in flight,
    // so a stream repeating its pending event would ask for the task once per event.
    if (poller_ && poller_->polling() && poller_->taskId() == taskId) return;
    disposePoller();
    const std::shared_ptr<ChatApi> api = api_;
    TaskPoller::Fetch fetch = [api](QString id) { return api->task(std::move(id)); };
    poller_ = new TaskPoller(std::move(fetch), taskId, pollTimers ? pollTimers() : nullptr, this);
    poller_->interval = pollInterval;
    lastStatus_.reset();
    connect(poller_, &TaskPoller::changed, this, &ChatController::onTask);
    poller_->start();
}

void ChatController::disposePoller() {
    if (!poller_) return;
    TaskPoller *poller = std::exchange(poller_, nullptr);
    disconnect(poller, nullptr, this, nullptr);
    poller->dispose();
    // Later: this may run inside the poller's own notification.
    poller->deleteLater();
}

void ChatController::onTask() {
    if (disposed_) return;
    const std::optional<Task> task = polledTask();
    if (!task) {
        notify();
        return;
    }
    noticeTask(*task);
    if (!hasEnded(task->status)) {
        if (!task->files.isEmpty() || !task->sources.isEmpty()) {
            update([&](Message &m) {
                if (!task->files.isEmpty()) m.files = mergeFiles(m.files, task->files);
                if (!task->sources.isEmpty()) m.sources = mergeSources(m.sources, task->sources);
            });
        }
    } else {
        const bool rename = task->message && !task->message->id.isEmpty() && !namesAnotherMessage(task->message->id);
        update([&](Message &active) {
            Message base = task->message ? *task->message : active;
            if (!rename) base.id = active.id;
            if (!task->message)
                base.status = task->status == TaskStatus::succeeded ? MessageStatus::complete : MessageStatus::error;
            base.files = mergeFiles(base.files, active.files + task->files);
            base.sources = mergeSources(base.sources, active.sources + task->sources);
            active = std::move(base);
        });
        if (rename) setActiveId(task->message->id);
        // While the stream still runs, its end finishes the turn.
        if (!streaming_) finishTurn(task->message.has_value());
    }
    notify();
}

void ChatController::noticeTask(const Task &task) {
    if (lastStatus_ == task.status) return;
    lastStatus_ = task.status;
    TurnNotice notice;
    switch (task.status) {
    case TaskStatus::awaitingApproval:
        notice.kind = TurnNotice::Kind::taskAwaitingApproval;
        if (task.approval) notice.tool = task.approval->tool;
        break;
    case TaskStatus::succeeded: notice.kind = TurnNotice::Kind::taskSucceeded; break;
    case TaskStatus::failed: notice.kind = TurnNotice::Kind::taskFailed; break;
    default: return;
    }
    if (!startedAt_) return;
    notice.elapsed = std::chrono::milliseconds(startedAt_->msecsTo(clock()));
    notice.conversationId = conversationId_.value_or(QString());
    notice.conversationTitle = title_;
    emitNotice(notice);
}

QCoro::Task<> ChatController::resumePendingTask() {
    if (poller_ || streaming_) co_return;
    const Message *last = nullptr;
    for (qsizetype i = messages_.size() - 1; i >= 0 && !last; --i)
        if (messages_[i].role != MessageRole::user) last = &messages_[i];
    if (!last || last->status != MessageStatus::pending || !last->taskId || last->taskId->isEmpty()) co_return;
    const QString taskId = *last->taskId;
    startedAt_ = last->createdAt.value_or(clock());
    setActiveId(last->id);
    startPolling(taskId);
}

QCoro::Task<> ChatController::approve() { return decide(true); }

QCoro::Task<> ChatController::reject() { return decide(false); }

QCoro::Task<> ChatController::decide(bool approve) {
    const std::optional<Task> task = polledTask();
    if (!task || !task->approval || deciding_) co_return;
    QPointer<ChatController> self(this);
    deciding_ = true;
    error_ = nullptr;
    notify();

    // The answer belongs to this poller's task; a poller that replaced it meanwhile follows
    // another task and must not be fed this one.
    const QPointer<TaskPoller> poller(poller_);
    const std::shared_ptr<ChatApi> api = api_;
    const QString approvalId = task->approval->id;
    std::optional<Task> answer;
    std::exception_ptr failure;
    try {
        if (approve) answer = co_await api->approve(approvalId);
        else answer = co_await api->reject(approvalId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_) co_return;
    if (answer) {
        if (poller && poller == poller_) poller->feed(*answer);
    } else {
        error_ = failure;
        if (AssistantErrors::isApprovalClosed(failure) && poller && poller == poller_) {
            const QString taskId = poller->taskId();
            try {
                const Task again = co_await api->task(taskId);
                if (!self || disposed_) co_return;
                if (poller && poller == poller_) poller->feed(again);
            } catch (...) {
                // The notice stays; the poller reads the task again anyway.
            }
            if (!self || disposed_) co_return;
        }
    }
    deciding_ = false;
    notify();
}
