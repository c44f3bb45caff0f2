#pragma once
// The accounts client over the real transport, against the fake accounts service.

#include "nembrix_ai/api/http_transport.h"
#include "nembrix_auth/api/nembrix_auth_api.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "support/async_test_util.h"
#include "support/fake_accounts_service.h"
#include "support/memory_key_value_store.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <memory>

class AuthApiFixture : public ::testing::Test {
protected:
    TestHttpServer server;
    FakeAccountsService service{server};
    HttpTransport transport;
    NembrixSession session;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<NembrixApiClient> client;
    std::unique_ptr<NembrixAuthApi> api;

    void SetUp() override {
        store->setValue(QStringLiteral("nembrix.auth.device_id"), QStringLiteral("install-1"));
        client = std::make_unique<NembrixApiClient>(service.siteUrl() + QStringLiteral("/api"), session,
                                                    transport.transport());
        client->setTimeout(std::chrono::milliseconds(2000));
        api = std::make_unique<NembrixAuthApi>(
            *client, QStringLiteral("mobile"), std::make_shared<NembrixInstallId>(store),
            NembrixAuthApi::join(service.siteUrl(), QStringLiteral("api/nembrix/auth")));
    }
};
