#include "nembrix_auth/ui/nembrix_auth_scope.h"

#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "toolkit/scope.h"

#include <stdexcept>

NembrixAuthScope::NembrixAuthScope(NembrixAuthController *controller, const NembrixAuthConfig *config,
                                   OutcomeHandler onOutcome, QObject *parent)
    : QObject(parent), controller_(controller), config_(config), onOutcome_(std::move(onOutcome)) {}

QString NembrixAuthScope::productName() const {
    const auto &server = controller_->serverConfig();
    if (server && server->productName && !server->productName->isEmpty()) return *server->productName;
    return config_->productName;
}

void NembrixAuthScope::provide(QWidget *host, NembrixAuthScope *scope) {
    toolkit::Scope<NembrixAuthScope>::provide(host, scope);
}

NembrixAuthScope &NembrixAuthScope::of(const QWidget *widget) {
    NembrixAuthScope *scope = toolkit::Scope<NembrixAuthScope>::of(widget);
    if (!scope) throw std::logic_error("account page shown outside a NembrixAuthScope");
    return *scope;
}

bool NembrixAuthScope::updateShouldNotify(const NembrixAuthController *oldController,
                                          const NembrixAuthConfig *oldConfig) const {
    return controller_ != oldController || config_ != oldConfig;
}

void NembrixAuthScope::update(NembrixAuthController *controller, const NembrixAuthConfig *config,
                              OutcomeHandler onOutcome) {
    const auto *oldController = controller_;
    const auto *oldConfig = config_;
    controller_ = controller;
    config_ = config;
    onOutcome_ = std::move(onOutcome);
    if (updateShouldNotify(oldController, oldConfig)) emit changed();
}
