/*
 * Carries the signed-in controllers from a place inside the home to a page on the root navigator.
 * pushScoped() captures them with of(), finds the navigator, and push() wraps the page in a host
 * that publishes the captured values before it is shown. The captured pointers are guarded, so a
 * controller that dies between capture and wrapping is published as absent, and one that dies
 * later is withdrawn from the host.
 */
#include "nembrix_ai/features/shell/scoped_routes.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

// Publishes `value` for `host` for as long as it lives; one that goes (a bridge service taken
// away) is withdrawn rather than left dangling.
template <typename T>
void republish(QWidget *host, T *value) {
    toolkit::Scope<T>::provide(host, value);
    // With the host as context the connection ends if the host goes first. The handler touches the
    // host alone, as `value` is already being destroyed when the signal comes.
    if (value) QObject::connect(value, &QObject::destroyed, host, [host] { toolkit::Scope<T>::provide(host, nullptr); });
}

} // namespace

ScopedRoutes ScopedRoutes::of(const QWidget *context) {
    ScopedRoutes routes;
    routes.conversations_ = toolkit::Scope<ConversationListController>::of(context);
    routes.me_ = toolkit::Scope<MeController>::of(context);
    routes.connections_ = toolkit::Scope<ConnectionDirectory>::of(context);
    routes.models_ = toolkit::Scope<ModelsController>::of(context);
    routes.device_ = toolkit::Scope<DeviceService>::of(context);
    routes.projects_ = toolkit::Scope<ProjectsController>::of(context);
    routes.sidePanel_ = toolkit::Scope<SidePanelController>::of(context);
    return routes;
}

ConversationListController *ScopedRoutes::conversations() const { return conversations_; }
MeController *ScopedRoutes::me() const { return me_; }
ConnectionDirectory *ScopedRoutes::connections() const { return connections_; }
ModelsController *ScopedRoutes::models() const { return models_; }
DeviceService *ScopedRoutes::device() const { return device_; }
ProjectsController *ScopedRoutes::projects() const { return projects_; }
SidePanelController *ScopedRoutes::sidePanel() const { return sidePanel_; }

// `page` must not be null. It is already constructed here, so lookups in its constructor cannot
// find the host's scopes; those work once it has been added. The type arguments below are spelled
// out because a QPointer does not deduce to T*.
QWidget *ScopedRoutes::wrap(QWidget *page) const {
    auto *host = new QWidget;
    host->setObjectName(QStringLiteral("scoped-route"));
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // Published as they are now; an absent one stays absent for the page.
    republish<ConversationListController>(host, conversations_);
    republish<MeController>(host, me_);
    republish<ConnectionDirectory>(host, connections_);
    republish<ModelsController>(host, models_);
    republish<DeviceService>(host, device_);
    republish<ProjectsController>(host, projects_);
    republish<SidePanelController>(host, sidePanel_);
    // The page's first control gets the keyboard, as when it is pushed alone.
    if (page->focusProxy()) host->setFocusProxy(page);
    return host;
}

// Without a navigator the page is deleted, so the caller has handed it over in either case. The
// captured values are read before the wait and not after it.
QCoro::Task<QVariant> ScopedRoutes::push(toolkit::Navigator *navigator, QWidget *page) const {
    if (!navigator) {
        delete page;
        co_return QVariant();
    }
    QFuture<QVariant> done = navigator->pushPage(wrap(page));
    co_return co_await done;
}

// `context` is used before the wait and not after it, so it may be destroyed while the page is
// open. `routes` lives in the coroutine's frame until the page has closed.
QCoro::Task<QVariant> pushScoped(const QWidget *context, QWidget *page) {
    const ScopedRoutes routes = ScopedRoutes::of(context);
    toolkit::Navigator *navigator = toolkit::Navigator::rootOf(context);
    co_return co_await routes.push(navigator, page);
}
