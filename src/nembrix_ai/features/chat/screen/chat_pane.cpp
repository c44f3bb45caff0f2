/*
 * Keeps the title bar in step with two sources, the chat's controller and the conversation list.
 * Both report changes to refresh(), which works out the title and project afresh and passes on
 * only what differs. The list is looked up from the widget's ancestors, at construction and after
 * each reparenting.
 */
#include "nembrix_ai/features/chat/screen/chat_pane.h"

#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/chat/screen/chat_title_bar.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "toolkit/scope.h"

#include <QEvent>
#include <QVBoxLayout>

QString chatTitle(const std::optional<QString> &listTitle, const QString &controllerTitle) {
    return listTitle && !listTitle->isEmpty() ? *listTitle : controllerTitle;
}

std::optional<QString> chatProject(const std::optional<ConversationSummary> &row,
                                   const std::optional<QString> &otherwise) {
    // A row without a project gives none and does not fall back: with a controller still naming
    // "a", a row that has no project hides the chip.
    return row ? row->projectId : otherwise;
}

ChatPane::ChatPane(ChatController *controller, QWidget *tools, QWidget *parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("chat-pane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new ChatTitleBar(controller ? controller->title() : QString(), std::nullopt, tools, this);
    column->addWidget(bar_);
    body_ = new ChatBody(controller, false, this);
    column->addWidget(body_, 1);
    if (controller) connect(controller, &ChatController::changed, this, &ChatPane::refresh);
    findList();
    // findList() returns early when no list is found, so the controller's own title and project
    // are filled in here.
    refresh();
}

void ChatPane::findList() {
    ConversationListController *list = toolkit::Scope<ConversationListController>::of(this);
    // Stopping at an unchanged list keeps a second connection from being made, which would run
    // refresh() twice per change.
    if (list == list_) return;
    // The old list may live on elsewhere, and its changes must no longer reach this pane.
    if (list_) list_->disconnect(this);
    list_ = list;
    if (list_) connect(list_, &ConversationListController::changed, this, &ChatPane::refresh);
    refresh();
}

void ChatPane::refresh() {
    if (!controller_) return;
    const std::optional<QString> &id = controller_->conversationId();
    // A new chat has no id, so the list is not asked and the controller's title is used.
    const QString title = chatTitle(list_ && id ? list_->titleOf(*id) : std::nullopt, controller_->title());
    if (bar_->title() != title) bar_->setTitle(title);
    const std::optional<ConversationSummary> row = list_ && id ? list_->rowOf(*id) : std::nullopt;
    const std::optional<QString> project = chatProject(row, controller_->projectId());
    if (project != bar_->projectId()) bar_->setProjectId(project);
}

bool ChatPane::event(QEvent *event) {
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::ParentChange) findList();
    return result;
}
