#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

#include "nembrix_kit/api/nembrix_api_exception.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace std::chrono_literals;
using R = NembrixAuthFailureReason;

namespace {

NembrixAuthFailure failureOf(R reason) {
    NembrixAuthFailure failure;
    failure.reason = reason;
    return failure;
}

std::exception_ptr apiError(NembrixApiFailure kind, std::optional<int> status = std::nullopt) {
    NembrixApiException error;
    error.failure = kind;
    error.status = status;
    return std::make_exception_ptr(error);
}

const NembrixAuthLocalizations en(QStringLiteral("en"));

TEST(NembrixAuthFailureText, EachReasonWithoutDetailsGivesItsText) {
    const struct {
        R reason;
        const char *text;
    } cases[] = {
        {R::invalidCredentials, "Email or password is incorrect."},
        {R::throttled, "Too many attempts. Please wait a moment and try again."},
        {R::inactive, "This account is disabled. Please contact support."},
        {R::unverified, "Please confirm your email address first. We sent you a link."},
        {R::linkRequired, "Link this app to your Nembrix account first."},
        {R::linkConflict, "This Nembrix account is already linked to a different Google or Apple account. "
                          "Sign in with that account or with your email and password."},
        {R::exists, "An account with this email already exists. Sign in instead, or reset your password."},
        {R::weakPassword, "Please choose a stronger password."},
        {R::inviteOnly, "Loomdesk is invite-only. Ask your administrator for an invitation."},
        {R::expired, "This step has expired. Please start again."},
        {R::invalidCode, "The code is incorrect."},
        {R::codeExpired, "This code has expired. Ask for a new one."},
        {R::unavailable, "Nembrix Accounts cannot be reached right now. Please try again in a few minutes."},
        {R::resetOtherApp, "Reset your password in the Nembrix app you signed up with."},
        {R::validation, "Please check the highlighted fields."},
        {R::offline, "Could not reach the server. Check your connection."},
        {R::timeout, "The server took too long to respond. Please try again."},
        {R::server, "Something went wrong on our side. Please try again later."},
        {R::upgradeRequired, "This version of the app is no longer supported. Please update."},
        {R::socialUnavailable, "This sign-in option is not available on this device."},
        {R::unknown, "Something went wrong. Please try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(toString(c.reason).toStdString());
        EXPECT_EQ(en.failure(failureOf(c.reason), QStringLiteral("Loomdesk")), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(en.failure(failureOf(R::cancelled), QStringLiteral("Loomdesk")), std::nullopt);
}

TEST(NembrixAuthFailureText, ServiceMessageOnlyForItsReasonsAndUpTo300Characters) {
    const QString exactly300(300, QLatin1Char('m'));
    const QString tooLong(301, QLatin1Char('m'));
    const struct {
        R reason;
        const char *fallback;
    } reasons[] = {
        {R::linkRequired, "Link this app to your Nembrix account first."},
        {R::weakPassword, "Please choose a stronger password."},
        {R::resetOtherApp, "Reset your password in the Nembrix app you signed up with."},
    };
    for (const auto &r : reasons) {
        SCOPED_TRACE(toString(r.reason).toStdString());
        auto failure = failureOf(r.reason);
        failure.message = exactly300;
        EXPECT_EQ(en.failure(failure), exactly300);
        failure.message = QStringLiteral("m");
        EXPECT_EQ(en.failure(failure), QStringLiteral("m"));
        failure.message = tooLong;
        EXPECT_EQ(en.failure(failure), QString::fromUtf8(r.fallback));
        failure.message = QString();
        EXPECT_EQ(en.failure(failure), QString::fromUtf8(r.fallback));
    }
    // Other reasons never show the service's wording.
    auto exists = failureOf(R::exists);
    exists.message = QStringLiteral("Taken.");
    EXPECT_EQ(en.failure(exists), en.errExists());
}

TEST(NembrixAuthFailureText, WeakPasswordPrefersThePasswordFieldError) {
    auto failure = failureOf(R::weakPassword);
    failure.message = QStringLiteral("Message from the service.");
    failure.fieldErrors[QStringLiteral("email")] = QStringList{QStringLiteral("Email field error.")};
    failure.fieldErrors[QStringLiteral("password")] = QStringList{QStringLiteral("Add a digit."), QStringLiteral("Second.")};
    EXPECT_EQ(en.failure(failure), QStringLiteral("Add a digit."));

    failure.fieldErrors[QStringLiteral("password")] = QStringList{};
    EXPECT_EQ(en.failure(failure), QStringLiteral("Message from the service."));
}

TEST(NembrixAuthFailureText, ThrottledDropsFractionsOfTheRetryTime) {
    auto failure = failureOf(R::throttled);
    failure.retryAfter = 90500ms;
    EXPECT_EQ(en.failure(failure), QStringLiteral("Too many attempts. Try again in 90 seconds."));
    failure.retryAfter = 1999ms;
    EXPECT_EQ(en.failure(failure), QStringLiteral("Too many attempts. Try again in 1 second."));
    failure.retryAfter = 999ms;
    EXPECT_EQ(en.failure(failure), QStringLiteral("Too many attempts. Try again in 0 seconds."));
    failure.retryAfter = 0ms;
    EXPECT_EQ(en.failure(failure), QStringLiteral("Too many attempts. Try again in 0 seconds."));
}

TEST(NembrixAuthFailureText, InvalidCodeCountsAttemptsLeftIncludingZero) {
    auto failure = failureOf(R::invalidCode);
    failure.attemptsLeft = 0;
    EXPECT_EQ(en.failure(failure), QStringLiteral("The code is incorrect. Attempts left: 0."));
    failure.attemptsLeft = 3;
    EXPECT_EQ(en.failure(failure), QStringLiteral("The code is incorrect. Attempts left: 3."));
}

TEST(NembrixAuthFailureText, InviteOnlyNamesTheGivenProduct) {
    EXPECT_EQ(en.failure(failureOf(R::inviteOnly)), QStringLiteral(" is invite-only. Ask your administrator for an invitation."));
    EXPECT_EQ(NembrixAuthLocalizations(QStringLiteral("de")).failure(failureOf(R::inviteOnly), QStringLiteral("Loomdesk")),
              QStringLiteral("Loomdesk ist nur mit Einladung nutzbar. Bitten Sie Ihren Administrator um eine Einladung."));
}

TEST(NembrixAuthFailureText, UnknownWordsItsCauseThroughTheErrorTexts) {
    auto failure = failureOf(R::unknown);
    failure.cause = apiError(NembrixApiFailure::offline);
    EXPECT_EQ(en.failure(failure), en.errOffline());
    failure.cause = apiError(NembrixApiFailure::http, 403);
    EXPECT_EQ(en.failure(failure), en.errForbidden());
    failure.cause = std::make_exception_ptr(std::runtime_error("boom"));
    EXPECT_EQ(en.failure(failure), en.errUnknown());

    const NembrixAuthLocalizations fi(QStringLiteral("fi"));
    failure.cause = apiError(NembrixApiFailure::timeout);
    EXPECT_EQ(fi.failure(failure), QStringLiteral("Palvelin ei vastannut ajoissa. Yritä uudelleen."));
}

TEST(NembrixAuthFailureText, FollowsTheLanguage) {
    auto failure = failureOf(R::throttled);
    failure.retryAfter = 30s;
    EXPECT_EQ(NembrixAuthLocalizations(QStringLiteral("pl")).failure(failure),
              QStringLiteral("Zbyt wiele prób. Spróbuj ponownie za 30 s."));
    failure = failureOf(R::invalidCode);
    failure.attemptsLeft = 2;
    EXPECT_EQ(NembrixAuthLocalizations(QStringLiteral("ar")).failure(failure),
              QStringLiteral("الرمز غير صحيح. عدد المحاولات المتبقية: 2."));
}

TEST(NembrixAuthLocalizations, ErrorTextHoldsTheElevenTextsInOrder) {
    const NembrixErrorText texts = NembrixAuthLocalizations(QStringLiteral("es")).errorText();
    const NembrixAuthLocalizations es(QStringLiteral("es"));
    EXPECT_EQ(texts.offline(), es.errOffline());
    EXPECT_EQ(texts.timeout(), es.errTimeout());
    EXPECT_EQ(texts.unauthorized(), es.errUnauthorized());
    EXPECT_EQ(texts.forbidden(), es.errForbidden());
    EXPECT_EQ(texts.notFound(), es.errNotFound());
    EXPECT_EQ(texts.conflict(), es.errConflict());
    EXPECT_EQ(texts.validation(), es.errValidation());
    EXPECT_EQ(texts.throttled(), es.errThrottled());
    EXPECT_EQ(texts.upgrade(), es.errUpgrade());
    EXPECT_EQ(texts.server(), es.errServer());
    EXPECT_EQ(texts.unknown(), es.errUnknown());
    EXPECT_EQ(texts.offline(), QStringLiteral("No se ha podido conectar con el servidor. Comprueba tu conexión."));
}

TEST(NembrixAuthLocalizations, PlaceholdersAreFilled) {
    EXPECT_EQ(en.signInTitle(QStringLiteral("Loomdesk")), QStringLiteral("Sign in to Loomdesk"));
    EXPECT_EQ(en.passwordTooShort(8), QStringLiteral("Use at least 8 characters"));
    EXPECT_EQ(en.resendEmailCodeIn(59), QStringLiteral("Resend code in 59 s"));
    EXPECT_EQ(en.verifyEmailBodyTo(QStringLiteral("a@b.example")),
              QStringLiteral("We emailed a link to a@b.example to set your password and confirm your email address. "
                             "Open it, then sign in."));
    // A value that itself looks like a placeholder is not expanded again.
    EXPECT_EQ(en.twoFactorSentTo(QStringLiteral("{product}")), QStringLiteral("We sent a code to {product}."));
    const NembrixAuthLocalizations fr(QStringLiteral("fr"));
    EXPECT_EQ(fr.resendVerificationIn(5), QStringLiteral("Renvoyer dans 5\u00a0s"));
    EXPECT_EQ(fr.or_(), QStringLiteral("ou"));
    EXPECT_EQ(NembrixAuthLocalizations(QStringLiteral("tr")).termsTitle(QStringLiteral("Loomdesk")),
              QStringLiteral("Loomdesk uygulamasını ilk kez kullanıyorsunuz"));
}

// A language whose table lacks most keys: the lookup must fall back to English, then to the key.
class SparseTexts : public NembrixAuthLocalizations {
public:
    static constexpr NembrixAuthText kTexts[] = {
        {"signIn", "Anmelden"},
        {"signInTitle", "Bei {product} anmelden"},
    };
    SparseTexts() : NembrixAuthLocalizations(QStringLiteral("xx"), kTexts) {}
    using NembrixAuthLocalizations::t;
};

TEST(NembrixAuthLocalizations, MissingKeyFallsBackToEnglishThenToTheKey) {
    const SparseTexts texts;
    EXPECT_EQ(texts.signIn(), QStringLiteral("Anmelden"));
    EXPECT_EQ(texts.signInTitle(QStringLiteral("Loomdesk")), QStringLiteral("Bei Loomdesk anmelden"));
    EXPECT_EQ(texts.email(), QStringLiteral("Email"));
    EXPECT_EQ(texts.passwordTooShort(10), QStringLiteral("Use at least 10 characters"));
    EXPECT_EQ(texts.t(QStringLiteral("noSuchKey")), QStringLiteral("noSuchKey"));
    // A placeholder without a value stays as written.
    EXPECT_EQ(texts.t(QStringLiteral("signInTitle")), QStringLiteral("Bei {product} anmelden"));
    EXPECT_EQ(texts.t(QStringLiteral("noSuchKey"), {{QStringLiteral("n"), QStringLiteral("1")}}),
              QStringLiteral("noSuchKey"));
}

TEST(NembrixAuthLocalizations, LanguageSelection) {
    const NembrixAuthLocalizations unknown(QStringLiteral("pt"));
    EXPECT_EQ(unknown.languageCode(), QStringLiteral("pt")) << "the code asked for is kept";
    EXPECT_EQ(unknown.signIn(), QStringLiteral("Sign in"));

    EXPECT_EQ(NembrixAuthLocalizations::forLanguage(u"de_AT").languageCode(), QStringLiteral("de"));
    EXPECT_EQ(NembrixAuthLocalizations::forLanguage(u"ET-ee").languageCode(), QStringLiteral("et"));
    EXPECT_EQ(NembrixAuthLocalizations::forLanguage(u"pt_BR").languageCode(), QStringLiteral("en"));
    EXPECT_EQ(NembrixAuthLocalizations::forLanguage(u"").languageCode(), QStringLiteral("en"));

    EXPECT_EQ(NembrixAuthLocalizations::forLocale(QLocale(QStringLiteral("ar_EG"))).languageCode(), QStringLiteral("ar"));
    EXPECT_EQ(NembrixAuthLocalizations::forLocale(QLocale(QLocale::French, QLocale::Canada)).languageCode(),
              QStringLiteral("fr"));
    EXPECT_EQ(NembrixAuthLocalizations::forLocale(QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia))
                  .languageCode(),
              QStringLiteral("en"));
    EXPECT_EQ(NembrixAuthLocalizations::forLocale(QLocale::c()).languageCode(), QStringLiteral("en"));
    EXPECT_EQ(NembrixAuthLocalizations::forLocale(QLocale(QStringLiteral("fi_FI"))).signIn(),
              QStringLiteral("Kirjaudu sisään"));
}

// What an application installs: its own wording of one failure, everything else inherited.
class ReplacedTexts : public NembrixAuthLocalizations {
public:
    using NembrixAuthLocalizations::NembrixAuthLocalizations;
    QString termsTitle(const QString &) const override { return QStringLiteral("Our terms have changed"); }
    std::optional<QString> failure(const NembrixAuthFailure &failure, const QString &product = QString()) const override {
        if (failure.reason == R::inactive) return QStringLiteral("replaced");
        return NembrixAuthLocalizations::failure(failure, product);
    }
};

TEST(NembrixAuthLocalizations, OfFindsTheNearestInstalledTextsElseTheWidgetsLanguage) {
    QWidget root;
    auto *page = new QWidget(&root);
    auto *field = new QWidget(page);

    root.setLocale(QLocale(QStringLiteral("fi_FI")));
    auto own = NembrixAuthLocalizations::of(field);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->languageCode(), QStringLiteral("fi"));
    EXPECT_EQ(own->failure(failureOf(R::inactive)), QStringLiteral("Tämä tili on poistettu käytöstä. Ota yhteyttä tukeen."));
    EXPECT_EQ(NembrixAuthLocalizations::of(nullptr)->languageCode(), QStringLiteral("en"));

    NembrixAuthLocalizations::install(&root, std::make_shared<const ReplacedTexts>(QStringLiteral("de")));
    const auto installed = NembrixAuthLocalizations::of(field);
    EXPECT_EQ(installed->languageCode(), QStringLiteral("de"));
    EXPECT_EQ(installed->failure(failureOf(R::inactive)), QStringLiteral("replaced"));
    EXPECT_EQ(installed->failure(failureOf(R::expired)),
              QStringLiteral("Dieser Schritt ist abgelaufen. Bitte beginnen Sie von vorn."));
    EXPECT_EQ(installed->termsTitle(QStringLiteral("Loomdesk")), QStringLiteral("Our terms have changed"));
    EXPECT_EQ(installed->termsBody(QStringLiteral("Loomdesk")),
              QStringLiteral("Ihr Nembrix-Konto ist bereit. Akzeptieren Sie die Bedingungen von Loomdesk, um fortzufahren."));

    // The nearest one wins; removing it uncovers the outer one.
    auto inner = std::make_shared<const NembrixAuthLocalizations>(QStringLiteral("tr"));
    NembrixAuthLocalizations::install(page, inner);
    EXPECT_EQ(NembrixAuthLocalizations::of(field), inner);
    EXPECT_EQ(NembrixAuthLocalizations::of(page), inner);
    NembrixAuthLocalizations::install(page, nullptr);
    EXPECT_EQ(NembrixAuthLocalizations::of(field)->languageCode(), QStringLiteral("de"));
}

TEST(NembrixAuthFailure, FieldErrorAndTextForm) {
    auto failure = failureOf(R::throttled);
    failure.fieldErrors[QStringLiteral("email")] = QStringList{};
    failure.fieldErrors[QStringLiteral("name")] = QStringList{QStringLiteral("Too short"), QStringLiteral("Other")};
    EXPECT_EQ(failure.fieldError(QStringLiteral("email")), std::nullopt);
    EXPECT_EQ(failure.fieldError(QStringLiteral("code")), std::nullopt);
    EXPECT_EQ(failure.fieldError(QStringLiteral("name")), QStringLiteral("Too short"));
    EXPECT_EQ(failure.toString(), QStringLiteral("NembrixAuthFailure(NembrixAuthFailureReason.throttled, null)"));
    failure.httpStatus = 429;
    EXPECT_EQ(failure.toString(), QStringLiteral("NembrixAuthFailure(NembrixAuthFailureReason.throttled, 429)"));
}

} // namespace

// The sign-in screens show one language (and English, which a missing text falls back to): only
// those tables are made. In a process of its own, where no earlier test has asked for others.
TEST(NembrixAuthLocalizationsDeathTest, OnlyTheLanguageShownIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const NembrixAuthLocalizations french = NembrixAuthLocalizations::forLanguage(u"fr");
            const bool shown = !french.email().isEmpty();
            std::exit(shown && NembrixAuthLocalizations::builtInTableCount() <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
