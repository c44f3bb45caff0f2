#include "nembrix_ai/api/conversation_summary.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

ConversationSummary ConversationSummary::fromJson(const Json &value) {
    const Json &m = map(value);
    ConversationSummary s;
    s.projectId = idOrNull(at(m, "project_id"));
    s.id = str(at(m, "id"));
    s.title = label(at(m, "title"));
    // Kept as UTC: the same instant, but comparing local times asks the time zone every time, and
    // the list sorts every row on every change.
    s.lastMessageAt = date(at(m, "last_message_at"));
    if (s.lastMessageAt) s.lastMessageAt = s.lastMessageAt->toUTC();
    s.pinned = bool_(at(m, "pinned"));
    s.archived = bool_(at(m, "archived"));
    return s;
}

ConversationSummary ConversationSummary::copyWith(Changes changes) const {
    ConversationSummary copy = *this;
    if (changes.title) copy.title = std::move(*changes.title);
    if (changes.pinned) copy.pinned = *changes.pinned;
    if (changes.archived) copy.archived = *changes.archived;
    return copy;
}

ConversationSummary ConversationSummary::inProject(std::optional<QString> projectId) const {
    ConversationSummary copy = *this;
    copy.projectId = std::move(projectId);
    return copy;
}
