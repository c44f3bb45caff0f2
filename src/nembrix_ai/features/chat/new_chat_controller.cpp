/*
 * Builds a chat controller from the services found around an object and starts loading it. The
 * environment gathers the client, the conversation list and the refresh callbacks; the
 * controller's options then wrap these in lambdas that run later, when a conversation is created
 * or a turn ends. Since the services may be destroyed before that, the lambdas hold QPointers and
 * test them at the time of the call.
 */
#include "nembrix_ai/features/chat/new_chat_controller.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"

#include <stdexcept>

namespace {

// Parameters are taken by value so that they live in the coroutine's frame across the await;
// references could dangle by the time it resumes. The list is preferred over the bare client as
// the way to create.
QCoro::Task<QString> createChatConversation(QPointer<ConversationListController> list, QPointer<AssistantApi> api,
                                            std::optional<QString> projectId, std::function<void()> refreshProjects) {
    QString id;
    if (list) id = co_await list->create(projectId);
    else if (api) id = co_await api->createConversation(projectId);
    else throw std::runtime_error("the assistant client is gone");
    // Reached only after creation succeeded, as an exception from the await leaves the coroutine
    // first. Chats outside a project skip it.
    if (projectId && refreshProjects) refreshProjects();
    co_return id;
}

} // namespace

// Services absent from the scope leave their callbacks unset, so users of an environment test each
// one before calling it.
ChatEnvironment ChatEnvironment::of(const QObject *context) {
    ChatEnvironment environment;
    if (AppServices *services = toolkit::Scope<AppServices>::of(context)) {
        environment.api = &services->api();
        if (DesktopController *desktop = services->desktop()) environment.notice = desktop->noticeCallback();
    }
    environment.list = toolkit::Scope<ConversationListController>::of(context);
    if (const QPointer<MeController> me = toolkit::Scope<MeController>::of(context))
        environment.refreshAccount = [me] {
            if (me) toolkit::fireAndForget(me->refresh());
        };
    if (const QPointer<ProjectsController> projects = toolkit::Scope<ProjectsController>::of(context))
        environment.refreshProjects = [projects] {
            if (projects) toolkit::fireAndForget(projects->refresh());
        };
    return environment;
}

ChatController *newChatController(const ChatEnvironment &environment, std::optional<QString> conversationId,
                                  std::optional<QString> projectId, QObject *parent) {
    // Checked up front because the client is dereferenced below to build the chat's interface.
    if (!environment.api) throw std::logic_error("a chat needs the assistant client");
    const QPointer<ConversationListController> list = environment.list;
    const QPointer<AssistantApi> api = environment.api;
    const std::function<void()> refreshProjects = environment.refreshProjects;
    const std::function<void()> refreshAccount = environment.refreshAccount;

    ChatController::Options options;
    options.api = ChatApi::over(*environment.api);
    options.conversationId = conversationId;
    // The project matters just for a chat yet to be created; with a conversation id given, it is
    // dropped.
    options.projectId = conversationId ? std::nullopt : projectId;
    options.createConversation = [list, api, projectId, refreshProjects]() {
        return createChatConversation(list, api, projectId, refreshProjects);
    };
    options.onTurnFinished = [list, refreshAccount]() {
        if (refreshAccount) refreshAccount();
        if (list) toolkit::fireAndForget(list->refresh());
    };
    options.onNotice = environment.notice;
    if (list) {
        options.titleChanges = [list](QObject *context, std::function<void(const TitleChange &)> listener) {
            // The list may have gone since the options were built; an empty connection then stands
            // for no subscription.
            return list ? list->titleChanges(context, std::move(listener)) : QMetaObject::Connection();
        };
    }
    auto *controller = new ChatController(std::move(options), parent);
    // Not awaited, so the caller can receive the controller while loading is still under way.
    toolkit::fireAndForget(controller->load());
    return controller;
}

ChatController *newChatController(const QObject *context, std::optional<QString> conversationId,
                                  std::optional<QString> projectId, QObject *parent) {
    return newChatController(ChatEnvironment::of(context), std::move(conversationId), std::move(projectId), parent);
}
