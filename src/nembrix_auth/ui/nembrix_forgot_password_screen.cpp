#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QWidget *column(QVBoxLayout *&layout) {
    auto *box = new QWidget;
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    return box;
}
} // namespace

NembrixForgotPasswordScreen::NembrixForgotPasswordScreen(const QString &initialEmail, QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.forgotTitle(), t.forgotSubtitle(), false, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    QVBoxLayout *formColumn = nullptr;
    form_ = column(formColumn);
    page_->addChild(form_);

    banner_ = new NembrixAuthMessage(QString(), true);
    banner_->setObjectName(QStringLiteral("nembrix-auth-banner"));
    banner_->hide();
    formColumn->addWidget(banner_);

    auto texts = texts_;
    email_ = new NembrixFormField(t.email(), QStringLiteral("nembrix-auth-email"),
                                  [texts](const QString &v) { return validateEmail(*texts, v); });
    email_->field()->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                                     Qt::ImhNoPredictiveText);
    email_->setText(initialEmail);
    formColumn->addWidget(email_);
    // The keyboard's send action; it submits even while an operation runs.
    connect(email_, &NembrixFormField::submitted, this, &NembrixForgotPasswordScreen::submit);

    submit_ = new NembrixSubmitButton(t.sendLink());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    formColumn->addWidget(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixForgotPasswordScreen::submit);

    QVBoxLayout *sentColumn = nullptr;
    sentBox_ = column(sentColumn);
    auto *confirmation = new NembrixAuthMessage(t.forgotSent(), false);
    confirmation->setObjectName(QStringLiteral("nembrix-auth-confirmation"));
    sentColumn->addWidget(confirmation);
    back_ = toolkit::makeButton(t.backToSignIn(), toolkit::ButtonVariant::outlined);
    back_->setObjectName(QStringLiteral("nembrix-auth-back-to-sign-in"));
    sentColumn->addWidget(back_);
    connect(back_, &QPushButton::clicked, this, [this] {
        auto *nav = toolkit::Navigator::of(this);
        if (nav && nav->currentPage() == this) nav->pop();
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
    if (sent_ || !email_->validate()) return;
    const QString email = email_->text();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->forgotPassword(email);
    toolkit::fireAndForget(forgotAfter(std::move(operation)));
}

QCoro::Task<> NembrixForgotPasswordScreen::forgotAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixForgotPasswordScreen> self(this);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    if (!self) co_return;
    if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome))
        lastFailure_ = *failure;
    else
        lastFailure_.reset();
    // Whether an account exists is not told: only done or failed matters here.
    if (std::holds_alternative<NembrixAuthDone>(outcome)) sent_ = true;
    showState();
}

void NembrixForgotPasswordScreen::showState() {
    page_->setSubtitle(sent_ ? std::nullopt : std::optional<QString>(texts_->forgotSubtitle()));
    std::optional<QString> text;
    if (lastFailure_) text = texts_->failure(*lastFailure_, scope_.productName());
    banner_->setMessage(text.value_or(QString()), true);
    banner_->setVisible(text.has_value());
    email_->setServiceError(lastFailure_ ? lastFailure_->fieldError(QStringLiteral("email")) : std::nullopt);

    // Focus would be lost with the hidden form: hand it to the way back.
    const bool entering = sent_ && !sentBox_->isVisibleTo(this);
    form_->setVisible(!sent_);
    sentBox_->setVisible(sent_);
    if (entering && isVisible()) back_->setFocus();
}
