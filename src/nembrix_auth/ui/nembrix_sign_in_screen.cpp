/*
 * Builds the e-mail and password page and starts a sign-in by password, Google or Apple. The
 * constructor creates and wires the widgets, and refresh sets their texts, visibility and enabled
 * state again whenever the controller or the scope reports a change. Each way of signing in first
 * asks nembrixMayStart, then gets a task from the controller and passes it to finish, which runs
 * it without anyone waiting for it. A failure kept in lastFailure_ is what showFailure turns into
 * the banner and the field errors.
 */
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"
#include "nembrix_auth/ui/nembrix_register_screen.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NembrixSignInScreen::NembrixSignInScreen(std::optional<QString> initialEmail, QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.signInTitle(scope_.productName()), t.signInSubtitle(), true, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    banner_ = nembrixErrorBanner();
    page_->addChild(banner_);

    // The check below captures this copy of the shared pointer, so the texts stay alive as long as
    // the field keeps its check, without going through the screen.
    auto texts = texts_;
    email_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-email"));
    email_->setText(initialEmail.value_or(QString()));
    page_->addChild(email_);
    setFocusProxy(email_);

    password_ = new NembrixPasswordField(t.password(), QStringLiteral("nembrix-auth-password"),
                                         [texts](const QString &v) -> std::optional<QString> {
                                             // No length rule when signing in.
                                             if (v.isEmpty()) return texts->required();
                                             return std::nullopt;
                                         });
    password_->setToggleTexts(t.showPassword(), t.hidePassword());
    page_->addChild(password_);
    // Submitting the e-mail field only moves the focus on to the password; submitting the password
    // field starts the sign-in.
    connect(email_, &NembrixFormField::submitted, password_, [this] { password_->field()->lineEdit()->setFocus(); });
    connect(password_, &NembrixFormField::submitted, this, &NembrixSignInScreen::submit);

    forgot_ = toolkit::makeButton(t.forgotPassword(), toolkit::ButtonVariant::text);
    forgot_->setObjectName(QStringLiteral("nembrix-auth-forgot-link"));
    page_->addChild(forgot_);
    // The button gets its parent and layout from addChild, so this has to come after it. The cast
    // relies on that layout being a box layout. The trailing edge is the right one in
    // left-to-right text and the left one in right-to-left text.
    static_cast<QBoxLayout *>(forgot_->parentWidget()->layout())->setAlignment(forgot_, Qt::AlignTrailing);
    connect(forgot_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (!nav) return;
        // The e-mail as typed, even an invalid one.
        nav->pushPage(new NembrixForgotPasswordScreen(email_->text(), nav));
    });

    submit_ = new NembrixSubmitButton(t.signIn());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    page_->addChild(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixSignInScreen::submit);

    social_ = new NembrixSocialSection(texts_);
    page_->addChild(social_);
    connect(social_, &NembrixSocialSection::googleClicked, this, [this] { socialSignIn(false); });
    connect(social_, &NembrixSocialSection::appleClicked, this, [this] { socialSignIn(true); });
    // Cancelling goes straight to the controller without nembrixMayStart, because it has to work
    // while a sign-in is running.
    connect(social_, &NembrixSocialSection::cancelClicked, this, [this] { scope_.controller()->cancelGoogleSignIn(); });

    registerLink_ = toolkit::makeButton(t.createAccount(), toolkit::ButtonVariant::text);
    registerLink_->setObjectName(QStringLiteral("nembrix-auth-register-link"));
    registerRow_ = nembrixLinkRow(nullptr, t.noAccount(), registerLink_);
    page_->addChild(registerRow_);
    connect(registerLink_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (!nav) return;
        nav->pushPage(new NembrixRegisterScreen(nav));
    });

    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixSignInScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixSignInScreen::refresh);
    // The signals report later changes only, so the first state has to be painted by hand once all
    // the widgets exist.
    refresh();
}

NembrixSignInScreen::~NembrixSignInScreen() = default;

void NembrixSignInScreen::refresh() {
    auto *controller = scope_.controller();
    const bool busy = controller->busy();
    page_->setTitle(texts_->signInTitle(scope_.productName()));
    submit_->setBusy(busy);
    forgot_->setEnabled(!busy);
    registerLink_->setEnabled(!busy);

    social_->setProviders(nembrixOfferedProviders(*controller, nembrixCurrentPlatform()));
    social_->setBusy(busy);
    social_->setCancellable(controller->googleSignInRunning());

    const auto &server = controller->serverConfig();
    // The row stays hidden as long as there is no server configuration, and also when registration
    // is anything other than open.
    registerRow_->setVisible(server && server->registration == NembrixRegistrationMode::open);
}

void NembrixSignInScreen::submit() {
    // The button and the password field both lead here, so the check for a running operation
    // cannot be left to the button's busy state.
    if (!nembrixMayStart(scope_)) return;
    if (!nembrixCheckForm({email_, password_})) return;
    const QString email = email_->text();
    const QString password = password_->text();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->signIn(email, password);
    finish(std::move(operation));
}

void NembrixSignInScreen::socialSignIn(bool apple) {
    if (!nembrixMayStart(scope_)) return;
    auto *controller = scope_.controller();
    QCoro::Task<NembrixAuthOutcome> operation = apple ? controller->signInWithApple() : controller->signInWithGoogle();
    finish(std::move(operation));
}

void NembrixSignInScreen::finish(QCoro::Task<NembrixAuthOutcome> operation) {
    std::function<bool(NembrixAuthOutcome &)> then = [this](NembrixAuthOutcome &outcome) {
        // Each outcome that reaches this step other than a signed one empties the password, even
        // when the flow goes on to another page. The e-mail is kept.
        if (!std::holds_alternative<NembrixAuthSigned>(outcome)) password_->setText(QString());
        // The outcome comes in by non-const reference, so an address filled in here stays in it
        // for whoever handles it next. An address already present is not overwritten.
        if (auto *passwordless = std::get_if<NembrixAuthPasswordless>(&outcome)) {
            // The set-password sheet is not here yet: the flow's handler opens it.
            if (!passwordless->email) passwordless->email = email_->text().trimmed();
        }
        return true;
    };
    // The returned end step is tied to lastFailure_ and showFailure, which use this screen's
    // members; the screen itself is passed along on the next line. Tasks can only be moved, hence
    // the std::move.
    NembrixOperationEnd end = nembrixKeepFailure(lastFailure_, [this] { showFailure(); }, std::move(then));
    toolkit::fireAndForget(nembrixFinishOperation(this, scope_, std::move(operation), std::move(end)));
}

void NembrixSignInScreen::showFailure() {
    nembrixShowFailure(*texts_, lastFailure_, scope_.productName(), banner_,
                       {{email_, "email"}, {password_, "password"}});
}
