#pragma once
// Shows another conversation from inside a chat (after a fork). Published above a chat's views
// with toolkit::Scope: a chat page switches itself, the home shell selects the conversation in
// its list.

#include <QString>

#include <functional>

struct ConversationOpener {
    std::function<void(const QString &conversationId)> open;
};
