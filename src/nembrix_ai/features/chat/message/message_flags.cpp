/*
 * Derives the action flags from role, content and callbacks; for an assistant message, all but
 * stronger are withheld while it is active.
 */
#include "nembrix_ai/features/chat/message/message_flags.h"

#include "nembrix_ai/features/chat/message/thinking_split.h"

MessageFlags MessageFlags::of(const MessageBubbleInput &input) {
    const Message &m = input.message;
    const MessageActions &a = input.actions;
    MessageFlags f;
    if (m.role == MessageRole::user) {
        f.userRow = a.onFork || a.onUndo || a.onEdit;
        return f;
    }
    f.copy = !input.active && !m.content.isEmpty();
    // Judged without the think block: an answer of thinking alone can be copied but not read
    // aloud.
    f.readAloud = !input.active && !ThinkingSplit::of(m.content).content.trimmed().isEmpty();
    f.stronger = m.canRetryStronger && bool(a.onStronger);
    f.regenerate = !input.active && bool(a.onRegenerate);
    f.fork = !input.active && bool(a.onFork);
    return f;
}
