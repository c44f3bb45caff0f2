/*
 * Implements a password sheet with three modes fixed at construction: change a password, set a
 * first one, or mail a link to an account without one. The constructor creates only the widgets
 * its mode needs, so the other modes' pointers stay null. save() and sendLink() start a controller
 * operation and pass it to a coroutine, which waits, checks that the sheet is still shown, stores
 * the result in lastFailure_ and linkSentText_ and calls refresh() to redraw. A successful save
 * closes the sheet with true instead. The size methods report the content's height, and the scroll
 * area takes over when less is given.
 */
#include "nembrix_auth/ui/nembrix_set_password_sheet.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/modal.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultMinLength = 8;

// Plain text keeps markup characters literal. Word wrap makes the label's height depend on its
// width, which is why the sheet measures itself through heightForWidth().
QLabel *sheetText(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Changes only the text colour in a copy of the palette, so the label's other colour roles stay as
// they were.
void restyleSheetText(QLabel *label, const toolkit::TextStyle &style, const QColor &color) {
    label->setFont(style.font());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}
} // namespace

// passwordless wins over hasPassword: with both true, the sheet shows the passwordless title and
// the mail form and creates no password fields.
NembrixSetPasswordSheet::NembrixSetPasswordSheet(NembrixAuthController *controller, std::optional<QString> email,
                                                 bool hasPassword, bool passwordless, QWidget *parent)
    : QWidget(parent), controller_(controller), email_(std::move(email)), hasPassword_(hasPassword),
      passwordless_(passwordless), texts_(NembrixAuthLocalizations::of(parent)) {
    setObjectName(QStringLiteral("nembrix-auth-set-password-sheet"));
    // The sheet may be opened outside the account flow: it brings the account look with it.
    toolkit::Theme::provideDerived(this, &NembrixAuthTheme::themeFrom);
    const auto &t = *texts_;

    // No layout of its own: a parent layout would ask that layout, not heightForWidth() below.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus); // focus starts in the first field
    // The content takes the viewport's width, so long texts wrap instead of needing the horizontal
    // bar that is switched off below.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);

    // Created without a parent because setWidget() takes ownership. Its layout is installed before
    // that call, as QScrollArea requires.
    body_ = new QWidget;
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    scroll_->setWidget(body_);
    // The sheet's panel paints the surface; setWidget() turned filling on.
    body_->setAutoFillBackground(false);
    // A change of the content's height resizes the sheet.
    body_->installEventFilter(this);

    const QString title = passwordless_ ? t.passwordlessTitle()
                          : hasPassword_ ? t.changePasswordTitle()
                                         : t.setPasswordTitle();
    title_ = sheetText(title, body_);
    title_->setObjectName(QStringLiteral("nembrix-auth-sheet-title"));
    column_->addWidget(title_);

    if (passwordless_) {
        explanation_ = sheetText(t.passwordlessBody(), body_);
        explanation_->setObjectName(QStringLiteral("nembrix-auth-sheet-body"));
        column_->addWidget(explanation_);
    }

    error_ = nembrixErrorBanner(body_);
    column_->addWidget(error_);

    notice_ = new NembrixAuthMessage(QString(), false, body_);
    notice_->setObjectName(QStringLiteral("nembrix-auth-notice"));
    notice_->hide();
    column_->addWidget(notice_);

    auto texts = texts_;
    if (passwordless_) {
        emailField_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-passwordless-email"), body_);
        column_->addWidget(emailField_);
        connect(emailField_, &NembrixFormField::submitted, this, &NembrixSetPasswordSheet::sendLink);

        passwordlessLink_ = new NembrixSubmitButton(t.sendSetPasswordLink(), body_);
        passwordlessLink_->setObjectName(QStringLiteral("nembrix-auth-send-set-password-link"));
        column_->addWidget(passwordlessLink_);
        connect(passwordlessLink_, &QPushButton::clicked, this, &NembrixSetPasswordSheet::sendLink);
    } else {
        if (hasPassword_) {
            current_ = new NembrixPasswordField(t.currentPassword(), QStringLiteral("nembrix-auth-current-password"),
                                                [texts](const QString &v) { return validateRequired(*texts, v); },
                                                body_);
            current_->setToggleTexts(t.showPassword(), t.hidePassword());
            column_->addWidget(current_);
        }
        const NembrixNewPasswordFields passwords =
            nembrixNewPasswordFields(texts_, t.newPassword(), [this] { return minLength(); }, body_);
        password_ = passwords.password;
        confirm_ = passwords.confirm;
        column_->addWidget(password_);
        column_->addWidget(confirm_);

        // The keyboard's action key moves on, and saves from the confirmation.
        if (current_)
            connect(current_, &NembrixFormField::submitted, password_,
                    [this] { password_->field()->lineEdit()->setFocus(); });
        connect(password_, &NembrixFormField::submitted, confirm_,
                [this] { confirm_->field()->lineEdit()->setFocus(); });
        connect(confirm_, &NembrixFormField::submitted, this, &NembrixSetPasswordSheet::save);

        submit_ = new NembrixSubmitButton(t.savePassword(), body_);
        submit_->setObjectName(QStringLiteral("nembrix-auth-submit"));
        column_->addWidget(submit_);
        connect(submit_, &QPushButton::clicked, this, &NembrixSetPasswordSheet::save);

        // Only an account without a password gets this second way out; an account that has one
        // must enter it in current_.
        if (!hasPassword_) {
            setModeLink_ = toolkit::makeButton(t.sendSetPasswordLink(), toolkit::ButtonVariant::text, body_);
            setModeLink_->setObjectName(QStringLiteral("nembrix-auth-send-set-password-link"));
            column_->addWidget(setModeLink_, 0, Qt::AlignHCenter);
            connect(setModeLink_, &QPushButton::clicked, this, &NembrixSetPasswordSheet::sendLink);
        }
    }

    // Room below the fields for an on-screen keyboard, where there is one.
    connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this,
            &NembrixSetPasswordSheet::updateKeyboardInset);
    // The keyboard may already be open when the sheet is built, and then no change signal would
    // come.
    updateKeyboardInset();

    toolkit::Theme::follow(this, [this] {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        const auto &scheme = theme.colorScheme;
        restyleSheetText(title_, theme.textTheme.titleLarge, scheme.onSurface);
        // explanation_ exists only in passwordless mode. An invalid variant colour falls back to
        // onSurface.
        if (explanation_)
            restyleSheetText(explanation_, theme.textTheme.bodyMedium,
                       scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface);
    });

    // Without a controller the sheet still draws, but save() and sendLink() return at once.
    if (controller_) connect(controller_, &NembrixAuthController::changed, this, &NembrixSetPasswordSheet::refresh);
    refresh();
}

// Deleting a child also takes it off this widget's child list, so the base destructor does not
// delete it a second time.
NembrixSetPasswordSheet::~NembrixSetPasswordSheet() {
    // The content goes first: a focused field still reads the sheet's own theme as it leaves.
    delete scroll_;
}

// For example, " x " gives "x", while three spaces give none, the same as no e-mail at all. In
// passwordless mode, none makes the sheet ask for one.
std::optional<QString> NembrixSetPasswordSheet::knownEmail() const {
    if (!email_) return std::nullopt;
    const QString e = email_->trimmed();
    if (e.isEmpty()) return std::nullopt;
    return e;
}

bool NembrixSetPasswordSheet::emailFormShown() const { return passwordless_ && !knownEmail() && !linkSentText_; }

// Read afresh on each call: 8 while the controller or its configuration is missing, and the
// server's value, say 12, once it is there.
int NembrixSetPasswordSheet::minLength() const {
    if (controller_ && controller_->serverConfig()) return controller_->serverConfig()->passwordMinLength;
    return kDefaultMinLength;
}

// isHidden() is true only for a widget hidden itself, so a hidden or minimised parent window does
// not count as closing.
bool NembrixSetPasswordSheet::stillShown() const {
    // Closing hides the overlay at once and deletes it later.
    const toolkit::ModalOverlay *overlay = toolkit::ModalOverlay::of(this);
    return overlay ? !overlay->isHidden() : !isHidden();
}

// Redraws from the stored state alone, so it can be called at any time after construction and
// repeatedly.
void NembrixSetPasswordSheet::refresh() {
    const bool busy = controller_ && controller_->busy();
    const bool linkSent = linkSentText_.has_value();

    // Each mode has only its own fields; a weak password is told at the new one.
    nembrixShowFailure(*texts_, lastFailure_, QString(), error_,
                       {{emailField_, "email"}, {current_, "current_password"}, {password_, "password"}}, true);
    notice_->setMessage(linkSentText_.value_or(QString()), false);
    notice_->setVisible(linkSent);

    if (passwordless_) {
        emailField_->setVisible(emailFormShown());
        passwordlessLink_->setBusy(busy);
        // linkSent keeps the button off after the operation ends, so the same link is not
        // requested twice.
        passwordlessLink_->setEnabled(!busy && !linkSent);
        // The return is needed: submit_ is null in passwordless mode.
        return;
    }
    submit_->setBusy(busy);
    if (setModeLink_) setModeLink_->setEnabled(!busy && !linkSent);
}

void NembrixSetPasswordSheet::save() {
    if (passwordless_ || !controller_ || controller_->busy()) return;
    if (!nembrixCheckForm({current_, password_, confirm_})) return;
    // Stays empty when a first password is set. current_ exists whenever hasPassword_ is true
    // here, because passwordless mode has already returned.
    std::optional<QString> currentPassword;
    if (hasPassword_) currentPassword = current_->text();
    const QString password = password_->text();
    QCoro::Task<NembrixAuthOutcome> operation = controller_->setPassword(currentPassword, password);
    toolkit::fireAndForget(saveAfter(std::move(operation)));
}

// The task is taken by value so that it lives in the coroutine's frame after save() has returned.
QCoro::Task<> NembrixSetPasswordSheet::saveAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixSetPasswordSheet> self(this);
    const NembrixAuthOutcome outcome = co_await std::move(operation);
    // The sheet may be deleted during the wait. self is tested first because stillShown() uses
    // this.
    if (!self || !stillShown()) co_return;
    if (std::holds_alternative<NembrixAuthDone>(outcome)) {
        // This value becomes the result of showNembrixSetPasswordSheet().
        if (toolkit::ModalOverlay *overlay = toolkit::ModalOverlay::of(this)) overlay->close(true);
        co_return;
    }
    lastFailure_ = nembrixFailureIn(outcome);
    // Removes an earlier "link sent" notice, so the failure stands alone and refresh() enables the
    // link button again.
    linkSentText_.reset();
    refresh();
}

void NembrixSetPasswordSheet::sendLink() {
    // The action keys reach here too: the same rules as the disabled buttons.
    if (!controller_ || controller_->busy() || linkSentText_) return;
    QCoro::Task<NembrixAuthOutcome> operation;
    if (passwordless_) {
        // The field is checked only while it is shown. With a known e-mail it is hidden, and its
        // content must not block sending.
        if (emailFormShown() && !nembrixCheckForm({emailField_})) return;
        // The argument of value_or() is evaluated even when an e-mail is known; that works because
        // emailField_ always exists in passwordless mode.
        const QString email = knownEmail().value_or(emailField_->text());
        operation = controller_->forgotPassword(email);
    } else {
        operation = controller_->sendSetPasswordLink();
    }
    toolkit::fireAndForget(linkAfter(std::move(operation)));
}

// Unlike saveAfter(), success leaves the sheet open and shows a notice, since the password is
// still to be set through the mail.
QCoro::Task<> NembrixSetPasswordSheet::linkAfter(QCoro::Task<NembrixAuthOutcome> operation) {
    QPointer<NembrixSetPasswordSheet> self(this);
    const NembrixAuthOutcome outcome = co_await std::move(operation);
    if (!self || !stillShown()) co_return;
    lastFailure_ = nembrixFailureIn(outcome);
    if (std::holds_alternative<NembrixAuthDone>(outcome))
        linkSentText_ = texts_->setPasswordLinkSent();
    else
        linkSentText_.reset();
    refresh();
}

// A visible keyboard 300 high gives a bottom margin of 300, and a hidden one gives 0. The margin
// counts towards the content's height, so the sheet grows or scrolls with it.
void NembrixSetPasswordSheet::updateKeyboardInset() {
    const QRectF keyboard = QGuiApplication::inputMethod()->keyboardRectangle();
    const int inset = QGuiApplication::inputMethod()->isVisible() ? int(keyboard.height()) : 0;
    column_->setContentsMargins(0, 0, 0, inset);
}

// Passes the event on after noting it, so the content still performs its own layout.
bool NembrixSetPasswordSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == body_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void NembrixSetPasswordSheet::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // With no layout on the sheet, nothing else sizes the scroll area.
    scroll_->setGeometry(rect());
}

bool NembrixSetPasswordSheet::hasHeightForWidth() const { return true; }

// Measures the content rather than the scroll area, whose own hint would not follow the text. If
// the content gives no positive height for the width, as with -1 or 0, its size hint is used.
int NembrixSetPasswordSheet::heightForWidth(int width) const {
    const int h = body_->hasHeightForWidth() ? body_->heightForWidth(width) : -1;
    return h > 0 ? h : body_->sizeHint().height();
}

// The height is computed for the hinted width, so the two values match even when texts wrap.
QSize NembrixSetPasswordSheet::sizeHint() const {
    const QSize hint = body_->sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
}

QSize NembrixSetPasswordSheet::minimumSizeHint() const {
    // Shorter than the content is allowed: the content scrolls.
    return {body_->minimumSizeHint().width(), 0};
}

// Returns false without creating a sheet if either pointer is null.
QCoro::Task<bool> showNembrixSetPasswordSheet(QWidget *context, NembrixAuthController *controller, bool hasPassword) {
    if (!context || !controller) co_return false;
    auto *sheet = new NembrixSetPasswordSheet(controller, std::nullopt, hasPassword, false, context);
    QWidget *content = sheet;
    toolkit::ModalOptions options;
    const QVariant result = co_await toolkit::showBottomSheet(context, content, options);
    // The type is checked before the value: an invalid result gives false, and so would an integer
    // 1, because only a real bool counts.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

QCoro::Task<> showNembrixPasswordlessSheet(QWidget *context, NembrixAuthController *controller,
                                           std::optional<QString> email) {
    if (!context || !controller) co_return;
    auto *sheet = new NembrixSetPasswordSheet(controller, std::move(email), false, true, context);
    QWidget *content = sheet;
    toolkit::ModalOptions options;
    // The sheet's result is dropped, so callers learn only that it has closed.
    co_await toolkit::showBottomSheet(context, content, options);
}
