#include "nembrix_ai/api/conversation.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

Conversation Conversation::fromJson(const Json &value) {
    const Json &m = map(value);
    Conversation c;
    c.title = label(at(m, "title"));
    c.projectId = idOrNull(at(m, "project_id"));
    if (QString model = str(at(m, "model")).trimmed(); !model.isEmpty()) c.model = std::move(model);
    const Json &messages = list(at(m, "messages"));
    c.messages.reserve(qsizetype(messages.size()));
    for (const Json &msg : messages) c.messages.append(Message::fromJson(msg));
    return c;
}
