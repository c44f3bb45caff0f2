#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

#include "nembrix_kit/format/nembrix_plural.h"

#include <QMetaType>
#include <QMutex>
#include <QVariant>
#include <QWidget>

#include <chrono>

using NembrixAuthLocalizationsPtr = std::shared_ptr<const NembrixAuthLocalizations>;
Q_DECLARE_METATYPE(NembrixAuthLocalizationsPtr)

namespace {

constexpr char kInstalledProperty[] = "nembrixAuthLocalizations";
// The service's own message is shown only when it is short enough to be a sentence.
constexpr qsizetype kMaxMessageLength = 300;

using Table = QHash<QString, QString>;

std::shared_ptr<const Table> compile(std::span<const NembrixAuthText> texts) {
    auto table = std::make_shared<Table>();
    table->reserve(qsizetype(texts.size()));
    for (const NembrixAuthText &entry : texts)
        table->insert(QString::fromUtf8(entry.key), QString::fromUtf8(entry.text));
    return table;
}

struct BuiltTables {
    QMutex lock;
    QHash<QString, std::shared_ptr<const Table>> tables;
};
BuiltTables &builtTables() {
    static BuiltTables built;
    return built;
}

// The built-in tables, each compiled once when its language is first asked for (a program shows
// one or two of them); nullptr for a code without one.
std::shared_ptr<const Table> builtInTable(const QString &languageCode) {
    QHash<QString, std::shared_ptr<const Table>> &tables = builtTables().tables;
    const QMutexLocker locked(&builtTables().lock);
    if (const auto found = tables.constFind(languageCode); found != tables.constEnd()) return *found;
    if (!nembrixAuthLanguages().contains(languageCode)) return nullptr;
    std::shared_ptr<const Table> table = compile(nembrixAuthTexts(languageCode));
    tables.insert(languageCode, table);
    return table;
}

const Table &englishTable() {
    static const std::shared_ptr<const Table> english = builtInTable(QStringLiteral("en"));
    return *english;
}

std::optional<QString> shownMessage(const NembrixAuthFailure &failure) {
    if (failure.message && !failure.message->isEmpty() && failure.message->size() <= kMaxMessageLength)
        return failure.message;
    return std::nullopt;
}

} // namespace

NembrixAuthLocalizations::NembrixAuthLocalizations(QString languageCode)
    : languageCode_(std::move(languageCode)) {
    table_ = builtInTable(languageCode_);
    if (!table_) table_ = builtInTable(QStringLiteral("en"));
}

NembrixAuthLocalizations::NembrixAuthLocalizations(QString languageCode,
                                                   std::span<const NembrixAuthText> texts)
    : languageCode_(std::move(languageCode)), table_(compile(texts)) {}

std::size_t NembrixAuthLocalizations::builtInTableCount() {
    const QMutexLocker locked(&builtTables().lock);
    return std::size_t(builtTables().tables.size());
}

NembrixAuthLocalizations NembrixAuthLocalizations::forLanguage(QStringView code) {
    qsizetype end = 0;
    while (end < code.size() && code[end].isLetter()) ++end;
    const QString language = code.left(end).toString().toLower();
    if (nembrixAuthTexts(language).empty()) return NembrixAuthLocalizations(QStringLiteral("en"));
    return NembrixAuthLocalizations(language);
}

NembrixAuthLocalizations NembrixAuthLocalizations::forLocale(const QLocale &locale) {
    return forLanguage(QLocale::languageToCode(locale.language()));
}

void NembrixAuthLocalizations::install(QWidget *widget, NembrixAuthLocalizationsPtr texts) {
    if (!widget) return;
    widget->setProperty(kInstalledProperty, texts ? QVariant::fromValue(texts) : QVariant());
}

NembrixAuthLocalizationsPtr NembrixAuthLocalizations::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kInstalledProperty);
        if (value.canConvert<NembrixAuthLocalizationsPtr>())
            if (auto texts = value.value<NembrixAuthLocalizationsPtr>()) return texts;
    }
    if (!widget) return std::make_shared<const NembrixAuthLocalizations>(QStringLiteral("en"));
    return std::make_shared<const NembrixAuthLocalizations>(forLocale(widget->locale()));
}

QString NembrixAuthLocalizations::t(const QString &key, const Params &params) const {
    auto it = table_->constFind(key);
    QString text;
    // Counts take the plural rules of the language the text is written in.
    QString language = QStringLiteral("en");
    if (it != table_->constEnd()) {
        text = *it;
        if (!nembrixAuthTexts(languageCode_).empty()) language = languageCode_;
    } else {
        const Table &english = englishTable();
        auto en = english.constFind(key);
        text = en != english.constEnd() ? *en : key;
    }
    for (const auto &[name, value] : params) {
        // A count picks its form in the language's plural rules first.
        bool whole = false;
        const qint64 count = value.toLongLong(&whole);
        if (whole) text = NembrixPlural::select(text, name, count, language);
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return text;
}

#define NEMBRIX_AUTH_TEXT(getter, key) \
    QString NembrixAuthLocalizations::getter() const { return t(QStringLiteral(key)); }

NEMBRIX_AUTH_TEXT(accounts, "accounts")
NEMBRIX_AUTH_TEXT(signInSubtitle, "signInSubtitle")
NEMBRIX_AUTH_TEXT(email, "email")
NEMBRIX_AUTH_TEXT(password, "password")
NEMBRIX_AUTH_TEXT(name, "name")
NEMBRIX_AUTH_TEXT(showPassword, "showPassword")
NEMBRIX_AUTH_TEXT(hidePassword, "hidePassword")
NEMBRIX_AUTH_TEXT(signIn, "signIn")
NEMBRIX_AUTH_TEXT(forgotPassword, "forgotPassword")
NEMBRIX_AUTH_TEXT(noAccount, "noAccount")
NEMBRIX_AUTH_TEXT(createAccount, "createAccount")
NEMBRIX_AUTH_TEXT(registerTitle, "registerTitle")
NEMBRIX_AUTH_TEXT(haveAccount, "haveAccount")
NEMBRIX_AUTH_TEXT(acceptTerms, "acceptTerms")
NEMBRIX_AUTH_TEXT(termsLink, "termsLink")
NEMBRIX_AUTH_TEXT(privacyLink, "privacyLink")
NEMBRIX_AUTH_TEXT(or_, "or")
NEMBRIX_AUTH_TEXT(continueWithGoogle, "continueWithGoogle")
NEMBRIX_AUTH_TEXT(continueWithApple, "continueWithApple")
NEMBRIX_AUTH_TEXT(forgotTitle, "forgotTitle")
NEMBRIX_AUTH_TEXT(forgotSubtitle, "forgotSubtitle")
NEMBRIX_AUTH_TEXT(sendLink, "sendLink")
NEMBRIX_AUTH_TEXT(forgotSent, "forgotSent")
NEMBRIX_AUTH_TEXT(backToSignIn, "backToSignIn")
NEMBRIX_AUTH_TEXT(resetTitle, "resetTitle")
NEMBRIX_AUTH_TEXT(resetCode, "resetCode")
NEMBRIX_AUTH_TEXT(newPassword, "newPassword")
NEMBRIX_AUTH_TEXT(confirmPassword, "confirmPassword")
NEMBRIX_AUTH_TEXT(savePassword, "savePassword")
NEMBRIX_AUTH_TEXT(resetDone, "resetDone")
NEMBRIX_AUTH_TEXT(verifyEmailTitle, "verifyEmailTitle")
NEMBRIX_AUTH_TEXT(verifyEmailBody, "verifyEmailBody")
NEMBRIX_AUTH_TEXT(resendVerification, "resendVerification")
NEMBRIX_AUTH_TEXT(verificationResent, "verificationResent")
NEMBRIX_AUTH_TEXT(verifyCodeBody, "verifyCodeBody")
NEMBRIX_AUTH_TEXT(verifyCodeField, "verifyCodeField")
NEMBRIX_AUTH_TEXT(verifyCodeSixDigits, "verifyCodeSixDigits")
NEMBRIX_AUTH_TEXT(resendEmailCode, "resendEmailCode")
NEMBRIX_AUTH_TEXT(emailCodeResent, "emailCodeResent")
NEMBRIX_AUTH_TEXT(useDifferentEmail, "useDifferentEmail")
NEMBRIX_AUTH_TEXT(alreadyVerified, "alreadyVerified")
NEMBRIX_AUTH_TEXT(verifyCodeExpiredSignIn, "verifyCodeExpiredSignIn")
NEMBRIX_AUTH_TEXT(errCodeExpired, "errCodeExpired")
NEMBRIX_AUTH_TEXT(confirmEmailSignIn, "confirmEmailSignIn")
NEMBRIX_AUTH_TEXT(twoFactorTitle, "twoFactorTitle")
NEMBRIX_AUTH_TEXT(twoFactorApp, "twoFactorApp")
NEMBRIX_AUTH_TEXT(twoFactorSent, "twoFactorSent")
NEMBRIX_AUTH_TEXT(code, "code")
NEMBRIX_AUTH_TEXT(verify, "verify")
NEMBRIX_AUTH_TEXT(resendCode, "resendCode")
NEMBRIX_AUTH_TEXT(codeResent, "codeResent")
NEMBRIX_AUTH_TEXT(useRecoveryCode, "useRecoveryCode")
NEMBRIX_AUTH_TEXT(useCode, "useCode")
NEMBRIX_AUTH_TEXT(recoveryCode, "recoveryCode")
NEMBRIX_AUTH_TEXT(recoveryHint, "recoveryHint")
NEMBRIX_AUTH_TEXT(termsOtherProducts, "termsOtherProducts")
NEMBRIX_AUTH_TEXT(acceptAndContinue, "acceptAndContinue")
NEMBRIX_AUTH_TEXT(cancel, "cancel")
NEMBRIX_AUTH_TEXT(back, "back")
NEMBRIX_AUTH_TEXT(passwordlessTitle, "passwordlessTitle")
NEMBRIX_AUTH_TEXT(passwordlessBody, "passwordlessBody")
NEMBRIX_AUTH_TEXT(sendSetPasswordLink, "sendSetPasswordLink")
NEMBRIX_AUTH_TEXT(setPasswordLinkSent, "setPasswordLinkSent")
NEMBRIX_AUTH_TEXT(setPasswordTitle, "setPasswordTitle")
NEMBRIX_AUTH_TEXT(changePasswordTitle, "changePasswordTitle")
NEMBRIX_AUTH_TEXT(currentPassword, "currentPassword")
NEMBRIX_AUTH_TEXT(passwordSaved, "passwordSaved")
NEMBRIX_AUTH_TEXT(deleteTitle, "deleteTitle")
NEMBRIX_AUTH_TEXT(deleteConfirm, "deleteConfirm")
NEMBRIX_AUTH_TEXT(deletePasswordHint, "deletePasswordHint")
NEMBRIX_AUTH_TEXT(deleteButton, "deleteButton")
NEMBRIX_AUTH_TEXT(deleteDone, "deleteDone")
NEMBRIX_AUTH_TEXT(deleteLinkSent, "deleteLinkSent")
NEMBRIX_AUTH_TEXT(deleteNembrixBody, "deleteNembrixBody")
NEMBRIX_AUTH_TEXT(deleteNembrixAffected, "deleteNembrixAffected")
NEMBRIX_AUTH_TEXT(deleteNembrixPaid, "deleteNembrixPaid")
NEMBRIX_AUTH_TEXT(deleteNembrixPaidConfirm, "deleteNembrixPaidConfirm")
NEMBRIX_AUTH_TEXT(required, "required")
NEMBRIX_AUTH_TEXT(invalidEmail, "invalidEmail")
NEMBRIX_AUTH_TEXT(passwordsDontMatch, "passwordsDontMatch")
NEMBRIX_AUTH_TEXT(mustAcceptTerms, "mustAcceptTerms")
NEMBRIX_AUTH_TEXT(configFailed, "configFailed")
NEMBRIX_AUTH_TEXT(retry, "retry")
NEMBRIX_AUTH_TEXT(errInvalidCredentials, "errInvalidCredentials")
NEMBRIX_AUTH_TEXT(errThrottled, "errThrottled")
NEMBRIX_AUTH_TEXT(errInactive, "errInactive")
NEMBRIX_AUTH_TEXT(errUnverified, "errUnverified")
NEMBRIX_AUTH_TEXT(errLinkRequired, "errLinkRequired")
NEMBRIX_AUTH_TEXT(errExists, "errExists")
NEMBRIX_AUTH_TEXT(errLinkConflict, "errLinkConflict")
NEMBRIX_AUTH_TEXT(errWeakPassword, "errWeakPassword")
NEMBRIX_AUTH_TEXT(errExpired, "errExpired")
NEMBRIX_AUTH_TEXT(errInvalidCode, "errInvalidCode")
NEMBRIX_AUTH_TEXT(errUnavailable, "errUnavailable")
NEMBRIX_AUTH_TEXT(errResetOtherApp, "errResetOtherApp")
NEMBRIX_AUTH_TEXT(errValidation, "errValidation")
NEMBRIX_AUTH_TEXT(errSocialUnavailable, "errSocialUnavailable")
NEMBRIX_AUTH_TEXT(errOffline, "errOffline")
NEMBRIX_AUTH_TEXT(errTimeout, "errTimeout")
NEMBRIX_AUTH_TEXT(errUnauthorized, "errUnauthorized")
NEMBRIX_AUTH_TEXT(errForbidden, "errForbidden")
NEMBRIX_AUTH_TEXT(errNotFound, "errNotFound")
NEMBRIX_AUTH_TEXT(errConflict, "errConflict")
NEMBRIX_AUTH_TEXT(errUpgrade, "errUpgrade")
NEMBRIX_AUTH_TEXT(errServer, "errServer")
NEMBRIX_AUTH_TEXT(errUnknown, "errUnknown")

#undef NEMBRIX_AUTH_TEXT

QString NembrixAuthLocalizations::signInTitle(const QString &product) const {
    return t(QStringLiteral("signInTitle"), {{QStringLiteral("product"), product}});
}

QString NembrixAuthLocalizations::registerSubtitle(const QString &product) const {
    return t(QStringLiteral("registerSubtitle"), {{QStringLiteral("product"), product}});
}

QString NembrixAuthLocalizations::deleteBody(const QString &product) const {
    return t(QStringLiteral("deleteBody"), {{QStringLiteral("product"), product}});
}

QString NembrixAuthLocalizations::termsTitle(const QString &product) const {
    return t(QStringLiteral("termsTitle"), {{QStringLiteral("product"), product}});
}

QString NembrixAuthLocalizations::termsBody(const QString &product) const {
    return t(QStringLiteral("termsBody"), {{QStringLiteral("product"), product}});
}

QString NembrixAuthLocalizations::passwordTooShort(int minimumLength) const {
    return t(QStringLiteral("passwordTooShort"), {{QStringLiteral("n"), QString::number(minimumLength)}});
}

QString NembrixAuthLocalizations::resendEmailCodeIn(int secondsLeft) const {
    return t(QStringLiteral("resendEmailCodeIn"), {{QStringLiteral("n"), QString::number(secondsLeft)}});
}

QString NembrixAuthLocalizations::resendVerificationIn(int secondsLeft) const {
    return t(QStringLiteral("resendVerificationIn"), {{QStringLiteral("n"), QString::number(secondsLeft)}});
}

QString NembrixAuthLocalizations::twoFactorSentTo(const QString &destination) const {
    return t(QStringLiteral("twoFactorSentTo"), {{QStringLiteral("destination"), destination}});
}

QString NembrixAuthLocalizations::verifyCodeBodyTo(const QString &email) const {
    return t(QStringLiteral("verifyCodeBodyTo"), {{QStringLiteral("email"), email}});
}

QString NembrixAuthLocalizations::verifyEmailBodyTo(const QString &email) const {
    return t(QStringLiteral("verifyEmailBodyTo"), {{QStringLiteral("email"), email}});
}

NembrixErrorText NembrixAuthLocalizations::errorText() const {
    return NembrixErrorText(errOffline(), errTimeout(), errUnauthorized(), errForbidden(), errNotFound(), errConflict(), errValidation(), errThrottled(), errUpgrade(), errServer(), errUnknown());
}

std::optional<QString> NembrixAuthLocalizations::failure(const NembrixAuthFailure &failure,
                                                         const QString &product) const {
    using R = NembrixAuthFailureReason;
    switch (failure.reason) {
    case R::invalidCredentials: return errInvalidCredentials();
    case R::throttled: {
        if (!failure.retryAfter) return errThrottled();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*failure.retryAfter);
        return t(QStringLiteral("errThrottledSeconds"), {{QStringLiteral("n"), QString::number(seconds.count())}});
    }
    case R::inactive: return errInactive();
    case R::unverified: return errUnverified();
    case R::linkRequired: return shownMessage(failure).value_or(errLinkRequired());
    case R::linkConflict: return errLinkConflict();
    case R::exists: return errExists();
    case R::weakPassword:
        if (auto fieldText = failure.fieldError(QStringLiteral("password"))) return fieldText;
        return shownMessage(failure).value_or(errWeakPassword());
    case R::inviteOnly: return t(QStringLiteral("errInviteOnly"), {{QStringLiteral("product"), product}});
    case R::expired: return errExpired();
    case R::invalidCode:
        if (!failure.attemptsLeft) return errInvalidCode();
        return t(QStringLiteral("errInvalidCodeLeft"), {{QStringLiteral("n"), QString::number(*failure.attemptsLeft)}});
    case R::codeExpired: return errCodeExpired();
    case R::unavailable: return errUnavailable();
    case R::resetOtherApp: return shownMessage(failure).value_or(errResetOtherApp());
    case R::validation: return errValidation();
    case R::offline: return errOffline();
    case R::timeout: return errTimeout();
    case R::server: return errServer();
    case R::upgradeRequired: return errUpgrade();
    case R::cancelled: return std::nullopt;
    case R::socialUnavailable: return errSocialUnavailable();
    case R::unknown:
        if (!failure.cause) return errUnknown();
        return errorText().of(failure.cause);
    }
    return errUnknown();
}
