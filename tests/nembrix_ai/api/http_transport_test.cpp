#include "nembrix_ai/api/http_transport.h"
#include "nembrix_kit/api/api_fakes.h"
#include "nembrix_kit/api/nembrix_api_client.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"
#include "support/fake_service/multipart_form.h"
#include "support/test_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class HttpTransportTest : public ::testing::Test {
protected:
    TestHttpServer server;
    HttpTransport transport;

    NembrixResponse send(const QString &method, const QString &path, NembrixBody body = {},
                         NembrixHeaders headers = {}) {
        NembrixRequest request;
        request.method = method;
        request.uri = server.url(path);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return testutil::run(transport.transport()(std::move(request)));
    }
};

TEST_F(HttpTransportTest, EveryStatusIsAResponseWithLowerCaseHeaderNames) {
    struct Case {
        int status;
        QByteArray body;
    };
    const Case cases[] = {{200, R"({"ok":true})"}, {404, "missing"}, {500, ""}, {401, R"({"code":"x"})"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        server.enqueue(TestHttpReply::text(c.status, "text/plain", c.body, {{"X-Request-ID", "abc"}}));
        const NembrixResponse r = send("GET", "/x");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bodyBytes, c.body);
        EXPECT_EQ(r.header("x-request-id"), QStringLiteral("abc"));
        for (const auto &h : r.headers) EXPECT_EQ(h.first, h.first.toLower());
    }
}

TEST_F(HttpTransportTest, RedirectIsReturnedNotFollowed) {
    int status = 0;
    server.setHandler([&](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.path == "/next") out.respond(200, {}, "followed");
        else out.respond(status, {{"Location", "/next"}}, "");
    });
    for (int s : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(s);
        status = s;
        const NembrixResponse r = send("POST", "/start", QStringLiteral("x"));
        EXPECT_EQ(r.status, s);
        EXPECT_EQ(r.header("location"), QStringLiteral("/next"));
    }
    testutil::pump(20ms);
    for (const auto &r : server.requests()) EXPECT_EQ(r.path, "/start");
}

TEST_F(HttpTransportTest, SendsMethodHeadersAndBodyAsGivenAndNothingElseOfItsOwn) {
    NembrixHeaders headers;
    headers.set("Accept", "application/json");
    headers.set("Authorization", "Bearer t");
    headers.set("Content-Type", "application/json; charset=utf-8");
    server.enqueue(TestHttpReply::json(201, "{}"));
    send("PATCH", "/items/1?x=%20y", QStringLiteral(R"({"name":"é"})"), headers);

    ASSERT_EQ(server.requestCount(), 1);
    const TestHttpRequest &r = server.requests()[0];
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.path, "/items/1");
    EXPECT_EQ(r.rawQuery, "x=%20y");
    EXPECT_EQ(r.body, QString(R"({"name":"é"})").toUtf8());
    EXPECT_EQ(r.header("Authorization"), "Bearer t");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    // No language of the system's: only "no preference" when the caller set none.
    EXPECT_EQ(r.header("Accept-Language"), "*");
    EXPECT_FALSE(r.hasHeader("Cookie"));

    // A text body without a type is sent as UTF-8 text; no body sends nothing.
    server.enqueue(TestHttpReply::json(200, "{}"));
    send("POST", "/t", QStringLiteral("plain"));
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "text/plain; charset=utf-8");
    server.enqueue(TestHttpReply::json(200, "{}"));
    send("DELETE", "/d");
    EXPECT_EQ(server.requests()[2].method, "DELETE");
    EXPECT_TRUE(server.requests()[2].body.isEmpty());
    EXPECT_FALSE(server.requests()[2].hasHeader("Content-Type"));

    NembrixHeaders language;
    language.set("Accept-Language", "et");
    server.enqueue(TestHttpReply::json(200, "{}"));
    send("GET", "/l", {}, language);
    EXPECT_EQ(server.requests()[3].header("Accept-Language"), "et");
    int languageHeaders = 0;
    for (const auto &h : server.requests()[3].headers) languageHeaders += h.first.toLower() == "accept-language";
    EXPECT_EQ(languageHeaders, 1);
}

TEST_F(HttpTransportTest, ChunkedReplyIsReadWhole) {
    TestHttpReply reply;
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.chunks = {{0ms, "one "}, {20ms, "two "}, {20ms, "three"}};
    server.enqueue(reply);
    EXPECT_EQ(send("GET", "/c").bodyBytes, "one two three");
}

TEST_F(HttpTransportTest, NoStatusThrowsTransportException) {
    // Every attempt is dropped (Qt resends once on a connection closed without an answer).
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) { out.closeConnection(); });
    EXPECT_THROW(send("GET", "/drop"), NembrixTransportException);
    // A truncated reply has a status but no whole body.
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, {});
        out.writeChunk("partial");
        out.closeConnection();
    });
    EXPECT_THROW(send("GET", "/cut"), NembrixTransportException);

    quint16 closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    NembrixRequest request;
    request.method = "GET";
    request.uri = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    try {
        testutil::run(transport.send(request));
        ADD_FAILURE() << "no failure";
    } catch (const NembrixTransportException &e) {
        EXPECT_FALSE(e.timedOut);
        EXPECT_FALSE(e.cause.isEmpty());
    }
}

std::shared_ptr<const NembrixUpload> uploadOf(QList<QPair<QString, QString>> fields, QList<NembrixUploadFile> files) {
    auto upload = std::make_shared<NembrixUpload>();
    upload->fields = std::move(fields);
    upload->files = std::move(files);
    return upload;
}

QList<MultipartFormPart> partsOf(const TestHttpRequest &r) {
    auto parts = parseMultipartForm(r.header("Content-Type").value_or(QByteArray()), r.body);
    if (!parts) {
        ADD_FAILURE() << "not a multipart body: " << r.body.left(200).toStdString();
        return {};
    }
    return *parts;
}

// Bytes that a careless encoder would mangle: a line break with dashes, NUL, invalid UTF-8.
const QByteArray awkwardBytes("\x89PNG\r\n--\r\n\0\xff\xfe end", 20);

TEST_F(HttpTransportTest, UploadGoesOutAsMultipartWithNamesFileNamesAndTypes) {
    NembrixHeaders headers;
    headers.set("Content-Type", "application/json; charset=utf-8");
    headers.set("Authorization", "Bearer t");
    server.enqueue(TestHttpReply::json(201, R"({"data":{"id":"a1"}})"));
    const auto upload = uploadOf({{"purpose", "chat"}},
                                 {{"file", QString::fromUtf8("sää \"1\".png"), {}, {}, awkwardBytes},
                                  {"audio", "voice.wav", "audio/wav", {}, "RIFF"}});
    const NembrixResponse r = send("POST", "/upload", upload, headers);
    EXPECT_EQ(r.status, 201);

    ASSERT_EQ(server.requestCount(), 1);
    const TestHttpRequest &request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer t");
    // Only the multipart type, with its boundary; the caller's JSON type is gone.
    int types = 0;
    for (const auto &h : request.headers) types += h.first.toLower() == "content-type";
    EXPECT_EQ(types, 1);
    EXPECT_TRUE(request.header("Content-Type")->startsWith("multipart/form-data; boundary="));

    const QList<MultipartFormPart> parts = partsOf(request);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].name, "purpose");
    EXPECT_FALSE(parts[0].fileName.has_value());
    EXPECT_EQ(parts[0].data, "chat");
    EXPECT_EQ(parts[1].name, "file");
    // UTF-8 as it is; a quote cannot end the parameter.
    EXPECT_EQ(parts[1].fileName, QString::fromUtf8("sää %221%22.png").toUtf8());
    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].data, awkwardBytes);
    EXPECT_EQ(parts[2].name, "audio");
    EXPECT_EQ(parts[2].fileName, "voice.wav");
    EXPECT_EQ(parts[2].contentType, "audio/wav");
    EXPECT_EQ(parts[2].data, "RIFF");
}

TEST_F(HttpTransportTest, FilePartNamedByPathIsReadWhenSentAndAMissingFileSendsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.png");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(awkwardBytes);
    }
    server.enqueue(TestHttpReply::json(200, "{}"));
    send("POST", "/upload", uploadOf({}, {{"file", "clip.png", {}, path, {}}}));
    ASSERT_EQ(server.requestCount(), 1);
    const QList<MultipartFormPart> parts = partsOf(server.requests()[0]);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].data, awkwardBytes);

    EXPECT_THROW(send("POST", "/upload", uploadOf({}, {{"file", "gone.png", {}, dir.filePath("gone.png"), {}}})),
                 std::runtime_error);
    testutil::pump(20ms);
    EXPECT_EQ(server.requestCount(), 1);
}

// The client's resend after renewing an expired token goes through the transport again and
// must carry the whole form again, also for a part that is read from a file.
TEST_F(HttpTransportTest, ResendAfterRenewalCarriesTheWholeUploadAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'n'));
    }
    apitest::FakeSource source;
    source.current = NembrixCredential::make("old", "acc", "r1");
    const NembrixCredentialPtr renewed = NembrixCredential::make("new", "acc", "r2");
    server.setHandler([](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.header("Authorization") == "Bearer new")
            out.respond(201, {{"Content-Type", "application/json"}}, R"({"data":{"id":"f1"}})");
        else
            out.respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"token_expired"}})");
    });
    NembrixApiClient client(server.origin() + "/api", source, transport.transport(), {},
                            [renewed](NembrixCredentialPtr) -> QCoro::Task<NembrixCredentialPtr> { co_return renewed; });
    NembrixCallOptions options;
    options.body = uploadOf({}, {{"file", "a.png", {}, {}, awkwardBytes}, {"file", "notes.txt", {}, path, {}}});
    const NembrixResponse r = testutil::run(client.send("POST", "/assistant/projects/7/files", options));
    EXPECT_EQ(r.status, 201);

    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer new");
    for (const TestHttpRequest &request : server.requests()) {
        SCOPED_TRACE(request.id);
        EXPECT_EQ(request.path, "/api/assistant/projects/7/files");
        const QList<MultipartFormPart> parts = partsOf(request);
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[0].data, awkwardBytes);
        EXPECT_EQ(parts[1].fileName, "notes.txt");
        EXPECT_EQ(parts[1].data, QByteArray(100000, 'n'));
    }
}

// Through the client: a 404 is the service's answer (an http failure), not a lost connection.
TEST_F(HttpTransportTest, NotFoundIsAnAnswerThroughTheClient) {
    apitest::FakeSource source;
    NembrixApiClient client(server.origin() + "/api", source, transport.transport());
    server.enqueue(TestHttpReply::json(404, R"({"error":{"code":"not_found"}})"));
    try {
        testutil::run(client.get("/assistant/projects/9"));
        ADD_FAILURE() << "no failure";
    } catch (const NembrixApiException &e) {
        EXPECT_EQ(e.failure, NembrixApiFailure::http);
        EXPECT_EQ(e.status, 404);
    }
}

TEST_F(HttpTransportTest, TransportGoneBeforeTheReplyFailsInsteadOfHanging) {
    server.setNeverAnswer(true);
    auto own = std::make_unique<HttpTransport>();
    NembrixRequest request;
    request.method = "GET";
    request.uri = server.url("/never");
    auto pending = own->transport()(request);
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount() == 1; }));
    own.reset();
    EXPECT_THROW(testutil::run(std::move(pending)), NembrixTransportException);
}

} // namespace

namespace {

// The test server itself: what other tests rely on when they stream or abort.
TEST(TestHttpServerSelfCheck, StreamsLaterChunksAndReportsAClientThatGaveUp) {
    TestHttpServer server;
    std::optional<TestHttpResponder> streaming;
    server.setHandler([&](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.path == "/stream") {
            out.writeHead(200, {{"Content-Type", "text/event-stream"}});
            out.writeChunk("data: 1\n\n");
            streaming = out; // written to later
        }
    });
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(server.url("/stream?a=1")));
    QByteArray received;
    QObject::connect(reply, &QIODevice::readyRead, [&] { received += reply->readAll(); });
    ASSERT_TRUE(testutil::waitUntil([&] { return received == "data: 1\n\n"; }));
    streaming->writeChunk("data: 2\n\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return received.endsWith("data: 2\n\n"); }));
    EXPECT_EQ(server.requests()[0].rawQuery, "a=1");

    QSignalSpy closed(&server, &TestHttpServer::clientClosed);
    reply->abort();
    ASSERT_TRUE(testutil::waitUntil([&] { return closed.count() == 1; }));
    EXPECT_EQ(server.closedByClient(), QList<int>({1}));
    EXPECT_TRUE(streaming->clientClosed());
    streaming->writeChunk("dropped"); // no effect, no crash
    reply->deleteLater();
}

} // namespace
