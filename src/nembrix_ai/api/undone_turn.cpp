#include "nembrix_ai/api/undone_turn.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

UndoneTurn UndoneTurn::fromJson(const Json &value) {
    const Json &m = map(value);
    UndoneTurn u;
    u.content = str(at(m, "content"));
    for (const Json &id : list(at(m, "attachment_ids"))) {
        if (id.is_null()) continue;
        QString text = str(id);
        if (!text.isEmpty()) u.attachmentIds.append(std::move(text));
    }
    return u;
}
