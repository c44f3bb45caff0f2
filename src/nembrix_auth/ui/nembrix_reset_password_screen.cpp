/*
 * Builds the form that sets a new password and swaps it for a confirmation once the controller
 * reports success. The constructor wires the fields and leaves token_ null when a link already
 * supplied the token. submit() validates, starts the controller's operation and returns; the
 * callbacks it hands over later record the result in lastFailure_ and done_. showState() then
 * draws the screen from those two members, while refresh() handles only the busy button.
 */
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"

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

// An absent token and an empty one are treated alike: hasToken_ is false and the code field
// appears. A non-empty token hides the field and is kept in linkToken_ for submit().
NembrixResetPasswordScreen::NembrixResetPasswordScreen(std::optional<QString> token, std::optional<QString> email,
                                                       QWidget *parent)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)),
      hasToken_(token && !token->isEmpty()), linkToken_(token.value_or(QString())) {
    const auto &t = *texts_;
    page_ = new NembrixAuthPage(scope_.config(), t.resetTitle(), std::nullopt, false, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);

    QVBoxLayout *formColumn = nullptr;
    form_ = nembrixFormColumn(formColumn);
    page_->addChild(form_);

    banner_ = nembrixErrorBanner();
    formColumn->addWidget(banner_);

    auto texts = texts_;
    if (!hasToken_) {
        token_ = new NembrixFormField(t.resetCode(), QStringLiteral("nembrix-auth-reset-token"),
                                      [texts](const QString &v) { return validateRequired(*texts, v); });
        token_->field()->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        token_->setText(linkToken_);
        formColumn->addWidget(token_);
    }

    email_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-email"));
    email_->setText(email.value_or(QString()));
    formColumn->addWidget(email_);

    // The minimum length is passed as a callable, so it can follow a server configuration that was
    // not there when the field was built.
    const NembrixNewPasswordFields passwords =
        nembrixNewPasswordFields(texts_, t.newPassword(), [this] { return minLength(); });
    password_ = passwords.password;
    confirm_ = passwords.confirm;
    formColumn->addWidget(password_);
    formColumn->addWidget(confirm_);

    // Links each field's action key to the next field. With a code field there are four entries
    // and three links, from code to e-mail to password to confirmation; with a link's token there
    // are three entries and two links. The last field is left out here because it submits instead.
    QList<NembrixFormField *> chain;
    if (token_) chain << token_;
    chain << email_ << password_ << confirm_;
    setFocusProxy(chain.front());
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        NembrixFormField *to = chain[i + 1];
        connect(chain[i], &NembrixFormField::submitted, to, [to] { to->field()->lineEdit()->setFocus(); });
    }
    // The keyboard's done action.
    connect(confirm_, &NembrixFormField::submitted, this, &NembrixResetPasswordScreen::submit);

    submit_ = new NembrixSubmitButton(t.savePassword());
    submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    formColumn->addWidget(submit_);
    connect(submit_, &QPushButton::clicked, this, &NembrixResetPasswordScreen::submit);

    back_ = toolkit::makeButton(t.backToSignIn(), toolkit::ButtonVariant::filled);
    doneBox_ = nembrixConfirmationView(t.resetDone(), back_);
    // Back to the flow's first page: the sign-in page, holding the link's e-mail.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (auto *nav = toolkit::Navigator::of(this)) nav->popUntilFirst();
    });
    page_->addChild(doneBox_);

    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixResetPasswordScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixResetPasswordScreen::showState);
    refresh();
    showState();
}

NembrixResetPasswordScreen::~NembrixResetPasswordScreen() = default;

// Falls back to 8 as long as the controller has no server configuration.
int NembrixResetPasswordScreen::minLength() const {
    const auto &server = scope_.controller()->serverConfig();
    return server ? server->passwordMinLength : 8;
}

void NembrixResetPasswordScreen::refresh() { submit_->setBusy(scope_.controller()->busy()); }

// Reached from the button and from the confirmation field's action key, so the guards sit here
// rather than in the button. Once done_ is set, further calls do nothing.
void NembrixResetPasswordScreen::submit() {
    if (done_ || !nembrixMayStart(scope_)) return;
    // token_ is null in this list when the token came from a link.
    if (!nembrixCheckForm({token_, email_, password_, confirm_})) return;
    const QString email = email_->text();
    const QString password = password_->text();
    // A link's token is sent as given, trimmed like a typed code.
    const QString token = (token_ ? token_->text() : linkToken_).trimmed();
    QCoro::Task<NembrixAuthOutcome> operation = scope_.controller()->resetPassword(email, password, token);
    NembrixOperationEnd end;
    end.failed = [this](const NembrixAuthFailure &failure) {
        lastFailure_ = failure;
        showState();
    };
    // Returns false only after a completed reset, which the screen handles itself by showing the
    // confirmation. Other outcomes return true and leave done_ unset, so the form stays.
    end.otherwise = [this](NembrixAuthOutcome &outcome) {
        // The new password is in place: it is not kept on screen.
        password_->setText(QString());
        confirm_->setText(QString());
        if (!std::holds_alternative<NembrixAuthDone>(outcome)) return true;
        // The old failure is cleared before showState(), which would otherwise draw it again.
        lastFailure_.reset();
        done_ = true;
        showState();
        return false;
    };
    toolkit::fireAndForget(nembrixFinishOperation(this, scope_, std::move(operation), std::move(end)));
}

void NembrixResetPasswordScreen::showState() {
    // A code error for a link's token has no field (none): the banner alone tells it.
    // A weak password is told at the field instead of in a banner.
    nembrixShowFailure(*texts_, lastFailure_, scope_.productName(), banner_,
                       {{token_, "token"}, {email_, "email"}, {password_, "password"}}, true);
    nembrixShowFormOrConfirmation(this, form_, doneBox_, back_, done_);
}
