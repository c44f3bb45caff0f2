#pragma once

#include "nembrix_ai/api/generated_file.h"
#include "nembrix_ai/api/receipt.h"
#include "nembrix_ai/api/source.h"
#include "toolkit/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

enum class MessageRole { user, assistant };
enum class MessageStatus { pending, complete, error };

// "user" gives user; anything else assistant.
MessageRole parseMessageRole(const QString &text);
QString toWire(MessageRole role); // "user", "assistant"
// "pending" and "error" give those; anything else complete.
MessageStatus parseMessageStatus(const QString &text);
QString toWire(MessageStatus status); // "pending", "complete", "error"

// One chat message.
struct Message {
    QString id;
    MessageRole role = MessageRole::assistant;
    QString content;
    MessageStatus status = MessageStatus::complete;
    std::optional<QString> taskId;
    std::optional<Receipt> receipt;
    bool canRetryStronger = false;
    std::optional<QDateTime> createdAt;
    QList<GeneratedFile> files;
    QList<Source> sources;

    static Message fromJson(const Json &value);

    // The fields a copy may replace; a field left unset keeps its old value, so a
    // copy never clears `taskId` or `receipt`. Role, canRetryStronger and
    // createdAt are always kept.
    struct Changes {
        std::optional<QString> id = std::nullopt;
        std::optional<QString> content = std::nullopt;
        std::optional<MessageStatus> status = std::nullopt;
        std::optional<QString> taskId = std::nullopt;
        std::optional<Receipt> receipt = std::nullopt;
        std::optional<QList<GeneratedFile>> files = std::nullopt;
        std::optional<QList<Source>> sources = std::nullopt;
    };
    // message.copyWith({.content = text, .status = MessageStatus::complete})
    Message copyWith(Changes changes) const;
};
