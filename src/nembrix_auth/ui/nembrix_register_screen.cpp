#include "nembrix_auth/ui/nembrix_register_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NembrixRegisterScreen::NembrixRegisterScreen(QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.registerTitle(), t.registerSubtitle(scope_.productName()), false,
                                this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    banner_ = nembrixErrorBanner();
    page_->addChild(banner_);

    auto texts = texts_;
    name_ = new NembrixFormField(t.name(), QStringLiteral("nembrix-auth-name"),
                                 [texts](const QString &v) { return validateRequired(*texts, v); });
    name_->field()->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText);
    page_->addChild(name_);
    setFocusProxy(name_);

    email_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-email"));
    page_->addChild(email_);

    const NembrixNewPasswordFields passwords =
        nembrixNewPasswordFields(texts_, t.password(), [this] { return minLength(); });
    password_ = passwords.password;
    confirm_ = passwords.confirm;
    page_->addChild(password_);
    page_->addChild(confirm_);

    for (auto [from, to] : {std::pair<NembrixFormField *, NembrixFormField *>{name_, email_},
                            {email_, password_},
                            {password_, confirm_}})
        connect(from, &NembrixFormField::submitted, to, [to] { to->field()->lineEdit()->setFocus(); });
    connect(confirm_, &NembrixFormField::submitted, this, &NembrixRegisterScreen::submit);

    auto *termsBox = new QWidget;
    auto *termsColumn = new QVBoxLayout(termsBox);
    termsColumn->setContentsMargins(0, 0, 0, 0);
    termsColumn->setSpacing(2);
    // The box's own text cannot wrap; a wrapping label beside it toggles it too.
    auto *termsRow = new QHBoxLayout;
    termsRow->setContentsMargins(0, 0, 0, 0);
    termsRow->setSpacing(8);
    terms_ = new QCheckBox(termsBox);
    terms_->setObjectName(QStringLiteral("nembrix-auth-accept-terms"));
    terms_->setAccessibleName(t.acceptTerms());
    auto *termsLabel = new QLabel(t.acceptTerms(), termsBox);
    termsLabel->setTextFormat(Qt::PlainText);
    termsLabel->setWordWrap(true);
    termsLabel->setBuddy(terms_);
    termsLabel->installEventFilter(this);
    termsLabel_ = termsLabel;
    termsRow->addWidget(terms_, 0, Qt::AlignTop);
    termsRow->addWidget(termsLabel, 1);
    termsError_ = new QLabel(t.mustAcceptTerms(), termsBox);
    termsError_->setObjectName(QStringLiteral("nembrix-auth-accept-terms-error"));
    termsError_->setTextFormat(Qt::PlainText);
    termsError_->setWordWrap(true);
    termsError_->setContentsMargins(28, 0, 0, 0);
    toolkit::Theme::follow(termsError_, [this] {
        const auto &theme = toolkit::Theme::of(this);
        termsError_->setFont(theme.textTheme.bodySmall.font());
        QPalette pal = termsError_->palette();
        pal.setColor(QPalette::WindowText, theme.colorScheme.error);
        termsError_->setPalette(pal);
    });
    termsError_->hide();
    termsColumn->addLayout(termsRow);
    termsColumn->addWidget(termsError_);
    page_->addChild(termsBox);
    connect(terms_, &QCheckBox::toggled, this, [this](bool on) {
        acceptTerms_ = on;
        if (on) showTermsError_ = false;
        termsError_->setVisible(showTermsError_);
    });

    auto *legalHolder = new QWidget;
    legalBox_ = new QVBoxLayout(legalHolder);
    legalBox_->setContentsMargins(0, 0, 0, 0);
    page_->addChild(legalHolder);

    submit_ = new NembrixSubmitButton(t.createAccount());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    page_->addChild(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixRegisterScreen::submit);

    social_ = new NembrixSocialSection(texts_);
    page_->addChild(social_);
    connect(social_, &NembrixSocialSection::googleClicked, this, [this] { socialSignIn(false); });
    connect(social_, &NembrixSocialSection::appleClicked, this, [this] { socialSignIn(true); });
    connect(social_, &NembrixSocialSection::cancelClicked, this, [this] { scope_.controller()->cancelGoogleSignIn(); });

    signInLink_ = toolkit::makeButton(t.signIn(), toolkit::ButtonVariant::text);
    signInLink_->setObjectName(QStringLiteral("nembrix-auth-sign-in-link"));
    page_->addChild(nembrixLinkRow(nullptr, t.haveAccount(), signInLink_));
    connect(signInLink_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (nav && nav->isCurrent(this)) nav->pop();
    });

    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixRegisterScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixRegisterScreen::refresh);
    refresh();
}

NembrixRegisterScreen::~NembrixRegisterScreen() = default;

bool NembrixRegisterScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == termsLabel_ && event->type() == QEvent::MouseButtonRelease) terms_->toggle();
    return QWidget::eventFilter(watched, event);
}

int NembrixRegisterScreen::minLength() const {
    const auto &server = scope_.controller()->serverConfig();
    return server ? server->passwordMinLength : 8;
}

void NembrixRegisterScreen::refresh() {
    auto *controller = scope_.controller();
    const bool busy = controller->busy();
    page_->setSubtitle(texts_->registerSubtitle(scope_.productName()));
    submit_->setBusy(busy);
    signInLink_->setEnabled(!busy);

    const auto &server = controller->serverConfig();
    const std::optional<QString> termsUrl = server ? server->termsUrl : std::nullopt;
    const std::optional<QString> privacyUrl = server ? server->privacyUrl : std::nullopt;
    if (!legal_ || termsUrl != legalTerms_ || privacyUrl != legalPrivacy_) {
        delete legal_;
        legalTerms_ = termsUrl;
        legalPrivacy_ = privacyUrl;
        legal_ = new NembrixLegalLinks(*texts_, termsUrl, privacyUrl, scope_.config().openExternal);
        legalBox_->addWidget(legal_);
        legalBox_->parentWidget()->setVisible(termsUrl || privacyUrl);
    }

    social_->setProviders(nembrixOfferedProviders(*controller, nembrixCurrentPlatform()));
    social_->setBusy(busy);
    social_->setCancellable(controller->googleSignInRunning());
}

void NembrixRegisterScreen::submit() {
    if (!nembrixMayStart(scope_)) return;
    const bool formOk = nembrixCheckForm({name_, email_, password_, confirm_});
    showTermsError_ = !acceptTerms_;
    termsError_->setVisible(showTermsError_);
    if (!formOk || !acceptTerms_) return;
    const bool accept = true;
    const QString email = email_->text();
    const QString name = name_->text();
    const QString password = password_->text();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->registerAccount(accept, email, name, password);
    finish(std::move(operation));
}

void NembrixRegisterScreen::socialSignIn(bool apple) {
    if (!nembrixMayStart(scope_)) return;
    auto *controller = scope_.controller();
    QCoro::Task<NembrixAuthOutcome> operation = apple ? controller->signInWithApple() : controller->signInWithGoogle();
    finish(std::move(operation));
}

void NembrixRegisterScreen::finish(QCoro::Task<NembrixAuthOutcome> operation) {
    NembrixOperationEnd end = nembrixKeepFailure(lastFailure_, [this] { showFailure(); });
    toolkit::fireAndForget(nembrixFinishOperation(this, scope_, std::move(operation), std::move(end)));
}

void NembrixRegisterScreen::showFailure() {
    // A weak password is told at the field instead of in a banner.
    nembrixShowFailure(*texts_, lastFailure_, scope_.productName(), banner_,
                       {{name_, "name"}, {email_, "email"}, {password_, "password"}}, true);
}
