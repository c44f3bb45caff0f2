#include "nembrix_ai/app/auth_gate.h"

#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/sign_up_elsewhere_note.h"
#include "nembrix_ai/app/signed_in_home.h"
#include "nembrix_ai/app/update_ready_bar.h"
#include "nembrix_ai/app/welcome_gate.h"
#include "nembrix_ai/bridge/bridge_lifecycle.h"
#include "nembrix_auth/ui/nembrix_auth_flow.h"
#include "toolkit/app_lifecycle.h"
#include "toolkit/modal.h"
#include "toolkit/navigator.h"
#include "toolkit/process_memory.h"

#include <QTimer>
#include <QVBoxLayout>

AuthGate::AuthGate(AppServices &hub, Options options, QWidget *parent)
    : QWidget(parent), hub_(hub), options_(std::move(options)) {
    setObjectName(QStringLiteral("auth-gate"));
    if (!options_.makeHome) options_.makeHome = makeSignedInHome;
    if (!options_.makeConnections) options_.makeConnections = makeConnectionsPage;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&hub.session(), &NembrixSession::changed, this, &AuthGate::scheduleRefresh);
    connect(&hub, &AppServices::passwordResetChanged, this, &AuthGate::scheduleRefresh);
    refresh();
}

AuthGate::~AuthGate() { dropControllers(); }

NembrixAuthFlow *AuthGate::flow() const { return flow_; }

void AuthGate::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refresh();
    });
}

void AuthGate::refresh() {
    const bool signedIn = hub_.session().credential() != nullptr;
    if (!signedIn) {
        const auto &link = hub_.passwordReset();
        const std::optional<QString> token = link ? std::optional(link->token) : std::nullopt;
        // A new reset link replaces a running flow with a fresh one at its reset step.
        if (view_ && !shownSignedIn_ && shownToken_ == token) return;
        dropControllers();
        replace(signedOutView(token, link ? link->email : std::nullopt));
        shownSignedIn_ = false;
        shownToken_ = token;
        // Whatever was open while signed in (pages, dialogs, sheets) closes, after this frame.
        QTimer::singleShot(0, this, [this] { closeEverythingAbove(); });
        // What the session held is freed with it: its pages go back to the system.
        toolkit::giveBackFreedMemorySoon();
        return;
    }
    // A renewed credential keeps the signed-in world; a new sign-in makes it anew.
    if (view_ && shownSignedIn_ && shownGeneration_ == hub_.session().generation()) return;
    dropControllers();
    controllers_ = new AppControllers(hub_, this);
    replace(signedInView());
    shownSignedIn_ = true;
    shownToken_.reset();
    shownGeneration_ = hub_.session().generation();
}

QWidget *AuthGate::signedOutView(const std::optional<QString> &token, const std::optional<QString> &email) {
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("signed-out"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    flow_ = new NembrixAuthFlow(
        hub_.authConfig(), &hub_.auth(), [this](const NembrixAuthSigned &) { hub_.clearPasswordReset(); }, token,
        email, column);
    layout->addWidget(flow_, 1);
    layout->addWidget(new SignUpElsewhereNote(column));
    return column;
}

QWidget *AuthGate::signedInView() {
    auto *world = new QWidget;
    world->setObjectName(QStringLiteral("signed-in"));
    AppControllers::provide(world, controllers_);
    auto *layout = new QVBoxLayout(world);
    layout->setContentsMargins(0, 0, 0, 0);
    AppServices &hub = hub_;
    QPointer<AppControllers> controllers = controllers_;
    const Options::Factory makeHome = options_.makeHome;
    const Options::Factory makeConnections = options_.makeConnections;
    auto *welcome = new WelcomeGate(
        hub_, controllers_,
        [&hub, controllers, makeHome](QWidget *parent) -> QWidget * {
            return controllers ? makeHome(hub, *controllers, parent) : new QWidget(parent);
        },
        [&hub, controllers, makeConnections](QWidget *parent) -> QWidget * {
            return controllers ? makeConnections(hub, *controllers, parent) : nullptr;
        });
    QWidget *inner = welcome;
    if (options_.bridge && options_.lifecycle)
        inner = new BridgeLifecycle(welcome, options_.bridge, *options_.lifecycle);
    layout->addWidget(new UpdateReadyBar(hub_.updater(), inner, world));
    return world;
}

void AuthGate::closeEverythingAbove() {
    for (toolkit::ModalOverlay *overlay : window()->findChildren<toolkit::ModalOverlay *>()) overlay->close();
    if (auto *root = toolkit::Navigator::rootOf(this)) root->popUntilFirst();
}

void AuthGate::dropControllers() {
    if (!controllers_) return;
    AppControllers *old = controllers_;
    controllers_ = nullptr;
    old->dispose();
    old->deleteLater();
}

void AuthGate::replace(QWidget *view) {
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
    view_ = view;
    view->setParent(this);
    layout()->addWidget(view);
    view->show();
}
