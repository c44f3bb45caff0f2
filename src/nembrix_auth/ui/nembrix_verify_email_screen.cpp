/*
 * Confirms an e-mail address, either with a six-digit code typed here or through a link sent by
 * mail. The screen shows the code view when the outcome asks for a code and carries a token, and
 * otherwise the link view. In code mode a NembrixEmailCodeStep holds the state, and its changed
 * signal drives onStep, which repaints, switches for good to the link view, or returns to sign in
 * when the step has ended. The link view works on its own, with its own countdown, failure and
 * resend. Coroutines in both views check that the page still exists and is mounted before touching
 * it.
 */
#include "nembrix_auth/ui/nembrix_verify_email_screen.h"

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_auth_operation.h"
#include "nembrix_auth/ui/nembrix_auth_page.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// The validator's limit, the form check and the automatic submit all use this value and have to
// agree, or a full code would not be sent.
constexpr int kCodeLength = 6;

// Keeps only decimal digits (any script's, written as ASCII) and at most six of them, so a
// pasted "123 456" or an Arabic-Indic code still fits.
class CodeValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the input instead of refusing it. "12a 34" with the cursor at 4 becomes "1234" with
    // the cursor at 2, since two kept digits stood before it. Even a short code is Acceptable,
    // because QLineEdit holds back returnPressed for anything less, and the form check could then
    // not report the missing digits.
    State validate(QString &input, int &pos) const override {
        QString digits;
        int newPos = 0;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            // A seventh digit is dropped, wherever the cursor is, so the first six in the text are
            // the ones that remain.
            if (c.isDigit() && c.digitValue() >= 0 && digits.size() < kCodeLength) {
                digits += QChar(u'0' + c.digitValue());
                if (i < pos) ++newPos;
            }
        }
        input = digits;
        pos = std::min<int>(newPos, int(digits.size()));
        return Acceptable;
    }
};

// Keeps the code in its own large, widely spaced style: the text field puts its theme font
// back whenever it refreshes.
// The code's own large, widely spaced font once there is a code. The empty field keeps the field's
// font, which its label is drawn in while it stands in the field.
class CodeFont : public QObject {
public:
    // The line edit is the parent, so this object is deleted with it and the raw pointer cannot
    // outlive its target.
    CodeFont(QLineEdit *edit, QFont font) : QObject(edit), edit_(edit), font_(std::move(font)) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &CodeFont::apply);
        apply();
    }
    bool eventFilter(QObject *, QEvent *event) override {
        // Watches for the field putting its own font back. Returning false lets the edit still
        // handle the event itself.
        if (event->type() == QEvent::FontChange) apply();
        return false;
    }

private:
    void apply() {
        // Setting the font raises another FontChange, which comes back here through the filter;
        // the comparison ends that round trip.
        if (!edit_->text().isEmpty() && edit_->font() != font_) edit_->setFont(font_);
    }
    QLineEdit *edit_;
    QFont font_;
};

// Falls back to the timer both when no factory is set and when the factory returns null, so
// callers can use the result without a check.
std::unique_ptr<NembrixTicker> makeTicker(const NembrixVerifyEmailTiming &timing) {
    if (timing.makeTicker)
        if (auto ticker = timing.makeTicker()) return ticker;
    return std::make_unique<NembrixTimerTicker>();
}

// True for a page at any depth of the navigator, not just the top one. It compares the page
// itself, so a widget inside a page has to ask through its page.
bool isMountedOn(const QWidget *page) {
    auto *nav = toolkit::Navigator::of(page);
    if (!nav) return true; // not on a navigator: alive is shown
    for (int i = 0; i < nav->depth(); ++i)
        if (nav->page(i) == page) return true;
    return false;
}

} // namespace

// The view for a confirmation by link: the note, the mail sent again after a countdown, and
// the way back to sign in.
class NembrixVerifyLinkView : public QWidget {
public:
    // sentOnOpen says that a mail has just gone out, so the view opens with the resent note and a
    // running countdown. The mounted function comes from outside because the screen, not this
    // view, is what stands on the navigator.
    NembrixVerifyLinkView(NembrixAuthScope &scope, std::shared_ptr<const NembrixAuthLocalizations> localizations,
                          NembrixAuthVerifyEmail outcome, std::chrono::milliseconds cooldown, bool sentOnOpen,
                          std::unique_ptr<NembrixTicker> ticker, std::function<bool()> mounted, QWidget *parent)
        : QWidget(parent), scope_(scope), texts_(std::move(localizations)), outcome_(std::move(outcome)), cooldown_(cooldown),
          ticker_(std::move(ticker)), mounted_(std::move(mounted)) {
        const auto &t = *texts_;
        page_ = new NembrixAuthPage(scope_.config(), t.verifyEmailTitle(), std::nullopt, false, this);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(page_);

        body_ = new NembrixAuthMessage(QString(), false);
        body_->setObjectName(QStringLiteral("nembrix-auth-verify-body"));
        page_->addChild(body_);

        note_ = nembrixErrorBanner();
        page_->addChild(note_);

        email_ = nembrixEmailField(texts_, QStringLiteral("nembrix-auth-verify-email"));
        page_->addChild(email_);
        // Submitting the field does the same as the button, so resend has to test everything the
        // button's enabled state expresses.
        connect(email_, &NembrixFormField::submitted, this, [this] { resend(); });

        resend_ = toolkit::makeButton(t.resendVerification(), toolkit::ButtonVariant::outlined);
        resend_->setObjectName(QStringLiteral("nembrix-auth-resend-verification"));
        page_->addChild(resend_);
        connect(resend_, &QPushButton::clicked, this, [this] { resend(); });

        back_ = toolkit::makeButton(t.backToSignIn(), toolkit::ButtonVariant::filled);
        back_->setObjectName(QStringLiteral("nembrix-auth-verify-back"));
        page_->addChild(back_);
        connect(back_, &QPushButton::clicked, this, [this] {
            if (auto *nav = toolkit::Navigator::of(this)) nav->popUntilFirst();
        });

        connect(scope_.controller(), &NembrixAuthController::changed, this, [this] { refresh(); });
        connect(&scope_, &NembrixAuthScope::changed, this, [this] { refresh(); });

        if (sentOnOpen) {
            resent_ = true;
            // No repaint here, since refresh follows directly for both cases.
            startCooldown(cooldown_, false);
        }
        refresh();
    }

    // The tick callback captures this, so ticking has to end before the members go.
    ~NembrixVerifyLinkView() override { ticker_->stop(); }

    int secondsLeft() const { return secondsLeft_; }

private:
    // The address the mail can go to: never a masked one.
    std::optional<QString> knownAddress() const {
        // The address last used in the controller comes first, as it is complete. The outcome's
        // address is accepted only with an "@" and without a "*", because a masked one is fit for
        // display but not for sending.
        const auto &last = scope_.controller()->lastEmail();
        if (last && !last->isEmpty()) return last;
        if (outcome_.email && outcome_.email->contains(u'@') && !outcome_.email->contains(u'*')) return outcome_.email;
        return std::nullopt;
    }

    void refresh() {
        const auto &t = *texts_;
        const bool busy = scope_.controller()->busy();
        const std::optional<QString> known = knownAddress();
        // The text may show a masked address from the outcome even though known is empty, in which
        // case the user still has to type the full one below.
        const std::optional<QString> shown =
            outcome_.email && !outcome_.email->isEmpty() ? outcome_.email : known;
        body_->setMessage(shown ? t.verifyEmailBodyTo(*shown) : t.verifyEmailBody(), false);

        std::optional<QString> note;
        bool noteIsError = false;
        if (lastFailure_) {
            note = t.failure(*lastFailure_, scope_.productName());
            noteIsError = true;
        } else if (resent_) {
            note = t.verificationResent();
        }
        note_->setMessage(note.value_or(QString()), noteIsError);
        note_->setVisible(note.has_value());

        // The field is there only when no usable address is known; resend reads it under the same
        // condition.
        email_->setVisible(!known);
        email_->setServiceError(lastFailure_ ? lastFailure_->fieldError(QStringLiteral("email")) : std::nullopt);
        resend_->setText(secondsLeft_ < 1 ? t.resendVerification() : t.resendVerificationIn(secondsLeft_));
        resend_->setEnabled(!busy && secondsLeft_ <= 0);
        // A hidden field must not receive the focus meant for this view, so the proxy is removed
        // with it.
        setFocusProxy(known ? nullptr : email_);
    }

    void startCooldown(std::chrono::milliseconds duration, bool rebuild = true) {
        // Stops a countdown already running, so two never count the same number down.
        ticker_->stop();
        // The cast drops part seconds: 1500 ms gives 1, and 900 ms gives 0 and so no wait at all.
        // The clamp below keeps a very long duration from overflowing the int.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
        secondsLeft_ = int(std::clamp<long long>(seconds, std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
        if (rebuild) refresh();
        // A zero wait starts nothing: the button is ready at once.
        if (secondsLeft_ <= 0) return;
        ticker_->start([this] {
            // The page may have left the navigator while the object still exists; then the
            // countdown ends without a repaint.
            if (!mounted_()) {
                ticker_->stop();
                return;
            }
            // Each tick takes off one second. From 2 the button text shows 1 after the first tick;
            // the second tick reaches 0, stops the ticker and enables the button.
            --secondsLeft_;
            if (secondsLeft_ <= 0) ticker_->stop();
            refresh();
        });
    }

    void resend() {
        // The action key of the field reaches here even while the button is off.
        if (!nembrixMayStart(scope_) || secondsLeft_ > 0) return;
        QString address;
        if (const auto known = knownAddress()) {
            address = *known;
        } else {
            // The field is checked only when it is the source of the address; while hidden it may
            // well be empty.
            if (!nembrixCheckForm({email_})) return;
            address = email_->text();
        }
        toolkit::fireAndForget(resendTo(address));
    }

    // Takes the address by value, so the coroutine has its own copy while it waits.
    QCoro::Task<> resendTo(QString address) {
        QPointer<NembrixVerifyLinkView> self(this);
        const NembrixAuthOutcome outcome = co_await scope_.controller()->resendVerification(address);
        if (!self || !mounted_()) co_return;
        if (const auto *failure = std::get_if<NembrixAuthFailure>(&outcome)) {
            lastFailure_ = *failure;
            resent_ = false;
            refresh();
            // A wait given by the service replaces the usual cooldown. Without one, no countdown
            // starts and the user may try again at once.
            if (failure->retryAfter) startCooldown(*failure->retryAfter);
            co_return;
        }
        lastFailure_.reset();
        resent_ = true;
        refresh();
        startCooldown(cooldown_);
    }

    NembrixAuthScope &scope_;
    std::shared_ptr<const NembrixAuthLocalizations> texts_;
    NembrixAuthVerifyEmail outcome_;
    std::chrono::milliseconds cooldown_;
    std::unique_ptr<NembrixTicker> ticker_;
    std::function<bool()> mounted_;
    // Zero or less means the mail may be sent again.
    int secondsLeft_ = 0;
    std::optional<NembrixAuthFailure> lastFailure_;
    bool resent_ = false;

    NembrixAuthPage *page_;
    NembrixAuthMessage *body_;
    NembrixAuthMessage *note_;
    NembrixFormField *email_;
    QPushButton *resend_;
    QPushButton *back_;
};

NembrixVerifyEmailScreen::NembrixVerifyEmailScreen(NembrixAuthVerifyEmail outcome,
                                                   std::chrono::milliseconds resendCooldown, QWidget *parent,
                                                   NembrixVerifyEmailTiming timing)
    : QWidget(parent), scope_(NembrixAuthScope::of(parent)), texts_(NembrixAuthLocalizations::of(parent)),
      outcome_(std::move(outcome)), resendCooldown_(resendCooldown), timing_(std::move(timing)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Both conditions are needed: a code without its token leads to the link view.
    if (outcome_.verification == QLatin1String("code") && outcome_.verifyToken) {
        step_ = std::make_unique<NembrixEmailCodeStep>(scope_.controller(), outcome_, timing_.clock,
                                                       makeTicker(timing_));
        connect(step_.get(), &NembrixEmailCodeStep::changed, this, &NembrixVerifyEmailScreen::onStep);
    }
    if (!step_) {
        showLinkView(false);
        // Leaves before the connections below, because the link view listens to the controller and
        // the scope itself.
        return;
    }
    buildCodeView();
    connect(scope_.controller(), &NembrixAuthController::changed, this, &NembrixVerifyEmailScreen::refresh);
    connect(&scope_, &NembrixAuthScope::changed, this, &NembrixVerifyEmailScreen::refresh);
    refresh();
}

NembrixVerifyEmailScreen::~NembrixVerifyEmailScreen() {
    if (step_) {
        // Disconnected first, so that a change reported while the step is being disposed of cannot
        // call onStep on a screen that is being torn down. The step is null when the screen began
        // with the link view.
        disconnect(step_.get(), nullptr, this, nullptr);
        step_->dispose();
    }
}

void NembrixVerifyEmailScreen::buildCodeView() {
    const auto &t = *texts_;
    codePage_ = new NembrixAuthPage(scope_.config(), t.verifyEmailTitle(), t.verifyCodeBody(), false, this);
    layout()->addWidget(codePage_);

    note_ = nembrixErrorBanner();
    codePage_->addChild(note_);

    auto texts = texts_;
    code_ = new NembrixFormField(t.verifyCodeField(), QStringLiteral("nembrix-auth-email-code"),
                                 [texts](const QString &v) -> std::optional<QString> {
                                     // The validator already limits the text to digits, so
                                     // checking the length is enough.
                                     if (v.size() != kCodeLength) return texts->verifyCodeSixDigits();
                                     return std::nullopt;
                                 });
    QLineEdit *edit = code_->field()->lineEdit();
    // QLineEdit does not take ownership of a validator, so the edit is made its parent.
    edit->setValidator(new CodeValidator(edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setAlignment(Qt::AlignCenter);
    QFont big = toolkit::Theme::of(this).textTheme.headlineSmall.font();
    big.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    new CodeFont(edit, big);
    codePage_->addChild(code_);
    connect(code_->field(), &toolkit::TextField::textChanged, this, &NembrixVerifyEmailScreen::onChanged);
    connect(code_, &NembrixFormField::submitted, this, &NembrixVerifyEmailScreen::submit);
    setFocusProxy(code_);

    verify_ = new NembrixSubmitButton(t.verify());
    verify_->setObjectName(QStringLiteral("nembrix-auth-submit"));
    codePage_->addChild(verify_);
    connect(verify_, &QPushButton::clicked, this, &NembrixVerifyEmailScreen::submit);

    resend_ = toolkit::makeButton(t.resendEmailCode(), toolkit::ButtonVariant::outlined);
    resend_->setObjectName(QStringLiteral("nembrix-auth-resend-code"));
    codePage_->addChild(resend_);
    connect(resend_, &QPushButton::clicked, this, [this] {
        if (step_) toolkit::fireAndForget(step_->resend());
    });

    differentEmail_ = toolkit::makeButton(t.useDifferentEmail(), toolkit::ButtonVariant::text);
    differentEmail_->setObjectName(QStringLiteral("nembrix-auth-verify-different-email"));
    codePage_->addChild(differentEmail_);
    // Called without a message, so no snack bar appears on the page the user returns to.
    connect(differentEmail_, &QPushButton::clicked, this, [this] { backToSignIn(); });
}

void NembrixVerifyEmailScreen::showLinkView(bool sentOnOpen) {
    if (linkView_) return;
    QPointer<NembrixVerifyEmailScreen> self(this);
    // The view gets a guarded pointer to the screen, so asking whether it is mounted gives false
    // once the screen is gone.
    linkView_ = new NembrixVerifyLinkView(scope_, texts_, outcome_, resendCooldown_, sentOnOpen, makeTicker(timing_),
                                          [self] { return self && self->isMounted(); }, this);
    if (codePage_) {
        // The step never switches back: the code view goes for good.
        setFocusProxy(nullptr);
        codePage_->hide();
        // Deleted later because the switch can be set off from a signal that is still being
        // handled. The pointers below are cleared at once, as refresh, submit and submitCode test
        // them to see whether the code view still exists.
        codePage_->deleteLater();
        codePage_ = nullptr;
        note_ = nullptr;
        code_ = nullptr;
        verify_ = nullptr;
        resend_ = nullptr;
        differentEmail_ = nullptr;
    }
    layout()->addWidget(linkView_);
    // The view passes focus on only while its own e-mail field is shown; otherwise the screen has
    // no proxy.
    setFocusProxy(linkView_->focusProxy() ? linkView_ : nullptr);
    // During construction the screen is not visible yet and the view appears with it; on a later
    // switch it is shown here.
    if (isVisible()) linkView_->show();
}

void NembrixVerifyEmailScreen::refresh() {
    // Does nothing in link mode, including after a switch, when codePage_ has been cleared.
    if (!step_ || !codePage_) return;
    if (step_->switchedToLink()) {
        showLinkView(true);
        return;
    }
    const auto &t = *texts_;
    const auto email = step_->email();
    codePage_->setSubtitle(email && !email->isEmpty() ? t.verifyCodeBodyTo(*email) : t.verifyCodeBody());

    std::optional<QString> note;
    bool noteIsError = false;
    if (const auto &error = step_->error()) {
        note = t.failure(*error, scope_.productName());
        noteIsError = true;
    } else if (step_->resent()) {
        note = t.emailCodeResent();
    }
    note_->setMessage(note.value_or(QString()), noteIsError);
    note_->setVisible(note.has_value());
    code_->setServiceError(step_->error() ? step_->error()->fieldError(QStringLiteral("code")) : std::nullopt);

    const bool busy = scope_.controller()->busy();
    // When the step needs a new code, the field and the verify button are turned off, while
    // resending still follows the step's own canResend.
    const bool open = !step_->needsNewCode();
    code_->field()->setEnabled(open);
    verify_->setBusy(busy);
    // Comes after setBusy, so the button ends up enabled only when a code may be entered and
    // nothing is running.
    verify_->setEnabled(open && !busy);
    const int left = step_->secondsLeft();
    resend_->setText(left <= 0 ? t.resendEmailCode() : t.resendEmailCodeIn(left));
    resend_->setEnabled(step_->canResend());
    differentEmail_->setEnabled(!busy);
}

void NembrixVerifyEmailScreen::onChanged(const QString &text) {
    // Sends the code as soon as the sixth digit is in. Clearing the field after a failure also
    // arrives here, but with length 0, so it does not submit again.
    if (text.size() == kCodeLength && step_ && !scope_.controller()->busy()) submit();
}

void NembrixVerifyEmailScreen::submit() {
    if (!step_ || !code_) return;
    if (!nembrixCheckForm({code_})) return;
    QString code = code_->text();
    toolkit::fireAndForget(submitCode(code));
}

QCoro::Task<> NembrixVerifyEmailScreen::submitCode(QString code) {
    QPointer<NembrixVerifyEmailScreen> self(this);
    const std::optional<NembrixAuthOutcome> outcome = co_await step_->submit(code);
    // An empty outcome means there is nothing to act on. The screen may also have been deleted, or
    // taken off the navigator while still alive.
    if (!self || !isMounted() || !outcome) co_return;
    if (std::holds_alternative<NembrixAuthFailure>(*outcome)) {
        // code_ can be null by now if the step switched to the link view during the wait. The
        // failure's text is drawn by refresh from the step's error.
        if (code_) code_->setText(QString());
        co_return;
    }
    // Only these outcomes lead further in the flow and are handed on. The ends that return to sign
    // in are handled by onStep.
    if (std::holds_alternative<NembrixAuthTwoFactorRequired>(*outcome) ||
        std::holds_alternative<NembrixAuthTermsRequired>(*outcome) ||
        std::holds_alternative<NembrixAuthSigned>(*outcome)) {
        QWidget *context = this;
        // The result is const, so a changeable copy is made; it lives in the coroutine until the
        // handler has finished.
        NembrixAuthOutcome handed = *outcome;
        co_await nembrixHandOutcome(scope_, context, handed);
    }
}

void NembrixVerifyEmailScreen::onStep() {
    // Repaints first, which may already replace the code view with the link view.
    refresh();
    if (!step_ || !step_->end() || endHandled_ || !isMounted()) return;
    // Set before leaving, so another change from the step cannot go back or show the message a
    // second time.
    endHandled_ = true;
    backToSignIn(*step_->end() == NembrixEmailCodeEnd::alreadyVerified ? texts_->alreadyVerified()
                                                                        : texts_->verifyCodeExpiredSignIn());
}

void NembrixVerifyEmailScreen::backToSignIn(const std::optional<QString> &message) {
    // Taken before the pop, so the note lands on the page the user returns to.
    QPointer<toolkit::SnackBarHost> host = toolkit::SnackBarHost::of(this);
    // After this only the local host and the argument are used, since leaving may take this screen
    // down. The guarded pointer covers the host going away as well.
    if (auto *nav = toolkit::Navigator::of(this)) nav->popUntilFirst();
    if (message && host) {
        toolkit::SnackBar bar;
        bar.text = *message;
        host->show(bar);
    }
}

bool NembrixVerifyEmailScreen::isMounted() const { return isMountedOn(this); }
