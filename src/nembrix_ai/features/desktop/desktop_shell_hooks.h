#pragma once
// What the desktop window controller asks of the home shell: the tray's "new
// chat", a clicked notice's conversation and the quick-ask prompt's question.

#include <QString>

#include <functional>

class ChatController;
class DesktopController;
class QObject;

struct DesktopShellHooks {
    // Opens a new chat and gives its controller (null when the chat has none yet).
    std::function<ChatController *()> newChat;
    std::function<void(const QString &conversationId)> open;
};

// Connects the controller's requests to `shell` for as long as both live; the
// quick-ask question goes to a new chat and is sent there.
void attachDesktopHooks(DesktopController *desktop, QObject *shell, DesktopShellHooks hooks);
