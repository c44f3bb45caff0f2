// The local fake of the service: what tests and local try-outs rely on, checked over real HTTP.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/api/sse_parser.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// An answer in the forms the tests look at. The JSON stays null when the body does not parse, so
// file downloads are checked through the bytes and the content type.
struct Reply {
    int status = 0;
    Json json;
    QByteArray bytes;
    QString contentType;
};

// GoogleTest builds a new fixture for each test, so scripted failures, users and conversations of
// one test do not reach the next. The token is taken from the service object directly, without a
// request, so tests other than the sign-in ones start signed in.
class FakeServiceTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    HttpTransport transport;
    QString token;

    void SetUp() override { token = service.signIn("demo@example.com").accessToken; }

    // Sends one request and waits for its whole response. Without a bearer the fixture's token is
    // used, while an empty string leaves the Authorization header out, as a client does before it
    // has signed in. A JSON body takes precedence over the raw one. A connection that breaks shows
    // as an exception and not as a status.
    Reply call(const QString &method, const QString &path, std::optional<Json> body = std::nullopt,
               std::optional<QString> bearer = std::nullopt, NembrixBody raw = {}) {
        NembrixRequest request;
        request.method = method;
        request.uri = QUrl(service.apiBase() + path);
        const QString auth = bearer.value_or(token);
        if (!auth.isEmpty()) request.headers.set("Authorization", "Bearer " + auth);
        if (body) {
            request.headers.set("Content-Type", "application/json; charset=utf-8");
            request.body = QString::fromUtf8(toolkit::json::dumpBytes(*body));
        } else {
            request.body = std::move(raw);
        }
        const NembrixResponse response = testutil::run(transport.send(request));
        Reply out{response.status, Json(), response.bodyBytes, response.header("content-type").value_or(QString())};
        // A body that is not JSON is no failure here: the JSON field just stays null.
        if (auto parsed = toolkit::json::parse(response.bodyBytes)) out.json = *parsed;
        return out;
    }

    static QList<SseEvent> eventsOf(const QByteArray &body) {
        SseByteParser parser;
        // The body is complete, so the parser is closed right after the one add, and events it
        // yields on closing are appended behind the others to keep the stream's order.
        QList<SseEvent> events = parser.add(body);
        events += parser.close();
        return events;
    }
};

// The steps build on each other: the login yields an access and a refresh token, expiry then makes
// the first useless, and the second buys a new pair.
TEST_F(FakeServiceTest, SignInRefreshAndExpiry) {
    Reply wrong = call("POST", "/nembrix/auth/login", Json{{"email", "demo@example.com"}, {"password", "x"}}, "");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json["status"], "invalid_credentials");

    // The leading space and the capitals are part of the check: the service must still find the
    // account and answer with its address in plain lower case.
    Reply login =
        call("POST", "/nembrix/auth/login", Json{{"email", " Demo@Example.com"}, {"password", "password"}}, "");
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.json["status"], "ok");
    const QString access = QString::fromStdString(login.json["data"]["token"].get<std::string>());
    Json refresh = login.json["data"]["refresh_token"];
    EXPECT_EQ(login.json["data"]["user"]["email"], "demo@example.com");
    EXPECT_EQ(call("GET", "/assistant/me", {}, access).json["data"]["user"]["name"], "Demo User");

    // The token that worked one line above must now be refused, which shows that the 401 comes
    // from expiry and not from a bad token. The refresh token has to outlive this call, as it is
    // used next.
    service.expireAccessTokens();
    Reply expired = call("GET", "/assistant/me", {}, access);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json["error"]["code"], "unauthenticated");

    // Refresh tokens rotate: the old one works once.
    Reply renewed = call("POST", "/nembrix/auth/refresh", Json{{"refresh_token", refresh}}, "");
    EXPECT_EQ(renewed.status, 200);
    const QString fresh = QString::fromStdString(renewed.json["data"]["token"].get<std::string>());
    EXPECT_EQ(call("GET", "/assistant/me", {}, fresh).status, 200);
    EXPECT_EQ(call("POST", "/nembrix/auth/refresh", Json{{"refresh_token", refresh}}, "").status, 401);

    // The configuration is read without a token, since a client needs it before anyone has signed
    // in.
    Reply config = call("GET", "/nembrix/auth/config", {}, "");
    EXPECT_EQ(config.json["data"]["registration"], "open");
}

// Follows the sign-in answers that ask for a further step. In each case the reply carries a token
// for that step alone, which the next request hands back in its body, so these requests go without
// a bearer.
TEST_F(FakeServiceTest, RegisterVerifyTwoFactorAndTermsSteps) {
    Json registration{{"name", "Ann"}, {"email", "ann@example.com"}, {"password", "longenough"},
                            {"password_confirmation", "longenough"}, {"accept_terms", true}};
    Reply registered = call("POST", "/nembrix/auth/register", registration, "");
    ASSERT_EQ(registered.json["status"], "verify_email");
    Json verifyToken = registered.json["data"]["verify_token"];
    // The same registration is repeated before the address is verified, so an account that still
    // waits for its code already counts as existing.
    EXPECT_EQ(call("POST", "/nembrix/auth/register", registration, "").json["status"], "exists");
    // A wrong code must not use up the verify token, because the next request sends the same token
    // with the right code.
    EXPECT_EQ(call("POST", "/nembrix/auth/verify-email/code", Json{{"verify_token", verifyToken}, {"code", "000000"}}, "")
                  .json["status"],
              "invalid_code");
    Reply verified =
        call("POST", "/nembrix/auth/verify-email/code", Json{{"verify_token", verifyToken}, {"code", "123456"}}, "");
    EXPECT_EQ(verified.json["status"], "ok");
    EXPECT_TRUE(verified.json["data"]["token"].is_string());

    FakeUser &guarded = service.addUser("two@example.com", "password", "Two");
    // addUser returns a reference to the service's own user, so setting the flag afterwards still
    // changes how the login below is answered.
    guarded.twoFactor = true;
    Reply challenge =
        call("POST", "/nembrix/auth/login", Json{{"email", "two@example.com"}, {"password", "password"}}, "");
    ASSERT_EQ(challenge.json["status"], "two_factor_required");
    // The challenge token ties the code to the login that was just made; the password is not sent
    // again.
    Reply second = call("POST", "/nembrix/auth/two-factor",
                              Json{{"challenge_token", challenge.json["data"]["challenge_token"]}, {"code", "123456"}}, "");
    EXPECT_EQ(second.json["status"], "ok");

    // Assistant calls ask for new terms until they are accepted.
    service.termsRequired = true;
    Reply refused = call("GET", "/assistant/projects");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json["error"]["code"], "terms_required");
    // The continue token sits under error and not under data, as it comes with the refusal itself.
    Reply accepted = call("POST", "/nembrix/auth/accept-terms",
                                Json{{"continue_token", refused.json["error"]["continue_token"]}}, "");
    EXPECT_EQ(accepted.json["status"], "ok");
    // The fixture's token from before the new terms works again, so accepting them does not force
    // a new sign-in on the client.
    EXPECT_EQ(call("GET", "/assistant/projects").status, 200);
}

// Talks to the service through QNetworkAccessManager instead of call, which returns when the whole
// response is there and so could not tell a stream from one late block. The later turns in the
// same conversation need no timing and go through call again.
TEST_F(FakeServiceTest, StreamedTurnGoesOutTokenByTokenAndIsKept) {
    Reply created = call("POST", "/assistant/conversations", Json{{"project_id", 42}});
    ASSERT_EQ(created.status, 201);
    const QString id = QString::number(created.json["data"]["id"].get<qint64>());

    // The pause of 40 ms between tokens leaves room for the first piece to be read before the last
    // is sent. Without it the pieces could arrive in one read and moreCameLater would stay false.
    service.setNextTurn(FakeTurn{.tokens = {"Hel", "lo", "!"}, .tokenDelay = 40ms});
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.apiBase() + "/assistant/conversations/" + id + "/messages"));
    request.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = manager.post(request, R"({"content":"Say hello"})");
    QByteArray received;
    bool moreCameLater = false;
    QObject::connect(reply, &QIODevice::readyRead, [&] {
        received += reply->readAll();
        // The first delta is readable while the service still holds the end of the answer.
        if (received.contains("Hel") && !received.contains("event: done")) moreCameLater = true;
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return reply->isFinished(); }));
    // deleteLater takes effect when events are next processed, so the reply can still be asked for
    // its header below.
    reply->deleteLater();
    EXPECT_TRUE(moreCameLater);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");

    QStringList names;
    QString text;
    // Collects the event types in order and joins the delta texts, so that "Hel", "lo" and "!"
    // must give "Hello!" with nothing lost or doubled.
    for (const SseEvent &event : eventsOf(received)) {
        names.append(event.type);
        if (event.type == "delta") text += QString::fromStdString(event.json()->at("text").get<std::string>());
    }
    // The whole order is compared: one delta for each of the three tokens, after the task event
    // and before the receipt, message and done that close a finished turn.
    EXPECT_EQ(names, QStringList({"task", "delta", "delta", "delta", "receipt", "message", "done"}));
    EXPECT_EQ(text, "Hello!");

    // Reads the conversation back with a separate request, so the streamed turn must have been
    // stored. The title comes from the first question, and the two messages are that question and
    // its answer.
    Json conversation = call("GET", "/assistant/conversations/" + id).json["data"];
    EXPECT_EQ(conversation["title"], "Say hello");
    EXPECT_EQ(conversation["project_id"], 42);
    ASSERT_EQ(conversation["messages"].size(), 2u);
    EXPECT_EQ(conversation["messages"][1]["content"], "Hello!");

    // A turn can end in an error event or go on as a task.
    service.setNextTurn(FakeTurn{.tokens = {"Par"}, .errorCode = QString("model_no_vision")});
    QStringList errorNames;
    for (const SseEvent &e : eventsOf(call("POST", "/assistant/conversations/" + id + "/messages",
                                           Json{{"content", "x"}}).bytes))
        errorNames.append(e.type);
    // The token sent before the failure still arrives, but no receipt, message or done follows the
    // error.
    EXPECT_EQ(errorNames, QStringList({"task", "delta", "error"}));
    service.setNextTurn(FakeTurn{.tokens = {"Working"}, .continueAsTask = true});
    // For a client, a turn that goes on as a task ends its stream with pending. The task id in
    // that event is the handle for asking about the rest.
    const QList<SseEvent> pending =
        eventsOf(call("POST", "/assistant/conversations/" + id + "/messages", Json{{"content", "y"}}).bytes);
    ASSERT_EQ(pending.last().type, "pending");
    const QString taskId = QString::fromStdString(pending.last().json()->at("task_id").get<std::string>());
    EXPECT_EQ(call("GET", "/assistant/tasks/" + taskId).json["data"]["status"], "running");
    // The task stays running until the test finishes it, so both states can be seen without a
    // race.
    service.finishTask(taskId);
    EXPECT_EQ(call("GET", "/assistant/tasks/" + taskId).json["data"]["status"], "succeeded");
}

// A paused answer lets a test act while the client is surely in the middle of the stream.
TEST_F(FakeServiceTest, PausedTurnGoesOnWhenReleasedUnlessTheClientLeft) {
    const QString id = QString::number(call("POST", "/assistant/conversations").json["data"]["id"].get<qint64>());
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.apiBase() + "/assistant/conversations/" + id + "/messages"));
    request.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    // Both cases use one conversation and the same script, so they differ just in whether the
    // client is still there when the pause ends.
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the client leaves during the pause" : "the client waits");
        // The count takes in the task event as well: task and the delta "One" go out, and " two"
        // is the first piece held back.
        service.setNextTurn(FakeTurn{.tokens = {"One", " two", " three"}, .pauseAfterEvents = 2});
        QNetworkReply *reply = manager.post(request, R"({"content":"Count"})");
        QByteArray received;
        QObject::connect(reply, &QIODevice::readyRead, [&] { received += reply->readAll(); });
        // Both conditions are needed. The held count tells that the service has reached its pause,
        // and the text tells that the bytes before it have reached the client; either may come
        // true first.
        ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1 && received.contains("One"); }, 30s));
        // Gives a token that was sent in spite of the pause time to arrive. Checked at once, the
        // next line could pass before such a token was read.
        testutil::pump(100ms);
        EXPECT_FALSE(received.contains("two"));
        // The id is taken while this is still the service's latest request; it names the
        // connection whose closing is awaited below.
        const int requestId = service.requests().last().id;
        if (leave) {
            reply->abort();
            // abort ends the reply on the client's side at once, but the service learns of it
            // later. Releasing before that would let it write to a client it still believes to be
            // present.
            ASSERT_TRUE(testutil::waitUntil([&] { return service.http().closedByClient().contains(requestId); }, 30s));
        }
        // Release is called in both cases, so it must also cope with a held answer whose client
        // has gone and must leave nothing held.
        service.releaseHeld();
        ASSERT_TRUE(testutil::waitUntil([&] { return reply->isFinished(); }, 30s));
        testutil::pump(100ms);
        reply->deleteLater();
        QString text;
        for (const SseEvent &event : eventsOf(received))
            if (event.type == "delta") text += QString::fromStdString(event.json()->at("text").get<std::string>());
        // A client that left keeps what it had read before the pause and gets nothing from after
        // it.
        EXPECT_EQ(text, leave ? "One" : "One two three");
        EXPECT_EQ(service.heldCount(), 0);
    }
}

// Each block scripts one kind of failure on a path of its own, so a script that is still in force
// cannot disturb the blocks after it.
TEST_F(FakeServiceTest, ScriptedFailuresStatusDelayDropAndCutStream) {
    service.addFailure({.method = "GET", .path = "/assistant/me", .status = 429,
                        .body = R"({"error":{"code":"slow_down"}})", .headers = {{"Retry-After", "20"}}});
    // The status and the body come from the script, and the next request to the same path gets the
    // normal answer again.
    Reply limited = call("GET", "/assistant/me");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json["error"]["code"], "slow_down");
    EXPECT_EQ(call("GET", "/assistant/me").status, 200); // once only

    // No method is named and the path ends in a star, so the GET and the POST below both match.
    // Together they use up the two times, and the third request succeeds.
    FakeFailure everyProject{.path = "/assistant/projects*", .status = 503};
    everyProject.times = 2;
    service.addFailure(everyProject);
    EXPECT_EQ(call("GET", "/assistant/projects").status, 503);
    // A scripted status without a body of its own comes with the code fake_failure.
    EXPECT_EQ(call("POST", "/assistant/projects", Json{{"name", "P"}}).json["error"]["code"], "fake_failure");
    EXPECT_EQ(call("GET", "/assistant/projects").status, 200);

    // With a delay and no status the request is not refused: it gets its normal answer, just
    // later.
    FakeFailure slow{.method = "GET", .path = "/assistant/models"};
    slow.delay = 150ms;
    service.addFailure(slow);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(call("GET", "/assistant/models").status, 200);
    // The bound lies 10 ms under the delay, so a timer that fires a little early does not fail the
    // test.
    EXPECT_GE(clock.elapsed(), 140);

    FakeFailure drop{.method = "GET", .path = "/assistant/settings"};
    // A dropped connection has no status to report, so the transport throws. A client must be
    // ready for this as well as for error statuses.
    drop.dropConnection = true;
    drop.times = -1;
    service.addFailure(drop);
    EXPECT_THROW(call("GET", "/assistant/settings"), NembrixTransportException);

    const QString id = QString::number(call("POST", "/assistant/conversations").json["data"]["id"].get<qint64>());
    // The conversation is made before this script is added, and the pattern matches the path of
    // its messages. The cut counts events, so two let the task event and the first delta through.
    FakeFailure cut{.method = "POST", .path = "/assistant/conversations/*"};
    cut.cutAfterEvents = 2;
    service.addFailure(cut);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.apiBase() + "/assistant/conversations/" + id + "/messages"));
    request.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    QNetworkReply *reply = manager.post(request, R"({"content":"one two three"})");
    QByteArray received;
    QObject::connect(reply, &QIODevice::readyRead, [&] { received += reply->readAll(); });
    // A generous ceiling: the sanitizer build on a loaded machine is slow.
    ASSERT_TRUE(testutil::waitUntil([&] { return reply->isFinished(); }, 30s));
    reply->deleteLater();
    // The reply reports an error although it has delivered data. What was read before the cut
    // still parses into whole events, which a client may already have shown.
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    QStringList names;
    for (const SseEvent &event : eventsOf(received)) names.append(event.type);
    EXPECT_EQ(names, QStringList({"task", "delta"}));
}

// Sends files as multipart bodies and fetches one back, with zero bytes in the data, so that a
// step which treats the content as text would shorten it.
TEST_F(FakeServiceTest, UploadsAndFileBytes) {
    const QString id = QString::number(call("POST", "/assistant/conversations").json["data"]["id"].get<qint64>());
    auto upload = std::make_shared<NembrixUpload>();
    // The length is given because the data holds a zero byte: taken as a C string it would end
    // after 4 bytes, while the full content has 9.
    upload->files.append({"file", "shot.png", {}, {}, QByteArray("\x89PNG\0data", 9)});
    Reply attached = call("POST", "/assistant/conversations/" + id + "/attachments", {}, {}, upload);
    ASSERT_EQ(attached.status, 201);
    const QString attachmentId = QString::fromStdString(attached.json["data"]["id"].get<std::string>());
    // The service keeps an upload under the id it returned, as a pair of file name and bytes.
    EXPECT_EQ(service.uploads.value(attachmentId).first, "shot.png");
    EXPECT_EQ(service.uploads.value(attachmentId).second, QByteArray("\x89PNG\0data", 9));

    // The wrong field is refused like a missing file.
    auto audio = std::make_shared<NembrixUpload>();
    audio->files.append({"file", "voice.m4a", {}, {}, "AAC"});
    EXPECT_EQ(call("POST", "/assistant/transcriptions", {}, {}, audio).status, 422);
    // Just the field's name changes and the same upload goes out again, so the name alone decides
    // between 422 and a transcript.
    audio->files[0].field = "audio";
    EXPECT_EQ(call("POST", "/assistant/transcriptions", {}, {}, audio).json["data"]["text"], "transcribed speech");

    service.files.insert("f1", QByteArray("\0\1\2", 3));
    // The body is not JSON, so the raw bytes and the content type are compared.
    Reply file = call("GET", "/assistant/files/f1");
    EXPECT_EQ(file.bytes, QByteArray("\0\1\2", 3));
    EXPECT_EQ(file.contentType, "application/octet-stream");
    EXPECT_EQ(call("GET", "/assistant/files/none").status, 404);
}

// Goes through a device's life: pairing, announcing its servers, a heartbeat, one tool call from
// queue to result, and removal. The user's token pairs and removes the device, and the device's
// own token does the work in between.
TEST_F(FakeServiceTest, DevicePairingAndDeviceCalls) {
    Reply paired = call("POST", "/assistant/devices", Json{{"name", "Desk"}, {"platform", "windows"}});
    ASSERT_EQ(paired.status, 201);
    const QString deviceId = QString::fromStdString(paired.json["data"]["device"]["id"].get<std::string>());
    // The device's token comes with the answer to the pairing, next to the device and not inside
    // it.
    const QString deviceToken = QString::fromStdString(paired.json["data"]["token"].get<std::string>());
    EXPECT_EQ(paired.json["data"]["device"]["platform"], "windows");

    // The channel speaks with the device token, not the user's.
    EXPECT_EQ(call("GET", "/assistant/devices/" + deviceId + "/calls").status, 401);
    EXPECT_EQ(call("PUT", "/assistant/devices/" + deviceId + "/servers", Json{{"servers", Json::array({Json{{"key", "blender"}}})}},
                   deviceToken).status,
              200);
    EXPECT_EQ(service.deviceServers.value(deviceId)[0]["key"], "blender");
    EXPECT_EQ(call("POST", "/assistant/devices/" + deviceId + "/heartbeat", {}, deviceToken).status, 200);
    EXPECT_EQ(service.heartbeats.value(deviceId), 1);

    // The call is queued on the service's side, as a running answer would do it, and the device
    // finds it by asking. The entry it receives carries the nonce that the result must repeat.
    const QString callId = service.queueDeviceCall(deviceId, "blender", "get_scene", Json{{"depth", 1}});
    Json calls = call("GET", "/assistant/devices/" + deviceId + "/calls", {}, deviceToken).json["data"]["calls"];
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["tool"], "get_scene");
    EXPECT_EQ(call("POST", "/assistant/device-calls/" + callId + "/claim", {}, deviceToken).status, 200);
    // A call can be claimed once. The conflict on the second try keeps two workers of a device
    // from running the same tool call.
    EXPECT_EQ(call("POST", "/assistant/device-calls/" + callId + "/claim", {}, deviceToken).status, 409);
    // A wrong nonce is refused, but it must not close the call: the right one is accepted just
    // after.
    EXPECT_EQ(call("POST", "/assistant/device-calls/" + callId + "/result",
                   Json{{"nonce", "wrong"}, {"ok", true}, {"content", "x"}}, deviceToken).status,
              422);
    Json result{{"nonce", calls[0]["nonce"]}, {"ok", true}, {"content", "3 objects"}};
    EXPECT_EQ(call("POST", "/assistant/device-calls/" + callId + "/result", result, deviceToken).status, 200);
    // The result is kept as it was sent, with the nonce in it.
    EXPECT_EQ(service.deviceCalls[0].result, result);

    EXPECT_EQ(call("DELETE", "/assistant/devices/" + deviceId).status, 200);
    EXPECT_EQ(call("DELETE", "/assistant/devices/" + deviceId).status, 404);
    // Removing the device also ends its token, so a device that goes on sending is refused with
    // 401 and not told that it is unknown.
    EXPECT_EQ(call("POST", "/assistant/devices/" + deviceId + "/heartbeat", {}, deviceToken).status, 401);
}

TEST_F(FakeServiceTest, ListsPagesAndAnEncodedSlashStaysInItsSegment) {
    // With 25 conversations the list needs two pages: 20 on the first and the other 5 behind its
    // cursor. A null cursor marks the last page.
    for (int i = 0; i < 25; ++i) call("POST", "/assistant/conversations");
    Json first = call("GET", "/assistant/conversations").json["data"];
    EXPECT_EQ(first["items"].size(), 20u);
    Json second =
        call("GET", "/assistant/conversations?cursor=" + QString::fromStdString(first["next_cursor"].get<std::string>()))
            .json["data"];
    EXPECT_EQ(second["items"].size(), 5u);
    EXPECT_TRUE(second["next_cursor"].is_null());
    // None of the 25 was archived, so the filter must give an empty list and not fall back to the
    // full one.
    EXPECT_EQ(call("GET", "/assistant/conversations?archived=1").json["data"]["items"].size(), 0u);

    Json memory = call("POST", "/assistant/memories", Json{{"text", "likes tea"}}).json["data"];
    const QString memoryId = QString::number(memory["id"].get<qint64>());
    EXPECT_EQ(call("PATCH", "/assistant/memories/" + memoryId, Json{{"text", "likes coffee"}}).json["data"]["text"],
              "likes coffee");
    // The encoded slash belongs to the id, and no memory has such an id. Decoded before the path
    // is split, it would become a step to the parent path instead. The DELETE after it succeeds,
    // so the memory was there and untouched by this request.
    EXPECT_EQ(call("GET", "/assistant/memories/" + memoryId + "%2F..").status, 404);
    EXPECT_EQ(call("DELETE", "/assistant/memories/" + memoryId).status, 200);
    EXPECT_TRUE(call("GET", "/assistant/memories").json["data"].empty());
    // The text "yes" is not a boolean, so eu_only keeps its value, while memory is set from the
    // same request. The answer holds the full settings and not just the changed ones. The extra
    // parentheses keep the macro from splitting the expected value at its commas.
    EXPECT_EQ(call("PATCH", "/assistant/settings", Json{{"memory", false}, {"eu_only", "yes"}}).json["data"],
              (Json{{"eu_only", false}, {"content_learning", false}, {"memory", false}}));
}

// Changes one conversation step by step, and each step relies on the message count the one before
// it left: four after two turns, two after the edit, and still two after a new answer.
TEST_F(FakeServiceTest, TurnsAreEditedRegeneratedForkedAndUndone) {
    const QString id = QString::number(call("POST", "/assistant/conversations").json["data"]["id"].get<qint64>());
    const QString base = "/assistant/conversations/" + id;
    call("POST", base + "/messages", Json{{"content", "first"}});
    call("POST", base + "/messages", Json{{"content", "second"}});
    // The messages are fetched anew at each use, because an edit or a new answer may change which
    // ids the conversation holds. An id kept from before could name a message that is gone.
    auto messages = [&] { return call("GET", base).json["data"]["messages"]; };
    auto idAt = [&](int i) { return QString::number(messages()[i]["id"].get<qint64>()); };
    ASSERT_EQ(messages().size(), 4u);

    // Editing the first question drops what followed it and answers again.
    call("POST", base + "/messages/" + idAt(0) + "/edit", Json{{"content", "first again"}});
    ASSERT_EQ(messages().size(), 2u);
    // No turn was scripted, so the service answers with an echo of the question, which here must
    // be the edited one.
    EXPECT_EQ(messages()[1]["content"], "Echo: first again");
    // A stronger answer takes the place of the old one, so the count stays at two and does not
    // grow to three.
    call("POST", "/assistant/messages/" + idAt(1) + "/stronger", Json::object());
    EXPECT_EQ(messages().size(), 2u);
    // Index 0 is the question, and just an answer can be made again.
    EXPECT_EQ(call("POST", "/assistant/messages/" + idAt(0) + "/regenerate", Json::object()).status, 404);

    // The fork takes the messages up to and including the named one. Forked at the first question,
    // the new conversation holds that one message and no answer.
    Reply fork = call("POST", base + "/fork", Json{{"message_id", idAt(0).toStdString()}});
    EXPECT_EQ(fork.status, 201);
    EXPECT_EQ(call("GET", "/assistant/conversations/" + QString::number(fork.json["data"]["id"].get<qint64>()))
                  .json["data"]["messages"]
                  .size(),
              1u);

    // Undo hands back the text of the question it removed, so a client can put it into the input
    // field again. The edit had left a single turn, so a second undo finds none.
    EXPECT_EQ(call("POST", base + "/undo").json["data"]["content"], "first again");
    Reply nothing = call("POST", base + "/undo");
    EXPECT_EQ(nothing.status, 409);
    EXPECT_EQ(nothing.json["error"]["code"], "nothing_to_undo");
}

TEST_F(FakeServiceTest, ApprovalsAndRecipeRunsChangeTheirTasks) {
    // The task is put straight into the service under its id as text. The approval inside has an
    // id of its own, 60, and the request names that one, so the service must find the task through
    // its approval.
    service.tasks.insert("50", Json{{"id", 50}, {"status", "awaiting_approval"}, {"approval", Json::object({{"id", 60}})}});
    EXPECT_EQ(call("POST", "/assistant/approvals/60/approve").json["data"]["status"], "succeeded");
    // An approval takes one decision: after the approve, a reject is a conflict and not a second
    // change.
    Reply closed = call("POST", "/assistant/approvals/60/reject");
    EXPECT_EQ(closed.status, 409);
    EXPECT_EQ(closed.json["error"]["code"], "approval_closed");

    Reply run = call("POST", "/assistant/recipes/1/run", Json{{"params", Json::object({{"weeks", 2}})}});
    EXPECT_EQ(run.json["data"]["status"], "running");
    // The run is counted on the recipe itself, so a list fetched afterwards shows it.
    EXPECT_EQ(call("GET", "/assistant/recipes").json["data"][0]["runs"], 1);
    EXPECT_EQ(call("POST", "/assistant/recipes/99/run", Json::object()).status, 404);
}

// Runs the fake as a separate program, the way a client outside the tests would use it, and learns
// its address from the line it prints.
TEST(FakeServiceProgramTest, ServesUntilStopped) {
    QProcess program;
    program.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_service"), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // A started process need not be listening yet. The printed line is the sign that it is, so the
    // request waits for that and not just for the start.
    ASSERT_TRUE(testutil::waitUntil([&] { return program.canReadLine(); }, 10s));
    const QString line = QString::fromUtf8(program.readLine());
    const qsizetype at = line.indexOf("http://");
    ASSERT_GE(at, 0) << line.toStdString();
    // Takes the text from the start of the address up to the next space, whatever words stand
    // around it.
    const QString origin = line.mid(at).section(' ', 0, 0);

    HttpTransport transport;
    NembrixRequest request;
    request.method = "GET";
    // The printed address has no path, so the /api part is added here, unlike in the fixture,
    // where apiBase already holds it.
    request.uri = QUrl(origin + "/api/nembrix/auth/config");
    EXPECT_EQ(testutil::run(transport.send(request)).status, 200);
    program.kill();
    // The wait lets the process end before the QProcess object goes, which would otherwise be
    // destroyed with a running child.
    program.waitForFinished(5000);
}

// For a client that starts signed in on long conversations: the credential comes first, and
// the conversations, made after it, are served in full.
TEST(FakeServiceProgramTest, SignsInAndServesLongConversations) {
    QProcess program;
    program.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_service"),
                  {"--sign-in", "ada@example.com", "--long-conversations", "2"});
    ASSERT_TRUE(program.waitForStarted(5000));
    QString origin, access;
    ASSERT_TRUE(testutil::waitUntil([&] {
        // Output may come in parts, so each round reads the lines that are complete and keeps what
        // it found for the next. Lines are told apart by their first word, and the wanted value
        // sits at a fixed place. A line with fewer words gives an empty string, so the waiting
        // goes on.
        while (program.canReadLine()) {
            const QStringList words = QString::fromUtf8(program.readLine()).trimmed().split(' ');
            if (words.value(0) == "fake") origin = words.value(4);
            if (words.value(0) == "signed") access = words.value(5);
        }
        return !origin.isEmpty() && !access.isEmpty();
    }, 10s));

    HttpTransport transport;
    auto get = [&](const QString &path) {
        NembrixRequest request;
        request.method = "GET";
        request.uri = QUrl(origin + "/api/assistant" + path);
        request.headers.set("Authorization", "Bearer " + access);
        const NembrixResponse response = testutil::run(transport.send(request));
        EXPECT_EQ(response.status, 200) << path.toStdString();
        // A body that does not parse becomes null and then yields null for data. The return type
        // is a plain value, so the field is copied out of the temporary before that is destroyed.
        return toolkit::json::parse(response.bodyBytes).value_or(Json())["data"];
    };
    const Json list = get("/conversations");
    // Two is the number given on the command line. The check stops the test when the list is
    // wrong, so the loop below cannot pass by running over nothing.
    ASSERT_EQ(list["items"].size(), 2u);
    for (const Json &item : list["items"]) {
        const Json conversation = get("/conversations/" + QString::number(item["id"].get<qint64>()));
        // Each conversation comes complete in one answer, with 500 messages and no paging, and
        // starts with a question followed by an answer that has text.
        ASSERT_EQ(conversation["messages"].size(), 500u);
        EXPECT_EQ(conversation["messages"][0]["role"], "user");
        EXPECT_EQ(conversation["messages"][1]["role"], "assistant");
        EXPECT_FALSE(conversation["messages"][1]["content"].get<std::string>().empty());
    }
    program.kill();
    program.waitForFinished(5000);
}

// The local try-out's demo: a second account asks for the two-factor code, and with --state a
// new run of the program takes up the last one's users, tokens and data, so the try-out stays
// signed in with what was changed.
TEST(FakeServiceProgramTest, TheDemoKeepsItsStateFromOneRunToTheNext) {
    // The directory outlives both runs, so the second finds the file of the first, and it is
    // removed with its content at the end of the test.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("service.json"));
    HttpTransport transport;
    const auto start = [&](QProcess &program, const QStringList &extra) {
        program.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_service"),
                      QStringList{"--demo", "--state", state} + extra);
        // EXPECT is used because an ASSERT returns without a value, which a lambda with a result
        // does not allow.
        EXPECT_TRUE(program.waitForStarted(5000));
        QString origin, access;
        EXPECT_TRUE(testutil::waitUntil([&] {
            while (program.canReadLine()) {
                const QStringList words = QString::fromUtf8(program.readLine()).trimmed().split(' ');
                if (words.value(0) == "fake") origin = words.value(4);
                if (words.value(0) == "signed") access = words.value(5);
            }
            // The token is awaited just when extra arguments were given. The second run passes
            // none and prints no token, so waiting for one would run into the time limit.
            return !origin.isEmpty() && (extra.isEmpty() || !access.isEmpty());
        }, 10s));
        return std::pair{origin, access};
    };
    const auto send = [&](const QString &origin, const QString &method, const QString &path, const QString &access,
                          std::optional<Json> body = std::nullopt) {
        NembrixRequest request;
        request.method = method;
        request.uri = QUrl(origin + "/api" + path);
        if (!access.isEmpty()) request.headers.set("Authorization", "Bearer " + access);
        if (body) {
            request.headers.set("Content-Type", "application/json; charset=utf-8");
            request.body = QString::fromUtf8(toolkit::json::dumpBytes(*body));
        }
        const NembrixResponse response = testutil::run(transport.send(request));
        return std::pair{response.status, toolkit::json::parse(response.bodyBytes).value_or(Json())};
    };

    QProcess first;
    const auto [origin, access] = start(first, {"--sign-in", "demo@example.com"});
    // The second account answers the right password with a demand for the code and not with a
    // sign-in.
    const auto login = send(origin, "POST", "/nembrix/auth/login", QString(),
                            Json{{"email", "2fa@example.com"}, {"password", "password"}});
    EXPECT_EQ(login.second["status"], "two_factor_required");
    EXPECT_EQ(send(origin, "PATCH", "/assistant/conversations/12", access, Json{{"title", "Kept title"}}).first, 200);
    // Written within a moment of the request.
    ASSERT_TRUE(testutil::waitUntil([&] {
        // The file may be missing or half written at the moment it is opened. Both count as not
        // yet, and the next round looks again.
        QFile file(state);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("Kept title");
    }, 5s));
    // kill leaves the program no chance to save anything, so the second run can know just what the
    // wait above has already seen in the file.
    first.kill();
    first.waitForFinished(5000);

    QProcess second;
    const auto [again, none] = start(second, {});
    // The request goes to the new run's address with the old run's token. A status of 200 shows
    // that tokens were kept, and the title shows that data was.
    const auto kept = send(again, "GET", "/assistant/conversations/12", access);
    EXPECT_EQ(kept.first, 200) << "the token of the last run still signs in";
    EXPECT_EQ(kept.second["data"]["title"], "Kept title");
    second.kill();
    second.waitForFinished(5000);
}

} // namespace

namespace {

// The program started with the demo: its address, the access token it printed for --sign-in, and
// calls to it as a client makes them. Killed when it goes, unless it ended before.
struct DemoProgram {
    QProcess process;
    QString origin, access;
    HttpTransport transport;

    explicit DemoProgram(const QStringList &args) {
        process.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_service"), QStringList{"--demo"} + args);
        EXPECT_TRUE(process.waitForStarted(5000));
        // Without the option no token is printed, so the wait below is for the address alone.
        const bool signsIn = args.contains(QStringLiteral("--sign-in"));
        EXPECT_TRUE(testutil::waitUntil([&] {
            while (process.canReadLine()) {
                const QStringList words = QString::fromUtf8(process.readLine()).trimmed().split(' ');
                if (words.value(0) == "fake") origin = words.value(4);
                if (words.value(0) == "signed") access = words.value(5);
            }
            return !origin.isEmpty() && (!signsIn || !access.isEmpty());
        }, 10s));
    }
    ~DemoProgram() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }
    // Yields the status and the parsed body, or null for a body that is not JSON. An empty token
    // sends the request without the Authorization header.
    std::pair<int, Json> send(const QString &method, const QString &path, const QString &token,
                              std::optional<Json> body = std::nullopt) {
        NembrixRequest request;
        request.method = method;
        request.uri = QUrl(origin + "/api" + path);
        if (!token.isEmpty()) request.headers.set("Authorization", "Bearer " + token);
        if (body) {
            request.headers.set("Content-Type", "application/json; charset=utf-8");
            request.body = QString::fromUtf8(toolkit::json::dumpBytes(*body));
        }
        const NembrixResponse response = testutil::run(transport.send(request));
        return {response.status, toolkit::json::parse(response.bodyBytes).value_or(Json())};
    }
    // Signs in with the password and, when asked for it, the two-factor code; yields the token.
    QString signIn(const QString &email) {
        auto [status, login] = send("POST", "/nembrix/auth/login", QString(),
                                    Json{{"email", email.toStdString()}, {"password", "password"}});
        // The reply to the second step replaces the first one, so the check and the token below
        // serve accounts with and without the code.
        if (login["status"] == "two_factor_required")
            login = send("POST", "/nembrix/auth/two-factor", QString(),
                         Json{{"challenge_token", login["data"]["challenge_token"]}, {"code", "123456"}})
                        .second;
        EXPECT_EQ(login["status"], "ok") << email.toStdString();
        return QString::fromStdString(login["data"].value("token", std::string()));
    }
};

// The texts in the order of the reply. The reply must have a data field, as a lookup in a const
// object does not add a missing one. A memory without text gives an empty string, so it still
// counts in a comparison of lists.
QStringList memoryTexts(const Json &reply) {
    QStringList texts;
    for (const Json &memory : reply["data"]) texts << QString::fromStdString(memory.value("text", std::string()));
    return texts;
}

} // namespace

// Each account of the demo is its own: the second one sees its own name, balance, plan and (at first)
// no conversations, what it adds stays its own, and a later run of the program keeps them apart.
TEST(FakeServiceProgramTest, EachDemoAccountIsAnAccountOfItsOwn) {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("service.json"));
    QString twoFactor, demo;
    {
        // The inner block ends the first run before the second starts on the same state file. The
        // two tokens are declared outside it, because the second run must accept them again.
        DemoProgram program({"--state", state, "--sign-in", "demo@example.com"});
        demo = program.access;
        // Both accounts are signed in to the same running program, so the differences below come
        // from the account and not from the run.
        twoFactor = program.signIn(QStringLiteral("2fa@example.com"));
        const Json me = program.send("GET", "/assistant/me", twoFactor).second["data"];
        EXPECT_EQ(me["user"]["email"], "2fa@example.com");
        EXPECT_EQ(me["user"]["name"], "Two-Factor Demo");
        const Json demoMe = program.send("GET", "/assistant/me", demo).second["data"];
        EXPECT_EQ(demoMe["user"]["email"], "demo@example.com");
        // Makes sure there is a real balance, so that the comparison after it does not pass just
        // because one side is empty.
        EXPECT_TRUE(me["balance"].contains("available_eur"));
        EXPECT_NE(me["balance"], demoMe["balance"]);
        EXPECT_NE(me["plan"]["code"], demoMe["plan"]["code"]);
        EXPECT_TRUE(program.send("GET", "/assistant/conversations", twoFactor).second["data"]["items"].empty());
        EXPECT_FALSE(program.send("GET", "/assistant/conversations", demo).second["data"]["items"].empty());
        EXPECT_EQ(program.send("POST", "/assistant/memories", twoFactor, Json{{"text", "Only mine"}}).first, 201);
        // The other account's list is read in the same run as well as after the restart, since
        // data could be mixed either in memory or when it is saved and loaded.
        EXPECT_FALSE(memoryTexts(program.send("GET", "/assistant/memories", demo).second).contains("Only mine"));
        // terminate asks the program to end, and the wait makes sure it has finished with the
        // state file before the next run reads it. Should the wait fail, the test returns and the
        // destructor kills the process.
        program.process.terminate();
        ASSERT_TRUE(program.process.waitForFinished(15000));
    }
    DemoProgram again({"--state", state});
    // The list must equal this one entry, so the memory was kept and nothing from the other
    // account was added to it.
    EXPECT_EQ(memoryTexts(again.send("GET", "/assistant/memories", twoFactor).second), QStringList{"Only mine"});
    EXPECT_EQ(again.send("GET", "/assistant/me", twoFactor).second["data"]["user"]["email"], "2fa@example.com");
    EXPECT_FALSE(memoryTexts(again.send("GET", "/assistant/memories", demo).second).contains("Only mine"));
}

// The try-out ends the program with a signal: a change made just before it is kept all the same.
TEST(FakeServiceProgramTest, TheDemoWritesItsStateWhenASignalEndsIt) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Directory and program are new for each signal, so a file saved after the first cannot
        // make the second pass.
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("service.json"));
        DemoProgram program({"--state", state, "--sign-in", "demo@example.com"});
        // The signal follows right after this answer, with no wait for the file as in the earlier
        // test, so the change may not have been written yet.
        ASSERT_EQ(program.send("PATCH", "/assistant/conversations/12", program.access, Json{{"title", "Last word"}}).first,
                  200);
        ::kill(pid_t(program.process.processId()), signal);
        ASSERT_TRUE(program.process.waitForFinished(15000));
        // A process that a signal kills is reported by QProcess as a crash. A normal exit shows
        // that the program caught the signal and ended by itself, which is what gives it time to
        // save.
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        QFile file(state);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("Last word"));
    }
}

// A recipe run of the demo works for a while and then ends with its answer, as the service's does.
TEST(FakeServiceProgramTest, TheDemoEndsARecipeRunWithItsAnswer) {
    // No state file is given, so the run starts from the demo's own data.
    DemoProgram program({"--sign-in", "demo@example.com"});
    const auto [status, run] = program.send("POST", "/assistant/recipes/1/run", program.access, Json::object());
    ASSERT_EQ(status, 201);
    EXPECT_EQ(run["data"]["status"], "running");
    // The answer to the run is the task itself, so its id is the one to ask about.
    const QString task = QString::number(run["data"]["id"].get<qint64>());
    Json last;
    EXPECT_TRUE(testutil::waitUntil([&] {
        // Each round asks over HTTP, as a client would. A reply without a status also ends the
        // wait, and the check for "succeeded" below then fails with that reply instead of a time
        // limit.
        last = program.send("GET", "/assistant/tasks/" + task, program.access).second["data"];
        return last.value("status", std::string()) != "running";
    }, 15s));
    EXPECT_EQ(last["status"], "succeeded");
    // Stops the test when the task has ended without an answer, since the lines below reach into
    // the message.
    ASSERT_TRUE(last.contains("message"));
    EXPECT_EQ(last["message"]["status"], "complete");
    // Looks for the sentence inside the answer, so text around it does not matter.
    EXPECT_NE(last["message"]["content"].get<std::string>().find("Weekly summary is done"), std::string::npos);
    ASSERT_EQ(last["steps"].size(), 1u);
    EXPECT_EQ(last["steps"][0]["status"], "ok");
}
