#include "nembrix_ai/api/message.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

MessageRole parseMessageRole(const QString &text) {
    return text == QLatin1String("user") ? MessageRole::user : MessageRole::assistant;
}

QString toWire(MessageRole role) {
    return role == MessageRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

MessageStatus parseMessageStatus(const QString &text) {
    if (text == QLatin1String("pending")) return MessageStatus::pending;
    if (text == QLatin1String("error")) return MessageStatus::error;
    return MessageStatus::complete;
}

QString toWire(MessageStatus status) {
    switch (status) {
    case MessageStatus::pending: return QStringLiteral("pending");
    case MessageStatus::error: return QStringLiteral("error");
    case MessageStatus::complete: break;
    }
    return QStringLiteral("complete");
}

Message Message::fromJson(const Json &value) {
    const Json &m = map(value);
    Message msg;
    msg.id = str(at(m, "id"));
    msg.role = parseMessageRole(str(at(m, "role")));
    msg.content = str(at(m, "content"));
    msg.status = parseMessageStatus(str(at(m, "status")));
    msg.taskId = strOrNull(at(m, "task_id"));
    if (const Json &r = at(m, "receipt"); r.is_object()) msg.receipt = Receipt::fromJson(r);
    msg.canRetryStronger = bool_(at(m, "can_retry_stronger"));
    msg.createdAt = date(at(m, "created_at"));
    msg.files = tolerant::files(at(m, "files"));
    msg.sources = tolerant::sources(at(m, "sources"));
    return msg;
}

Message Message::copyWith(Changes changes) const {
    Message copy = *this;
    if (changes.id) copy.id = std::move(*changes.id);
    if (changes.content) copy.content = std::move(*changes.content);
    if (changes.status) copy.status = *changes.status;
    if (changes.taskId) copy.taskId = std::move(changes.taskId);
    if (changes.receipt) copy.receipt = std::move(changes.receipt);
    if (changes.files) copy.files = std::move(*changes.files);
    if (changes.sources) copy.sources = std::move(*changes.sources);
    return copy;
}
