// Streamed turns end to end: the real network manager against the local test server.
#include "assistant_api_access.h"
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/api/sse_parser.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <limits>
#include <vector>

using namespace std::chrono_literals;
using streamtest::Collected;
using streamtest::collect;
using streamtest::deltaText;

namespace {

const TestHttpHeaders sseHead = {{"Content-Type", "text/event-stream"}};
const QByteArray streamTermsBody = R"({"error":{"code":"terms_required","continue_token":"ct","terms_version":"v3"}})";

class AssistantStreamTest : public ::testing::Test {
protected:
    TestHttpServer server;
    HttpTransport transport;
    NembrixSession session;
    NembrixCredentialPtr oldCredential = NembrixCredential::make("old-token", "acc-1", "r1");
    NembrixCredentialPtr newCredential = NembrixCredential::make("new-token", "acc-1", "r2");
    int refreshCalls = 0;
    std::chrono::milliseconds refreshDelay{30};
    NembrixApiClient client{server.origin() + "/api", session, transport.transport(),
                            [] { return std::optional<QString>("de"); },
                            [this](NembrixCredentialPtr) { return renew(this); }};
    int prompts = 0;
    NembrixCredentialPtr acceptedCredential;
    TermsGate gate{[this](AssistantTermsRequired) { return prompt(this); }};
    AssistantApi api{client, *transport.manager(), gate};

    void SetUp() override { testutil::run(session.signIn(oldCredential)); }

    static QCoro::Task<NembrixCredentialPtr> renew(AssistantStreamTest *self) {
        ++self->refreshCalls;
        co_await toolkit::sleepFor(self->refreshDelay);
        NembrixCredentialPtr fresh = self->newCredential; // co_return moves from an lvalue member
        co_return fresh;
    }
    static QCoro::Task<bool> prompt(AssistantStreamTest *self) {
        ++self->prompts;
        co_await toolkit::sleepFor(10ms);
        if (!self->acceptedCredential) co_return false;
        co_await self->session.signIn(self->acceptedCredential);
        co_return true;
    }

    Collected run(const QString &path, std::optional<Json> body = {}, toolkit::CancelSignal cancel = {},
                  std::function<void(const ChatEvent &, int)> onEvent = {}) {
        return testutil::run(
            collect(AssistantApiTestAccess::stream(api, path, std::move(body), cancel), std::move(onEvent)));
    }
};

TEST_F(AssistantStreamTest, FirstDeltaArrivesWhileTheServerHoldsTheRest) {
    std::optional<TestHttpResponder> held;
    server.setHandler([&](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, sseHead);
        out.writeChunk("event: delta\ndata: {\"text\":\"Hi\"}\n\n");
        held = out;
    });
    bool heldWhenFirstArrived = false;
    const Collected got = run("/assistant/conversations/c1/messages", Json{{"content", "Hello"}}, {},
                              [&](const ChatEvent &, int n) {
                                  if (n != 1) return;
                                  heldWhenFirstArrived = held && !held->finished();
                                  // The rest: a skipped event, a comment, CRLF lines, and a last event
                                  // without its closing blank line.
                                  held->writeChunk("event: ping\ndata: {}\n\n: keep-alive\n\nevent: task\r\ndata: "
                                                   "{\"task_id\":\"t1\",\"message_id\":\"m1\"}\r\n\r\n");
                                  held->writeChunk("event: delta\ndata: not json\n\nevent: done\ndata: {}");
                                  held->finish();
                              });
    ASSERT_FALSE(got.error);
    EXPECT_TRUE(heldWhenFirstArrived);
    ASSERT_EQ(got.events.size(), 4u);
    EXPECT_EQ(deltaText(got.events[0]), "Hi");
    ASSERT_TRUE(std::holds_alternative<ChatTaskEvent>(got.events[1]));
    EXPECT_EQ(std::get<ChatTaskEvent>(got.events[1]).taskId, "t1");
    EXPECT_EQ(deltaText(got.events[2]), ""); // a payload that is not JSON reads as empty
    EXPECT_TRUE(std::holds_alternative<ChatDoneEvent>(got.events[3]));

    ASSERT_EQ(server.requestCount(), 1);
    const TestHttpRequest &r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/assistant/conversations/c1/messages");
    EXPECT_EQ(r.header("Accept"), "text/event-stream");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Accept-Language"), "de");
    EXPECT_EQ(r.header("Authorization"), "Bearer old-token");
    EXPECT_EQ(r.body, R"({"content":"Hello"})");
}

TEST_F(AssistantStreamTest, NoBodySendsAnEmptyObjectAndAnErrorEventDoesNotEndTheStream) {
    server.enqueue(TestHttpReply::text(200, "text/event-stream",
                                       "event: error\ndata: {\"code\":\"x\",\"message\":\"m\"}\n\n"
                                       "data: {\"message\":{\"id\":\"m9\"}}\n\n"));
    const Collected got = run("/assistant/messages/m1/regenerate");
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(std::get<ChatErrorEvent>(got.events[0]).code, "x");
    EXPECT_EQ(std::get<ChatMessageEvent>(got.events[1]).message.id, "m9");
    EXPECT_EQ(server.requests()[0].body, "{}");
}

TEST_F(AssistantStreamTest, UnauthorizedRenewsOnceAndResendsWithTheNewToken) {
    server.setHandler([](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.header("Authorization") == "Bearer new-token")
            out.respond(200, sseHead, "event: delta\ndata: {\"text\":\"ok\"}\n\n");
        else
            out.respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"token_expired"}})");
    });
    const Collected got = run("/assistant/x");
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(session.credential(), newCredential);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer new-token");
}

TEST_F(AssistantStreamTest, SecondUnauthorizedSignsOutAndFails) {
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"token_expired"}})");
    });
    const Collected got = run("/assistant/x");
    const NembrixApiException e = got.failure<NembrixApiException>();
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.code, "token_expired");
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(session.credential(), nullptr);
}

TEST_F(AssistantStreamTest, StreamAndPlainCallShareOneRenewal) {
    server.setHandler([](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.header("Authorization") != "Bearer new-token")
            out.respond(401, {{"Content-Type", "application/json"}}, "{}");
        else if (r.header("Accept") == "text/event-stream")
            out.respond(200, sseHead, "event: done\ndata: {}\n\n");
        else
            out.respond(200, {{"Content-Type", "application/json"}}, R"({"data":1})");
    });
    refreshDelay = 300ms; // long enough for both refusals to meet the renewal in flight
    auto plain = client.get("/assistant/me");
    const Collected got = run("/assistant/x");
    EXPECT_EQ(testutil::run(std::move(plain)), NembrixDecoded(Json{{"data", 1}}));
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.events.size(), 1u);
    // With rotating refresh tokens a second renewal would have signed the user out.
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(session.credential(), newCredential);
}

TEST_F(AssistantStreamTest, TermsRefusalPromptsOnceAndResendsOnce) {
    acceptedCredential = NembrixCredential::make("terms-token", "acc-1", "r3");
    server.setHandler([](const TestHttpRequest &r, TestHttpResponder &out) {
        if (r.header("Authorization") == "Bearer terms-token")
            out.respond(200, sseHead, "event: done\ndata: {}\n\n");
        else
            out.respond(409, {{"Content-Type", "application/json"}}, streamTermsBody);
    });
    const Collected got = run("/assistant/x", Json{{"content", "c"}});
    ASSERT_FALSE(got.error);
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].body, R"({"content":"c"})");

    // Refused again after the resend: fails without a second prompt.
    prompts = 0;
    acceptedCredential = NembrixCredential::make("terms-token-2", "acc-1", "r4");
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.respond(409, {{"Content-Type", "application/json"}}, streamTermsBody);
    });
    const NembrixApiException e = run("/assistant/y").failure<NembrixApiException>();
    EXPECT_EQ(e.code, "terms_required");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(AssistantStreamTest, TermsAcceptedUnderAnotherAccountDoNotResend) {
    acceptedCredential = NembrixCredential::make("someone-else", "acc-2", "r9");
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.respond(409, {{"Content-Type", "application/json"}}, streamTermsBody);
    });
    const NembrixApiException e = run("/assistant/x").failure<NembrixApiException>();
    EXPECT_EQ(e.code, "terms_required");
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(server.requestCount(), 1);
}

TEST_F(AssistantStreamTest, RateLimitCarriesRetryAfterAndTheNestedError) {
    server.enqueue(TestHttpReply::json(429, R"({"error":{"code":"rate_limited","message":"Slow down"}})",
                                       {{"Retry-After", "20"}}));
    const NembrixApiException e = run("/assistant/x").failure<NembrixApiException>();
    EXPECT_EQ(e.failure, NembrixApiFailure::http);
    EXPECT_EQ(e.status, 429);
    EXPECT_EQ(e.retryAfter, 20s);
    EXPECT_EQ(e.code, "rate_limited");
    EXPECT_EQ(e.message, "Slow down");
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(prompts, 0);
}

TEST_F(AssistantStreamTest, UntrustedOriginGetsNoToken) {
    TestHttpServer other;
    other.enqueue(TestHttpReply::text(200, "text/event-stream", "event: done\ndata: {}\n\n"));
    const Collected got = run(other.url("/assistant/x").toString());
    ASSERT_FALSE(got.error);
    ASSERT_EQ(other.requestCount(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(other.requests()[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AssistantStreamTest, HeadLimitGivesTimeoutButTheBodyHasNone) {
    server.setNeverAnswer(true);
    api.setHeadTimeout(100ms);
    const NembrixApiException e = run("/assistant/x").failure<NembrixApiException>();
    EXPECT_EQ(e.failure, NembrixApiFailure::timeout);
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.uri.path(), "/api/assistant/x");

    // A body slower than the limit is read to its end. The limit is wide so a
    // loaded machine still gets the head in time; the rest is held back from the
    // first event on for longer than the limit, which has then surely passed.
    server.setNeverAnswer(false);
    api.setHeadTimeout(400ms);
    std::optional<TestHttpResponder> held;
    server.setHandler([&](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, sseHead);
        out.writeChunk("event: delta\ndata: {\"text\":\"a\"}\n\n");
        held = out;
    });
    const Collected got = run("/assistant/x", {}, {}, [&](const ChatEvent &, int n) {
        if (n != 1) return;
        QTimer::singleShot(450ms, [&] {
            held->writeChunk("event: done\ndata: {}\n\n");
            held->finish();
        });
    });
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.events.size(), 2u);
}

TEST_F(AssistantStreamTest, CancelMidBodyEndsQuietlyAndClosesTheConnection) {
    std::optional<TestHttpResponder> held;
    server.setHandler([&](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, sseHead);
        out.writeChunk("event: delta\ndata: {\"text\":\"a\"}\n\n");
        held = out;
    });
    toolkit::CancelSignal cancel;
    const Collected got = run("/assistant/x", {}, cancel, [&](const ChatEvent &, int n) {
        if (n == 1) QTimer::singleShot(20ms, [cancel] { cancel.cancel(); });
    });
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.events.size(), 1u);
    EXPECT_TRUE(testutil::waitUntil([&] { return server.closedByClient().contains(1); }));
    EXPECT_TRUE(held->clientClosed());
}

TEST_F(AssistantStreamTest, CancelBeforeTheHeadAndUnlistenedStreamsSendNothingMore) {
    server.setNeverAnswer(true);
    toolkit::CancelSignal cancel;
    QTimer::singleShot(50ms, [cancel] { cancel.cancel(); });
    const Collected got = run("/assistant/x", {}, cancel);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.events.empty());
    EXPECT_TRUE(testutil::waitUntil([&] { return server.closedByClient().contains(1); }));

    // Never listened to: no request at all, whether kept or dropped.
    {
        auto kept = AssistantApiTestAccess::stream(api, "/assistant/kept");
        auto dropped = AssistantApiTestAccess::stream(api, "/assistant/dropped");
        testutil::pump(50ms);
    }
    testutil::pump(20ms);
    EXPECT_EQ(server.requestCount(), 1);

    // Cancelled before it was listened to: nothing is sent.
    EXPECT_TRUE(run("/assistant/late", {}, cancel).events.empty());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AssistantStreamTest, MalformedUtf8FailsAfterTheEventsBeforeIt) {
    TestHttpReply reply;
    reply.headers = sseHead;
    reply.chunks = {{0ms, "event: delta\ndata: {\"text\":\"ok\"}\n\n"}, {30ms, "event: delta\ndata: \xff\xfe\n\n"}};
    server.enqueue(reply);
    const Collected got = run("/assistant/x");
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(deltaText(got.events[0]), "ok");
    EXPECT_THROW(std::rethrow_exception(got.error), SseDecodeError);
}

TEST_F(AssistantStreamTest, CutMidEventDeliversOnlyCompleteEvents) {
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.writeHead(200, sseHead);
        out.writeChunk("event: delta\ndata: {\"text\":\"whole\"}\n\nevent: message\ndata: {\"message\":{\"id\":\"m");
        TestHttpResponder later = out;
        QTimer::singleShot(30ms, [later]() mutable { later.closeConnection(); });
    });
    const Collected got = run("/assistant/x");
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(deltaText(got.events[0]), "whole");
    // Qt does not always report a chunked body cut between chunks; when it does, it is offline.
    if (got.error) {
        const NembrixApiException e = got.failure<NembrixApiException>();
        EXPECT_EQ(e.failure, NembrixApiFailure::offline);
        EXPECT_EQ(e.method, "POST");
    }
}

TEST_F(AssistantStreamTest, TurnOperationsPostTheirBodies) {
    server.setHandler([](const TestHttpRequest &, TestHttpResponder &out) {
        out.respond(200, sseHead, "event: done\ndata: {}\n\n");
    });
    auto pull = [](QCoro::AsyncGenerator<ChatEvent> events) { return testutil::run(collect(std::move(events))); };
    EXPECT_FALSE(pull(api.sendMessage("c/1", "Hi", {}, std::nullopt, {})).error);
    EXPECT_FALSE(pull(api.sendMessage("c1", "Hi", {"a1", "a2"}, QString("fast"), {})).error);
    EXPECT_FALSE(pull(api.editMessage("c1", "m1", "Again", {})).error);
    EXPECT_FALSE(pull(api.regenerate("m1", {})).error);
    EXPECT_FALSE(pull(api.retryStronger("m1", {})).error);
    struct Sent {
        const char *path;
        const char *body;
    };
    const std::vector<Sent> expected = {
        {"/api/assistant/conversations/c%2F1/messages", R"({"content":"Hi"})"},
        {"/api/assistant/conversations/c1/messages", R"({"content":"Hi","attachment_ids":["a1","a2"],"model":"fast"})"},
        {"/api/assistant/conversations/c1/messages/m1/edit", R"({"content":"Again"})"},
        {"/api/assistant/messages/m1/regenerate", "{}"},
        {"/api/assistant/messages/m1/stronger", "{}"},
    };
    ASSERT_EQ(server.requestCount(), int(expected.size()));
    for (int i = 0; i < server.requestCount(); ++i) {
        EXPECT_EQ(server.requests()[i].path, expected[i].path);
        EXPECT_EQ(server.requests()[i].body, expected[i].body);
    }

    // A refused identifier fails the stream when it is pulled, before anything is sent.
    const Collected refused = pull(api.regenerate("..", {}));
    EXPECT_THROW(std::rethrow_exception(refused.error), NembrixArgumentError);
    EXPECT_EQ(server.requestCount(), int(expected.size()));
}

TEST_F(AssistantStreamTest, NoServerGivesOffline) {
    quint16 closedPort;
    {
        TestHttpServer gone;
        closedPort = gone.port();
    }
    const NembrixApiException e =
        run(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort)).failure<NembrixApiException>();
    EXPECT_EQ(e.failure, NembrixApiFailure::offline);
    EXPECT_FALSE(e.status);
}

} // namespace

namespace {

// Answers every kind of call the stalled-connection test makes.
void answerEverything(const TestHttpRequest &r, TestHttpResponder &out) {
    if (r.header("Accept") == "text/event-stream")
        out.respond(200, sseHead, "event: done\ndata: {}\n\n");
    else if (r.path.endsWith("/attachments"))
        out.respond(200, {{"Content-Type", "application/json"}}, R"({"data":{"id":"a1"}})");
    else
        out.respond(200, {{"Content-Type", "application/json"}}, R"({"data":{"id":"u1"}})");
}

} // namespace

TEST_F(AssistantStreamTest, StalledCallsAreAbortedSoTheNextOneGetsThrough) {
    // Qt keeps at most six connections to one host. Six calls that passed their limit without an
    // answer hold all of them unless each is aborted; the seventh would then wait behind them.
    struct Kind {
        const char *name;
        std::function<std::exception_ptr()> call;
    };
    const auto failureOfTask = [](auto task) -> std::exception_ptr {
        try {
            testutil::run(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    const std::vector<Kind> kinds = {
        {"plain call", [&] { return failureOfTask(api.me()); }},
        {"upload", [&] { return failureOfTask(api.uploadAttachment("c1", QByteArray(256 * 1024, 'x'), "a.png")); }},
        {"stream's head", [&] { return run("/assistant/conversations/c1/messages", Json{{"content", "x"}}).error; }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        server.setHandler({});
        server.setNeverAnswer(true);
        client.setTimeout(150ms);
        api.setHeadTimeout(150ms);
        const int first = server.requestCount() + 1;
        // On a busy machine a call can run out of time before the server (on this thread) has
        // read it; such a call held no connection, so calls are made until six have arrived.
        for (int calls = 0; server.requestCount() < first + 5; ++calls) {
            ASSERT_LT(calls, 30) << "the calls time out before they reach the server";
            const std::exception_ptr error = kind.call();
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (const NembrixApiException &e) {
                EXPECT_EQ(e.failure, NembrixApiFailure::timeout);
            }
        }
        // Each was given up on the wire, not left running.
        EXPECT_TRUE(testutil::waitUntil([&] {
            for (int id = first; id <= server.requestCount(); ++id)
                if (!server.closedByClient().contains(id)) return false;
            return true;
        }));

        server.setNeverAnswer(false);
        server.setHandler(answerEverything);
        client.setTimeout(5s);
        api.setHeadTimeout(5s);
        const int stalled = server.requestCount();
        EXPECT_FALSE(kind.call());
        EXPECT_EQ(server.requestCount(), stalled + 1);
    }
}

TEST_F(AssistantStreamTest, HostileEventsAreReadOrSkippedWithoutLosingTheRest) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[";
    for (int i = 0; i < 100000; ++i) deep += "]";
    const QByteArray body = QByteArray("\xEF\xBB\xBF") // a byte-order mark before the first event
                            + "event: delta\ndata: {\"text\":\"a\\ud83db\"}\n\n"
                            + "event: delta\ndata: " + QByteArray::fromStdString(deep) + "\n\n"
                            + "event: receipt\ndata: {\"amount_eur\":1e400,\"api_price_eur\":1e400,\"steps\":2}\n\n"
                            + "event: done\ndata: {}\n\n";
    server.enqueue(TestHttpReply::text(200, "text/event-stream", body));
    const Collected got = run("/assistant/x");
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.events.size(), 4u);
    EXPECT_EQ(deltaText(got.events[0]), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(deltaText(got.events[1]), ""); // too deep: read as a payload that is not JSON
    ASSERT_TRUE(std::holds_alternative<ChatReceiptEvent>(got.events[2]));
    const Receipt &receipt = std::get<ChatReceiptEvent>(got.events[2]).receipt;
    EXPECT_EQ(receipt.amountEur, std::numeric_limits<double>::max());
    EXPECT_FALSE(receipt.apiPriceEur);
    EXPECT_EQ(receipt.steps, 2);
    EXPECT_TRUE(std::holds_alternative<ChatDoneEvent>(got.events[3]));
}

TEST_F(AssistantStreamTest, UnauthorizedAfterAnotherCallRenewedResendsWithTheCurrentCredential) {
    // The stream went out with the old token; a plain call got its 401 first and renewed.
    std::optional<TestHttpResponder> heldStream;
    server.setHandler([&](const TestHttpRequest &r, TestHttpResponder &out) {
        const bool stream = r.header("Accept") == "text/event-stream";
        if (r.header("Authorization") == "Bearer new-token")
            out.respond(200, stream ? sseHead : TestHttpHeaders{{"Content-Type", "application/json"}},
                        stream ? "event: done\ndata: {}\n\n" : R"({"data":1})");
        else if (stream)
            heldStream = out;
        else
            out.respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"token_expired"}})");
    });
    refreshDelay = 0ms;
    auto streamed = collect(AssistantApiTestAccess::stream(api, "/assistant/x"));
    ASSERT_TRUE(testutil::waitUntil([&] { return heldStream.has_value(); }));
    EXPECT_EQ(testutil::run(client.get("/assistant/me")), NembrixDecoded(Json{{"data", 1}}));
    ASSERT_EQ(session.credential(), newCredential);

    heldStream->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"code":"token_expired"}})");
    const Collected got = testutil::run(std::move(streamed));
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.events.size(), 1u);
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(session.credential(), newCredential);
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer new-token");
}

namespace {

// A reply whose body never ends, written a megabyte at a time as the client reads it until it goes;
// counts what it wrote (which runs ahead of what the client read by what the connection holds).
struct EndlessBody {
    qint64 written = 0;
    void serve(TestHttpServer &server, int status) {
        server.setHandler([this, status](const TestHttpRequest &, TestHttpResponder &out) {
            out.writeHead(status, {{"Content-Type", "application/json"}});
            auto *pump = new QTimer;
            // Not back to back: the server shares the client's thread here, and a pump that never
            // lets it run would have Qt's network thread take in the body while the client waits.
            pump->setInterval(1);
            QObject::connect(pump, &QTimer::timeout, [this, out, pump]() mutable {
                // A gigabyte at most, so that a client without a limit still ends the test.
                // Writes that would be dropped are not counted: a connection going down can leave
                // nothing to write before the server hears that the client left.
                if (out.clientClosed() || !out.writable() || written > (qint64(1) << 30)) {
                    pump->deleteLater();
                    return;
                }
                // As fast as the client reads: what it left unread stays unwritten.
                if (out.bytesToWrite() > (qint64(4) << 20)) return;
                const QByteArray piece(1 << 20, 'x');
                out.writeChunk(piece);
                written += piece.size();
            });
            pump->start();
        });
    }
};

} // namespace

// Every kind of reply has a limit, as the event stream has: a plain reply, a file's download, an
// upload's answer and a refused turn's body are given up past it, with a clear failure, instead of
// growing in memory for as long as the body goes on.
TEST_F(AssistantStreamTest, RepliesThatNeverEndAreGivenUpAtTheirLimit) {
    const qint64 limit = NembrixRequest::defaultMaxReplyBytes;
    const struct Case {
        const char *name;
        std::function<void(AssistantApi &)> call;
    } plainCases[] = {
        {"conversation", [](AssistantApi &a) { testutil::run(a.conversation(QStringLiteral("c1"))); }},
        {"file download", [](AssistantApi &a) { testutil::run(a.fileBytes(QStringLiteral("f1"))); }},
        {"upload", [](AssistantApi &a) {
             testutil::run(a.uploadAttachment(QStringLiteral("c1"), QByteArray("png"), QStringLiteral("a.png")));
         }},
    };
    for (const Case &c : plainCases) {
        SCOPED_TRACE(c.name);
        EndlessBody body;
        body.serve(server, 200);
        try {
            c.call(api);
            ADD_FAILURE() << "no failure";
        } catch (const NembrixApiException &e) {
            EXPECT_EQ(e.failure, NembrixApiFailure::invalidResponse) << qPrintable(e.toString());
            EXPECT_TRUE(e.causeText.contains(QString::number(limit))) << qPrintable(e.causeText);
        }
        EXPECT_LT(body.written, 4 * limit);
    }

    SCOPED_TRACE("refused turn");
    EndlessBody body;
    body.serve(server, 500);
    const NembrixApiException e = run("/assistant/x").failure<NembrixApiException>();
    EXPECT_EQ(e.status, 500) << "the status alone tells";
    EXPECT_LT(body.written, 4 * limit);
}
