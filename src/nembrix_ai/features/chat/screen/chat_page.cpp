/*
 * Sets up a chat page that may be built before it is placed in the window. The constructor lays
 * out the bar and a body without a controller, then findControllers() looks upward for the shared
 * controllers and makes the page's own. Whatever it does not find yet stays null and is looked for
 * again on each parent change or show. The controller made is handed to the body, and open()
 * repeats that step for another conversation after retiring the old one.
 */
#include "nembrix_ai/features/chat/screen/chat_page.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/chat/screen/chat_pane.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "toolkit/app_bar.h"
#include "toolkit/elided_label.h"
#include "toolkit/scope.h"

#include <QEvent>
#include <QVBoxLayout>

ChatPage::ChatPage(std::optional<QString> conversationId, std::optional<QString> projectId, QWidget *parent,
                   ControllerMaker makeController)
    : QWidget(parent), id_(std::move(conversationId)), projectId_(std::move(projectId)),
      maker_(std::move(makeController)) {
    setObjectName(QStringLiteral("chat-page"));
    // The callback can be copied and kept longer than the page, so it holds a guarded pointer and
    // does nothing once the page is gone.
    opener_.open = [self = QPointer<ChatPage>(this)](const QString &id) {
        if (self) self->open(id);
    };
    toolkit::Scope<ConversationOpener>::provide(this, &opener_);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new toolkit::AppBar(QString(), this);
    bar_->setObjectName(QStringLiteral("chat-page-bar"));
    // No title: the project's chip stands at the start.
    bar_->titleLabel()->hide();
    column->addWidget(bar_);
    body_ = new ChatBody(nullptr, true, this);
    column->addWidget(body_, 1);
    findControllers();
}

ChatPage::~ChatPage() {
    // The body goes first, with its read-aloud and pending steps, while the chat is still whole
    // (letting it go with setController would build a new composer in a window being torn down).
    delete body_;
    if (controller_) {
        controller_->dispose();
        controller_->deleteLater();
    }
}

void ChatPage::findControllers() {
    if (!list_) {
        list_ = toolkit::Scope<ConversationListController>::of(this);
        if (list_) connect(list_, &ConversationListController::changed, this, &ChatPage::refreshProject);
    }
    if (!projects_) {
        projects_ = toolkit::Scope<ProjectsController>::of(this);
        if (projects_) {
            label_ = new ProjectLabel(projects_, project(), bar_);
            bar_->addAction(label_);
            // An empty expanding widget takes the rest of the bar's width, which keeps the chip at
            // the start.
            auto *rest = new QWidget(bar_);
            rest->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            bar_->addAction(rest);
        }
    }
    if (!controller_) makeController();
    refreshProject();
}

void ChatPage::makeController() {
    if (maker_) {
        controller_ = maker_(id_, projectId_);
    } else {
        const ChatEnvironment environment = ChatEnvironment::of(this);
        // controller_ stays null here, which is what makes the next parent change or show try
        // again.
        if (!environment.api) return; // not under the application yet
        controller_ = newChatController(environment, id_, projectId_, nullptr);
    }
    if (!controller_) return;
    body_->setController(controller_);
}

void ChatPage::open(const QString &conversationId) {
    // The same id is ignored only while a controller exists; without one, the call goes on and
    // tries to make it.
    if (id_ == conversationId && controller_) return;
    id_ = conversationId;
    ChatController *old = controller_;
    controller_ = nullptr;
    // The body lets go of the old chat first: its read-aloud stops and its pending steps end.
    body_->setController(nullptr);
    if (old) {
        old->dispose();
        // Deletion waits for the event loop, so a call that came out of the old controller can
        // still return through it.
        old->deleteLater();
    }
    makeController();
    refreshProject();
}

std::optional<QString> ChatPage::project() const {
    const std::optional<ConversationSummary> row = id_ && list_ ? list_->rowOf(*id_) : std::nullopt;
    // The constructor's project counts only while there is no id. A page made for project "a"
    // shows "a"; after open("c") it shows the project in that conversation's row, or none while
    // the list has no such row.
    return chatProject(row, id_ ? std::nullopt : projectId_);
}

void ChatPage::refreshProject() {
    if (label_ && label_->projectId() != project()) label_->setProjectId(project());
}

bool ChatPage::event(QEvent *event) {
    const bool result = QWidget::event(event);
    // Show is needed too: when an ancestor is moved under the application, this widget gets no
    // ParentChange of its own.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) findControllers();
    return result;
}
