#pragma once
// Which actions a message's action row offers.

#include "nembrix_ai/features/chat/message/message_bubble_input.h"

struct MessageFlags {
    // An assistant message's row.
    bool copy = false;       // and save as image
    bool readAloud = false;
    bool stronger = false;
    bool regenerate = false;
    bool fork = false;
    // A user message's row: fork, undo, edit, each when its callback is set.
    bool userRow = false;

    // Whether the message has an action row at all.
    bool any() const { return copy || readAloud || stronger || regenerate || fork || userRow; }

    static MessageFlags of(const MessageBubbleInput &input);
};
