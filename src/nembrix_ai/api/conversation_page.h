#pragma once

#include "nembrix_ai/api/conversation_summary.h"
#include "toolkit/json.h"

#include <QList>
#include <QString>

#include <optional>

// One page of the conversation list, in the service's order.
struct ConversationPage {
    QList<ConversationSummary> items;
    std::optional<QString> nextCursor; // none: there is no further page (an empty text counts as none)

    static ConversationPage fromJson(const Json &value);
};
