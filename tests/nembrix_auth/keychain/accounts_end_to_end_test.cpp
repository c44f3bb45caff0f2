// Sign in through the real transport against the fake accounts service with the keychain as the
// store; a restart restores the session from the keychain.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/state/nembrix_secure_store.h"
#include "support/async_test_util.h"
#include "support/fake_accounts_service.h"

#include <gtest/gtest.h>

namespace {

bool inPrivateKeyring() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !qEnvironmentVariableIsEmpty("LOOM_KEYRING_PASSWORD");
}

struct AppRun {
    NembrixSession session;
    std::unique_ptr<NembrixApiClient> client;
    std::unique_ptr<NembrixAuthController> auth;

    AppRun(FakeAccountsService &service, HttpTransport &transport, std::shared_ptr<NembrixKeyValueStore> store)
        : session(store) {
        client = std::make_unique<NembrixApiClient>(service.siteUrl() + "/api", session, transport.transport());
        NembrixAuthConfig config;
        config.siteUrl = service.siteUrl() + "/";
        config.productName = "Loomdesk";
        config.authPath = "/api/nembrix/auth/";
        auth.reset(NembrixAuthController::create(config, *client, session,
                                                 [](const NembrixAuthSigned &s) { return s.userId(); }));
        auth->attachServerLogout();
    }
};

} // namespace

TEST(AccountsEndToEnd, SignedSessionIsRestoredFromTheKeychainAfterARestart) {
    if (!inPrivateKeyring()) GTEST_SKIP() << "needs a Secret Service: run under scripts/with-keyring";
    TestHttpServer server;
    FakeAccountsService service(server);
    HttpTransport transport;
    auto store = std::make_shared<NembrixSecureStore>();
    testutil::run(store->remove(NembrixSession::storageKey()));

    service.enqueue("login", FakeAccountsService::reply(
                                 200, QStringLiteral("ok"),
                                 Json{{"token", "access-1"}, {"refresh_token", "refresh-1"}, {"expires_in", 3600},
                                      {"user", {{"id", 42}}}}));
    QString deviceId;
    {
        AppRun first(service, transport, store);
        const auto outcome = testutil::run(first.auth->signIn("ada@example.com", "pw"));
        ASSERT_TRUE(std::holds_alternative<NembrixAuthSigned>(outcome)) << toString(outcome).toStdString();
        ASSERT_TRUE(first.session.credential());
        deviceId = QString::fromStdString(service.calls("login").last().body["device_id"].get<std::string>());
        EXPECT_EQ(testutil::run(store->read("nembrix.auth.device_id")), deviceId);
    }

    AppRun second(service, transport, store);
    testutil::run(second.session.restore());
    ASSERT_TRUE(second.session.credential());
    EXPECT_EQ(second.session.credential()->accessToken, "access-1");
    EXPECT_EQ(second.session.credential()->accountId, "42");
    EXPECT_EQ(second.session.credential()->refreshToken, "refresh-1");

    // The same installation identifier after the restart.
    service.enqueue("social/nonce", FakeAccountsService::reply(200, QStringLiteral("ok"), Json{{"nonce", "n"}}));
    testutil::run(second.auth->api()->socialNonce());
    EXPECT_EQ(service.calls("social/nonce").last().body["device_id"], deviceId.toStdString());

    service.setDefault("logout", FakeAccountsService::reply(200, QStringLiteral("ok")));
    testutil::run(second.auth->signOut());
    ASSERT_EQ(service.callCount("logout"), 1);
    EXPECT_EQ(service.calls("logout").first().authorization, "Bearer access-1");
    EXPECT_EQ(testutil::run(store->read(NembrixSession::storageKey())), std::nullopt);
}
