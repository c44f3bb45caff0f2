#include "nembrix_ai/app/app_controllers.h"

#include "nembrix_ai/app/app_services.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"

AppControllers::AppControllers(AppServices &hub, QObject *parent) : QObject(parent), hub_(hub) {}

AppControllers::~AppControllers() { dispose(); }

AppControllers *AppControllers::of(const QWidget *widget) { return toolkit::Scope<AppControllers>::of(widget); }

void AppControllers::provide(QWidget *host, AppControllers *controllers) {
    toolkit::Scope<AppControllers>::provide(host, controllers);
}

ConversationListController *AppControllers::conversations() {
    if (!conversations_ && !disposed_) {
        conversations_ = new ConversationListController(hub_.api(), hub_.store(), hub_.session(), this);
        toolkit::fireAndForget(conversations_->refresh());
    }
    return conversations_;
}

MeController *AppControllers::me() {
    if (!me_ && !disposed_) {
        me_ = new MeController(hub_.api(), this);
        toolkit::fireAndForget(me_->refresh());
    }
    return me_;
}

ConnectionDirectory *AppControllers::connections() {
    if (!connections_ && !disposed_) connections_ = new ConnectionDirectory(hub_.api(), this);
    return connections_;
}

ProjectsController *AppControllers::projects() {
    if (!projects_ && !disposed_) {
        projects_ = new ProjectsController(hub_.api(), this);
        toolkit::fireAndForget(projects_->refresh());
    }
    return projects_;
}

ModelsController *AppControllers::models() {
    if (!models_ && !disposed_) models_ = new ModelsController(hub_.api(), this);
    return models_;
}

void AppControllers::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (conversations_) {
        conversations_->dispose();
        conversations_->deleteLater();
    }
    if (me_) {
        me_->dispose();
        me_->deleteLater();
    }
    if (connections_) {
        connections_->dispose();
        connections_->deleteLater();
    }
    if (projects_) {
        projects_->dispose();
        projects_->deleteLater();
    }
    if (models_) {
        models_->dispose();
        models_->deleteLater();
    }
}
