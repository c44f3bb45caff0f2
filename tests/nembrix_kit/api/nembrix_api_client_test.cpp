#include "api_fakes.h"
#include "support/async_test_util.h"
#include "support/api_failure.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

using namespace std::chrono_literals;
using apitest::FakeSource;
using apitest::FakeTransport;
using apitest::jsonResponse;
using apitest::response;

namespace {

const QString kBase = QStringLiteral("https://api.example.com/api");

using testutil::failureOf;

class ApiClientTest : public ::testing::Test {
public:
    FakeSource source;
    FakeTransport transport;
    int refreshCalls = 0;
    NembrixCredentialPtr oldCredential = NembrixCredential::make("old-token", "acc-1", "refresh-1");
    NembrixCredentialPtr newCredential = NembrixCredential::make("new-token", "acc-1", "refresh-2");

    // The renewal the tests script: yields `renewed` after `delay`, or throws `failure`.
    NembrixCredentialPtr renewed = newCredential;
    std::chrono::milliseconds refreshDelay = 20ms;
    std::function<void()> refreshFailure;

    std::unique_ptr<NembrixApiClient> makeClient(bool withRefresh = true,
                                                 NembrixApiClient::LanguageCallback language = {}) {
        NembrixApiClient::RefreshCallback refresh;
        if (withRefresh) {
            refresh = [this](NembrixCredentialPtr) -> QCoro::Task<NembrixCredentialPtr> {
                ++refreshCalls;
                return renew(renewed, refreshDelay, refreshFailure);
            };
        }
        return std::make_unique<NembrixApiClient>(kBase, source, transport.callback(), std::move(language),
                                                  std::move(refresh));
    }

    static QCoro::Task<NembrixCredentialPtr> renew(NembrixCredentialPtr result, std::chrono::milliseconds delay,
                                                   std::function<void()> failure) {
        if (delay.count() > 0) co_await toolkit::sleepFor(delay);
        if (failure) failure();
        co_return result;
    }

    // 401 for the old token, 200 for any other; the answer to path "/slow" comes late.
    void scriptExpiredOldToken(std::chrono::milliseconds delay = 5ms) {
        transport.script = [delay](const NembrixRequest &r) {
            const auto bearer = r.headers.value("Authorization").value_or("");
            const auto wait = r.uri.path().endsWith("/slow") ? 150ms : delay;
            if (bearer == "Bearer old-token")
                return FakeTransport::Answer{jsonResponse(401, R"({"code":"token_expired"})"), wait};
            if (bearer == "Bearer new-token") return FakeTransport::Answer{jsonResponse(200, R"({"ok":1})"), wait};
            return FakeTransport::Answer{jsonResponse(401, R"({"code":"unauthorized"})"), wait};
        };
    }
};

TEST_F(ApiClientTest, ConcurrentUnauthorizedCallsShareOneRenewalAndRetryWithTheNewCredential) {
    source.current = oldCredential;
    scriptExpiredOldToken();
    auto client = makeClient();

    auto first = client->get("/assistant/me");
    auto second = client->post("/assistant/items", Json{{"a", 1}});
    EXPECT_EQ(testutil::run(std::move(first)), NembrixDecoded(Json{{"ok", 1}}));
    EXPECT_EQ(testutil::run(std::move(second)), NembrixDecoded(Json{{"ok", 1}}));

    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(source.refreshedCalls, 1);
    EXPECT_EQ(source.current, newCredential);
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer old-token", "Bearer old-token", "Bearer new-token",
                                                "Bearer new-token"}));
    // The retry sends the same body again.
    EXPECT_EQ(std::get<QString>(transport.requests[3].body), QStringLiteral(R"({"a":1})"));
    EXPECT_TRUE(source.rejected.isEmpty());
}

TEST_F(ApiClientTest, UnauthorizedAfterTheRenewalEndedRetriesAtOnceWithoutAnotherRenewal) {
    source.current = oldCredential;
    scriptExpiredOldToken();
    auto client = makeClient();

    auto slow = client->get("/slow"); // its 401 arrives well after the renewal ended
    auto fast = client->get("/fast");
    testutil::run(std::move(fast));
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(testutil::run(std::move(slow)), NembrixDecoded(Json{{"ok", 1}}));
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(transport.requests.size(), 4);
    EXPECT_EQ(transport.bearers().mid(2), QStringList({"Bearer new-token", "Bearer new-token"}));
}

TEST_F(ApiClientTest, RefusedRenewalWithFiveWaitingCallsRejectsTheCredentialOnce) {
    struct Case {
        const char *name;
        std::function<void(ApiClientTest &)> arrange;
    };
    const Case cases[] = {
        {"renewal yields none", [](ApiClientTest &t) { t.renewed = nullptr; }},
        {"renewal answers 401",
         [](ApiClientTest &t) {
             t.refreshFailure = [] {
                 NembrixApiException e;
                 e.failure = NembrixApiFailure::http;
                 e.status = 401;
                 throw e;
             };
         }},
        {"renewal answers 403",
         [](ApiClientTest &t) {
             t.refreshFailure = [] {
                 NembrixApiException e;
                 e.failure = NembrixApiFailure::http;
                 e.status = 403;
                 throw e;
             };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        source = FakeSource();
        source.current = oldCredential;
        refreshCalls = 0;
        renewed = newCredential;
        refreshFailure = nullptr;
        transport.requests.clear();
        c.arrange(*this);
        scriptExpiredOldToken();
        auto client = makeClient();

        std::vector<QCoro::Task<NembrixDecoded>> calls;
        for (int i = 0; i < 5; ++i) calls.push_back(client->get(QStringLiteral("/item/%1").arg(i)));
        for (auto &call : calls) {
            const NembrixApiException e = failureOf(std::move(call));
            EXPECT_EQ(e.failure, NembrixApiFailure::http);
            EXPECT_EQ(e.status, 401);
            EXPECT_EQ(e.code, QStringLiteral("token_expired"));
        }
        EXPECT_EQ(refreshCalls, 1);
        ASSERT_EQ(source.rejected.size(), 1);
        EXPECT_EQ(source.rejected[0], oldCredential);
        EXPECT_EQ(transport.requests.size(), 5); // nothing sent twice
    }
}

// The session may take a while to drop a rejected credential; a 401 that
// arrives meanwhile must not renew it a second time.
TEST_F(ApiClientTest, LateUnauthorizedWhileTheRejectionIsUnderwayDoesNotRenewAgain) {
    renewed = nullptr;
    source.current = oldCredential;
    source.rejectDelay = 300ms;
    scriptExpiredOldToken();
    auto client = makeClient();

    auto early = client->get("/a");
    auto late = client->get("/slow"); // its 401 comes after the renewal yielded none
    EXPECT_EQ(failureOf(std::move(early)).status, 401);
    EXPECT_EQ(failureOf(std::move(late)).status, 401);
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(source.rejected.size(), 1);
}

TEST_F(ApiClientTest, RenewalFailingOtherwiseFailsTheCallWithThatErrorAndReportsNothing) {
    source.current = oldCredential;
    scriptExpiredOldToken();
    refreshFailure = [] { throw NembrixTransportException("connection refused"); };
    auto client = makeClient();

    EXPECT_THROW(testutil::run(client->get("/a")), NembrixTransportException);
    EXPECT_TRUE(source.rejected.isEmpty());
    EXPECT_EQ(source.current, oldCredential);

    // The failed renewal left no record behind: the next 401 renews again.
    refreshFailure = nullptr;
    testutil::run(client->get("/b"));
    EXPECT_EQ(refreshCalls, 2);
}

TEST_F(ApiClientTest, UnauthorizedAgainAfterTheRetryRejectsTheRetriedCredential) {
    source.current = oldCredential;
    transport.script = [](const NembrixRequest &) {
        return FakeTransport::Answer{jsonResponse(401, R"({"message":"nope"})")};
    };
    auto client = makeClient();

    const NembrixApiException e = failureOf(client->get("/a"));
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer old-token", "Bearer new-token"}));
    ASSERT_EQ(source.rejected.size(), 1);
    EXPECT_EQ(source.rejected[0], newCredential);
}

TEST_F(ApiClientTest, UnauthorizedWithoutASentOrCurrentCredentialIsThrownAtOnce) {
    scriptExpiredOldToken();
    struct Case {
        const char *name;
        std::function<QCoro::Task<NembrixDecoded>(NembrixApiClient &)> call;
        int requests;
    };
    const NembrixCredentialPtr stranger = NembrixCredential::make("old-token", "acc-9");
    const Case cases[] = {
        {"auth off", [](NembrixApiClient &c) { return c.get("/a", Json(), false); }, 1},
        {"untrusted origin", [](NembrixApiClient &c) { return c.get("https://other.example/a"); }, 1},
        {"given credential that is not current",
         [&](NembrixApiClient &c) { return c.post("/logout", {}, true, stranger); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        source = FakeSource();
        source.current = oldCredential;
        transport.requests.clear();
        refreshCalls = 0;
        auto client = makeClient();
        EXPECT_EQ(failureOf(c.call(*client)).status, 401);
        EXPECT_EQ(refreshCalls, 0);
        EXPECT_EQ(transport.requests.size(), c.requests);
        EXPECT_TRUE(source.rejected.isEmpty());
    }
}

TEST_F(ApiClientTest, WithoutARenewalCallbackTheCredentialIsRejectedOnce) {
    source.current = oldCredential;
    scriptExpiredOldToken();
    auto client = makeClient(/*withRefresh=*/false);
    auto a = client->get("/a");
    auto b = client->get("/b");
    EXPECT_EQ(failureOf(std::move(a)).status, 401);
    EXPECT_EQ(failureOf(std::move(b)).status, 401);
    EXPECT_EQ(source.rejected.size(), 1);
}

TEST_F(ApiClientTest, RenewOnceIsSharedWhileInFlightAndStartsAfreshAfterwards) {
    source.current = oldCredential;
    auto client = makeClient();
    QFuture<NembrixCredentialPtr> a = client->renewOnce(oldCredential);
    QFuture<NembrixCredentialPtr> b = client->renewOnce(oldCredential);
    EXPECT_EQ(testutil::run(toolkit::awaitShared(a)), newCredential);
    EXPECT_EQ(testutil::run(toolkit::awaitShared(b)), newCredential);
    EXPECT_EQ(refreshCalls, 1);

    // A renewal that ends at once must not leave a stale record behind.
    refreshDelay = 0ms;
    renewed = nullptr;
    EXPECT_EQ(testutil::run(toolkit::awaitShared(client->renewOnce(newCredential))), nullptr);
    renewed = NembrixCredential::make("third");
    EXPECT_NE(testutil::run(toolkit::awaitShared(client->renewOnce(newCredential))), nullptr);
    EXPECT_EQ(refreshCalls, 3);
}

TEST_F(ApiClientTest, HeadersAreBuiltInOrderAndPerCallHeadersWin) {
    source.current = oldCredential;
    int languageCalls = 0;
    auto client = makeClient(true, [&]() -> std::optional<QString> {
        ++languageCalls;
        return QStringLiteral("de");
    });
    NembrixHeaders perCall;
    perCall.set("Accept", "text/plain");
    perCall.set("X-Trace", "t-1");
    testutil::run(client->json("POST", "/x", {.body = Json{{"k", "v"}}, .headers = perCall}));

    ASSERT_EQ(transport.requests.size(), 1);
    const NembrixRequest &r = transport.requests[0];
    QStringList names;
    for (const auto &h : r.headers.entries()) names.append(h.first + "=" + h.second);
    EXPECT_EQ(names, QStringList({"Accept=text/plain", "Accept-Language=de", "Authorization=Bearer old-token",
                                  "Content-Type=application/json; charset=utf-8", "X-Trace=t-1"}));
    EXPECT_EQ(std::get<QString>(r.body), QStringLiteral(R"({"k":"v"})"));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(languageCalls, 1);

    // A text body goes as it is; an upload is handed over untouched.
    auto upload = std::make_shared<const NembrixUpload>();
    testutil::run(client->send("POST", "/t", {.body = QStringLiteral("plain")}));
    testutil::run(client->send("POST", "/u", {.body = upload}));
    EXPECT_EQ(std::get<QString>(transport.requests[1].body), "plain");
    EXPECT_FALSE(transport.requests[1].headers.value("Content-Type"));
    EXPECT_EQ(std::get<std::shared_ptr<const NembrixUpload>>(transport.requests[2].body), upload);
    EXPECT_FALSE(transport.requests[2].headers.value("Content-Type"));
}

TEST_F(ApiClientTest, LanguageIsSentOnlyWhenTheCallbackGivesText) {
    const std::optional<QString> answers[] = {std::nullopt, QString()};
    for (const auto &answer : answers) {
        transport.requests.clear();
        auto client = makeClient(true, [answer] { return answer; });
        testutil::run(client->get("/x"));
        EXPECT_FALSE(transport.requests[0].headers.value("Accept-Language"));
    }
    transport.requests.clear();
    auto client = makeClient();
    testutil::run(client->get("/x"));
    EXPECT_FALSE(transport.requests[0].headers.value("Accept-Language"));
}

TEST_F(ApiClientTest, BearerTokenGoesOnlyToTheBaseOrigin) {
    source.current = oldCredential;
    auto client = makeClient();
    struct Case {
        QString path;
        bool bearer;
    };
    const Case cases[] = {
        {"/assistant/me", true},
        {"https://API.Example.com:443/other", true},
        {"//api.example.com/cdn", true},
        {"https://other.example/x", false},
        {"http://api.example.com/x", false},
        {"https://api.example.com:8443/x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        transport.requests.clear();
        NembrixHeaders perCall;
        perCall.set("X-Trace", "t");
        testutil::run(client->send("GET", c.path, {.headers = perCall}));
        const NembrixRequest &r = transport.requests[0];
        EXPECT_EQ(r.headers.value("Authorization").has_value(), c.bearer);
        EXPECT_EQ(r.headers.value("X-Trace"), QStringLiteral("t"));
    }
}

TEST(ApiClientResolve, JoinsPathsAndMergesQueries) {
    FakeSource source;
    FakeTransport transport;
    struct Case {
        QString base;
        QString path;
        Json query;
        QString expected;
    };
    const Case cases[] = {
        {"https://api.example.com/api", "/assistant/me", Json(), "https://api.example.com/api/assistant/me"},
        {"https://api.example.com/api/", "x", Json(), "https://api.example.com/api/x"},
        {"https://api.example.com", "x", Json(), "https://api.example.com/x"},
        {"https://api.example.com:8443/api", "/x?a=1#frag", Json(), "https://api.example.com:8443/api/x?a=1"},
        {"https://u:p@api.example.com/api?k=1#f", "/y", Json(), "https://api.example.com/api/y"},
        {"https://api.example.com/api", "https://other.example/p?q=1", Json(), "https://other.example/p?q=1"},
        {"https://api.example.com/api", "//cdn.example/p", Json(), "https://cdn.example/p"},
        {"https://api.example.com/api", "/assistant/conversations",
         Json{{"cursor", "a b"}, {"archived", 1}, {"project_id", nullptr}},
         "https://api.example.com/api/assistant/conversations?cursor=a+b&archived=1"},
        {"https://api.example.com/api", "/x", Json{{"id", Json::array({1, "b"})}, {"on", true}},
         "https://api.example.com/api/x?id=1&id=b&on=true"},
        {"https://api.example.com/api", "/x?a=1&b=2&a=3", Json{{"a", "z"}, {"c", "n"}},
         "https://api.example.com/api/x?a=z&b=2&c=n"},
        {"https://api.example.com/api", "/x?b=%7E%20y", Json{{"a", nullptr}}, "https://api.example.com/api/x?b=~+y"},
        {"https://api.example.com/api", "/x", Json{{"q", "é&=+/"}},
         "https://api.example.com/api/x?q=%C3%A9%26%3D%2B%2F"},
        {"https://api.example.com/api", "/x?keep=1", Json::object(), "https://api.example.com/api/x?keep=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.base + " + " + c.path).toStdString());
        NembrixApiClient client(c.base, source, transport.callback());
        EXPECT_EQ(client.resolve(c.path, c.query).toString(QUrl::FullyEncoded), c.expected);
    }
}

TEST(ApiClientConstruction, RefusesABaseWithoutSchemeOrHost) {
    FakeSource source;
    FakeTransport transport;
    for (const QString base : {"api.example.com/api", "/api", "https:///api", ""}) {
        SCOPED_TRACE(base.toStdString());
        try {
            NembrixApiClient client(base, source, transport.callback());
            ADD_FAILURE() << "accepted";
        } catch (const NembrixArgumentError &e) {
            EXPECT_EQ(e.name, "baseUrl");
            EXPECT_EQ(e.message, QStringLiteral("mutlak URL olmalı"));
            EXPECT_EQ(e.value, base);
        }
    }
    NembrixApiClient client("HTTPS://Api.Example.com/api", source, transport.callback());
    EXPECT_EQ(client.origins(), QSet<QString>({"https://api.example.com:443"}));
    EXPECT_EQ(client.timeout(), 30s);
    EXPECT_TRUE(client.defaultHeaders().isEmpty());
}

TEST_F(ApiClientTest, JsonDecodesByContentAndRefusesTextThatClaimsJson) {
    auto client = makeClient();
    struct Case {
        const char *name;
        NembrixResponse reply;
        std::optional<NembrixDecoded> expected; // nullopt: invalidResponse
    };
    const Case cases[] = {
        {"empty body with a JSON type", jsonResponse(200, ""), NembrixDecoded()},
        {"empty 204", response(204), NembrixDecoded()},
        {"object", jsonResponse(200, R"( {"a":[1,2]})"), NembrixDecoded(Json{{"a", Json::array({1, 2})}})},
        {"list", jsonResponse(201, "[1]"), NembrixDecoded(Json::array({1}))},
        {"HTML served as HTML", response(200, "<html>hi</html>", {{"content-type", "text/html"}}),
         NembrixDecoded(QStringLiteral("<html>hi</html>"))},
        {"broken JSON served as text", response(200, "{oops", {{"content-type", "text/plain"}}),
         NembrixDecoded(QStringLiteral("{oops"))},
        {"HTML served as JSON", jsonResponse(200, "<html>hi</html>"), std::nullopt},
        {"broken JSON served as JSON", jsonResponse(200, "{oops"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport.script = [reply = c.reply](const NembrixRequest &) { return FakeTransport::Answer{reply}; };
        if (c.expected) {
            EXPECT_EQ(testutil::run(client->get("/x")), *c.expected);
        } else {
            const NembrixApiException e = failureOf(client->get("/x"));
            EXPECT_EQ(e.failure, NembrixApiFailure::invalidResponse);
            EXPECT_EQ(e.status, 200);
            EXPECT_EQ(e.body, NembrixDecoded(c.reply.bodyText()));
            EXPECT_EQ(e.uri.toString(), "https://api.example.com/api/x");
        }
    }
    transport.script = [](const NembrixRequest &) {
        return FakeTransport::Answer{response(200, QByteArray("\x00\xff", 2), {{"content-type", "image/png"}})};
    };
    EXPECT_EQ(testutil::run(client->getBytes("/img")), QByteArray("\x00\xff", 2));
}

TEST(ApiClientErrorFor, ReadsCodeMessageFieldErrorsAndRetryAfter) {
    struct Case {
        const char *name;
        NembrixResponse reply;
        std::optional<QString> code;
        std::optional<QString> message;
        NembrixFieldErrors errors;
        std::optional<std::chrono::seconds> retryAfter;
    };
    const Case cases[] = {
        {"blank code skipped", jsonResponse(400, R"({"code":"  ","error_code":"E1"})"), "E1", {}, {}, {}},
        {"message trimmed", jsonResponse(400, R"({"message":" x "})"), {}, "x", {}, {}},
        {"code wins over error", jsonResponse(400, R"({"code":"c","error":"e"})"), "c", {}, {}, {}},
        {"oauth error keeps no message",
         jsonResponse(400, R"({"error":"invalid_grant","error_description":"expired"})"), "invalid_grant", {}, {}, {}},
        {"description when error is no text",
         jsonResponse(400, R"({"error":{"x":1},"error_description":" d "})"), {}, "d", {}, {}},
        {"blank message falls back", jsonResponse(400, R"({"message":" ","error_description":"d"})"), {}, "d", {}, {}},
        {"non-text code ignored", jsonResponse(400, R"({"code":5,"error_code":" E2 "})"), "E2", {}, {}, {}},
        {"field errors",
         jsonResponse(422, R"({"errors":{"email":["taken",2],"name":null,"age":5,"tags":{"a":1}}})"), {}, {},
         {{"email", {"taken", "2"}}, {"name", {}}, {"age", {"5"}}, {"tags", {R"({"a":1})"}}}, {}},
        {"field errors in the service's order",
         jsonResponse(422, R"({"errors":{"zip":["z"],"city":["c"],"address":["a"]}})"), {}, {},
         {{"zip", {"z"}}, {"city", {"c"}}, {"address", {"a"}}}, {}},
        {"list of errors ignored", jsonResponse(422, R"({"errors":["x"]})"), {}, {}, {}, {}},
        {"body that is not a map", response(500, "Bad gateway", {{"content-type", "text/plain"}}), {}, {}, {}, {}},
        {"retry after seconds", response(429, "", {{"retry-after", "30"}}), {}, {}, {}, 30s},
        {"retry after with spaces", response(429, "", {{"retry-after", " 7 "}}), {}, {}, {}, 7s},
        {"retry after as a date", response(503, "", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), {}, {}, {},
         std::nullopt},
        {"retry after negative", response(503, "", {{"retry-after", "-3"}}), {}, {}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NembrixApiException e = NembrixApiClient::errorFor(c.reply, "GET", QUrl("https://h/api/x"));
        EXPECT_EQ(e.failure, NembrixApiFailure::http);
        EXPECT_EQ(e.status, c.reply.status);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.errors, c.errors);
        EXPECT_EQ(e.retryAfter, c.retryAfter);
        EXPECT_EQ(e.body, c.reply.decoded());
        EXPECT_FALSE(e.cause);
    }
}

// A refusal whose texts are megabytes long, or which names thousands of fields, keeps what a form
// or a notice can show: the start of each text, and the first fields' first texts.
TEST(ApiClientErrors, ARefusalsTextsAreKeptOnlyAsFarAsTheyCanBeShown) {
    std::string huge(1024 * 1024, 'x');
    std::string body = R"({"message":")" + huge + R"(","errors":{"email":[")" + huge + R"("],)";
    for (int i = 0; i < 30000; ++i) body += "\"f" + std::to_string(i) + "\":[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\",\"j\",\"k\"],";
    body += R"("last":["z"]}})";
    NembrixResponse reply;
    reply.status = 422;
    reply.headers = {{"content-type", "application/json"}};
    reply.bodyBytes = QByteArray::fromStdString(body);
    const NembrixApiException e = NembrixApiClient::errorFor(reply, "POST", QUrl("https://h/api/x"));
    ASSERT_TRUE(e.message);
    EXPECT_LE(e.message->size(), 4001);
    EXPECT_TRUE(e.message->startsWith(QStringLiteral("xxxx")));
    EXPECT_LE(e.errors.value(QStringLiteral("email")).value(0).size(), 4001);
    EXPECT_EQ(e.errors.size(), 100);
    EXPECT_EQ(e.errors.value(QStringLiteral("f0")).size(), 10);
    EXPECT_FALSE(e.errors.contains(QStringLiteral("last")));
}

TEST_F(ApiClientTest, TransportFailuresBecomeOfflineOrTimeoutAndTextsHoldNoToken) {
    source.current = oldCredential;
    auto client = makeClient();
    client->setTimeout(50ms);
    struct Case {
        const char *name;
        std::function<FakeTransport::Answer()> answer;
        NembrixApiFailure failure;
        QString text;
    };
    const Case cases[] = {
        {"connection error", []() -> FakeTransport::Answer { throw NembrixTransportException("connection refused"); },
         NembrixApiFailure::offline, "NembrixApiException(offline GET /api/x): connection refused"},
        {"any other error", []() -> FakeTransport::Answer { throw std::runtime_error("weird"); },
         NembrixApiFailure::offline, "NembrixApiException(offline GET /api/x): weird"},
        {"no answer in time", [] { return FakeTransport::Answer{{}, 0ms, true}; }, NembrixApiFailure::timeout,
         "NembrixApiException(timeout GET /api/x): no response within 50 ms"},
        {"a late answer", [] { return FakeTransport::Answer{jsonResponse(200, "{}"), 500ms}; },
         NembrixApiFailure::timeout, "NembrixApiException(timeout GET /api/x): no response within 50 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport.script = [&c](const NembrixRequest &) { return c.answer(); };
        const NembrixApiException e = failureOf(client->get("/x", Json{{"q", "1"}}));
        EXPECT_EQ(e.failure, c.failure);
        EXPECT_TRUE(e.isNetwork());
        EXPECT_FALSE(e.status);
        EXPECT_TRUE(e.errors.isEmpty());
        EXPECT_EQ(e.method, "GET");
        EXPECT_EQ(e.uri.toString(), "https://api.example.com/api/x?q=1");
        EXPECT_TRUE(e.cause);
        EXPECT_EQ(e.toString(), c.text);
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains("old-token"));
    }

    // An API failure from the transport passes unchanged.
    transport.script = [](const NembrixRequest &) -> FakeTransport::Answer {
        NembrixApiException e;
        e.failure = NembrixApiFailure::invalidResponse;
        e.status = 299;
        throw e;
    };
    const NembrixApiException passed = failureOf(client->get("/x"));
    EXPECT_EQ(passed.failure, NembrixApiFailure::invalidResponse);
    EXPECT_EQ(passed.status, 299);

    // An HTTP failure's text shows status, method, path and the reply's message.
    transport.script = [](const NembrixRequest &) {
        return FakeTransport::Answer{jsonResponse(404, R"({"message":"Not here","code":"missing"})")};
    };
    EXPECT_EQ(failureOf(client->remove("/x/1")).toString(), "NembrixApiException(404 DELETE /api/x/1): Not here");
    EXPECT_EQ(NembrixTransportException("reset").toString(), "NembrixTransportException(offline: reset)");
}

TEST(ApiClientStatics, UnwrapAndIdempotencyKeys) {
    EXPECT_EQ(NembrixApiClient::unwrap(NembrixDecoded(Json{{"data", nullptr}})), NembrixDecoded());
    EXPECT_EQ(NembrixApiClient::unwrap(NembrixDecoded(Json{{"data", {{"a", 1}}}})), NembrixDecoded(Json{{"a", 1}}));
    EXPECT_EQ(NembrixApiClient::unwrap(NembrixDecoded(Json::array({1}))), NembrixDecoded(Json::array({1})));
    EXPECT_EQ(NembrixApiClient::unwrap(NembrixDecoded(Json{{"other", 1}})), NembrixDecoded(Json{{"other", 1}}));
    EXPECT_EQ(NembrixApiClient::unwrap(NembrixDecoded(QStringLiteral("t"))), NembrixDecoded(QStringLiteral("t")));
    EXPECT_EQ(NembrixApiClient::unwrap(Json{{"data", 3}}), Json(3));

    const QRegularExpression uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString key = NembrixApiClient::newIdempotencyKey();
        EXPECT_TRUE(uuid4.match(key).hasMatch()) << key.toStdString();
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 200);
}

} // namespace
