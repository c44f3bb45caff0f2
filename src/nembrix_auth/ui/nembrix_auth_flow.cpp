#include "nembrix_auth/ui/nembrix_auth_flow.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"
#include "nembrix_auth/ui/nembrix_set_password_sheet.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"
#include "nembrix_auth/ui/nembrix_verify_email_screen.h"
#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The pre-login frame with a centred progress ring, while the configuration loads.
class WaitingFrame : public QWidget {
public:
    explicit WaitingFrame(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("nembrix-auth-waiting"));
        auto *centre = new QWidget;
        auto *row = new QHBoxLayout(centre);
        row->setContentsMargins(0, 0, 0, 0);
        spinner_ = new toolkit::BusySpinner(32, centre);
        spinner_->setObjectName(QStringLiteral("nembrix-auth-progress"));
        row->addWidget(spinner_, 0, Qt::AlignCenter);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new NembrixPreLoginScaffold(centre, 420.0, this));
    }

private:
    toolkit::BusySpinner *spinner_;
};

// The account page shown when the configuration could not be loaded: the
// application's product name (the server's has not loaded), the failure and
// "Try again".
class ConfigError : public QWidget {
public:
    ConfigError(const NembrixAuthConfig &config, std::exception_ptr error, std::function<void()> onRetry,
                QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("nembrix-auth-config-error"));
        const auto texts = NembrixAuthLocalizations::of(parent);
        auto *page = new NembrixAuthPage(config, texts->signInTitle(config.productName), std::nullopt, true, this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);

        auto *message = new NembrixAuthMessage(
            texts->configFailed() + QLatin1Char('\n') + texts->errorText().of(error), true);
        message->setObjectName(QStringLiteral("nembrix-auth-banner"));
        page->addChild(message);

        retry_ = toolkit::makeButton(texts->retry(), toolkit::ButtonVariant::filled);
        retry_->setObjectName(QStringLiteral("nembrix-auth-retry"));
        page->addChild(retry_);
        connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
        setFocusProxy(retry_);
    }

private:
    QPushButton *retry_;
};

bool isBackKey(const QKeyEvent *key) {
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
           (key->key() == Qt::Key_Left && mods == Qt::AltModifier) || key->key() == Qt::Key_Back;
}

bool isArrowKey(const QKeyEvent *key) {
    const auto mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: return mods == Qt::NoModifier;
    default: return false;
    }
}

bool within(const QWidget *ancestor, const QObject *object) {
    const auto *w = qobject_cast<const QWidget *>(object);
    return ancestor && w && (w == ancestor || ancestor->isAncestorOf(w));
}

} // namespace

NembrixAuthFlow::NembrixAuthFlow(NembrixAuthConfig config, NembrixAuthController *controller,
                                 SignedCallback onSigned, std::optional<QString> resetToken,
                                 std::optional<QString> resetEmail, QWidget *parent)
    : QWidget(parent), config_(std::move(config)), controller_(controller), onSigned_(std::move(onSigned)),
      resetToken_(std::move(resetToken)), resetEmail_(std::move(resetEmail)) {
    setObjectName(QStringLiteral("nembrix-auth-flow"));
    // Outside in: the account theme, the scope, then whatever the load state shows.
    // Light and dark switch while the pages stay: the account theme follows before the
    // pages, which set up later, restyle with it.
    toolkit::Theme::provideDerived(this, &NembrixAuthTheme::themeFrom);
    scope_ = std::make_unique<NembrixAuthScope>(
        controller, &config_, [this](QWidget *context, NembrixAuthOutcome outcome) {
            return onOutcome(context, std::move(outcome));
        });
    NembrixAuthScope::provide(this, scope_.get());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    connect(controller, &NembrixAuthController::changed, this, &NembrixAuthFlow::refresh);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &NembrixAuthFlow::keepFocusInPage);
    refresh();

    if (!controller->serverConfig() && !controller->loadingConfig()) {
        // After the current frame; by then a load may have started elsewhere.
        QTimer::singleShot(0, this, &NembrixAuthFlow::loadIfNeeded);
    }
}

NembrixAuthFlow::~NembrixAuthFlow() {
    qApp->removeEventFilter(this);
    // The pages go before the scope they read.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
}

void NembrixAuthFlow::loadIfNeeded() {
    auto *controller = controller_.data();
    if (!controller || controller->serverConfig() || controller->loadingConfig()) return;
    toolkit::fireAndForget(controller->loadConfig());
}

void NembrixAuthFlow::refresh() {
    auto *controller = controller_.data();
    if (!controller) return;
    Display next;
    QWidget *view = shown_;
    if (controller->serverConfig()) {
        next = Display::pages;
        if (!navigator_) buildPages();
        view = navigator_;
    } else if (!controller->configError() || controller->loadingConfig()) {
        next = Display::waiting;
        if (display_ != next || !view) view = makeWaiting();
    } else {
        next = Display::error;
        if (display_ != next || !view || shownError_ != controller->configError()) {
            shownError_ = controller->configError();
            view = makeConfigError(shownError_);
        }
    }
    display_ = next;
    show(view);
}

void NembrixAuthFlow::show(QWidget *view) {
    if (shown_ == view) return;
    QWidget *old = shown_;
    shown_ = view;
    layout()->addWidget(view);
    view->show();
    const QWidget *focus = QApplication::focusWidget();
    const bool focusHere = !focus || (old && old->isAncestorOf(focus));
    if (old) {
        // The old view may hold the sender of what brought us here: deleted later.
        layout()->removeWidget(old);
        old->hide();
        if (old != navigator_) old->deleteLater();
    }
    if (focusHere) focusFirstIn(view == navigator_ ? navigator_->currentPage() : view);
}

void NembrixAuthFlow::focusFirstIn(QWidget *view) {
    if (!view || !isVisible()) return;
    // A page that names its first control.
    if (view->focusProxy()) {
        view->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *w = view->nextInFocusChain(); w && w != view; w = w->nextInFocusChain()) {
        if (!view->isAncestorOf(w)) break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(view) && w->isEnabled() &&
            !qobject_cast<QAbstractScrollArea *>(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QWidget *NembrixAuthFlow::makeWaiting() { return new WaitingFrame(this); }

QWidget *NembrixAuthFlow::makeConfigError(std::exception_ptr error) {
    QPointer<NembrixAuthController> controller = controller_;
    return new ConfigError(config_, std::move(error), [controller] {
        if (controller) toolkit::fireAndForget(controller->loadConfig());
    }, this);
}

void NembrixAuthFlow::buildPages() {
    auto *nav = new toolkit::Navigator(this);
    nav->setObjectName(QStringLiteral("nembrix-auth-navigator"));
    navigator_ = nav;
    nav->setFirstPage(new NembrixSignInScreen(resetEmail_, nav));
    // A reset link opens on the reset page, even with an empty token (it then asks for the code).
    if (resetToken_) nav->pushPage(new NembrixResetPasswordScreen(resetToken_, resetEmail_, nav));
}

QCoro::Task<> NembrixAuthFlow::onOutcome(QWidget *context, NembrixAuthOutcome outcome) {
    if (auto *signedIn = std::get_if<NembrixAuthSigned>(&outcome)) {
        // The session is signed in already; the host replaces the flow on that change,
        // possibly from inside this call, so nothing of the flow is touched afterwards.
        const SignedCallback onSigned = onSigned_;
        if (onSigned) onSigned(*signedIn);
        co_return;
    }
    toolkit::Navigator *nav = navigator_;
    if (auto *passwordless = std::get_if<NembrixAuthPasswordless>(&outcome)) {
        // Over the flow's navigator when it exists, else over the page that asked.
        QWidget *sheetContext = nav ? static_cast<QWidget *>(nav) : context;
        NembrixAuthController *controller = controller_;
        std::optional<QString> email = passwordless->email;
        co_await showNembrixPasswordlessSheet(sheetContext, controller, email);
        co_return;
    }
    if (!nav) co_return;
    QWidget *page = nullptr;
    if (auto *verify = std::get_if<NembrixAuthVerifyEmail>(&outcome))
        page = new NembrixVerifyEmailScreen(*verify, resendCooldown, nav);
    else if (auto *challenge = std::get_if<NembrixAuthTwoFactorRequired>(&outcome))
        page = new NembrixTwoFactorScreen(*challenge, nav);
    else if (auto *terms = std::get_if<NembrixAuthTermsRequired>(&outcome))
        page = new NembrixTermsScreen(*terms, nav);
    // Failures and done outcomes stay on the page that got them.
    if (!page) co_return;
    const QFuture<QVariant> closed = nav->pushPage(page);
    co_await closed;
}

void NembrixAuthFlow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first field takes the keyboard unless something else in the window has it. A hidden
    // widget (a view this flow replaced, deleted later) still counts as the window's focus
    // widget, yet no key reaches it.
    const QWidget *focus = window()->focusWidget();
    if (!focus || !focus->isVisible())
        focusFirstIn(display_ == Display::pages && navigator_ ? navigator_->currentPage() : shown_.data());
}

bool NembrixAuthFlow::handleBack() { return navigator_ && navigator_->maybePop(); }

bool NembrixAuthFlow::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isBackKey(key)) {
            // Past every widget inside the flow and on its way to the flow's ancestors
            // (an outer navigator among them): the flow's navigator closes its page first.
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && (w == this || w->isAncestorOf(this)) && handleBack()) {
                event->accept();
                return true;
            }
            return false;
        }
        if (isArrowKey(key)) return keepArrowFocusInPage(watched, event);
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::BackButton) return false;
        // Inside the flow the innermost navigator takes it anyway; elsewhere in the
        // window the flow's navigator goes before any outer one.
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || within(this, w) || w->window() != window()) return false;
        if (handleBack()) {
            event->accept();
            return true;
        }
        return false;
    }
    default: return false;
    }
}

// A running operation disables the button that started it (and the page's links); Qt then hands
// the keyboard along the window's chain, out of the page to the links under the flow, where the
// next digits are lost and Enter opens the browser. It stays in the page: in the field the page
// names first (the code field where there is one), else on the page itself.
void NembrixAuthFlow::keepFocusInPage(QWidget *old, QWidget *now) {
    if (!old || old->isEnabled() || !old->isVisible()) return;
    QWidget *page = display_ == Display::pages ? (navigator_ ? navigator_->currentPage() : nullptr) : shown_.data();
    if (!page || !page->isVisible() || !page->isAncestorOf(old)) return;
    QWidget *target = page->focusProxy() ? page->focusProxy() : page;
    while (target->focusProxy()) target = target->focusProxy();
    if (!target->isEnabled()) target = page;
    if (now == target) return;
    target->setFocus(Qt::OtherFocusReason);
}

bool NembrixAuthFlow::keepArrowFocusInPage(QObject *receiver, QEvent *event) {
    if (deliveringArrow_) return false;
    QWidget *page = display_ == Display::pages ? (navigator_ ? navigator_->currentPage() : nullptr) : shown_.data();
    if (!page || !within(page, receiver)) return false;
    // Buttons move focus along the window's whole tab chain on arrow keys; deliver the
    // key here and put focus back when it went past the page's edge.
    QPointer<QWidget> before = QApplication::focusWidget();
    QPointer<QWidget> pageGuard = page;
    QPointer<NembrixAuthFlow> self(this);
    deliveringArrow_ = true;
    QCoreApplication::sendEvent(receiver, event);
    if (!self) return true;
    deliveringArrow_ = false;
    QWidget *after = QApplication::focusWidget();
    if (pageGuard && before && within(pageGuard, before) && after != before && !within(pageGuard, after))
        before->setFocus(Qt::OtherFocusReason);
    event->accept();
    return true;
}
