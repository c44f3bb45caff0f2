#pragma once
// What one message's bubble is given, and the services every bubble of a view shares.
//
// The chat screen builds a MessageBubbleInput per message from the turn engine whenever it
// notifies: the message, whether it is the active (streaming) one, whether it is being
// edited, its turn status, and the callbacks of the actions the engine allows for it. An
// action is offered exactly when its callback is set.

#include "nembrix_ai/api/message.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"
#include "nembrix_ai/features/chat/message/turn_status_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ReadAloudController;

// The turn's status at the top of an assistant message: a working line that runs from
// `startedAt` or shows the finished `elapsed`, with the task's steps on request, and
// optionally a view of the host's under it (the approval card).
struct TurnStatus {
    std::optional<QDateTime> startedAt;              // running since (local time)
    std::optional<std::chrono::milliseconds> elapsed; // finished after; set: not running
    std::optional<Task> task;
    // The height of the host's view under the line at a width; unset: none. The host places
    // that view over the layout's statusView part.
    std::function<int(int width)> viewHeight;

    bool running() const { return !elapsed.has_value(); }
};

// The actions the turn engine allows for one message; unset ones are not offered.
struct MessageActions {
    std::function<void()> onUndo;
    std::function<void()> onFork;
    std::function<void()> onEdit;       // opens the editor of a user message
    std::function<void()> onStronger;   // try a stronger model
    std::function<void()> onRegenerate;
    std::function<void()> onEditCancel; // the editor's Cancel and Esc
    std::function<void(const QString &text)> onEditSubmit; // Send and Enter, with the trimmed text
};

struct MessageBubbleInput {
    Message message;
    bool active = false;  // the turn engine's active message: its answer is streaming
    bool editing = false; // a user message shows the editor
    std::optional<QString> editDraft; // the editor opens with this instead of the content
    std::optional<TurnStatus> status;
    MessageActions actions;
};

// Fetches a generated file's bytes by its id; fails with NembrixApiException (404: gone).
using LoadFile = std::function<QFuture<QByteArray>(const QString &fileId)>;

// Shared by every bubble of a view.
struct MessageServices {
    ReadAloudController *readAloud = nullptr; // null: ReadAloudController::of(the surface)
    LoadFile loadFile;                        // unset: generated images show as failed
    LinkOpener openLink;                      // unset: linkOpener(the surface)
    CodeBlockToolbar::OpenInPanel openInPanel; // unset: code blocks offer no side panel
    ServerNames serverNames;                  // unset: tool servers by their identifiers
};
