#pragma once
// The views of other parts that the shell places: the chat pane and chat page, the conversation
// list, and the connections and recipes pages. Each is made through a replaceable maker, so that
// tests put stand-ins. The list reads the signed-in controllers published above `parent`.

#include <QString>

#include <functional>
#include <optional>

class ChatController;
class QWidget;
class SearchFocus;

struct ShellViews {
    // The wide layout's pane over `chat`, which the shell owns and outlives the pane. `tools`
    // (taken by the pane) stand at the start of its title row; the shell shows them while its
    // sidebar is collapsed.
    using ChatPaneMaker = std::function<QWidget *(ChatController *chat, QWidget *tools, QWidget *parent)>;
    // A chat as a page of its own (the narrow layout): the conversation, or a new chat (in
    // `projectId` when given); the page owns its controller.
    using ChatPageMaker = std::function<QWidget *(std::optional<QString> conversationId,
                                                   std::optional<QString> projectId)>;
    // What opening a conversation on the archive page does (`context`: a view of that page).
    using OnOpenArchived = std::function<void(QWidget *context, const QString &id)>;
    // The conversation list; `onSelect` opens a conversation; the list attaches its search
    // field to `searchFocus`; `header` (may be null) stands above the rows; without
    // `onOpenArchived` the archive page closes and the conversation is selected.
    using ListMaker = std::function<QWidget *(std::function<void(const QString &)> onSelect, SearchFocus *searchFocus,
                                              QWidget *header, OnOpenArchived onOpenArchived, QWidget *parent)>;
    // A page pushed from the shell; `context` is the view that pushes it.
    using PageMaker = std::function<QWidget *(QWidget *context)>;

    ChatPaneMaker chatPane;
    ChatPageMaker chatPage;
    ListMaker conversationList;
    PageMaker connectionsPage;
    PageMaker recipesPage;

    // The makers of this build.
    static ShellViews standard();
};
