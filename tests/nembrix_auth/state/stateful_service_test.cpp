// The controller, the code step and the renewal wiring against the stateful fake service, as the
// application uses them: register, verify by code, renew an expired credential, sign out.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/state/nembrix_email_code_step.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"

#include <gtest/gtest.h>

using R = NembrixAuthFailureReason;

TEST(StatefulService, RegisterVerifyRenewAndSignOut) {
    FakeNembrixService service;
    HttpTransport transport;
    auto store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session(store);
    std::shared_ptr<NembrixAuthApi> api;
    NembrixApiClient client(service.apiBase(), session, transport.transport(), {},
                            [&api](NembrixCredentialPtr c) { return api->refresh(c); });
    NembrixAuthConfig config;
    config.siteUrl = service.origin();
    std::unique_ptr<NembrixAuthController> auth(NembrixAuthController::create(
        config, client, session, [](const NembrixAuthSigned &s) { return s.userId(); }, store));
    api = auth->api();
    auth->attachServerLogout();

    testutil::run(auth->loadConfig());
    ASSERT_TRUE(auth->serverConfig());
    EXPECT_EQ(auth->serverConfig()->productName, "Loomdesk");

    const auto registered = testutil::run(auth->registerAccount(true, " new@example.com ", "New", "password-1"));
    ASSERT_TRUE(std::holds_alternative<NembrixAuthVerifyEmail>(registered)) << toString(registered).toStdString();
    const auto verify = std::get<NembrixAuthVerifyEmail>(registered);
    EXPECT_EQ(verify.verification, "code");
    EXPECT_FALSE(session.credential());

    NembrixEmailCodeStep step(auth.get(), verify);
    EXPECT_EQ(step.email(), "new@example.com");
    testutil::run(step.submit("000000"));
    ASSERT_TRUE(step.error());
    EXPECT_EQ(step.error()->reason, R::invalidCode);
    EXPECT_EQ(step.error()->attemptsLeft, 2);
    EXPECT_FALSE(step.needsNewCode());
    const auto verified = testutil::run(step.submit("123 456"));
    ASSERT_TRUE(verified && std::holds_alternative<NembrixAuthSigned>(*verified));
    ASSERT_TRUE(session.credential());
    const auto first = session.credential();
    step.dispose();

    // An expired access token is renewed once through the accounts client and the call goes through.
    service.expireAccessTokens();
    const auto changed = testutil::run(auth->setPassword(QStringLiteral("password-1"), "password-2"));
    EXPECT_FALSE(std::holds_alternative<NembrixAuthFailure>(changed)) << toString(changed).toStdString();
    ASSERT_TRUE(session.credential());
    EXPECT_NE(session.credential(), first);
    EXPECT_EQ(session.credential()->accountId, first->accountId);

    testutil::run(auth->signOut());
    EXPECT_FALSE(session.credential());
    const auto again = testutil::run(auth->signIn("new@example.com", "password-2"));
    EXPECT_TRUE(std::holds_alternative<NembrixAuthSigned>(again)) << toString(again).toStdString();
}
