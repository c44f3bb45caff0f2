#pragma once
// The account controller over the real API client and transport, against the fake accounts
// service; the social adapters are scripted fakes.

#include "nembrix_ai/api/http_transport.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "support/async_test_util.h"
#include "support/fake_accounts_service.h"
#include "support/memory_key_value_store.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class ScriptedGoogle : public NembrixGoogleAuthenticator {
public:
    std::function<NembrixGoogleCredential(std::optional<QString>, QString, std::optional<QString>)> answer;
    int calls = 0;
    bool usable = true;
    std::optional<QString> lastClientId, lastServerClientId;
    bool canSignIn() const override { return usable; }
    QCoro::Task<NembrixGoogleCredential> authenticate(std::optional<QString> clientId, QString nonce,
                                                      std::optional<QString> serverClientId) override {
        ++calls;
        lastClientId = clientId;
        lastServerClientId = serverClientId;
        co_return answer(clientId, nonce, serverClientId);
    }
};

class ScriptedApple : public NembrixAppleAuthenticator {
public:
    std::function<NembrixAppleCredential(QString)> answer;
    int calls = 0;
    bool usable = true;
    bool canSignIn() const override { return usable; }
    QCoro::Task<NembrixAppleCredential> authenticate(QString rawNonce) override {
        ++calls;
        co_return answer(rawNonce);
    }
    QCoro::Task<bool> isAvailable() override { co_return false; }
};

class ControllerFixture : public ::testing::Test {
protected:
    TestHttpServer server;
    FakeAccountsService service{server};
    HttpTransport transport;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session{store};
    std::unique_ptr<NembrixApiClient> client;
    std::shared_ptr<ScriptedGoogle> google = std::make_shared<ScriptedGoogle>();
    std::shared_ptr<ScriptedApple> apple = std::make_shared<ScriptedApple>();
    std::unique_ptr<NembrixAuthController> controller;

    void SetUp() override {
        store->setValue(QStringLiteral("nembrix.auth.device_id"), QStringLiteral("install-1"));
        client = std::make_unique<NembrixApiClient>(service.siteUrl() + QStringLiteral("/api"), session,
                                                    transport.transport());
        auto api = std::make_shared<NembrixAuthApi>(*client, QStringLiteral("mobile"),
                                                    std::make_shared<NembrixInstallId>(store), service.base());
        controller = std::make_unique<NembrixAuthController>(
            api, apple, google, session, std::nullopt,
            [](const NembrixAuthSigned &s) { return s.userId(); });
    }

    static TestHttpReply signedReply(const char *token = "access-1", int userId = 42) {
        return FakeAccountsService::reply(200, QStringLiteral("ok"),
                                          Json{{"token", token}, {"refresh_token", "refresh-1"}, {"expires_in", 3600},
                                               {"user", {{"id", userId}, {"has_password", true}}}});
    }
};
