// The device service against the fake Nembrix service and the fake tool server.
#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/stdio_mcp_client.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "device_fakes.h"
#include "support/qt_printers.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "test_paths.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Pairing as the assistant client sends it: with the user's own credential.
class UserPairingApi : public DevicePairingApi {
public:
    explicit UserPairingApi(NembrixApiClient &client) : client_(client) {}

    QCoro::Task<Json> registerDevice(QString name) override {
        Json body{{"name", name.toStdString()}, {"platform", "windows"}};
        const NembrixDecoded answer = NembrixApiClient::unwrap(co_await call(client_.post("/assistant/devices", body)));
        const Json *json = std::get_if<Json>(&answer);
        co_return json ? *json : Json();
    }
    QCoro::Task<> deleteDevice(QString id) override {
        co_await call(client_.remove("/assistant/devices/" + QUrl::toPercentEncoding(id)));
    }

private:
    static QCoro::Task<NembrixDecoded> call(QCoro::Task<NembrixDecoded> task) {
        try {
            co_return co_await std::move(task);
        } catch (const NembrixApiException &e) {
            throw AssistantErrors::normalize(e);
        }
    }
    NembrixApiClient &client_;
};

class DeviceFakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.addUser("ana@example.com", "secret");
        const auto tokens = service.signIn("ana@example.com");
        testutil::run(session.signIn(NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
        bridge = std::make_unique<DeviceService>(
            std::make_shared<UserPairingApi>(userClient), channel, credentials, store, QStringLiteral("acct"), "PC",
            std::make_shared<LocalFilesServer>(), [](const BridgeServerSpec &) {
                auto *client = new StdioMcpClient(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_mcp_server"), {}, {});
                client->stopGrace = 200ms;
                return std::shared_ptr<McpSession>(client,
                                                   [](McpSession *s) { delete static_cast<StdioMcpClient *>(s); });
            });
        bridge->pollInterval = 20ms;
        bridge->heartbeatInterval = 1h;
        bridge->probe = [](int) -> QCoro::Task<bool> { co_return false; };
    }

    void TearDown() override { testutil::run(bridge->dispose()); }

    const FakeDeviceCall *fakeCall(const QString &id) const {
        for (const FakeDeviceCall &c : service.deviceCalls)
            if (c.id == id) return &c;
        return nullptr;
    }

    FakeNembrixService service;
    HttpTransport transport;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session{store};
    NembrixApiClient userClient{service.apiBase(), session, transport.transport()};
    std::shared_ptr<DeviceCredentials> credentials = std::make_shared<DeviceCredentials>();
    std::shared_ptr<DeviceChannel> channel =
        std::make_shared<DeviceChannel>(service.apiBase(), *credentials, transport.transport());
    std::unique_ptr<DeviceService> bridge;
};

} // namespace

TEST_F(DeviceFakeServiceTest, PairsAnswersCallsAndUnpairs) {
    testutil::run(bridge->pair());
    ASSERT_TRUE(bridge->device());
    const QString deviceId = bridge->device()->id;
    EXPECT_EQ(bridge->device()->platform, "windows");
    EXPECT_EQ(store->value("nembrix_ai.bridge.acct.token"), service.deviceTokens.value(deviceId));

    testutil::run(bridge->setServerEnabled("blender", true));
    ASSERT_EQ(bridge->statusOf("blender").state, BridgeServerState::running);
    const Json servers = service.deviceServers.value(deviceId);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["key"], "blender");

    const QString echo = service.queueDeviceCall(deviceId, "blender", "echo", Json{{"text", "hi there"}});
    const QString code = service.queueDeviceCall(deviceId, "blender", "execute_blender_code", Json{{"code", "1"}});
    const QString files = service.queueDeviceCall(deviceId, "files", "read_file");
    const QString old = service.queueDeviceCall(deviceId, "blender", "echo", Json{{"text", "late"}},
                                                QStringLiteral("2000-01-01T00:00:00Z"));
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return fakeCall(echo)->result && fakeCall(code)->result && fakeCall(files)->result; }, 5s));
    EXPECT_EQ(*fakeCall(echo)->result, Json::parse(R"({"nonce":)" + fakeCall(echo)->record["nonce"].dump()
                                                   + R"(,"ok":true,"content":"hi there"})"));
    EXPECT_EQ((*fakeCall(code)->result)["ok"], false);
    EXPECT_EQ((*fakeCall(files)->result)["ok"], false);
    testutil::pump(60ms);
    EXPECT_FALSE(fakeCall(old)->claimed);
    EXPECT_GE(service.heartbeats.value(deviceId), 1);
    EXPECT_EQ(bridge->online(), true);

    testutil::run(bridge->unpair());
    EXPECT_FALSE(bridge->device());
    EXPECT_FALSE(service.deviceTokens.contains(deviceId));
    EXPECT_FALSE(store->contains("nembrix_ai.bridge.acct.token"));
    EXPECT_TRUE(session.credential());
}

TEST_F(DeviceFakeServiceTest, ARefusedDeviceTokenNeverTouchesTheUserSession) {
    testutil::run(bridge->pair());
    testutil::run(bridge->setServerEnabled("blender", true));
    const NembrixCredentialPtr user = session.credential();
    const int generation = session.generation();

    credentials->set(QStringLiteral("stolen-or-stale"));
    const int before = service.requests().size();
    ASSERT_TRUE(testutil::waitUntil([&] { return service.requests().size() >= before + 3; }, 3s));
    EXPECT_EQ(bridge->online(), false);
    EXPECT_EQ(session.credential(), user);
    EXPECT_EQ(session.generation(), generation);
    for (qsizetype i = before; i < service.requests().size(); ++i)
        EXPECT_FALSE(service.requests()[i].path.contains("/auth/")) << service.requests()[i].path.toStdString();
    // The user's own calls still go through.
    EXPECT_NO_THROW(testutil::run(userClient.get("/assistant/me")));
}

TEST_F(DeviceFakeServiceTest, HostileToolServersHoldUpNeitherTheOthersNorASwitchOff) {
    // Rhino never answers its initialize and stays when its input closes; SketchUp
    // pages its tools in a circle. Their limits lie far beyond the test's waits.
    const QHash<QString, QStringList> modes = {{"rhino", {"silent", "ignore-eof"}}, {"sketchup", {"repeat-cursor"}}};
    QHash<QString, QPointer<StdioMcpClient>> clients;
    testutil::run(bridge->dispose());
    bridge = std::make_unique<DeviceService>(
        std::make_shared<UserPairingApi>(userClient), channel, credentials, store, QStringLiteral("acct"), "PC",
        std::make_shared<LocalFilesServer>(), [&](const BridgeServerSpec &spec) {
            auto *client = new StdioMcpClient(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_mcp_server"),
                                              modes.value(spec.key), {});
            client->stopGrace = 200ms;
            client->initTimeout = 120s;
            client->callTimeout = 120s;
            clients.insert(spec.key, client);
            return std::shared_ptr<McpSession>(client, [](McpSession *s) { delete static_cast<StdioMcpClient *>(s); });
        });
    bridge->pollInterval = 20ms;
    bridge->heartbeatInterval = 1h;
    bridge->probe = [](int) -> QCoro::Task<bool> { co_return false; };
    testutil::run(bridge->pair());
    ASSERT_TRUE(bridge->device());
    const QString deviceId = bridge->device()->id;

    const auto rhinoOn = launch(bridge->setServerEnabled("rhino", true));
    const auto blenderOn = launch(bridge->setServerEnabled("blender", true));
    const auto sketchupOn = launch(bridge->setServerEnabled("sketchup", true));
    ASSERT_TRUE(testutil::waitUntil([&] { return *blenderOn && *sketchupOn; }, 15s));
    EXPECT_FALSE(*rhinoOn);
    EXPECT_EQ(bridge->statusOf("rhino").state, BridgeServerState::starting);
    EXPECT_EQ(bridge->statusOf("blender"), (BridgeServerStatus{BridgeServerState::running, 3, std::nullopt}));
    EXPECT_EQ(bridge->statusOf("sketchup"), (BridgeServerStatus{BridgeServerState::running, 2, std::nullopt}));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.deviceServers.value(deviceId).size() == 2; }, 15s));
    EXPECT_EQ(service.deviceServers.value(deviceId)[0]["key"], "blender");
    EXPECT_EQ(service.deviceServers.value(deviceId)[1]["key"], "sketchup");

    const QString echo = service.queueDeviceCall(deviceId, "blender", "echo", Json{{"text", "still here"}});
    ASSERT_TRUE(testutil::waitUntil([&] { return fakeCall(echo)->result.has_value(); }, 15s));
    EXPECT_EQ((*fakeCall(echo)->result)["content"], "still here");

    const QPointer<StdioMcpClient> rhino = clients.value("rhino");
    ASSERT_TRUE(rhino && rhino->isRunning());
    const auto rhinoOff = launch(bridge->setServerEnabled("rhino", false));
    ASSERT_TRUE(testutil::waitUntil([&] { return *rhinoOff && *rhinoOn; }, 15s));
    EXPECT_EQ(bridge->statusOf("rhino").state, BridgeServerState::stopped);
    EXPECT_TRUE(!rhino || !rhino->isRunning());
    EXPECT_EQ(service.deviceServers.value(deviceId).size(), 2u);
}

TEST_F(DeviceFakeServiceTest, ACallNestedTooDeepIsRefusedAndLaterCallsAreAnswered) {
    testutil::run(bridge->pair());
    testutil::run(bridge->setServerEnabled("blender", true));
    const QString deviceId = bridge->device()->id;

    // Arguments nested 100,000 levels (about 200 kB), served while the call stays queued.
    const QByteArray deep = R"({"data":{"calls":[{"id":"deep","server":"blender","tool":"echo","nonce":"n",)"
                            R"("arguments":{"text":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}]}}";
    const int before = service.requests().size();
    service.addFailure({.method = "GET", .path = "/assistant/devices/" + deviceId.toUtf8() + "/calls", .status = 200,
                        .body = deep, .times = 3});
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            int polls = 0;
            for (qsizetype i = before; i < service.requests().size(); ++i)
                polls += service.requests()[i].path.endsWith("/calls");
            return polls >= 4;
        },
        5s));

    const QString echo = service.queueDeviceCall(deviceId, "blender", "echo", Json{{"text", "still here"}});
    ASSERT_TRUE(testutil::waitUntil([&] { return fakeCall(echo)->result.has_value(); }, 5s));
    EXPECT_EQ((*fakeCall(echo)->result)["content"], "still here");
}
