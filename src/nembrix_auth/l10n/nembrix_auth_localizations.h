#pragma once
// The texts of the account pages in the user's language, and the sentence each
// account failure shows. Lookup falls back to English, then to the key itself.

#include "nembrix_auth/api/nembrix_auth_failure.h"
#include "nembrix_auth/l10n/nembrix_auth_texts.h"
#include "nembrix_kit/format/nembrix_error_text.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <span>

class QWidget;

// Immutable; subclasses replace `failure`, `termsTitle` and `termsBody`.
class NembrixAuthLocalizations {
public:
    // Keeps `languageCode` as given and takes its table, or the English one when it has none.
    explicit NembrixAuthLocalizations(QString languageCode);
    virtual ~NembrixAuthLocalizations() = default;

    // The language part of `code` ("de", "de_AT", "de-AT", "DE"), or English when it has no table.
    static NembrixAuthLocalizations forLanguage(QStringView code);
    // The locale's language (country and script ignored), or English when it has no table.
    static NembrixAuthLocalizations forLocale(const QLocale &locale);
    // How many built-in tables are made so far: each when its language is first asked for.
    static std::size_t builtInTableCount();

    // Publishes `texts` for `widget` and everything below it; nullptr removes it.
    static void install(QWidget *widget, std::shared_ptr<const NembrixAuthLocalizations> texts);
    // The texts installed nearest above `widget` (itself included); otherwise the
    // package's own texts for the widget's locale, or English without a widget.
    static std::shared_ptr<const NembrixAuthLocalizations> of(const QWidget *widget);

    const QString &languageCode() const { return languageCode_; }

    // One getter per text without placeholders, named as its key (`or` is `or_`).
    QString accounts() const;
    QString signInSubtitle() const;
    QString email() const;
    QString password() const;
    QString name() const;
    QString showPassword() const;
    QString hidePassword() const;
    QString signIn() const;
    QString forgotPassword() const;
    QString noAccount() const;
    QString createAccount() const;
    QString registerTitle() const;
    QString haveAccount() const;
    QString acceptTerms() const;
    QString termsLink() const;
    QString privacyLink() const;
    QString or_() const;
    QString continueWithGoogle() const;
    QString continueWithApple() const;
    QString forgotTitle() const;
    QString forgotSubtitle() const;
    QString sendLink() const;
    QString forgotSent() const;
    QString backToSignIn() const;
    QString resetTitle() const;
    QString resetCode() const;
    QString newPassword() const;
    QString confirmPassword() const;
    QString savePassword() const;
    QString resetDone() const;
    QString verifyEmailTitle() const;
    QString verifyEmailBody() const;
    QString resendVerification() const;
    QString verificationResent() const;
    QString verifyCodeBody() const;
    QString verifyCodeField() const;
    QString verifyCodeSixDigits() const;
    QString resendEmailCode() const;
    QString emailCodeResent() const;
    QString useDifferentEmail() const;
    QString alreadyVerified() const;
    QString verifyCodeExpiredSignIn() const;
    QString errCodeExpired() const;
    QString confirmEmailSignIn() const;
    QString twoFactorTitle() const;
    QString twoFactorApp() const;
    QString twoFactorSent() const;
    QString code() const;
    QString verify() const;
    QString resendCode() const;
    QString codeResent() const;
    QString useRecoveryCode() const;
    QString useCode() const;
    QString recoveryCode() const;
    QString recoveryHint() const;
    QString termsOtherProducts() const;
    QString acceptAndContinue() const;
    QString cancel() const;
    QString back() const;
    QString passwordlessTitle() const;
    QString passwordlessBody() const;
    QString sendSetPasswordLink() const;
    QString setPasswordLinkSent() const;
    QString setPasswordTitle() const;
    QString changePasswordTitle() const;
    QString currentPassword() const;
    QString passwordSaved() const;
    QString deleteTitle() const;
    QString deleteConfirm() const;
    QString deletePasswordHint() const;
    QString deleteButton() const;
    QString deleteDone() const;
    QString deleteLinkSent() const;
    QString deleteNembrixBody() const;
    QString deleteNembrixAffected() const;
    QString deleteNembrixPaid() const;
    QString deleteNembrixPaidConfirm() const;
    QString required() const;
    QString invalidEmail() const;
    QString passwordsDontMatch() const;
    QString mustAcceptTerms() const;
    QString configFailed() const;
    QString retry() const;
    QString errInvalidCredentials() const;
    QString errThrottled() const;
    QString errInactive() const;
    QString errUnverified() const;
    QString errLinkRequired() const;
    QString errExists() const;
    QString errLinkConflict() const;
    QString errWeakPassword() const;
    QString errExpired() const;
    QString errInvalidCode() const;
    QString errUnavailable() const;
    QString errResetOtherApp() const;
    QString errValidation() const;
    QString errSocialUnavailable() const;
    QString errOffline() const;
    QString errTimeout() const;
    QString errUnauthorized() const;
    QString errForbidden() const;
    QString errNotFound() const;
    QString errConflict() const;
    QString errUpgrade() const;
    QString errServer() const;
    QString errUnknown() const;

    // Texts with placeholders.
    QString signInTitle(const QString &product) const;
    QString registerSubtitle(const QString &product) const;
    QString deleteBody(const QString &product) const;
    virtual QString termsTitle(const QString &product) const;
    virtual QString termsBody(const QString &product) const;
    QString passwordTooShort(int minimumLength) const;
    QString resendEmailCodeIn(int secondsLeft) const;
    QString resendVerificationIn(int secondsLeft) const;
    QString twoFactorSentTo(const QString &destination) const;
    QString verifyCodeBodyTo(const QString &email) const;
    QString verifyEmailBodyTo(const QString &email) const;

    // The general failure texts, for errors that are no account failure. A new value per call.
    NembrixErrorText errorText() const;

    // The banner text for `failure`, or none when nothing is to be shown (the user cancelled).
    // Overrides should keep the default argument.
    virtual std::optional<QString> failure(const NembrixAuthFailure &failure,
                                           const QString &product = QString()) const;

protected:
    using Params = QList<QPair<QString, QString>>;

    // Uses `texts` as the language's table instead of the built-in one.
    NembrixAuthLocalizations(QString languageCode, std::span<const NembrixAuthText> texts);

    // The key's text in this language, else in English, else the key; then each
    // "{name}" replaced by its value, entry by entry in order.
    QString t(const QString &key, const Params &params = {}) const;

private:
    using Table = QHash<QString, QString>;

    QString languageCode_;
    std::shared_ptr<const Table> table_;
};
