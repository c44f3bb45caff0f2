#pragma once
// A chat as a page of its own (the narrow layout): a bar with the project's chip, and the chat's
// body, which takes dropped files. The page owns one controller for the conversation it shows;
// the ConversationOpener it publishes switches it to another conversation (after a fork): the
// old controller is disposed and the new one loads from scratch. The first send of a new chat
// keeps the page's id; the controller knows the created one.
//
// The controller is made once the page stands under the application (AppServices published
// above it), or by the given maker (tests).

#include "nembrix_ai/features/chat/new_chat_controller.h"
#include "nembrix_ai/features/chat/screen/conversation_opener.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class ChatBody;
class ConversationListController;
class ProjectLabel;
class ProjectsController;

namespace toolkit {
class AppBar;
}

class ChatPage : public QWidget {
    Q_OBJECT
public:
    // Makes the controller of a conversation (none: a new chat in `projectId`); the page owns it.
    using ControllerMaker =
        std::function<ChatController *(std::optional<QString> conversationId, std::optional<QString> projectId)>;

    ChatPage(std::optional<QString> conversationId, std::optional<QString> projectId, QWidget *parent = nullptr,
             ControllerMaker makeController = {});
    ~ChatPage() override;

    // The conversation shown (none: a new chat).
    const std::optional<QString> &shownId() const { return id_; }
    ChatController *controller() const { return controller_; }
    ChatBody *body() const { return body_; }
    toolkit::AppBar *bar() const { return bar_; }
    ProjectLabel *projectLabel() const { return label_; }
    // The project shown in the bar.
    std::optional<QString> project() const;

    // Shows another conversation.
    void open(const QString &conversationId);

protected:
    bool event(QEvent *event) override;

private:
    void makeController();
    void findControllers();
    void refreshProject();

    std::optional<QString> id_;
    std::optional<QString> projectId_;
    ControllerMaker maker_;
    ConversationOpener opener_;
    QPointer<ChatController> controller_;
    QPointer<ConversationListController> list_;
    QPointer<ProjectsController> projects_;
    toolkit::AppBar *bar_;
    QPointer<ProjectLabel> label_;
    ChatBody *body_;
};
