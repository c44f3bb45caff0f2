#pragma once
// The chat column of the wide layout: the title bar over the chat's body. The controller
// belongs to the home shell, which makes a new pane for another controller. The title is the
// conversation list's when it has a non-empty one for the chat, else the controller's; the
// project is the list row's, else the controller's.

#include <QPointer>
#include <QWidget>

#include <optional>

class ChatBody;
class ChatController;
class ChatTitleBar;
class ConversationListController;

class ChatPane : public QWidget {
    Q_OBJECT
public:
    // `tools` (may be null): shown at the start of the title row.
    ChatPane(ChatController *controller, QWidget *tools = nullptr, QWidget *parent = nullptr);

    ChatController *controller() const { return controller_; }
    ChatTitleBar *titleBar() const { return bar_; }
    ChatBody *body() const { return body_; }

protected:
    bool event(QEvent *event) override;

private:
    void findList();
    void refresh();

    QPointer<ChatController> controller_;
    QPointer<ConversationListController> list_;
    ChatTitleBar *bar_;
    ChatBody *body_;
};

struct ConversationSummary;

// The title shown for a chat: the conversation list's when it is there and not empty, else the
// controller's.
QString chatTitle(const std::optional<QString> &listTitle, const QString &controllerTitle);
// The project shown for a chat: the list row's project when the list has a row for the
// conversation (possibly none), else `otherwise` (the controller's, or a new chat's project).
std::optional<QString> chatProject(const std::optional<ConversationSummary> &row,
                                   const std::optional<QString> &otherwise);
