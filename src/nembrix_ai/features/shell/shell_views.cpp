/*
 * Supplies the standard set of view factories through which the shell and its sidebar create their
 * larger parts. The factories capture nothing and look up what they need, at the time of the call,
 * from the widget they are given, so a set can be copied freely. That widget must therefore
 * already stand below the scopes concerned.
 */
#include "nembrix_ai/features/shell/shell_views.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/screen/chat_page.h"
#include "nembrix_ai/features/chat/screen/chat_pane.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/recipes/recipes_screen.h"
#include "nembrix_ai/features/shell/search_focus.h"
#include "toolkit/scope.h"

#include <QLineEdit>
#include <QWidget>

ShellViews ShellViews::standard() {
    ShellViews views;
    views.chatPane = [](ChatController *chat, QWidget *tools, QWidget *parent) -> QWidget * {
        return new ChatPane(chat, tools, parent);
    };
    // Has no parent parameter: the page comes back unparented, for the caller to push.
    views.chatPage = [](std::optional<QString> conversationId, std::optional<QString> projectId) -> QWidget * {
        return new ChatPage(std::move(conversationId), std::move(projectId));
    };
    views.conversationList = [](std::function<void(const QString &)> onSelect, SearchFocus *searchFocus,
                                QWidget *header, OnOpenArchived onOpenArchived, QWidget *parent) -> QWidget * {
        ConversationListController *controller = toolkit::Scope<ConversationListController>::of(parent);
        // Without a controller there is no list, but callers still get a widget for their layout.
        // The header was handed over, so it is deleted here. No search field is attached; with
        // none from before, a default request gives up after 30 tries of 16 ms, about 480 ms.
        if (!controller) {
            delete header;
            return new QWidget(parent);
        }
        auto *list = new ConversationListView(*controller, std::move(onSelect), parent);
        list->setProjects(toolkit::Scope<ProjectsController>::of(parent));
        list->setMe(toolkit::Scope<MeController>::of(parent));
        if (onOpenArchived) list->setOnOpenArchived(std::move(onOpenArchived));
        if (header) list->setHeader(header);
        // The latest list built becomes the target of the search shortcut.
        if (searchFocus) searchFocus->attach(list->searchField());
        return list;
    };
    views.connectionsPage = [](QWidget *context) -> QWidget * {
        AppServices *hub = toolkit::Scope<AppServices>::of(context);
        // Null tells the caller that there is no page to open; a missing directory, in contrast,
        // is passed on as null.
        if (!hub) return nullptr;
        return new ConnectionsScreen(*hub, toolkit::Scope<ConnectionDirectory>::of(context));
    };
    views.recipesPage = [](QWidget *) -> QWidget * { return new RecipesScreen; };
    return views;
}
