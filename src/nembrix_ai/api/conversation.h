#pragma once

#include "nembrix_ai/api/message.h"
#include "toolkit/json.h"

#include <QList>
#include <QString>

#include <optional>

// One conversation with its messages.
struct Conversation {
    QString title;
    std::optional<QString> projectId;
    QString model = QStringLiteral("auto"); // "auto": the service chooses
    QList<Message> messages;

    static Conversation fromJson(const Json &value);
};
