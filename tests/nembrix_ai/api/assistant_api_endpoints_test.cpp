// The endpoint catalogue: method, path, query and body of every operation, and how replies are read.
#include "assistant_api_access.h"
#include "nembrix_kit/api/api_fakes.h"
#include "support/async_test_util.h"
#include "support/api_failure.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using apitest::FakeSource;
using apitest::FakeTransport;
using apitest::jsonResponse;

namespace {

class AssistantEndpointsTest : public ::testing::Test {
protected:
    FakeSource source;
    FakeTransport transport;
    QNetworkAccessManager manager;
    NembrixApiClient client{"https://ai.example/api", source, transport.callback()};
    int prompts = 0;
    TermsGate gate{[this](AssistantTermsRequired) { return accept(this); }};
    AssistantApi api{client, manager, gate};

    static QCoro::Task<bool> accept(AssistantEndpointsTest *self) {
        ++self->prompts;
        self->source.current = NembrixCredential::make("t2", "acc-1");
        co_return true;
    }

    void SetUp() override {
        source.current = NembrixCredential::make("t1", "acc-1");
        answer(R"({"data":{"id":"new-1"}})");
    }
    void answer(const QByteArray &body, int status = 200) {
        transport.script = [body, status](const NembrixRequest &) {
            return FakeTransport::Answer{jsonResponse(status, body)};
        };
    }

    const NembrixRequest &last() const { return transport.requests.last(); }
    // "METHOD /path?query"
    QString line() const {
        const QUrl &u = last().uri;
        QString out = last().method + ' ' + u.path(QUrl::FullyEncoded);
        if (u.hasQuery()) out += '?' + u.query(QUrl::FullyEncoded);
        return out;
    }
    // The JSON body as compact text; "-" when none was sent.
    QString body() const {
        const QString *text = std::get_if<QString>(&last().body);
        return text ? *text : QStringLiteral("-");
    }
};

using testutil::failureOf;

TEST_F(AssistantEndpointsTest, EveryPlainOperationTable) {
    struct Case {
        std::function<void()> call;
        const char *line;
        const char *body;
    };
    const std::vector<Case> cases = {
        {[&] { testutil::run(api.me()); }, "GET /api/assistant/me", "-"},
        {[&] { testutil::run(api.projects()); }, "GET /api/assistant/projects", "-"},
        {[&] { testutil::run(api.project("p1")); }, "GET /api/assistant/projects/p1", "-"},
        {[&] { testutil::run(api.createProject("Docs")); }, "POST /api/assistant/projects", R"({"name":"Docs"})"},
        {[&] { testutil::run(api.updateProject("p1", {.name = "N"})); }, "PATCH /api/assistant/projects/p1",
         R"({"name":"N"})"},
        {[&] { testutil::run(api.updateProject("p1", {.instructions = "   "})); }, "PATCH /api/assistant/projects/p1",
         R"({"instructions":null})"},
        {[&] { testutil::run(api.updateProject("p1", {.instructions = " Be brief "})); },
         "PATCH /api/assistant/projects/p1", R"({"instructions":" Be brief "})"},
        {[&] { testutil::run(api.updateProject("p1", {})); }, "PATCH /api/assistant/projects/p1", "{}"},
        {[&] { testutil::run(api.deleteProject("p1")); }, "DELETE /api/assistant/projects/p1", "-"},
        {[&] { testutil::run(api.deleteProjectFile("p1", "f2")); }, "DELETE /api/assistant/projects/p1/files/f2", "-"},
        {[&] { testutil::run(api.conversations()); }, "GET /api/assistant/conversations", "-"},
        {[&] { testutil::run(api.conversations({.archived = false})); }, "GET /api/assistant/conversations", "-"},
        {[&] { testutil::run(api.conversations({.cursor = "c 2", .archived = true, .projectId = "007"})); },
         "GET /api/assistant/conversations?cursor=c+2&archived=1&project_id=007", "-"},
        {[&] { testutil::run(api.conversation("c1")); }, "GET /api/assistant/conversations/c1", "-"},
        {[&] { testutil::run(api.createConversation()); }, "POST /api/assistant/conversations", "-"},
        {[&] { testutil::run(api.createConversation("42")); }, "POST /api/assistant/conversations",
         R"({"project_id":42})"},
        {[&] { testutil::run(api.createConversation("p-x")); }, "POST /api/assistant/conversations",
         R"({"project_id":"p-x"})"},
        {[&] { testutil::run(api.updateConversation("c1", {.title = "T", .archived = false})); },
         "PATCH /api/assistant/conversations/c1", R"({"title":"T","archived":false})"},
        {[&] { testutil::run(api.moveConversation("c1", std::nullopt)); }, "PATCH /api/assistant/conversations/c1",
         R"({"project_id":null})"},
        {[&] { testutil::run(api.moveConversation("c1", "9")); }, "PATCH /api/assistant/conversations/c1",
         R"({"project_id":9})"},
        {[&] { testutil::run(api.deleteConversation("c1")); }, "DELETE /api/assistant/conversations/c1", "-"},
        {[&] { testutil::run(api.forkConversation("c1", "17")); }, "POST /api/assistant/conversations/c1/fork",
         R"({"message_id":"17"})"},
        {[&] { testutil::run(api.undoLastTurn("c1")); }, "POST /api/assistant/conversations/c1/undo", "-"},
        {[&] { testutil::run(api.task("t1")); }, "GET /api/assistant/tasks/t1", "-"},
        {[&] { testutil::run(api.approve("a1")); }, "POST /api/assistant/approvals/a1/approve", "-"},
        {[&] { testutil::run(api.reject("a1")); }, "POST /api/assistant/approvals/a1/reject", "-"},
        {[&] { testutil::run(api.recipes()); }, "GET /api/assistant/recipes", "-"},
        {[&] { testutil::run(api.runRecipe("r1", Json::object(), QString())); }, "POST /api/assistant/recipes/r1/run",
         "{}"},
        {[&] { testutil::run(api.runRecipe("r1", Json{{"n", 2}}, QString("go"))); },
         "POST /api/assistant/recipes/r1/run", R"({"params":{"n":2},"text":"go"})"},
        {[&] { testutil::run(api.models()); }, "GET /api/assistant/models", "-"},
        {[&] { testutil::run(api.connections()); }, "GET /api/assistant/connections", "-"},
        {[&] { testutil::run(api.disconnect("blender")); }, "DELETE /api/assistant/connections/blender", "-"},
        {[&] { testutil::run(api.memories()); }, "GET /api/assistant/memories", "-"},
        {[&] { testutil::run(api.createMemory("likes tea")); }, "POST /api/assistant/memories",
         R"({"text":"likes tea"})"},
        {[&] { testutil::run(api.updateMemory("m1", "x")); }, "PATCH /api/assistant/memories/m1", R"({"text":"x"})"},
        {[&] { testutil::run(api.deleteMemory("m1")); }, "DELETE /api/assistant/memories/m1", "-"},
        {[&] { testutil::run(api.settings()); }, "GET /api/assistant/settings", "-"},
        {[&] { testutil::run(api.updateSettings({.euOnly = true, .memory = false})); }, "PATCH /api/assistant/settings",
         R"({"eu_only":true,"memory":false})"},
        {[&] { testutil::run(api.fileBytes("f1")); }, "GET /api/assistant/files/f1", "-"},
        {[&] { testutil::run(api.registerDevice("Desk")); }, "POST /api/assistant/devices",
         R"({"name":"Desk","platform":"windows"})"},
        {[&] { testutil::run(api.deleteDevice("d1")); }, "DELETE /api/assistant/devices/d1", "-"},
    };
    for (const Case &c : cases) {
        c.call();
        EXPECT_EQ(line(), c.line);
        EXPECT_EQ(body(), c.body) << c.line;
        EXPECT_EQ(last().headers.value("Authorization"), "Bearer t1") << c.line;
        if (body() != "-") {
            EXPECT_EQ(last().headers.value("Content-Type"), "application/json; charset=utf-8") << c.line;
        }
    }
}

TEST_F(AssistantEndpointsTest, IdentifiersStayOneSegment) {
    testutil::run(api.conversation("a/b?c=d#e f%ü"));
    EXPECT_EQ(last().uri.path(QUrl::FullyEncoded), "/api/assistant/conversations/a%2Fb%3Fc%3Dd%23e%20f%25%C3%BC");
    EXPECT_FALSE(last().uri.hasQuery());
    EXPECT_EQ(AssistantApi::seg("A-z_0.!~*'()"), "A-z_0.!~*'()");

    transport.requests.clear();
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_THROW(testutil::run(api.task(bad)), NembrixArgumentError);
        EXPECT_THROW(testutil::run(api.deleteProjectFile("p", bad)), NembrixArgumentError);
    }
    EXPECT_TRUE(transport.requests.isEmpty());
    testutil::run(api.conversation("...")); // three dots is an ordinary name
    EXPECT_EQ(last().uri.path(QUrl::FullyEncoded), "/api/assistant/conversations/...");
}

TEST_F(AssistantEndpointsTest, ListRules) {
    answer(R"({"data":{"items":[{"id":"p1"},{"id":"p2"}]}})");
    const auto wrapped = testutil::run(api.projects());
    answer(R"({"data":[{"id":"p1"},{"id":"p2"}]})");
    const auto bare = testutil::run(api.projects());
    ASSERT_EQ(wrapped.size(), 2);
    ASSERT_EQ(bare.size(), 2);
    EXPECT_EQ(wrapped[1].id, bare[1].id);

    answer(R"({"data":{"items":[{"id":"r1"}]}})");
    EXPECT_TRUE(testutil::run(api.recipes()).isEmpty());
    answer(R"([{"server":"s1"}])");
    EXPECT_EQ(testutil::run(api.connections()).size(), 1);
    answer(R"({"data":{"items":"nope"}})");
    EXPECT_TRUE(testutil::run(api.memories()).isEmpty());
}

TEST_F(AssistantEndpointsTest, NewIdentifiersAreRequired) {
    answer(R"({"data":{"id":17}})");
    EXPECT_EQ(testutil::run(api.createConversation()), "17");
    answer(R"({"id":"c-9"})");
    EXPECT_EQ(testutil::run(api.forkConversation("c1", "m1")), "c-9");

    for (const QByteArray &reply : {QByteArray(R"({"data":{"title":"x"}})"), QByteArray(R"({"data":[1]})"),
                                    QByteArray(R"({"data":{"id":"  "}})"), QByteArray(R"({"data":null})")}) {
        answer(reply);
        const NembrixApiException e = failureOf(api.createConversation());
        EXPECT_EQ(e.failure, NembrixApiFailure::invalidResponse) << reply.constData();
        EXPECT_EQ(e.method, "POST");
        EXPECT_EQ(failureOf(api.forkConversation("c", "m")).failure, NembrixApiFailure::invalidResponse);
        EXPECT_EQ(failureOf(api.createProject("n")).failure, NembrixApiFailure::invalidResponse);
        EXPECT_EQ(failureOf(api.createMemory("t")).failure, NembrixApiFailure::invalidResponse);
    }
    // Other records of the wrong shape read as defaults.
    answer(R"({"data":"odd"})");
    EXPECT_EQ(testutil::run(api.task("t1")).id, QString());
    EXPECT_EQ(testutil::run(api.registerDevice("Desk")), Json("odd"));
}

TEST_F(AssistantEndpointsTest, UploadsSendOneFilePartAndAgainAfterNewTerms) {
    int sent = 0;
    transport.script = [&](const NembrixRequest &) {
        if (++sent == 1)
            return FakeTransport::Answer{jsonResponse(
                409, R"({"error":{"code":"terms_required","continue_token":"ct"}})")};
        return FakeTransport::Answer{jsonResponse(201, R"({"data":{"id":"att-1"}})")};
    };
    const Attachment a = testutil::run(api.uploadAttachment("c/1", "\x89PNG", "shot.png"));
    EXPECT_EQ(a.id, "att-1");
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(transport.requests.size(), 2);
    for (const NembrixRequest &r : transport.requests) {
        EXPECT_EQ(r.toString(), "POST https://ai.example/api/assistant/conversations/c%2F1/attachments");
        const auto *form = std::get_if<std::shared_ptr<const NembrixUpload>>(&r.body);
        ASSERT_TRUE(form && *form);
        EXPECT_TRUE((*form)->fields.isEmpty());
        ASSERT_EQ((*form)->files.size(), 1);
        const NembrixUploadFile &file = (*form)->files[0];
        EXPECT_EQ(file.field, "file");
        EXPECT_EQ(file.fileName, "shot.png");
        EXPECT_EQ(file.contentType, "application/octet-stream");
        EXPECT_EQ(file.bytes, QByteArray("\x89PNG"));
        EXPECT_FALSE(r.headers.value("Content-Type"));
    }
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1", "Bearer t2"}));
}

TEST_F(AssistantEndpointsTest, UploadRepliesAreReadLeniently) {
    answer(R"({"data":{"id":"f1","name":"a.txt"}})");
    EXPECT_EQ(testutil::run(api.uploadProjectFile("p1", "abc", "a.txt")).name, "a.txt");
    EXPECT_EQ(line(), "POST /api/assistant/projects/p1/files");

    answer(R"({"data":{"text":" hello "}})");
    EXPECT_EQ(testutil::run(api.transcribe("RIFF", "q.m4a")).text, "hello");
    EXPECT_EQ(line(), "POST /api/assistant/transcriptions");
    EXPECT_EQ(std::get<std::shared_ptr<const NembrixUpload>>(last().body)->files[0].field, "audio");

    // Not JSON although it says so: defaults, and an upload without an identifier fails.
    answer("not json");
    EXPECT_EQ(testutil::run(api.transcribe("RIFF", "q.m4a")).text, QString());
    EXPECT_EQ(failureOf(api.uploadAttachment("c1", "x", "a.png")).failure, NembrixApiFailure::invalidResponse);
    EXPECT_EQ(failureOf(api.uploadProjectFile("p1", "x", "a.txt")).failure, NembrixApiFailure::invalidResponse);

    answer(R"({"error":{"code":"model_no_vision"}})", 400);
    EXPECT_TRUE(AssistantErrors::isModelNoVision(failureOf(api.uploadAttachment("c1", "x", "a.png"))));
}

TEST_F(AssistantEndpointsTest, FileBytesAreTheRawBody) {
    transport.script = [](const NembrixRequest &) {
        return FakeTransport::Answer{apitest::response(200, QByteArray("\x00\x01raw", 5), {{"content-type", "image/png"}})};
    };
    EXPECT_EQ(testutil::run(api.fileBytes("f1")), QByteArray("\x00\x01raw", 5));
}

} // namespace
