#pragma once

#include "toolkit/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One entry of the conversation list.
struct ConversationSummary {
    std::optional<QString> projectId; // blank reads as none
    QString id;
    QString title; // empty while the conversation has no title
    std::optional<QDateTime> lastMessageAt;
    bool pinned = false;
    bool archived = false;

    static ConversationSummary fromJson(const Json &value);

    // The fields a copy may replace; unset ones keep their value. id,
    // lastMessageAt and projectId are always kept.
    struct Changes {
        std::optional<QString> title = std::nullopt;
        std::optional<bool> pinned = std::nullopt;
        std::optional<bool> archived = std::nullopt;
    };
    // summary.copyWith({.pinned = true})
    ConversationSummary copyWith(Changes changes) const;

    // This summary in another project; nullopt takes it out of every project.
    ConversationSummary inProject(std::optional<QString> projectId) const;
};
