// The accounts client against the fake accounts service: what each call sends, and how replies,
// refusals and failures become outcomes.
#include "auth_api_fixture.h"

#include <functional>

using namespace std::chrono_literals;
using R = NembrixAuthFailureReason;

namespace {

QByteArray dumped(const Json &json) { return toolkit::json::dumpBytes(json); }

template <typename T>
const T &as(const NembrixAuthOutcome &outcome) {
    if (!std::holds_alternative<T>(outcome)) {
        ADD_FAILURE() << "unexpected outcome " << toString(outcome).toStdString();
        static const T fallback{};
        return fallback;
    }
    return std::get<T>(outcome);
}

} // namespace

TEST_F(AuthApiFixture, EveryOperationSendsItsPathAndExactBody) {
    testutil::run(session.signIn(NembrixCredential::make("session-token", "7", "r-1")));
    struct Case {
        const char *path;
        std::function<QCoro::Task<NembrixAuthOutcome>()> call;
        const char *body;
        bool bearer;
    };
    NembrixAuthApi &a = *api;
    const QList<Case> cases{
        {"login", [&] { return a.login(" ada@example.com ", " pw "); },
         R"({"email":"ada@example.com","password":" pw ","device_name":"mobile","device_id":"install-1","verification":"code"})",
         false},
        {"register", [&] { return a.registerAccount(true, " ada@example.com", " Ada ", "secret"); },
         R"({"name":"Ada","email":"ada@example.com","password":"secret","password_confirmation":"secret","accept_terms":true,"device_name":"mobile","device_id":"install-1","verification":"code"})",
         false},
        {"two-factor", [&] { return a.twoFactor("ch-1", QStringLiteral(" 12 34\t56 ")); },
         R"({"challenge_token":"ch-1","code":"123456","device_name":"mobile","verification":"code"})", false},
        {"two-factor", [&] { return a.twoFactor("ch-1", std::nullopt, QStringLiteral(" abcd-efgh ")); },
         R"({"challenge_token":"ch-1","recovery_code":"abcd-efgh","device_name":"mobile","verification":"code"})", false},
        {"two-factor", [&] { return a.twoFactor("ch-1", std::nullopt, std::nullopt, true); },
         R"({"challenge_token":"ch-1","resend":true,"device_name":"mobile","verification":"code"})", false},
        {"accept-terms", [&] { return a.acceptTerms("ct-1"); },
         R"({"continue_token":"ct-1","device_name":"mobile","verification":"code"})", false},
        {"forgot", [&] { return a.forgot(" ada@example.com "); }, R"({"email":"ada@example.com"})", false},
        {"reset", [&] { return a.reset(" ada@example.com", "new pw", "tok"); },
         R"({"token":"tok","email":"ada@example.com","password":"new pw","password_confirmation":"new pw","device_name":"mobile"})",
         false},
        {"password", [&] { return a.setPassword(QStringLiteral("old"), "new"); },
         R"({"current_password":"old","password":"new","password_confirmation":"new"})", true},
        {"password", [&] { return a.setPassword(std::nullopt, "new"); },
         R"({"password":"new","password_confirmation":"new"})", true},
        {"set-password-link", [&] { return a.setPasswordLink(); }, "{}", true},
        {"delete-account", [&] { return a.deleteAccount(false, QString()); }, R"({"confirm":true})", true},
        {"delete-account", [&] { return a.deleteAccount(true, QStringLiteral("pw")); },
         R"({"password":"pw","confirm":true,"paid_products_confirmed":true})", true},
        {"social/nonce", [&] { return a.socialNonce(); }, R"({"device_id":"install-1"})", false},
        {"social/google", [&] { return a.google("id-tok", "n-1"); },
         R"({"id_token":"id-tok","nonce":"n-1","device_name":"mobile","device_id":"install-1","verification":"code"})",
         false},
        {"social/apple", [&] { return a.apple("auth-code", "ident", QStringLiteral("  Ada Lovelace "), "raw"); },
         R"({"identity_token":"ident","authorization_code":"auth-code","raw_nonce":"raw","name":"Ada Lovelace","device_name":"mobile","device_id":"install-1","verification":"code"})",
         false},
        {"social/apple", [&] { return a.apple("auth-code", "ident", QStringLiteral("  "), "raw"); },
         R"({"identity_token":"ident","authorization_code":"auth-code","raw_nonce":"raw","device_name":"mobile","device_id":"install-1","verification":"code"})",
         false},
        {"verify-email/code", [&] { return a.verifyEmailCode("1 2 3 4 5 6", "vt"); },
         R"({"verify_token":"vt","code":"123456","device_name":"mobile"})", false},
        {"verify-email/send", [&] { return a.verifyEmailSend("vt"); }, R"({"verify_token":"vt"})", false},
        {"resend-verification", [&] { return a.resendVerification(" ada@example.com "); },
         R"({"email":"ada@example.com"})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        service.enqueue(c.path, FakeAccountsService::reply(200, QStringLiteral("ok")));
        const int before = service.calls().size();
        testutil::run(c.call());
        ASSERT_EQ(service.calls().size(), before + 1);
        const auto call = service.calls().last();
        EXPECT_EQ(call.method, "POST");
        EXPECT_EQ(call.path, QString::fromLatin1(c.path));
        EXPECT_EQ(dumped(call.body), QByteArray(c.body));
        EXPECT_EQ(call.authorization.has_value(), c.bearer);
        if (c.bearer) {
            EXPECT_EQ(call.authorization, "Bearer session-token");
        }
    }
}

TEST_F(AuthApiFixture, StatusWordWinsOverTheHttpStatus) {
    service.enqueue("login", FakeAccountsService::reply(401, QStringLiteral("two_factor_required"),
                                                        Json{{"challenge_token", "ch"}, {"channels", {"email"}}}));
    const auto step = as<NembrixAuthTwoFactorRequired>(testutil::run(api->login("a@b.c", "pw")));
    EXPECT_EQ(step.challengeToken, "ch");
    EXPECT_TRUE(step.canResend());

    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("throttled"), Json{{"retry_after", 30}}));
    const auto failure = as<NembrixAuthFailure>(testutil::run(api->login("a@b.c", "pw")));
    EXPECT_EQ(failure.reason, R::throttled);
    EXPECT_EQ(failure.retryAfter, std::chrono::milliseconds(30s));
    EXPECT_FALSE(failure.httpStatus.has_value());

    service.enqueue("login", FakeAccountsService::reply(401, QStringLiteral("invalid_credentials"), Json(),
                                                        QStringLiteral("Wrong password.")));
    const auto refused = as<NembrixAuthFailure>(testutil::run(api->login("a@b.c", "pw")));
    EXPECT_EQ(refused.reason, R::invalidCredentials);
    EXPECT_EQ(refused.httpStatus, 401);
    EXPECT_EQ(refused.message, "Wrong password.");
    EXPECT_EQ(refused.status, "invalid_credentials");
}

TEST_F(AuthApiFixture, NetworkFailuresAndMalformedRepliesBecomeFailures) {
    TestHttpReply gone;
    gone.closeWithoutAnswer = true;
    service.setDefault("forgot", gone); // the network layer may retry once on a closed connection
    const auto offline = as<NembrixAuthFailure>(testutil::run(api->forgot("a@b.c")));
    EXPECT_EQ(offline.reason, R::offline);
    EXPECT_FALSE(offline.status.has_value());
    EXPECT_FALSE(offline.message.has_value());
    EXPECT_TRUE(offline.fieldErrors.isEmpty());
    EXPECT_TRUE(offline.cause);

    client->setTimeout(150ms);
    TestHttpReply silent;
    silent.neverAnswer = true;
    service.enqueue("forgot", silent);
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(api->forgot("a@b.c"))).reason, R::timeout);
    client->setTimeout(2000ms);

    service.enqueue("forgot", TestHttpReply::json(200, "{not json"));
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(api->forgot("a@b.c"))).reason, R::server);

    service.enqueue("forgot", TestHttpReply::text(502, "text/html", "<html>Bad gateway</html>"));
    const auto html = as<NembrixAuthFailure>(testutil::run(api->forgot("a@b.c")));
    EXPECT_EQ(html.reason, R::server);
    EXPECT_EQ(html.httpStatus, 502);

    // A 2xx that is not an object is a plain success.
    service.enqueue("forgot", TestHttpReply::json(200, "[1,2]"));
    const auto done = as<NembrixAuthDone>(testutil::run(api->forgot("a@b.c")));
    EXPECT_EQ(done.status, "ok");
    EXPECT_TRUE(done.data.empty());
    service.enqueue("forgot", TestHttpReply::text(204, "", ""));
    EXPECT_EQ(as<NembrixAuthDone>(testutil::run(api->forgot("a@b.c"))).status, "ok");
}

TEST_F(AuthApiFixture, ConfigReadsTheDataMemberAndLetsFailuresThrough) {
    service.enqueue("config", TestHttpReply::json(200, R"({"status":"ok","data":{"product_name":" Loom ","registration":"open"}})"));
    const auto config = testutil::run(api->config());
    EXPECT_EQ(config.productName, "Loom");
    EXPECT_EQ(config.registration, NembrixRegistrationMode::open);
    EXPECT_EQ(service.calls().last().method, "GET");

    service.enqueue("config", TestHttpReply::json(200, R"({"password_min_length":12})"));
    EXPECT_EQ(testutil::run(api->config()).passwordMinLength, 12);

    service.enqueue("config", FakeAccountsService::reply(500, QStringLiteral("error")));
    EXPECT_THROW(testutil::run(api->config()), NembrixApiException);
}

TEST_F(AuthApiFixture, RefreshRenewsRejectsOrFailsForNow) {
    const auto old = NembrixCredential::make("old-access", std::nullopt, "old-refresh");
    service.enqueue("refresh", FakeAccountsService::reply(
                                   200, QStringLiteral("ok"),
                                   Json{{"token", "new-access"}, {"refresh_token", "new-refresh"}, {"expires_in", 3600},
                                        {"user", {{"id", 42}}}}));
    const auto renewed = testutil::run(api->refreshResult(old));
    ASSERT_TRUE(std::holds_alternative<NembrixRefreshed>(renewed));
    const auto credential = std::get<NembrixRefreshed>(renewed).credential;
    EXPECT_EQ(credential->accessToken, "new-access");
    EXPECT_EQ(credential->refreshToken, "new-refresh");
    EXPECT_EQ(credential->accountId, "42"); // the old credential had none
    ASSERT_TRUE(credential->expiresAt);
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(*credential->expiresAt), 3600, 5);
    auto call = service.calls("refresh").last();
    EXPECT_EQ(dumped(call.body), R"({"refresh_token":"old-refresh","device_name":"mobile"})");
    EXPECT_EQ(call.authorization, "Bearer old-access");

    // Without a refresh token only the device name goes; the account id is carried over.
    const auto bare = NembrixCredential::make("a", QStringLiteral("acc"));
    service.enqueue("refresh", FakeAccountsService::reply(200, std::nullopt, Json{{"token", "t2"}, {"user", {{"id", 9}}}}));
    EXPECT_EQ(std::get<NembrixRefreshed>(testutil::run(api->refreshResult(bare))).credential->accountId, "acc");
    EXPECT_EQ(dumped(service.calls("refresh").last().body), R"({"device_name":"mobile"})");

    service.enqueue("refresh", FakeAccountsService::reply(403, QStringLiteral("token_invalid")));
    const auto rejected = testutil::run(api->refreshResult(old));
    ASSERT_TRUE(std::holds_alternative<NembrixRefreshRejected>(rejected));
    EXPECT_EQ(toString(rejected), "NembrixRefreshRejected(403)");
    service.enqueue("refresh", FakeAccountsService::reply(403, QStringLiteral("token_invalid")));
    EXPECT_EQ(testutil::run(api->refresh(old)), nullptr);

    service.enqueue("refresh", FakeAccountsService::reply(500, QStringLiteral("error")));
    EXPECT_EQ(toString(testutil::run(api->refreshResult(old))), "NembrixRefreshTransient(http, 500)");
    service.enqueue("refresh", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"user", {{"id", 1}}}}));
    const auto noToken = testutil::run(api->refreshResult(old));
    ASSERT_TRUE(std::holds_alternative<NembrixRefreshTransient>(noToken));
    EXPECT_EQ(std::get<NembrixRefreshTransient>(noToken).error.failure, NembrixApiFailure::invalidResponse);
    service.enqueue("refresh", FakeAccountsService::reply(502, std::nullopt));
    EXPECT_THROW(testutil::run(api->refresh(old)), NembrixApiException);
}

TEST(AuthApiTrust, RefreshSendsNoTokenToAnUntrustedBase) {
    TestHttpServer accounts;
    FakeAccountsService service(accounts);
    TestHttpServer other;
    HttpTransport transport;
    NembrixSession session;
    NembrixApiClient client(other.origin() + "/api", session, transport.transport());
    NembrixAuthApi api(client, "mobile", std::make_shared<NembrixInstallId>(nullptr), service.base());
    service.enqueue("refresh", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"token", "t"}}));
    testutil::run(api.refreshResult(NembrixCredential::make("secret-access")));
    ASSERT_EQ(service.callCount("refresh"), 1);
    EXPECT_FALSE(service.calls("refresh").first().authorization.has_value());
}

TEST_F(AuthApiFixture, LogoutSendsTheGivenCredentialNotTheSessionOne) {
    testutil::run(session.signIn(NembrixCredential::make("current", "1")));
    service.enqueue("logout", FakeAccountsService::reply(200, QStringLiteral("ok")));
    testutil::run(api->logout(NembrixCredential::make("finished", "1", "fr")));
    auto call = service.calls("logout").last();
    EXPECT_EQ(call.authorization, "Bearer finished");
    EXPECT_EQ(dumped(call.body), R"({"refresh_token":"fr"})");

    service.enqueue("logout", FakeAccountsService::reply(200, QStringLiteral("ok")));
    testutil::run(api->logout(NembrixCredential::make("finished", "1", QString())));
    EXPECT_EQ(dumped(service.calls("logout").last().body), "{}");

    service.enqueue("logout", FakeAccountsService::reply(500, std::nullopt));
    EXPECT_THROW(testutil::run(api->logout(NembrixCredential::make("x"))), NembrixApiException);
}

TEST_F(AuthApiFixture, ConcurrentCallsShareOneInstallIdRead) {
    auto fresh = std::make_shared<MemoryKeyValueStore>();
    fresh->setBehaviour(MemoryKeyValueStore::Op::read, {20ms, false});
    NembrixAuthApi a(*client, "mobile", std::make_shared<NembrixInstallId>(fresh), api->base());
    service.setDefault("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "n"}}));
    auto first = a.socialNonce();
    auto second = a.socialNonce();
    EXPECT_EQ(NembrixAuthApi::nonceOf(testutil::run(std::move(first))), "n");
    EXPECT_EQ(NembrixAuthApi::nonceOf(testutil::run(std::move(second))), "n");
    EXPECT_EQ(fresh->count(MemoryKeyValueStore::Op::read), 1);
    const auto calls = service.calls("social/nonce");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].body, calls[1].body);
    EXPECT_EQ(calls[0].body["device_id"], fresh->value("nembrix.auth.device_id")->toStdString());
}

TEST(AuthApiJoin, JoinsSiteAndPath) {
    EXPECT_EQ(NembrixAuthApi::join("https://ai.example/", "/api/nembrix/auth/"), "https://ai.example/api/nembrix/auth");
    EXPECT_EQ(NembrixAuthApi::join("https://ai.example", "api/nembrix/auth"), "https://ai.example/api/nembrix/auth");
    EXPECT_EQ(NembrixAuthApi::join("https://ai.example/", ""), "https://ai.example");
    EXPECT_EQ(NembrixAuthApi::join("https://ai.example/", "/"), "https://ai.example");
    EXPECT_EQ(NembrixAuthApi::join("https://ai.example//", "x"), "https://ai.example//x");
}
