#pragma once
// Pages pushed on the root navigator stand beside the signed-in home, outside the scopes that
// publish the signed-in controllers. A scoped route re-publishes them for the page: the conversation
// list, the account summary, the connection directory and the model catalog, and each only where
// it is published, the desktop bridge's device service, the projects and the side panel. Nothing is
// made or disposed here.

#include <QCoroTask>
#include <QPointer>
#include <QVariant>

class ConnectionDirectory;
class ConversationListController;
class DeviceService;
class MeController;
class ModelsController;
class ProjectsController;
class QWidget;
class SidePanelController;

namespace toolkit {
class Navigator;
}

class ScopedRoutes {
public:
    // Captures what `context` sees now; later changes of its surroundings (a closed page, a
    // rebuilt home) do not change what the routes publish.
    static ScopedRoutes of(const QWidget *context);

    // A host for `page` (which it takes) that publishes the captured values; push the host.
    QWidget *wrap(QWidget *page) const;
    // Pushes the wrapped page on `navigator` and ends with the page's result.
    QCoro::Task<QVariant> push(toolkit::Navigator *navigator, QWidget *page) const;

    // What was captured (null where nothing was published, or it is gone).
    ConversationListController *conversations() const;
    MeController *me() const;
    ConnectionDirectory *connections() const;
    ModelsController *models() const;
    DeviceService *device() const;
    ProjectsController *projects() const;
    SidePanelController *sidePanel() const;

private:
    QPointer<ConversationListController> conversations_;
    QPointer<MeController> me_;
    QPointer<ConnectionDirectory> connections_;
    QPointer<ModelsController> models_;
    QPointer<DeviceService> device_;
    QPointer<ProjectsController> projects_;
    QPointer<SidePanelController> sidePanel_;
};

// Pushes `page` on the root navigator of `context`, in a scoped route captured from `context`;
// ends with the page's result (empty when there is no navigator).
QCoro::Task<QVariant> pushScoped(const QWidget *context, QWidget *page);
