// Replies, refusals and failures read into outcomes; the derived values and text forms of the
// outcome family.
#include "nembrix_auth/api/nembrix_auth_api.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using R = NembrixAuthFailureReason;

namespace {

// What the accounts client would make of this reply.
NembrixAuthOutcome read(int status, const char *body, QList<QPair<QString, QString>> headers = {}) {
    NembrixResponse response;
    response.status = status;
    response.bodyBytes = body;
    response.headers = headers;
    response.headers.append(qMakePair(QStringLiteral("content-type"), QStringLiteral("application/json")));
    if (status >= 200 && status <= 299) return NembrixAuthApi::outcomeOf(response.decoded(), nullptr);
    const NembrixApiException e = NembrixApiClient::errorFor(response, "POST", QUrl("https://x/api/nembrix/auth/login"));
    return NembrixAuthApi::outcomeOf(e.body, &e);
}

NembrixAuthFailure failureOf(const NembrixAuthOutcome &o) {
    EXPECT_TRUE(std::holds_alternative<NembrixAuthFailure>(o)) << toString(o).toStdString();
    return std::holds_alternative<NembrixAuthFailure>(o) ? std::get<NembrixAuthFailure>(o) : NembrixAuthFailure{};
}

} // namespace

TEST(AuthOutcome, ReasonsByStatusWordAndHttpStatus) {
    struct Case {
        int http;
        const char *body;
        R reason;
    };
    const QList<Case> cases{
        {401, R"({"status":"invalid"})", R::invalidCredentials},
        {200, R"({"status":"throttled"})", R::throttled},
        {403, R"({"status":"inactive"})", R::inactive},
        {403, R"({"status":"unverified"})", R::unverified},
        {409, R"({"status":"link_required"})", R::linkRequired},
        {409, R"({"status":"link_conflict"})", R::linkConflict},
        {409, R"({"status":"exists"})", R::exists},
        {422, R"({"status":"weak_password"})", R::weakPassword},
        {403, R"({"status":"invite_only"})", R::inviteOnly},
        {400, R"({"status":"expired"})", R::expired},
        {400, R"({"status":"token_invalid"})", R::expired},
        {400, R"({"status":"code_expired"})", R::codeExpired},
        {400, R"({"status":" invalid_code "})", R::invalidCode},
        {200, R"({"status":"unavailable"})", R::unavailable},
        {400, R"({"status":"reset_other_app"})", R::resetOtherApp},
        {422, R"({"errors":{"email":["taken"]}})", R::validation},
        {422, R"({"errors":{}})", R::unknown},
        {422, R"({})", R::unknown},
        {401, R"({})", R::invalidCredentials},
        {404, R"({})", R::unknown},
        {410, R"({})", R::expired},
        {426, R"({})", R::upgradeRequired},
        {429, R"({})", R::throttled},
        {500, R"({})", R::server},
        {502, R"({})", R::server},
        {503, R"({})", R::unavailable},
        {504, R"({})", R::server},
        {400, R"({"status":"something_new"})", R::unknown},
        // Step words without their token.
        {200, R"({"status":"terms_required","data":{"continue_token":"  "}})", R::server},
        {401, R"({"status":"two_factor_required","data":{}})", R::server},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.http));
        EXPECT_EQ(failureOf(read(c.http, c.body)).reason, c.reason);
    }
    EXPECT_EQ(failureOf(read(200, R"({"status":"terms_required"})")).status, "terms_required");
}

TEST(AuthOutcome, FailureDetails) {
    // retry_after: a whole number or its text; data's wins; anything else falls back to the header.
    struct Retry {
        const char *body;
        std::optional<std::chrono::milliseconds> expected;
    };
    const QList<Retry> retries{
        {R"({"status":"throttled","data":{"retry_after":30}})", 30s},
        {R"({"status":"throttled","data":{"retry_after":"30"}})", 30s},
        {R"({"status":"throttled","retry_after":12,"data":{"retry_after":45}})", 45s},
        {R"({"status":"throttled","retry_after":12})", 12s},
        {R"({"status":"throttled","data":{"retry_after":"soon"}})", 7s},
        {R"({"status":"throttled","data":{"retry_after":2.5}})", 7s},
        {R"({"status":"throttled"})", 7s},
    };
    for (const Retry &r : retries) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(failureOf(read(429, r.body, {{"retry-after", "7"}})).retryAfter, r.expected);
    }
    EXPECT_EQ(failureOf(read(200, R"({"status":"throttled"})")).retryAfter, std::nullopt);

    // A retry-after beyond what milliseconds hold stays the longest wait, in every form it comes in;
    // the text never shows a negative time.
    struct Huge {
        const char *body;
        QList<QPair<QString, QString>> headers;
    };
    const QList<Huge> huge{
        {R"({"status":"throttled","data":{"retry_after":9223372036854775807}})", {}},
        {R"({"status":"throttled","data":{"retry_after":"9223372036854775807"}})", {}},
        {R"({"status":"throttled","retry_after":9223372036854775000})", {}},
        {R"({"status":"throttled"})", {{"retry-after", "9223372036854775807"}}},
    };
    const NembrixAuthLocalizations en("en");
    for (const Huge &h : huge) {
        SCOPED_TRACE(h.body);
        const NembrixAuthFailure failure = failureOf(read(429, h.body, h.headers));
        EXPECT_EQ(failure.retryAfter, std::chrono::milliseconds::max());
        EXPECT_EQ(en.failure(failure), "Too many attempts. Try again in 9223372036854775 seconds.");
    }

    EXPECT_EQ(failureOf(read(400, R"({"status":"invalid_code","data":{"attempts_left":-2}})")).attemptsLeft, 0);
    EXPECT_EQ(failureOf(read(400, R"({"status":"invalid_code","data":{"attempts_left":2}})")).attemptsLeft, 2);
    EXPECT_EQ(failureOf(read(400, R"({"status":"invalid_code","data":{"attempts_left":"2"}})")).attemptsLeft,
              std::nullopt);

    const auto validation =
        failureOf(read(422, R"({"message":"Check the form","errors":{"email":["taken","bad"],"name":"short","x":null,"n":[1]}})"));
    EXPECT_EQ(validation.reason, R::validation);
    EXPECT_EQ(validation.message, "Check the form");
    EXPECT_EQ(validation.fieldError("email"), "taken");
    EXPECT_EQ(validation.fieldError("name"), "short");
    EXPECT_EQ(validation.fieldError("x"), std::nullopt);
    EXPECT_EQ(validation.fieldError("n"), "1");
    EXPECT_EQ(validation.httpStatus, 422);

    // A 2xx failure reads field errors from the body itself.
    EXPECT_EQ(failureOf(read(200, R"({"status":"weak_password","errors":{"password":"too short"}})")).fieldError("password"),
              "too short");

    // A refusal that is not JSON keeps the status reason; the flat reader's code becomes the status.
    const auto flat = failureOf(read(400, R"({"error_code":"bad_thing","error":{"x":1},"error_description":"Nope"})"));
    EXPECT_EQ(flat.status, "bad_thing");
    EXPECT_EQ(flat.message, "Nope");
    EXPECT_EQ(flat.reason, R::unknown);
}

TEST(AuthOutcome, NetworkFailuresCarryOnlyTheReason) {
    for (const auto &[failure, reason] : {std::pair{NembrixApiFailure::offline, R::offline},
                                          std::pair{NembrixApiFailure::timeout, R::timeout},
                                          std::pair{NembrixApiFailure::invalidResponse, R::server}}) {
        NembrixApiException e;
        e.failure = failure;
        e.code = "econnrefused";
        e.message = "refused";
        e.status = 200;
        const auto f = failureOf(NembrixAuthApi::outcomeOf(Json{{"status", "throttled"}}, &e));
        EXPECT_EQ(f.reason, reason);
        EXPECT_FALSE(f.status.has_value());
        EXPECT_FALSE(f.message.has_value());
        EXPECT_FALSE(f.httpStatus.has_value());
        EXPECT_TRUE(f.cause);
    }
}

TEST(AuthOutcome, StepOutcomes) {
    const auto terms = std::get<NembrixAuthTermsRequired>(read(
        409, R"({"status":"terms_required","message":"New terms","data":{"continue_token":" ct ","product":{"name":"Loom"},
        "products":["A",{"name":" B "},5,"  "],"terms_url":"https://t","privacy_url":" ","email":"x@y"}})"));
    EXPECT_EQ(terms.continueToken, "ct");
    EXPECT_EQ(terms.productName, "Loom");
    EXPECT_EQ(terms.otherProducts, QStringList({"A", "B"}));
    EXPECT_EQ(terms.termsUrl, "https://t");
    EXPECT_EQ(terms.privacyUrl, std::nullopt);
    EXPECT_EQ(terms.message, "New terms");
    EXPECT_EQ(toString(NembrixAuthOutcome(terms)), QString::fromUtf8("NembrixAuthTermsRequired(\u2026)"));
    EXPECT_EQ(std::get<NembrixAuthTermsRequired>(
                  read(200, R"({"status":"terms_required","data":{"continue_token":"c","product":"P","other_products":"x","products":["ignored"]}})"))
                  .otherProducts,
              QStringList());

    const auto twoFactor = std::get<NembrixAuthTwoFactorRequired>(
        read(401, R"({"status":"two_factor_required","data":{"challenge":"c2","channels":[null,"sms",5],"can_resend":"yes"}})"));
    EXPECT_EQ(twoFactor.challengeToken, "c2");
    EXPECT_EQ(twoFactor.channels, QStringList({"sms", "5"}));
    EXPECT_EQ(twoFactor.serverCanResend, std::nullopt);
    EXPECT_FALSE(twoFactor.usesAuthenticatorApp());
    EXPECT_TRUE(twoFactor.canResend());
    EXPECT_EQ(toString(NembrixAuthOutcome(twoFactor)), "NembrixAuthTwoFactorRequired([sms, 5])");
    const auto totp = std::get<NembrixAuthTwoFactorRequired>(
        read(200, R"({"status":"two_factor_required","data":{"challenge_token":"c","channels":[]}})"));
    EXPECT_EQ(totp.channels, QStringList({"totp"}));
    EXPECT_TRUE(totp.usesAuthenticatorApp());
    EXPECT_FALSE(totp.canResend());
    auto totpResend = totp;
    totpResend.serverCanResend = true;
    EXPECT_TRUE(totpResend.canResend());
    auto email = totp;
    email.channels = {"email"};
    email.serverCanResend = false;
    EXPECT_FALSE(email.canResend());

    struct Verify {
        const char *data;
        QString verification;
        std::optional<std::chrono::seconds> expiresIn;
    };
    const QList<Verify> verifies{
        {R"({"verification":" code ","expires_in":600})", "code", 600s},
        {R"({"verification":"CODE","expires_in":0})", "link", std::nullopt},
        {R"({"verification":"code","expires_in":-5})", "code", std::nullopt},
        {R"({"verification":"code","expires_in":"3600"})", "code", std::nullopt},
        {R"({"expires_in":3.5})", "link", std::nullopt},
    };
    for (const Verify &v : verifies) {
        SCOPED_TRACE(v.data);
        const auto step = std::get<NembrixAuthVerifyEmail>(
            read(200, (std::string(R"({"status":"verify_email","data":)") + v.data + "}").c_str()));
        EXPECT_EQ(step.verification, v.verification);
        EXPECT_EQ(step.expiresIn, v.expiresIn);
    }
    const auto unsupported = std::get<NembrixAuthVerifyEmail>(
        read(200, R"({"status":"code_unsupported","data":{"email":"a@b","verify_token":"vt","verification":"code"}})"));
    EXPECT_EQ(unsupported.verification, "link");
    EXPECT_EQ(unsupported.email, "a@b");
    EXPECT_EQ(unsupported.verifyToken, std::nullopt);
    EXPECT_EQ(unsupported.status, "code_unsupported");

    const auto passwordless =
        std::get<NembrixAuthPasswordless>(read(403, R"({"status":"passwordless","data":{"email":"a@b","providers":["google"]}})"));
    EXPECT_EQ(passwordless.email, "a@b");
}

TEST(AuthOutcome, SignedAndDone) {
    const auto signedIn = std::get<NembrixAuthSigned>(read(
        200, R"({"status":"ok","data":{"token":"acc","expires_in":3600,"refresh_token":"ref","user":{"id":42,"has_password":true}}})"));
    EXPECT_EQ(signedIn.status, "ok");
    EXPECT_EQ(signedIn.expiresIn, 3600s);
    EXPECT_EQ(signedIn.userId(), "42");
    EXPECT_EQ(toString(NembrixAuthOutcome(signedIn)), "NembrixAuthSigned(user: 42)");
    const auto credential = signedIn.toCredential(std::nullopt);
    EXPECT_EQ(credential->accountId, "42");
    EXPECT_EQ(credential->accessToken, "acc");
    EXPECT_EQ(credential->refreshToken, "ref");
    EXPECT_EQ(signedIn.toCredential(QStringLiteral("mine"))->accountId, "mine");

    const auto noUser = std::get<NembrixAuthSigned>(read(200, R"({"data":{"token":"acc","user":[1]}})"));
    EXPECT_EQ(noUser.status, "ok");
    EXPECT_TRUE(noUser.user.empty());
    EXPECT_EQ(noUser.toCredential(std::nullopt)->accountId, std::nullopt);
    EXPECT_EQ(noUser.toCredential(std::nullopt)->expiresAt, std::nullopt);
    EXPECT_EQ(toString(NembrixAuthOutcome(noUser)), "NembrixAuthSigned(user: null)");

    const auto done = std::get<NembrixAuthDone>(read(200, R"({"status":"sent","data":{"expires_in":3600}})"));
    EXPECT_EQ(done.status, "sent");
    EXPECT_EQ(done.data["expires_in"], 3600);
    EXPECT_EQ(std::get<NembrixAuthDone>(read(200, R"({"data":{"nonce":"abc"}})")).status, "ok");

    EXPECT_EQ(NembrixAuthApi::nonceOf(read(200, R"({"data":{"nonce":" n "}})")), " n ");
    EXPECT_EQ(NembrixAuthApi::nonceOf(read(200, R"({"data":{"nonce":""}})")), std::nullopt);
    EXPECT_EQ(NembrixAuthApi::nonceOf(read(200, R"({"data":{"nonce":5}})")), std::nullopt);
    EXPECT_EQ(NembrixAuthApi::nonceOf(read(200, R"({"data":{"token":"t","nonce":"n"}})")), std::nullopt);
}

TEST(AuthOutcome, TextFormsNeverShowTokens) {
    NembrixAuthFailure failure;
    failure.reason = R::throttled;
    failure.httpStatus = 429;
    EXPECT_EQ(toString(NembrixAuthOutcome(failure)), "NembrixAuthFailure(NembrixAuthFailureReason.throttled, 429)");
    NembrixAuthVerifyEmail verify;
    verify.verification = "code";
    verify.verifyToken = "secret-verify";
    EXPECT_EQ(toString(NembrixAuthOutcome(verify)), "NembrixAuthVerifyEmail(code)");
    NembrixAuthSigned signedIn;
    signedIn.accessToken = "secret-access";
    signedIn.refreshToken = "secret-refresh";
    signedIn.user = Json{{"id", "u1"}};
    const NembrixRefreshResult renewed = NembrixRefreshed{signedIn.toCredential(std::nullopt)};
    for (const QString &text : {toString(NembrixAuthOutcome(signedIn)), toString(renewed)})
        EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    EXPECT_EQ(toString(NembrixEmailCodeEnd::alreadyVerified), "NembrixEmailCodeEnd.alreadyVerified");
}
