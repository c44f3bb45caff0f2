#include "nembrix_ai/api/conversation_page.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

ConversationPage ConversationPage::fromJson(const Json &value) {
    const Json &m = map(value);
    ConversationPage page;
    const Json &items = list(at(m, "items"));
    page.items.reserve(qsizetype(items.size()));
    for (const Json &item : items) page.items.append(ConversationSummary::fromJson(item));
    page.nextCursor = strOrNull(at(m, "next_cursor"));
    if (page.nextCursor && page.nextCursor->isEmpty()) page.nextCursor.reset();
    return page;
}
