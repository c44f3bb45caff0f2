/*
 * Asks for the second step of a sign-in, either a normal code or a recovery code, in one shared
 * field. useRecovery_ selects the mode, and applyMode turns it into label, hints, input filter and
 * button visibility, while refresh handles only the busy state. Submit and resend each start a
 * controller task with the challenge's token and leave the rest to a coroutine that updates
 * lastFailure_ and resent_. showNote draws the banner and the field error from those two, so it
 * has to run after either one changes.
 */
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

NembrixTwoFactorScreen::NembrixTwoFactorScreen(NembrixAuthTwoFactorRequired challenge, QWidget *parent)
    : QWidget(parent), challenge_(std::move(challenge)), scope_(NembrixAuthScope::of(parent)),
      texts_(NembrixAuthLocalizations::of(parent)) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.twoFactorTitle(), subtitle(), false, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    note_ = new NembrixAuthMessage(QString(), true);
    note_->setObjectName(QStringLiteral("nembrix-auth-banner"));
    note_->hide();
    page_->addChild(note_);

    // A copy for the field's check to hold, so that the check does not depend on the screen.
    auto texts = texts_;
    code_ = new NembrixFormField(t.code(), QStringLiteral("nembrix-auth-code"),
                                 [texts](const QString &v) { return validateRequired(*texts, v); });
    // Codes are often typed in groups, so spaces are let through; the client strips them.
    digits_ = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), this);
    page_->addChild(code_);
    setFocusProxy(code_);
    connect(code_, &NembrixFormField::submitted, this, &NembrixTwoFactorScreen::submit);

    submit_ = new NembrixSubmitButton(t.verify());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    page_->addChild(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixTwoFactorScreen::submit);

    resend_ = toolkit::makeButton(t.resendCode(), toolkit::ButtonVariant::text);
    resend_->setObjectName(QStringLiteral("nembrix-auth-resend"));
    page_->addChild(resend_);
    static_cast<QBoxLayout *>(resend_->parentWidget()->layout())->setAlignment(resend_, Qt::AlignHCenter);
    connect(resend_, &QPushButton::clicked, this, &NembrixTwoFactorScreen::resend);

    toggle_ = toolkit::makeButton(t.useRecoveryCode(), toolkit::ButtonVariant::text);
    toggle_->setObjectName(QStringLiteral("nembrix-auth-recovery-toggle"));
    page_->addChild(toggle_);
    static_cast<QBoxLayout *>(toggle_->parentWidget()->layout())->setAlignment(toggle_, Qt::AlignHCenter);
    connect(toggle_, &QPushButton::clicked, this, &NembrixTwoFactorScreen::toggleRecovery);

    // Needs all the widgets above, since it sets the label, the filter and the visibility for the
    // starting mode.
    applyMode();
    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixTwoFactorScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixTwoFactorScreen::refresh);
    refresh();
}

NembrixTwoFactorScreen::~NembrixTwoFactorScreen() = default;

QString NembrixTwoFactorScreen::subtitle() const {
    // The order matters: the recovery hint wins whatever the challenge says, then the
    // authenticator app, then a known destination. The last text covers a sent code whose
    // destination was not given.
    if (useRecovery_) return texts_->recoveryHint();
    if (challenge_.usesAuthenticatorApp()) return texts_->twoFactorApp();
    if (challenge_.destination) return texts_->twoFactorSentTo(*challenge_.destination);
    return texts_->twoFactorSent();
}

// Touches enabled state only. Whether the resend button is visible depends on the mode and is left
// to applyMode.
void NembrixTwoFactorScreen::refresh() {
    const bool busy = scope_.controller()->busy();
    submit_->setBusy(busy);
    resend_->setEnabled(!busy);
    toggle_->setEnabled(!busy);
}

void NembrixTwoFactorScreen::applyMode() {
    const auto &t = *texts_;
    page_->setSubtitle(subtitle());
    code_->setLabel(useRecovery_ ? t.recoveryCode() : t.code());
    toggle_->setText(useRecovery_ ? t.useCode() : t.useRecoveryCode());
    resend_->setVisible(!useRecovery_ && challenge_.canResend());
    QLineEdit *edit = code_->field()->lineEdit();
    if (useRecovery_) {
        // The digit filter would refuse letters in a recovery code. Setting null only detaches it;
        // digits_ belongs to the screen and is put back when the mode changes again.
        edit->setValidator(nullptr);
        edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    } else {
        edit->setValidator(digits_);
        edit->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    showNote();
}

void NembrixTwoFactorScreen::showNote() {
    std::optional<QString> text;
    bool isError = true;
    // A failure takes precedence over the note that a code was sent again, so only one of them is
    // shown.
    if (lastFailure_) {
        text = texts_->failure(*lastFailure_, scope_.productName());
    } else if (resent_) {
        text = texts_->codeResent();
        isError = false;
    }
    note_->setMessage(text.value_or(QString()), isError);
    note_->setVisible(text.has_value());
    // The service names the field differently in each mode, so the error has to be looked up under
    // the matching name. With no failure, the field's service error is cleared.
    const QString field = useRecovery_ ? QStringLiteral("recovery_code") : QStringLiteral("code");
    code_->setServiceError(lastFailure_ ? lastFailure_->fieldError(field) : std::nullopt);
}

void NembrixTwoFactorScreen::toggleRecovery() {
    // The mode cannot change while an operation may not start, so the mode a code was sent in is
    // still the one its failure is shown in.
    if (!nembrixMayStart(scope_)) return;
    useRecovery_ = !useRecovery_;
    lastFailure_.reset();
    resent_ = false;
    // Emptied before applyMode swaps the filter, so the digit filter is not put on a field that
    // still holds letters.
    code_->setText(QString());
    // A "Required" left from the other mode does not belong to the new field.
    const NembrixFieldCheck none;
    auto texts = texts_;
    // The check is taken out for one validation of the emptied field and then put back, so that an
    // empty code is again refused on submit.
    code_->setCheck(none);
    code_->validate();
    code_->setCheck([texts](const QString &v) { return validateRequired(*texts, v); });
    applyMode();
}

void NembrixTwoFactorScreen::submit() {
    if (!nembrixMayStart(scope_)) return;
    if (!nembrixCheckForm({code_})) return;
    const QString text = code_->text();
    const QString token = challenge_.challengeToken;
    auto *controller = scope_.controller();
    // Both calls use the same challenge token; only the mode decides which kind of code the text
    // is checked as.
    QCoro::Task<NembrixAuthOutcome> operation =
        useRecovery_ ? controller->verifyRecoveryCode(token, text) : controller->verifyCode(token, text);
    toolkit::fireAndForget(submitAfter(std::move(operation)));
}

QCoro::Task<> NembrixTwoFactorScreen::submitAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    // Made before the first wait, because this may be gone when the task ends.
    QPointer<NembrixTwoFactorScreen> self(this);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    // A signed outcome may already have torn the flow down.
    if (!self) co_return;
    if (auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
        // A refused code is removed so that the next one is typed from scratch. The mode stays as
        // it was.
        code_->setText(QString());
        lastFailure_ = *failure;
        resent_ = false;
        showNote();
        co_return;
    }
    lastFailure_.reset();
    showNote();
    // This copy and the local context below live in the coroutine, so they stay valid if the
    // handler takes the screen down.
    auto handler = scope_.onOutcome();
    if (!handler) co_return;
    QWidget *context = this;
    co_await handler(context, outcome);
}

void NembrixTwoFactorScreen::resend() {
    // The button is hidden in recovery mode or when nothing can be sent again, but this method is
    // public, so the same conditions are tested here.
    if (!nembrixMayStart(scope_) || useRecovery_ || !challenge_.canResend()) return;
    const QString token = challenge_.challengeToken;
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->resendCode(token);
    toolkit::fireAndForget(resendAfter(std::move(operation)));
}

QCoro::Task<> NembrixTwoFactorScreen::resendAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixTwoFactorScreen> self(this);
    NembrixAuthOutcome outcome = co_await std::move(operation);
    if (!self) co_return;
    if (auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) lastFailure_ = *failure;
    else lastFailure_.reset();
    // Only a plain done outcome counts as sent again. Any other outcome that is not a failure
    // clears the old error and leaves no note. Text already typed in the field is kept.
    resent_ = std::holds_alternative<NembrixAuthDone>(outcome);
    showNote();
}
