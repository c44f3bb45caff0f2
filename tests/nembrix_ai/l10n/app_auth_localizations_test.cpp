/*
 * Checks which sentence a user sees when a sign-in or sign-up is refused, and where the wait in a
 * throttling message comes from. One helper builds the service's error reply, the other a failure
 * that can carry that reply as its cause. Each failure goes through AppAuthLocalizations, and the
 * result is compared with a fixed sentence, an application string or what NembrixAuthLocalizations
 * says for an equivalent failure.
 */
#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "nembrix_kit/api/nembrix_api_exception.h"

#include <gtest/gtest.h>

namespace {

// The body must be valid JSON, because the parse result is dereferenced directly.
// retryAfterSeconds stands for the reply's header and is separate from a retry_after inside the
// body, so one reply can carry both with different values.
std::exception_ptr apiError(int status, const char *body, std::optional<qint64> retryAfterSeconds = std::nullopt) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    e.body = *toolkit::json::parse(std::string_view(body));
    if (retryAfterSeconds) e.retryAfter = std::chrono::seconds(*retryAfterSeconds);
    return std::make_exception_ptr(e);
}

// Leaves retryAfter unset, so a wait in the text has to come from the cause unless the test sets
// one itself.
NembrixAuthFailure failureOf(const char *status, NembrixAuthFailureReason reason, std::optional<int> http,
                             std::exception_ptr cause = nullptr) {
    NembrixAuthFailure f;
    f.status = QString::fromUtf8(status);
    f.reason = reason;
    f.httpStatus = http;
    f.cause = cause;
    return f;
}

} // namespace

TEST(AppAuthLocalizations, ProductRefusalsUseTheApplicationsSentences) {
    const AppAuthLocalizations en("en");
    using R = NembrixAuthFailureReason;
    const AppStrings &s = en.strings();
    struct Case {
        const char *name;
        NembrixAuthFailure failure;
        QString expected;
    };
    // A reason inside data comes first: not_allowed there beats commerce_off at the top level.
    // When data is the list [1] it has no reason to give, and the top-level commerce_off is used.
    // The unknown reason "other" must end in the same text as that failure without a cause.
    const Case cases[] = {
        {"invite only, whatever the reason", failureOf("invite_only", R::invalidCredentials, 403),
         "Sign-up for Loomdesk is not open yet."},
        {"registration closed", failureOf("registration_closed", R::unknown, 403), s.authRegistrationClosed()},
        {"denied two_factor", failureOf("denied", R::unknown, 403, apiError(403, R"({"reason":"two_factor"})")),
         s.authTwoFactor()},
        {"denied not_allowed in data wins over top level",
         failureOf("denied", R::unknown, 403,
                   apiError(403, R"({"reason":"commerce_off","data":{"reason":"not_allowed"}})")),
         s.authNotAllowed()},
        {"data not a map: top-level reason",
         failureOf("denied", R::unknown, 403, apiError(403, R"({"reason":"commerce_off","data":[1]})")),
         s.authCommerceOff()},
        {"denied inactive, whatever the own reason",
         failureOf("denied", R::invalidCredentials, 403, apiError(403, R"({"data":{"reason":"inactive"}})")),
         "This account is disabled. Please contact support."},
        {"denied unknown reason: the package's text",
         failureOf("denied", R::invalidCredentials, 403, apiError(403, R"({"data":{"reason":"other"}})")),
         *NembrixAuthLocalizations("en").failure(failureOf("denied", R::invalidCredentials, 403))},
        {"429 without retry-after", failureOf("error", R::unknown, 429),
         "Too many attempts. Please wait a moment and try again."},
        {"cause 429 with error.retry_after 30",
         failureOf("error", R::unknown, 400, apiError(429, R"({"error":{"retry_after":30}})")),
         *NembrixAuthLocalizations("en").failure([] {
             // The case under test has reason unknown and its own HTTP status 400, so it can reach
             // this throttled text only through the 429 and the 30 seconds in its cause.
             NembrixAuthFailure f;
             f.reason = NembrixAuthFailureReason::throttled;
             f.retryAfter = std::chrono::seconds(30);
             return f;
         }())},
        {"retry_after as text gives no time",
         failureOf("throttled", R::unknown, 429, apiError(429, R"({"error":{"retry_after":"30"}})")),
         "Too many attempts. Please wait a moment and try again."},
        {"a present non-integer data value is not replaced by the error one",
         failureOf("throttled", R::unknown, 429,
                   apiError(429, R"({"data":{"retry_after":1.5},"error":{"retry_after":30}})")),
         "Too many attempts. Please wait a moment and try again."},
    };
    for (const auto &c : cases) EXPECT_EQ(en.failure(c.failure), c.expected) << c.name;
}

TEST(AppAuthLocalizations, OwnRetryAfterWinsOverTheReply) {
    const AppAuthLocalizations en("en");
    // Three waits compete: 90.5 s on the failure, 20 s in the header and 30 s in the body. The
    // first must read like 90 s, without the half second; after the reset, the header's 20 s goes
    // before the body's 30 s.
    NembrixAuthFailure f = failureOf("rate_limited", NembrixAuthFailureReason::unknown, 429,
                                     apiError(429, R"({"error":{"retry_after":30}})", 20));
    f.retryAfter = std::chrono::milliseconds(90500);
    NembrixAuthFailure expected;
    expected.reason = NembrixAuthFailureReason::throttled;
    expected.retryAfter = std::chrono::seconds(90);
    EXPECT_EQ(en.failure(f), NembrixAuthLocalizations("en").failure(expected));
    f.retryAfter.reset(); // then the reply's header
    expected.retryAfter = std::chrono::seconds(20);
    EXPECT_EQ(en.failure(f), NembrixAuthLocalizations("en").failure(expected));
}

TEST(AppAuthLocalizations, HugeRetryAfterFromTheReplyIsTheLongestWait) {
    const AppAuthLocalizations en("en");
    // The largest signed 64-bit number, 9223372036854775807, divided by 1000 and cut to whole
    // seconds: the longest wait that fits a signed 64-bit count of milliseconds. Larger values
    // must stop here instead of overflowing.
    const QString longest = "Too many attempts. Try again in 9223372036854775 seconds.";
    struct Case {
        const char *name;
        std::exception_ptr cause;
    };
    const Case cases[] = {
        {"header, as the kit read it (unclamped)", apiError(429, "{}", std::numeric_limits<qint64>::max())},
        {"error.retry_after", apiError(429, R"({"error":{"retry_after":9223372036854775807}})")},
        {"data.retry_after beyond 64 bits signed",
         apiError(429, R"({"data":{"retry_after":18446744073709551615}})")},
    };
    for (const Case &c : cases) {
        const NembrixAuthFailure f = failureOf("throttled", NembrixAuthFailureReason::unknown, 429, c.cause);
        EXPECT_EQ(en.failure(f), longest) << c.name;
    }
}

TEST(AppAuthLocalizations, DelegatePicksASupportedLanguage) {
    EXPECT_EQ(AppAuthLocalizationsDelegate::load(QLocale("fi_FI"))->languageCode(), "fi");
    // Portuguese has no texts here, so the delegate answers with English instead of failing.
    EXPECT_EQ(AppAuthLocalizationsDelegate::load(QLocale("pt_BR"))->languageCode(), "en");
    EXPECT_EQ(AppAuthLocalizationsDelegate::load(QLocale("ar_EG"))->strings().languageCode(), "ar");
    EXPECT_FALSE(AppAuthLocalizationsDelegate::shouldReload());
}
