#include "nembrix_ai/features/shell/shell_views.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/composer/attach_from_disk.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/controller_composer_chat.h"
#include "nembrix_ai/features/chat/composer/empty_home.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/shell/search_focus.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// Until the chat screen is built: the empty home with the composer over the chat.
QWidget *emptyChat(ChatController *chat, QWidget *parent) {
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("chat-pane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto *composerChat = new ControllerComposerChat(chat, pane);
    QPointer<ComposerChat> attachTo(composerChat);
    QPointer<ChatController> target(chat);
    auto shown = std::make_shared<QPointer<Composer>>();
    auto *composer = new Composer(
        composerChat,
        [shown, target] {
            Composer *box = *shown;
            if (!box || !target || !target->canSend()) return;
            const QString text = box->field()->toPlainText().trimmed();
            if (text.isEmpty()) return;
            box->field()->clear();
            toolkit::fireAndForget([](QPointer<ChatController> c, QString t) -> QCoro::Task<> {
                if (c) co_await c->send(t);
            }(target, text));
        },
        [attachTo] { toolkit::fireAndForget(pickAttachments(attachTo)); }, [] { return false; });
    *shown = composer;
    column->addWidget(new EmptyHome(composer, [shown](const QString &text) {
        if (Composer *box = *shown) box->field()->setPlainText(text);
    }, pane));
    return pane;
}

QWidget *titledPage(const QString &key, const QString &title) {
    auto *page = new QWidget;
    page->setObjectName(key);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new toolkit::AppBar(title, page);
    bar->setBackText(AppStrings::current().back());
    column->addWidget(bar);
    column->addStretch(1);
    return page;
}

} // namespace

ShellViews ShellViews::standard() {
    ShellViews views;
    views.chatPane = emptyChat;
    // The chat page is not built yet: a page with the empty home over a chat of its own.
    views.chatPage = [](std::optional<QString>, std::optional<QString>) {
        return titledPage(QStringLiteral("chat-page"), QString());
    };
    views.conversationList = [](std::function<void(const QString &)> onSelect, SearchFocus *searchFocus,
                                QWidget *header, OnOpenArchived onOpenArchived, QWidget *parent) -> QWidget * {
        ConversationListController *controller = toolkit::Scope<ConversationListController>::of(parent);
        if (!controller) {
            delete header;
            return new QWidget(parent);
        }
        auto *list = new ConversationListView(*controller, std::move(onSelect), parent);
        list->setProjects(toolkit::Scope<ProjectsController>::of(parent));
        list->setMe(toolkit::Scope<MeController>::of(parent));
        if (onOpenArchived) list->setOnOpenArchived(std::move(onOpenArchived));
        if (header) list->setHeader(header);
        if (searchFocus) searchFocus->attach(list->searchField());
        return list;
    };
    views.connectionsPage = [](QWidget *context) -> QWidget * {
        AppServices *hub = toolkit::Scope<AppServices>::of(context);
        if (!hub) return nullptr;
        return new ConnectionsScreen(*hub, toolkit::Scope<ConnectionDirectory>::of(context));
    };
    views.recipesPage = [](QWidget *) { return titledPage(QStringLiteral("recipes-page"), AppStrings::current().recipes()); };
    return views;
}
