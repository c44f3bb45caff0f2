// The whole device loop over real HTTP and a real tool-server child process.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/stdio_mcp_client.h"
#include "device_fakes.h"
#include "support/qt_printers.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"
#include "support/test_http_server.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace std::chrono_literals;

TEST(DeviceBridgeFlow, PublishesPollsClaimsRunsAndAnswersOverHttp) {
    TestHttpServer server;
    HttpTransport transport;
    auto credentials = std::make_shared<DeviceCredentials>();
    auto channel = std::make_shared<DeviceChannel>(server.origin() + "/api", *credentials, transport.transport());

    bool listed = false;
    QList<Json> results;
    Json published;
    server.setHandler([&](const TestHttpRequest &request, TestHttpResponder &responder) {
        const QByteArray path = request.path;
        const TestHttpHeaders json = {{"Content-Type", "application/json"}};
        if (request.header("authorization") != QByteArray("Bearer device-token")) {
            responder.respond(401, json, R"({"error":{"code":"invalid_token"}})");
        } else if (path.endsWith("/servers")) {
            published = Json::parse(request.body.toStdString());
            responder.respond(200, json, R"({"data":{}})");
        } else if (path.endsWith("/calls")) {
            const QByteArray calls = listed ? "[]"
                                            : R"([{"id":"call-1","server":"blender","tool":"echo","nonce":"n-1",)"
                                              R"("arguments":{"text":"hello from the service"}},)"
                                              R"({"id":"call-2","server":"blender","tool":"echo","nonce":"n-2"}])";
            listed = true;
            responder.respond(200, json, R"({"data":{"calls":)" + calls + "}}");
        } else if (path.endsWith("/call-2/claim")) {
            responder.respond(409, json, R"({"error":{"code":"claimed"}})");
        } else if (path.endsWith("/claim") || path.endsWith("/heartbeat")) {
            responder.respond(200, json, "{}");
        } else if (path.endsWith("/result")) {
            results.append(Json::parse(request.body.toStdString()));
            responder.respond(200, json, "{}");
        } else {
            responder.respond(404, json, "{}");
        }
    });

    StdioMcpClient *launched = nullptr;
    auto service = std::make_unique<DeviceService>(
        std::make_shared<FakePairingApi>(), channel, credentials, std::make_shared<MemoryKeyValueStore>(),
        std::nullopt, "PC", std::make_shared<LocalFilesServer>(), [&](const BridgeServerSpec &) {
            auto *client = new StdioMcpClient(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_mcp_server"), {}, {});
            client->stopGrace = 200ms;
            launched = client;
            return std::shared_ptr<McpSession>(client, [](McpSession *s) { delete static_cast<StdioMcpClient *>(s); });
        });
    service->pollInterval = 20ms;
    service->heartbeatInterval = 1h;
    service->probe = [](int) -> QCoro::Task<bool> { co_return true; };

    testutil::run(service->pair());
    testutil::run(service->setServerEnabled("blender", true));
    ASSERT_EQ(service->statusOf("blender").state, BridgeServerState::running);
    ASSERT_TRUE(published.is_object());
    EXPECT_EQ(published["servers"][0]["key"], "blender");
    EXPECT_EQ(published["servers"][0]["tools"][0]["name"], "echo");
    EXPECT_EQ(published["servers"][0]["tools"][0]["risk"], "write");

    ASSERT_TRUE(testutil::waitUntil([&] { return !results.isEmpty(); }, 30s));
    testutil::pump(100ms);
    ASSERT_EQ(results.size(), 1); // call-2 was claimed elsewhere
    EXPECT_EQ(results[0], Json::parse(R"({"nonce":"n-1","ok":true,"content":"hello from the service"})"));
    EXPECT_EQ(service->online(), true);

    ASSERT_TRUE(launched && launched->isRunning());
    testutil::run(service->stop());
    EXPECT_FALSE(service->running());
    // A poll already on its way may still land, late on a loaded machine; after
    // that, nothing more. Polling on would never leave the server quiet.
    int requests = server.requestCount();
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(testutil::waitUntil([&] {
        if (server.requestCount() != requests) {
            requests = server.requestCount();
            quiet.restart();
        }
        return quiet.elapsed() >= 200;
    }, 30s));
    testutil::pump(150ms);
    EXPECT_EQ(server.requestCount(), requests);
}
