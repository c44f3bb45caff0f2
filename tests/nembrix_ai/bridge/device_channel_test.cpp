#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/bridge/bridge_device.h"
#include "nembrix_ai/bridge/device_channel.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "qt_printers.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class DeviceChannelTest : public ::testing::Test {
protected:
    DeviceChannelTest() : channel(server.origin() + "/api", credentials, transport.transport()) {
        credentials.set(QStringLiteral("device-token"));
    }

    static Json bodyOf(const TestHttpRequest &request) { return Json::parse(request.body.toStdString()); }

    TestHttpServer server;
    HttpTransport transport;
    DeviceCredentials credentials;
    DeviceChannel channel;
};

template <typename T>
NembrixApiException apiFailure(QCoro::Task<T> task) {
    try {
        testutil::run(std::move(task));
    } catch (const NembrixApiException &e) {
        return e;
    }
    ADD_FAILURE() << "no NembrixApiException";
    return {};
}

} // namespace

TEST_F(DeviceChannelTest, SendsEachEndpointWithTheDeviceToken) {
    for (int i = 0; i < 5; ++i) server.enqueue(TestHttpReply::json(200, R"({"data":{"ok":true}})"));
    testutil::run(channel.calls("dev 1/x"));
    EXPECT_TRUE(testutil::run(channel.claim("call-1")));
    testutil::run(channel.postResult("call-1", "n-1", false, "héllo"));
    testutil::run(channel.heartbeat("dev-1"));
    testutil::run(channel.putServers("dev-1", Json::array({Json{{"key", "blender"}}})));

    const auto &r = server.requests();
    ASSERT_EQ(r.size(), 5);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].path, "/api/assistant/devices/dev%201%2Fx/calls");
    EXPECT_EQ(r[1].method, "POST");
    EXPECT_EQ(r[1].path, "/api/assistant/device-calls/call-1/claim");
    EXPECT_TRUE(r[1].body.isEmpty());
    EXPECT_EQ(r[2].path, "/api/assistant/device-calls/call-1/result");
    EXPECT_EQ(bodyOf(r[2]), Json::parse(R"({"nonce":"n-1","ok":false,"content":"héllo"})"));
    EXPECT_EQ(r[3].path, "/api/assistant/devices/dev-1/heartbeat");
    EXPECT_TRUE(r[3].body.isEmpty());
    EXPECT_EQ(r[4].method, "PUT");
    EXPECT_EQ(r[4].path, "/api/assistant/devices/dev-1/servers");
    EXPECT_EQ(bodyOf(r[4]), Json::parse(R"({"servers":[{"key":"blender"}]})"));
    for (const auto &request : r) EXPECT_EQ(request.header("authorization"), QByteArray("Bearer device-token"));
}

TEST_F(DeviceChannelTest, UnusableIdentifiersAreRefusedBeforeSending) {
    for (const QString id : {"", ".", ".."}) {
        EXPECT_THROW(testutil::run(channel.claim(id)), NembrixArgumentError);
        EXPECT_THROW(testutil::run(channel.heartbeat(id)), NembrixArgumentError);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DeviceChannelTest, PollAnswersOfEveryShape) {
    const QByteArray call = R"({"id":"c1","server":"blender","tool":"look","nonce":"n","arguments":{"a":1}})";
    struct Case {
        QByteArray body;
        int calls;
    };
    const QList<Case> cases = {
        {"[" + call + ",3,\"x\"]", 1},
        {R"({"calls":[)" + call + "]}", 1},
        {R"({"data":{"calls":[)" + call + "," + call + "]}}", 2},
        {R"({"data":[)" + call + "]}", 1},
        {R"({"calls":null})", 0},
        {R"({"calls":{"id":"c1"}})", 0},
    };
    for (const Case &c : cases) {
        server.enqueue(TestHttpReply::json(200, c.body));
        const auto calls = testutil::run(channel.calls("dev-1"));
        ASSERT_EQ(calls.size(), c.calls) << c.body.toStdString();
        if (c.calls) {
            EXPECT_EQ(calls[0].id, "c1");
            EXPECT_EQ(calls[0].arguments, Json({{"a", 1}}));
        }
    }
    // Bare scalars never come through the client as JSON; the reader still takes them as none.
    EXPECT_TRUE(DeviceChannel::readCalls(Json(5)).isEmpty());
    EXPECT_TRUE(DeviceChannel::readCalls(Json("text")).isEmpty());
    EXPECT_TRUE(DeviceChannel::readCalls(Json()).isEmpty());
}

TEST_F(DeviceChannelTest, ClaimConflictIsFalseAndOtherFailuresCarryTheServiceError) {
    server.enqueue(TestHttpReply::json(409, R"({"error":{"code":"already_claimed"}})"));
    EXPECT_FALSE(testutil::run(channel.claim("c1")));

    server.enqueue(TestHttpReply::json(
        422, R"({"error":{"code":" bad_nonce ","message":"Nonce mismatch","errors":{"nonce":["wrong"]}}})"));
    const NembrixApiException e = apiFailure(channel.postResult("c1", "n", true, "x"));
    EXPECT_EQ(e.status, 422);
    EXPECT_EQ(e.code, QString("bad_nonce"));
    EXPECT_EQ(e.message, QString("Nonce mismatch"));
    EXPECT_EQ(e.errors.value("nonce"), QStringList{"wrong"});

    server.enqueue(TestHttpReply::json(500, R"({"message":"down"})"));
    EXPECT_EQ(apiFailure(channel.claim("c2")).status, 500);
}

TEST_F(DeviceChannelTest, ARefusedDeviceTokenLeavesTheUserSignedIn) {
    auto store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session(store);
    testutil::run(session.signIn(NembrixCredential::make("user-token", "acct-1", "refresh-1")));
    const int generation = session.generation();
    const NembrixCredentialPtr userCredential = session.credential();

    for (int i = 0; i < 3; ++i) server.enqueue(TestHttpReply::json(401, R"({"error":{"code":"invalid_token"}})"));
    EXPECT_EQ(apiFailure(channel.heartbeat("dev-1")).status, 401);
    EXPECT_EQ(apiFailure(channel.calls("dev-1")).status, 401);

    EXPECT_EQ(server.requestCount(), 2); // no renewal, no resend
    for (const auto &request : server.requests())
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer device-token"));
    EXPECT_EQ(session.credential(), userCredential);
    EXPECT_EQ(session.generation(), generation);
    EXPECT_EQ(store->value(NembrixSession::storageKey()).has_value(), true);
    // The device token itself is kept; the user decides whether to pair again.
    EXPECT_TRUE(credentials.hasToken());
}

TEST(DeviceRecords, CallsAndDevicesReadTolerantly) {
    const DeviceCall full = DeviceCall::fromJson(Json::parse(
        R"({"id":12,"server":"rhino","tool":"look","nonce":"n","arguments":{"k":[1]},"expires_at":"2026-12-16T10:00:00Z"})"));
    EXPECT_EQ(full.id, "12");
    EXPECT_EQ(full.server, "rhino");
    EXPECT_EQ(full.arguments, Json::parse(R"({"k":[1]})"));
    ASSERT_TRUE(full.expiresAt);
    EXPECT_EQ(full.expiresAt->toUTC(), QDateTime::fromString("2026-12-16T10:00:00Z", Qt::ISODate));

    for (const char *text : {R"({"arguments":[1],"expires_at":"tomorrow"})", R"({"expires_at":5})", "[]", "null"}) {
        const DeviceCall call = DeviceCall::fromJson(Json::parse(text));
        EXPECT_EQ(call.id, "");
        EXPECT_EQ(call.nonce, "");
        EXPECT_EQ(call.arguments, Json::object());
        EXPECT_FALSE(call.expiresAt) << text;
    }

    const BridgeDevice device = BridgeDevice::fromJson(Json::parse(R"({"id":"d","name":"PC","extra":1})"));
    EXPECT_EQ(device.platform, "");
    EXPECT_EQ(device.toJson(), Json::parse(R"({"id":"d","name":"PC","platform":""})"));
}
