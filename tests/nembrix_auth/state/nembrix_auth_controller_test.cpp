// The account controller: busy, sign-in before the outcome returns, social sequences, deletion,
// server logout, configuration loading and notifications.
#include "controller_fixture.h"

#include "nembrix_auth/social/nembrix_apple_native.h"

using namespace std::chrono_literals;
using R = NembrixAuthFailureReason;

namespace {

template <typename T>
T as(const NembrixAuthOutcome &outcome) {
    EXPECT_TRUE(std::holds_alternative<T>(outcome)) << toString(outcome).toStdString();
    return std::holds_alternative<T>(outcome) ? std::get<T>(outcome) : T{};
}

} // namespace

TEST_F(ControllerFixture, SignInIsBusyThenSignsTheSessionInBeforeTheOutcomeReturns) {
    service.enqueue("login", signedReply());
    QList<bool> busyAtNotify;
    QObject::connect(controller.get(), &NembrixAuthController::changed,
                     [&] { busyAtNotify.append(controller->busy()); });
    auto task = controller->signIn(" ada@example.com ", "pw");
    EXPECT_TRUE(controller->busy());
    EXPECT_EQ(controller->lastEmail(), "ada@example.com");
    const auto outcome = testutil::run(std::move(task));
    as<NembrixAuthSigned>(outcome);
    EXPECT_EQ(busyAtNotify, QList<bool>({true, false}));
    ASSERT_TRUE(session.credential());
    EXPECT_EQ(session.credential()->accessToken, "access-1");
    EXPECT_EQ(session.credential()->accountId, "42");
    EXPECT_TRUE(store->contains(NembrixSession::storageKey()));
    ASSERT_TRUE(controller->lastSigned());
    EXPECT_EQ(controller->lastSigned()->user["has_password"], true);
    EXPECT_FALSE(controller->busy());
}

TEST_F(ControllerFixture, OutcomesWithoutSignIn) {
    // A signed answer to a password change does not sign the session in.
    service.enqueue("password", signedReply());
    as<NembrixAuthSigned>(testutil::run(controller->setPassword(QStringLiteral("old"), "new")));
    EXPECT_FALSE(session.credential());
    EXPECT_FALSE(controller->lastSigned());

    service.enqueue("login", FakeAccountsService::reply(401, QStringLiteral("invalid_credentials")));
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(controller->signIn("a@b.c", "x"))).reason, R::invalidCredentials);
    EXPECT_FALSE(controller->busy());

    // A keychain that fails while signing in gives an unknown failure, and busy ends.
    store->setBehaviour(MemoryKeyValueStore::Op::write, {0ms, true});
    service.enqueue("two-factor", signedReply());
    const auto failure = as<NembrixAuthFailure>(testutil::run(controller->verifyCode("ch", "123456")));
    EXPECT_EQ(failure.reason, R::unknown);
    EXPECT_TRUE(failure.cause);
    EXPECT_FALSE(session.credential());
    EXPECT_FALSE(controller->busy());
}

TEST_F(ControllerFixture, GoogleSignInAsksForANonceFirst) {
    service.enqueue("config", TestHttpReply::json(
                                  200, R"({"data":{"providers":{"google":{"enabled":true,"server_client_id":"srv"}}}})"));
    testutil::run(controller->loadConfig());
    controller->signIn("x@y.z", "pw"); // leaves lastEmail behind (its failure does not matter)
    testutil::waitUntil([&] { return !controller->busy(); });

    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "svc-nonce"}}));
    service.enqueue("social/google", signedReply("google-access", 7));
    google->answer = [](std::optional<QString>, QString nonce, std::optional<QString>) {
        return NembrixGoogleCredential{"id-token", nonce};
    };
    as<NembrixAuthSigned>(testutil::run(controller->signInWithGoogle()));
    EXPECT_EQ(controller->lastEmail(), std::nullopt);
    EXPECT_EQ(google->lastServerClientId, "srv");
    EXPECT_EQ(service.calls("social/google").last().body["nonce"], "svc-nonce");
    EXPECT_EQ(service.calls("social/google").last().body["id_token"], "id-token");
    EXPECT_EQ(session.credential()->accessToken, "google-access");

    struct Case {
        NembrixSocialErrorKind kind;
        R reason;
    };
    for (const Case &c : {Case{NembrixSocialErrorKind::cancelled, R::cancelled},
                          Case{NembrixSocialErrorKind::unavailable, R::socialUnavailable},
                          Case{NembrixSocialErrorKind::failed, R::unknown}}) {
        service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "n"}}));
        google->answer = [c](std::optional<QString>, QString, std::optional<QString>) -> NembrixGoogleCredential {
            throw NembrixSocialException(c.kind, QStringLiteral("why"));
        };
        const auto failure = as<NembrixAuthFailure>(testutil::run(controller->signInWithGoogle()));
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.status, std::nullopt);
        EXPECT_EQ(failure.message, std::nullopt);
    }
}

TEST_F(ControllerFixture, ANonceReplyWithoutNonceNeverOpensTheProvider) {
    google->answer = [](std::optional<QString>, QString nonce, std::optional<QString>) {
        return NembrixGoogleCredential{"id", nonce};
    };
    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"other", 1}}));
    const auto invalid = as<NembrixAuthFailure>(testutil::run(controller->signInWithGoogle()));
    EXPECT_EQ(invalid.status, "invalid_nonce_response");
    EXPECT_EQ(invalid.reason, R::server);

    TestHttpReply gone;
    gone.closeWithoutAnswer = true;
    service.setDefault("social/nonce", gone);
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(controller->signInWithGoogle())).reason, R::offline);
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(controller->signInWithApple())).reason, R::offline);
    EXPECT_EQ(google->calls, 0);
    EXPECT_EQ(apple->calls, 0);
    EXPECT_EQ(service.callCount("social/google"), 0);
}

TEST_F(ControllerFixture, AppleSignInSendsTheClearNonceAndTheName) {
    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "clear"}}));
    service.enqueue("social/apple", signedReply());
    apple->answer = [](QString raw) {
        return NembrixAppleCredential{"ident", "code", raw, QStringLiteral(" Ada "), std::nullopt};
    };
    as<NembrixAuthSigned>(testutil::run(controller->signInWithApple()));
    EXPECT_EQ(toolkit::json::dumpBytes(service.calls("social/apple").last().body),
              R"({"identity_token":"ident","authorization_code":"code","raw_nonce":"clear","name":"Ada","device_name":"mobile","device_id":"install-1","verification":"code"})");

    // The platform adapter of this desktop reports Apple sign-in unavailable.
    NembrixAuthController platform(controller->api(), nullptr, google, session);
    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "n"}}));
    EXPECT_EQ(as<NembrixAuthFailure>(testutil::run(platform.signInWithApple())).reason, R::socialUnavailable);
}

TEST_F(ControllerFixture, DeletionSignsOutOnlyWhenDoneAtOnceAndLogsTheOldCredentialOut) {
    const auto remove = controller->attachServerLogout();
    service.setDefault("logout", FakeAccountsService::reply(200, QStringLiteral("ok")));
    service.enqueue("login", signedReply("old-access"));
    testutil::run(controller->signIn("a@b.c", "pw"));

    service.enqueue("delete-account", FakeAccountsService::reply(200, QStringLiteral("sent")));
    const auto sent = testutil::run(controller->deleteAccount(false, QStringLiteral("pw")));
    EXPECT_TRUE(NembrixAuthController::isDeletionLinkSent(sent));
    EXPECT_TRUE(session.credential());

    service.enqueue("delete-account", FakeAccountsService::reply(200, QStringLiteral("ok")));
    const auto deleted = testutil::run(controller->deleteAccount(false, QStringLiteral("pw")));
    EXPECT_FALSE(NembrixAuthController::isDeletionLinkSent(deleted));
    EXPECT_FALSE(session.credential());
    ASSERT_EQ(service.callCount("logout"), 1);
    EXPECT_EQ(service.calls("logout").first().authorization, "Bearer old-access");
    EXPECT_EQ(toolkit::json::dumpBytes(service.calls("logout").first().body), R"({"refresh_token":"refresh-1"})");

    // A refused credential signs out without a logout; a user's sign-out logs out.
    service.enqueue("login", signedReply("second"));
    testutil::run(controller->signIn("a@b.c", "pw"));
    testutil::run(session.credentialRejected(session.credential()));
    EXPECT_FALSE(session.credential());
    EXPECT_EQ(service.callCount("logout"), 1);

    service.enqueue("login", signedReply("third"));
    testutil::run(controller->signIn("a@b.c", "pw"));
    testutil::run(controller->signOut());
    EXPECT_FALSE(session.credential());
    ASSERT_EQ(service.callCount("logout"), 2);
    EXPECT_EQ(service.calls("logout").last().authorization, "Bearer third");

    remove();
    service.enqueue("login", signedReply("fourth"));
    testutil::run(controller->signIn("a@b.c", "pw"));
    testutil::run(controller->signOut());
    EXPECT_EQ(service.callCount("logout"), 2);
}

TEST_F(ControllerFixture, RenewalThroughTheAccountsClientAndRefusalSignsOutWithoutLogout) {
    // The hub's wiring: the API client renews through the accounts client.
    auto api = controller->api();
    NembrixApiClient renewing(service.siteUrl() + "/api", session, transport.transport(), {},
                              [api](NembrixCredentialPtr c) { return api->refresh(c); });
    controller->attachServerLogout();
    service.enqueue("login", signedReply("stale"));
    testutil::run(controller->signIn("a@b.c", "pw"));

    service.enqueue("password", FakeAccountsService::reply(401, QStringLiteral("unauthenticated")));
    service.enqueue("refresh", signedReply("fresh"));
    service.enqueue("password", FakeAccountsService::reply(200, QStringLiteral("ok")));
    testutil::run(renewing.post(api->url("password"), Json::object()));
    EXPECT_EQ(session.credential()->accessToken, "fresh");
    EXPECT_EQ(session.credential()->accountId, "42");
    EXPECT_EQ(service.calls("password").last().authorization, "Bearer fresh");

    service.enqueue("password", FakeAccountsService::reply(401, QStringLiteral("unauthenticated")));
    service.enqueue("refresh", FakeAccountsService::reply(401, QStringLiteral("token_invalid")));
    EXPECT_THROW(testutil::run(renewing.post(api->url("password"), Json::object())), NembrixApiException);
    EXPECT_TRUE(testutil::waitUntil([&] { return !session.isSigningOut(); }));
    EXPECT_FALSE(session.credential());
    EXPECT_EQ(service.callCount("logout"), 0);
}

TEST_F(ControllerFixture, ConfigLoadKeepsThePreviousConfigurationOnFailure) {
    int notified = 0;
    QObject::connect(controller.get(), &NembrixAuthController::changed, [&] { ++notified; });
    service.enqueue("config", TestHttpReply::json(200, R"({"data":{"product_name":"Loom","providers":["apple"]}})"));
    auto load = controller->loadConfig();
    EXPECT_TRUE(controller->loadingConfig());
    EXPECT_EQ(notified, 0); // the caller runs to its end first
    testutil::run(std::move(load));
    EXPECT_FALSE(controller->loadingConfig());
    ASSERT_TRUE(controller->serverConfig());
    EXPECT_EQ(controller->serverConfig()->productName, "Loom");
    EXPECT_FALSE(controller->configError());
    EXPECT_EQ(notified, 2);

    service.enqueue("config", FakeAccountsService::reply(503, std::nullopt));
    testutil::run(controller->loadConfig());
    EXPECT_TRUE(controller->configError());
    EXPECT_EQ(controller->serverConfig()->productName, "Loom");
    EXPECT_THROW(std::rethrow_exception(controller->configError()), NembrixApiException);

    service.enqueue("config", TestHttpReply::json(200, R"({"product_name":"Loom 2"})"));
    testutil::run(controller->loadConfig());
    EXPECT_FALSE(controller->configError());
    EXPECT_EQ(controller->serverConfig()->productName, "Loom 2");
}

TEST_F(ControllerFixture, NotificationsDuringAFrameAreDeferredToOneAndNoneAfterDispose) {
    int notified = 0;
    QObject::connect(controller.get(), &NembrixAuthController::changed, [&] { ++notified; });
    bool inFrame = true;
    NembrixAuthController::setFrameInProgressProbe([&] { return inFrame; });
    TestHttpReply slow = FakeAccountsService::reply(200, QStringLiteral("sent"));
    slow.headDelay = 200ms;
    service.setDefault("forgot", slow);
    auto a = controller->forgotPassword("a@b.c");
    auto b = controller->forgotPassword("a@b.c");
    EXPECT_EQ(notified, 0);
    testutil::pump(20ms);
    EXPECT_EQ(notified, 1);
    inFrame = false;
    testutil::run(std::move(a));
    testutil::run(std::move(b));
    NembrixAuthController::setFrameInProgressProbe({});
    const int before = notified;
    EXPECT_GT(before, 1);

    controller->dispose();
    as<NembrixAuthDone>(testutil::run(controller->forgotPassword("a@b.c")));
    EXPECT_EQ(notified, before);
}

TEST_F(ControllerFixture, AControllerTornDownMidOperationStillSignsTheSessionIn) {
    TestHttpReply slow = signedReply("late");
    slow.headDelay = 50ms;
    service.enqueue("login", slow);
    auto task = controller->signIn("a@b.c", "pw");
    controller.reset();
    as<NembrixAuthSigned>(testutil::run(std::move(task)));
    ASSERT_TRUE(session.credential());
    EXPECT_EQ(session.credential()->accessToken, "late");
}
