#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"

#include <QLineEdit>
#include <QVBoxLayout>

NembrixForgotPasswordScreen::NembrixForgotPasswordScreen(const QString &initialEmail, QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.forgotTitle(), t.forgotSubtitle(), false, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    QVBoxLayout *formColumn = nullptr;
    form_ = nembrixFormColumn(formColumn);
    page_->addChild(form_);

    banner_ = nembrixErrorBanner();
    formColumn->addWidget(banner_);

    email_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-email"));
    email_->setText(initialEmail);
    formColumn->addWidget(email_);
    setFocusProxy(email_);
    // The keyboard's send action.
    connect(email_, &NembrixFormField::submitted, this, &NembrixForgotPasswordScreen::submit);

    submit_ = new NembrixSubmitButton(t.sendLink());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    formColumn->addWidget(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixForgotPasswordScreen::submit);

    back_ = toolkit::makeButton(t.backToSignIn(), toolkit::ButtonVariant::outlined);
    sentBox_ = nembrixConfirmationView(t.forgotSent(), back_);
    connect(back_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (nav && nav->isCurrent(this)) nav->pop();
    });
    page_->addChild(sentBox_);

    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixForgotPasswordScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixForgotPasswordScreen::showState);
    refresh();
    showState();
}

NembrixForgotPasswordScreen::~NembrixForgotPasswordScreen() = default;

void NembrixForgotPasswordScreen::refresh() { submit_->setBusy(scope_.controller()->busy()); }

void NembrixForgotPasswordScreen::submit() {
    if (sent_ || !nembrixMayStart(scope_) || !nembrixCheckForm({email_})) return;
    const QString email = email_->text();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->forgotPassword(email);
    NembrixOperationEnd end;
    end.failed = [this](const NembrixAuthFailure &failure) {
        lastFailure_ = failure;
        showState();
    };
    // Whether an account exists is not told: only done or failed matters here.
    end.otherwise = [this](NembrixAuthOutcome &outcome) {
        lastFailure_.reset();
        if (std::holds_alternative<NembrixAuthDone>(outcome)) sent_ = true;
        showState();
        return false;
    };
    toolkit::fireAndForget(nembrixFinishOperation(this, scope_, std::move(operation), std::move(end)));
}

void NembrixForgotPasswordScreen::showState() {
    page_->setSubtitle(sent_ ? std::nullopt : std::optional<QString>(texts_->forgotSubtitle()));
    nembrixShowFailure(*texts_, lastFailure_, scope_.productName(), banner_, {{email_, "email"}});
    nembrixShowFormOrConfirmation(this, form_, sentBox_, back_, sent_);
}
