#pragma once
// The events of a streamed turn. A ChatEvent holds exactly one kind; consumers
// tell them apart with std::visit or std::get_if.

#include "nembrix_ai/api/message.h"
#include "nembrix_ai/api/receipt.h"
#include "toolkit/json.h"

#include <QString>

#include <optional>
#include <variant>

struct ChatTaskEvent {
    QString taskId;
    QString messageId;
};

struct ChatDeltaEvent {
    QString text;
};

struct ChatPendingEvent {
    QString taskId;
};

struct ChatReceiptEvent {
    Receipt receipt;
};

struct ChatErrorEvent {
    QString code;
    QString message;
    std::optional<QString> scope; // only a non-empty text counts
};

struct ChatMessageEvent {
    Message message;
};

struct ChatDoneEvent {};

using ChatEvent = std::variant<ChatTaskEvent, ChatDeltaEvent, ChatPendingEvent, ChatReceiptEvent, ChatErrorEvent,
                               ChatMessageEvent, ChatDoneEvent>;

// The event for one server-sent event's type (compared exactly: "task",
// "delta", "pending", "receipt", "error", "message", "done") and decoded JSON
// payload; nullopt for any other type, which the caller skips.
std::optional<ChatEvent> chatEventFrom(const QString &type, const Json &payload);
