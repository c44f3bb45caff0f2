#pragma once
// The application-wide controllers of one sign-in: the conversation list, the account summary, the
// connection directory, the projects and the model catalog. Each is made the first time a view
// asks for it; the list, the account summary and the projects start loading at once, the
// directory and the catalog on first need. The sign-in gate makes one set per
// sign-in, publishes it for the signed-in views and disposes it when that sign-in ends.

#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/features/projects/projects_controller.h"

#include <QObject>
#include <QPointer>

class AppServices;
class QWidget;

class AppControllers : public QObject {
    Q_OBJECT
public:
    // `hub` must outlive the controllers.
    explicit AppControllers(AppServices &hub, QObject *parent = nullptr);
    ~AppControllers() override;

    // The set published for `widget` (by the sign-in gate, or a page that re-publishes it), or null.
    static AppControllers *of(const QWidget *widget);
    // Publishes `controllers` (not owned) for `host` and its descendants.
    static void provide(QWidget *host, AppControllers *controllers);

    AppServices &hub() const { return hub_; }

    ConversationListController *conversations();
    MeController *me();
    ConnectionDirectory *connections();
    ProjectsController *projects();
    ModelsController *models();

    // Which controllers have been made so far; tests read them.
    bool hasConversations() const { return conversations_ != nullptr; }
    bool hasMe() const { return me_ != nullptr; }
    bool hasConnections() const { return connections_ != nullptr; }
    bool hasProjects() const { return projects_ != nullptr; }
    bool hasModels() const { return models_ != nullptr; }

    // Disposes every controller made (the list sends its pending deletions) and deletes them later.
    // Afterwards no controller is made any more: the getters yield null.
    void dispose();
    bool isDisposed() const { return disposed_; }

private:
    AppServices &hub_;
    QPointer<ConversationListController> conversations_;
    QPointer<MeController> me_;
    QPointer<ConnectionDirectory> connections_;
    QPointer<ProjectsController> projects_;
    QPointer<ModelsController> models_;
    bool disposed_ = false;
};
