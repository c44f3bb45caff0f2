// Turns that go on as background tasks after their stream: the hooks the turn runner calls. A turn
// handed to a task (a pending event) stays open until its task is followed to its end.
#include "nembrix_ai/features/chat/chat_controller.h"

void ChatController::startPolling(const QString &taskId) { Q_UNUSED(taskId); }

void ChatController::disposePoller() {}

bool ChatController::hasPoller() const { return false; }

std::optional<Task> ChatController::polledTask() const { return std::nullopt; }

bool ChatController::polling() const { return false; }

QCoro::Task<> ChatController::resumePendingTask() { co_return; }
