#include "nembrix_ai/features/desktop/desktop_shell_hooks.h"

#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "toolkit/async.h"

#include <QPointer>

namespace {
QCoro::Task<> sendQuietly(QPointer<ChatController> chat, QString text) {
    if (!chat) co_return;
    // A refused send shows in the chat itself.
    co_await chat->send(text);
}
} // namespace

void attachDesktopHooks(DesktopController *desktop, QObject *shell, DesktopShellHooks hooks) {
    if (!desktop || !shell) return;
    auto shared = std::make_shared<DesktopShellHooks>(std::move(hooks));
    QObject::connect(desktop, &DesktopController::newChatRequested, shell, [shared] {
        if (shared->newChat) shared->newChat();
    });
    QObject::connect(desktop, &DesktopController::conversationRequested, shell, [shared](const QString &id) {
        if (shared->open && !id.isEmpty()) shared->open(id);
    });
    QObject::connect(desktop, &DesktopController::quickAskSubmitted, shell, [shared](const QString &text) {
        if (!shared->newChat || text.trimmed().isEmpty()) return;
        QPointer<ChatController> chat = shared->newChat();
        QString question = text;
        if (chat) toolkit::fireAndForget(sendQuietly(chat, question));
    });
}
