// The API client over the application's real transport, against the local test server.
#include "api_fakes.h"
#include "nembrix_ai/api/http_transport.h"
#include "support/async_test_util.h"
#include "support/test_http_server.h"
#include "support/api_failure.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using apitest::FakeSource;

namespace {

using testutil::failureOf;

class ApiClientHttpTest : public ::testing::Test {
protected:
    TestHttpServer server;
    HttpTransport transport;
    FakeSource source;
    NembrixCredentialPtr oldCredential = NembrixCredential::make("old-token", "acc-1", "r1");
    NembrixCredentialPtr newCredential = NembrixCredential::make("new-token", "acc-1", "r2");
    int refreshCalls = 0;

    std::unique_ptr<NembrixApiClient> makeClient() {
        return std::make_unique<NembrixApiClient>(
            server.origin() + "/api", source, transport.transport(), [] { return std::optional<QString>("fi"); },
            [this](NembrixCredentialPtr) -> QCoro::Task<NembrixCredentialPtr> {
                ++refreshCalls;
                return later(newCredential);
            });
    }

    static QCoro::Task<NembrixCredentialPtr> later(NembrixCredentialPtr c) {
        co_await toolkit::sleepFor(10ms);
        co_return c;
    }
};

TEST_F(ApiClientHttpTest, ExpiredTokenIsRenewedOnceForConcurrentCallsOverHttp) {
    source.current = oldCredential;
    server.setHandler([](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.header("Authorization") == "Bearer new-token") {
            out.respond(200, {{"Content-Type", "application/json"}}, R"({"data":{"path":")" + r.path + "\"}}");
        } else {
            out.respond(401, {{"Content-Type", "application/json"}}, R"({"code":"token_expired"})");
        }
    });
    auto client = makeClient();
    auto a = client->get("/assistant/me", Json{{"x", "a b"}});
    auto b = client->get("/assistant/models");
    EXPECT_EQ(NembrixApiClient::unwrap(testutil::run(std::move(a))),
              NembrixDecoded(Json{{"path", "/api/assistant/me"}}));
    EXPECT_EQ(NembrixApiClient::unwrap(testutil::run(std::move(b))),
              NembrixDecoded(Json{{"path", "/api/assistant/models"}}));
    EXPECT_EQ(refreshCalls, 1);
    ASSERT_EQ(server.requestCount(), 4);
    EXPECT_EQ(server.requests()[0].rawQuery, "x=a+b");
    for (const auto &r : server.requests()) {
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Accept-Language"), "fi");
    }
}

TEST_F(ApiClientHttpTest, AnotherOriginGetsPerCallHeadersButNoToken) {
    TestHttpServer other;
    other.enqueue(TestHttpReply::json(200, "{}"));
    server.enqueue(TestHttpReply::json(200, "{}"));
    source.current = oldCredential;
    auto client = makeClient();
    NembrixHeaders perCall;
    perCall.set("X-Trace", "t-7");
    testutil::run(client->send("GET", other.url("/file").toString(), {.headers = perCall}));
    testutil::run(client->send("GET", "/own", {.headers = perCall}));
    ASSERT_EQ(other.requestCount(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(other.requests()[0].header("X-Trace"), "t-7");
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer old-token");
}

TEST_F(ApiClientHttpTest, RedirectIsAFailureAndIsNotFollowed) {
    server.enqueue(TestHttpReply::text(302, "text/html", "moved", {{"Location", "/api/elsewhere"}}));
    server.enqueue(TestHttpReply::json(200, "{}"));
    auto client = makeClient();
    const NembrixApiException e = failureOf(client->get("/x"));
    EXPECT_EQ(e.failure, NembrixApiFailure::http);
    EXPECT_EQ(e.status, 302);
    EXPECT_EQ(e.body, NembrixDecoded(QStringLiteral("moved")));
    testutil::pump(30ms);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ApiClientHttpTest, ServerThatNeverAnswersGivesTimeout) {
    server.setNeverAnswer(true);
    auto client = makeClient();
    client->setTimeout(100ms);
    const NembrixApiException e = failureOf(client->post("/slow", Json{{"a", 1}}));
    EXPECT_EQ(e.failure, NembrixApiFailure::timeout);
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ApiClientHttpTest, BodiesAreDecodedByWhatTheServerSends) {
    auto client = makeClient();
    server.enqueue(TestHttpReply::json(200, ""));
    server.enqueue(TestHttpReply::text(200, "text/html; charset=utf-8", "<html>hi</html>"));
    server.enqueue(TestHttpReply::json(200, "<html>hi</html>"));
    EXPECT_EQ(testutil::run(client->get("/empty")), NembrixDecoded());
    EXPECT_EQ(testutil::run(client->get("/page")), NembrixDecoded(QStringLiteral("<html>hi</html>")));
    EXPECT_EQ(failureOf(client->get("/claims-json")).failure, NembrixApiFailure::invalidResponse);

    TestHttpReply limited = TestHttpReply::json(429, R"({"error":{"code":"x"},"message":"slow down"})",
                                                {{"Retry-After", "30"}});
    server.enqueue(limited);
    const NembrixApiException e = failureOf(client->get("/busy"));
    EXPECT_EQ(e.status, 429);
    EXPECT_EQ(e.retryAfter, 30s);
    EXPECT_EQ(e.message, "slow down");
}

TEST_F(ApiClientHttpTest, NoServerGivesOffline) {
    quint16 closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    NembrixApiClient client(QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort), source,
                            transport.transport());
    const NembrixApiException e = failureOf(client.get("/x"));
    EXPECT_EQ(e.failure, NembrixApiFailure::offline);
    EXPECT_FALSE(e.causeText.isEmpty());
}

} // namespace

namespace {

QByteArray deeplyNested() {
    // A device call's arguments nested 100,000 levels: about 200 kB.
    return R"({"data":{"arguments":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}";
}

} // namespace

TEST_F(ApiClientHttpTest, HostileRepliesAreReadOrRefusedNeverACrash) {
    auto client = makeClient();
    const double largest = std::numeric_limits<double>::max();

    // Readable oddities keep the rest of the reply.
    server.enqueue(TestHttpReply::json(200, R"({"data":{"title":"x\ud83dy","cost":1e400,"n":1}})"));
    EXPECT_EQ(NembrixApiClient::unwrap(testutil::run(client->get("/odd"))),
              NembrixDecoded(Json{{"title", "x\xEF\xBF\xBD" "y"}, {"cost", largest}, {"n", 1}}));

    // Too deep: a malformed reply, as a success and as an error body.
    server.enqueue(TestHttpReply::json(200, deeplyNested()));
    EXPECT_EQ(failureOf(client->get("/deep")).failure, NembrixApiFailure::invalidResponse);
    server.enqueue(TestHttpReply::json(422, deeplyNested()));
    const NembrixApiException refused = failureOf(client->get("/deep-error"));
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(std::holds_alternative<QString>(refused.body));
    EXPECT_TRUE(refused.errors.isEmpty());

    // An error body with the oddities is read whole.
    server.enqueue(TestHttpReply::json(422, R"({"message":"bad \udc00","errors":{"f":["x"]},"max":-1e400})"));
    const NembrixApiException odd = failureOf(client->get("/odd-error"));
    EXPECT_EQ(odd.message, QString::fromUtf8("bad \xEF\xBF\xBD"));
    EXPECT_EQ(odd.errors.value("f"), QStringList({"x"}));
}
