#include "nembrix_auth/ui/nembrix_sign_in_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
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
#include <QPointer>
#include <QVBoxLayout>

NembrixSignInScreen::NembrixSignInScreen(std::optional<QString> initialEmail, QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.signInTitle(scope_.productName()), t.signInSubtitle(), true, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    banner_ = new NembrixAuthMessage(QString(), true);
    banner_->setObjectName(QStringLiteral("nembrix-auth-banner"));
    banner_->hide();
    page_->addChild(banner_);

    auto texts = texts_;
    email_ = new NembrixFormField(t.email(), QStringLiteral("nembrix-auth-email"),
                                  [texts](const QString &v) { return validateEmail(*texts, v); });
    QLineEdit *emailEdit = email_->field()->lineEdit();
    emailEdit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    email_->setText(initialEmail.value_or(QString()));
    page_->addChild(email_);

    password_ = new NembrixPasswordField(t.password(), QStringLiteral("nembrix-auth-password"),
                                         [texts](const QString &v) -> std::optional<QString> {
                                             // No length rule when signing in.
                                             if (v.isEmpty()) return texts->required();
                                             return std::nullopt;
                                         });
    password_->setToggleTexts(t.showPassword(), t.hidePassword());
    page_->addChild(password_);
    connect(email_, &NembrixFormField::submitted, password_, [this] { password_->field()->lineEdit()->setFocus(); });
    connect(password_, &NembrixFormField::submitted, this, &NembrixSignInScreen::submit);

    forgot_ = toolkit::makeButton(t.forgotPassword(), toolkit::ButtonVariant::text);
    forgot_->setObjectName(QStringLiteral("nembrix-auth-forgot-link"));
    page_->addChild(forgot_);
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

    socialBox_ = new QWidget;
    auto *socialColumn = new QVBoxLayout(socialBox_);
    socialColumn->setContentsMargins(0, 0, 0, 0);
    socialColumn->setSpacing(0);
    page_->addChild(socialBox_);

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

    const auto providers = nembrixSocialProviders(controller->serverConfig(), nembrixCurrentPlatform());
    if (!social_ || providers.google != socialGoogle_ || providers.apple != socialApple_) {
        // Rebuilt only when the providers change, so focus and layout stay put.
        qDeleteAll(socialBox_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        social_ = nullptr;
        socialGoogle_ = providers.google;
        socialApple_ = providers.apple;
        if (providers.google || providers.apple) {
            socialBox_->layout()->addWidget(new NembrixOrDivider(*texts_, socialBox_));
            social_ = new NembrixSocialButtons(*texts_, providers.google, providers.apple, socialBox_);
            socialBox_->layout()->addWidget(social_);
            connect(social_, &NembrixSocialButtons::googleClicked, this, [this] { socialSignIn(false); });
            connect(social_, &NembrixSocialButtons::appleClicked, this, [this] { socialSignIn(true); });
        }
        socialBox_->setVisible(providers.google || providers.apple);
    }
    if (social_) social_->setBusy(busy);

    const auto &server = controller->serverConfig();
    registerRow_->setVisible(server && server->registration == NembrixRegistrationMode::open);
}

void NembrixSignInScreen::submit() {
    const bool emailOk = email_->validate();
    const bool passwordOk = password_->validate();
    if (!emailOk || !passwordOk) return;
    const QString email = email_->text();
    const QString password = password_->text();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->signIn(email, password);
    toolkit::fireAndForget(signInAfter(std::move(operation)));
}

void NembrixSignInScreen::socialSignIn(bool apple) {
    auto *controller = scope_.controller();
    QCoro::Task<NembrixAuthOutcome> operation = apple ? controller->signInWithApple() : controller->signInWithGoogle();
    toolkit::fireAndForget(signInAfter(std::move(operation)));
}

QCoro::Task<> NembrixSignInScreen::signInAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixSignInScreen> self(this);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    // A signed outcome may already have torn the flow down.
    if (!self) co_return;
    if (auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        lastFailure_ = *failure;
        showFailure();
        co_return;
    }
    lastFailure_.reset();
    showFailure();
    if (!std::holds_alternative<NembrixAuthSigned>(outcome)) password_->setText(QString());
    if (auto *passwordless = std::get_if<NembrixAuthPasswordless>(&outcome)) {
        // The set-password sheet is not here yet: the flow's handler opens it.
        if (!passwordless->email) passwordless->email = email_->text().trimmed();
    }
    auto handler = scope_.onOutcome();
    if (!handler) co_return;
    QWidget *context = this;
    co_await handler(context, outcome);
}

void NembrixSignInScreen::showFailure() {
    std::optional<QString> text;
    if (lastFailure_) text = texts_->failure(*lastFailure_, scope_.productName());
    banner_->setMessage(text.value_or(QString()), true);
    banner_->setVisible(text.has_value());
    email_->setServiceError(lastFailure_ ? lastFailure_->fieldError(QStringLiteral("email")) : std::nullopt);
    password_->setServiceError(lastFailure_ ? lastFailure_->fieldError(QStringLiteral("password")) : std::nullopt);
}
