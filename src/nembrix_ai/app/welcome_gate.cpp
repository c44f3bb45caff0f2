#include "nembrix_ai/app/welcome_gate.h"

#include "nembrix_ai/app/app_controllers.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/welcome_screen.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"

#include <QVBoxLayout>

WelcomeGate::WelcomeGate(AppServices &hub, AppControllers *controllers, Factory makeHome, Factory makeConnections,
                         QWidget *parent)
    : QWidget(parent), hub_(hub), controllers_(controllers), makeHome_(std::move(makeHome)),
      makeConnections_(std::move(makeConnections)) {
    setObjectName(QStringLiteral("welcome-gate"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    toolkit::fireAndForget(ask());
}

QCoro::Task<> WelcomeGate::ask() {
    QPointer<WelcomeGate> self(this);
    const bool seen = co_await hub_.welcomeSeen();
    if (!self) co_return;
    seen_ = seen;
    rebuild();
}

void WelcomeGate::rebuild() {
    if (!seen_) {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("welcome-progress"));
        auto *center = new QVBoxLayout(page);
        center->addWidget(new toolkit::BusySpinner(32, page), 0, Qt::AlignCenter);
        show(page);
    } else if (*seen_) {
        show(makeHome_ ? makeHome_(this) : new QWidget);
    } else {
        MeController *me = controllers_ ? controllers_->me() : nullptr;
        show(new WelcomeScreen(
            me, [this] { toolkit::fireAndForget(done(false)); }, [this] { toolkit::fireAndForget(done(true)); }));
    }
}

QCoro::Task<> WelcomeGate::done(bool connect) {
    // Both buttons stay enabled: a second press while the mark is stored changes nothing.
    if (finishing_) co_return;
    finishing_ = true;
    QPointer<WelcomeGate> self(this);
    QPointer<toolkit::Navigator> navigator = toolkit::Navigator::rootOf(this);
    co_await hub_.markWelcomeSeen();
    // Signed out (or another sign-in) meanwhile: this gate is gone, or its sign-in's controllers
    // are, and nothing more happens.
    if (!self || (controllers_ && controllers_->isDisposed())) co_return;
    finishing_ = false;
    seen_ = true;
    rebuild();
    if (!connect || !navigator || !makeConnections_) co_return;
    if (QWidget *page = makeConnections_(nullptr)) co_await navigator->push(page);
}

void WelcomeGate::show(QWidget *view) {
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = view;
    view->setParent(this);
    layout_->addWidget(view);
    view->show();
}
