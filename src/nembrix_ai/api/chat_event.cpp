#include "nembrix_ai/api/chat_event.h"

#include "nembrix_ai/api/tolerant_json.h"

using namespace tolerant;

std::optional<ChatEvent> chatEventFrom(const QString &type, const Json &payload) {
    const Json &m = map(payload);
    if (type == QLatin1String("task")) return ChatTaskEvent{str(at(m, "task_id")), str(at(m, "message_id"))};
    if (type == QLatin1String("delta")) return ChatDeltaEvent{str(at(m, "text"))};
    if (type == QLatin1String("pending")) return ChatPendingEvent{str(at(m, "task_id"))};
    if (type == QLatin1String("receipt")) return ChatReceiptEvent{Receipt::fromJson(m)};
    if (type == QLatin1String("error")) {
        ChatErrorEvent e{str(at(m, "code")), label(at(m, "message"), maxNoteLength), std::nullopt};
        if (const Json &scope = at(m, "scope"); scope.is_string() && !scope.get_ref<const std::string &>().empty()) {
            e.scope = label(scope);
        }
        return e;
    }
    if (type == QLatin1String("message")) return ChatMessageEvent{Message::fromJson(at(m, "message"))};
    if (type == QLatin1String("done")) return ChatDoneEvent{};
    return std::nullopt;
}
