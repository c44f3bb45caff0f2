#pragma once
// Makes the controller of one chat and wires it to the application around it.

#include "nembrix_ai/features/chat/chat_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AssistantApi;
class ConversationListController;

// What a chat uses of the application; of() finds it from a widget through the published scopes.
struct ChatEnvironment {
    QPointer<AssistantApi> api;                    // required
    QPointer<ConversationListController> list;     // none: conversations are created through `api`
    std::function<void()> refreshAccount;          // the balance after every finished turn
    std::function<void()> refreshProjects;         // after a conversation was created in a project
    std::function<void(const TurnNotice &)> notice; // only where a desktop window controller exists

    // From the AppServices and ConversationListController published above `context`.
    static ChatEnvironment of(const QObject *context);
};

// A controller for the conversation `conversationId`, or for a new chat (in `projectId`, if given)
// when there is none; its load() has started. The caller (or `parent`) owns it: dispose() then
// deleteLater(). The first send of a new chat creates the conversation through the list, which
// lists and selects it, or through the API when there is no list.
ChatController *newChatController(const ChatEnvironment &environment, std::optional<QString> conversationId,
                                  std::optional<QString> projectId = std::nullopt, QObject *parent = nullptr);
ChatController *newChatController(const QObject *context, std::optional<QString> conversationId,
                                  std::optional<QString> projectId = std::nullopt, QObject *parent = nullptr);
