// Every assistant operation against the local fake service: what goes over the wire.
#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/fake_service/multipart_form.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QCoro::Task<> drain(QCoro::AsyncGenerator<ChatEvent> events) {
    auto it = co_await events.begin();
    while (it != events.end()) co_await ++it;
}

template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

const QByteArray jsonType = "application/json; charset=utf-8";

// What one operation must send.
struct Wire {
    const char *name;
    std::function<QCoro::Task<>(AssistantApi &)> call;
    QByteArray method;
    QByteArray path;  // raw, as on the request line
    QByteArray query; // raw, without "?"
    std::optional<Json> body = std::nullopt; // none: no body and no content type
    QByteArray uploadField = {};             // a multipart upload with this file field...
    QByteArray uploadName = {};              // ...and this file name
    bool stream = false;
    bool fails = false; // the fake refuses it; the request is still checked
};

class AssistantCatalogueTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    HttpTransport transport;
    NembrixSession session;
    NembrixApiClient client{service.apiBase(), session, transport.transport()};
    TermsGate gate{[](AssistantTermsRequired) -> QCoro::Task<bool> { co_return false; }};
    AssistantApi api{client, *transport.manager(), gate};
    FakeNembrixService::Tokens tokens;

    void SetUp() override {
        tokens = service.signIn("demo@example.com");
        testutil::run(session.signIn(NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
        auto message = [](int id, const char *role) {
            return Json{{"id", id}, {"role", role}, {"content", role}, {"status", "complete"}};
        };
        service.projects.push_back(Json{{"id", 7}, {"name", "P"}, {"instructions", ""},
                                        {"files", Json::array({Json{{"id", 8}, {"name", "f.txt"}, {"size", 1}}})}});
        for (int id : {9, 30, 40})
            service.conversations.push_back(Json{{"id", id}, {"title", "C"}, {"pinned", false}, {"archived", false},
                                                 {"project_id", nullptr},
                                                 {"messages", Json::array({message(id + 1, "user"),
                                                                           message(id + 2, "assistant")})}});
        service.tasks.insert("12", Json{{"id", 12}, {"status", "awaiting_approval"}, {"approval", Json::object({{"id", 13}})}});
        service.tasks.insert("14", Json{{"id", 14}, {"status", "awaiting_approval"}, {"approval", Json::object({{"id", 15}})}});
        service.memories.push_back(Json{{"id", 16}, {"text", "m"}});
        service.files.insert("17", "bytes");
        service.devices.push_back(Json{{"id", "dev-1"}, {"name", "Desk"}, {"platform", "windows"}});
        service.deviceTokens.insert("dev-1", "device-token");
    }
};

TEST_F(AssistantCatalogueTest, EveryOperationSendsItsMethodPathQueryAndBody) {
    using Api = AssistantApi;
    const QByteArray png("\x89PNG\r\n\0", 7);
    const toolkit::CancelSignal cancel;
    const QList<Wire> table = {
        {"me", [](Api &a) { return discard(a.me()); }, "GET", "/api/assistant/me", ""},
        {"projects", [](Api &a) { return discard(a.projects()); }, "GET", "/api/assistant/projects", ""},
        {"project", [](Api &a) { return discard(a.project("7")); }, "GET", "/api/assistant/projects/7", ""},
        {"createProject", [](Api &a) { return discard(a.createProject("New")); }, "POST", "/api/assistant/projects", "",
         Json{{"name", "New"}}},
        {"updateProject", [](Api &a) { return discard(a.updateProject("7", {.name = "N", .instructions = "  "})); },
         "PATCH", "/api/assistant/projects/7", "", Json{{"name", "N"}, {"instructions", nullptr}}},
        {"updateProject nothing", [](Api &a) { return discard(a.updateProject("7", {})); }, "PATCH",
         "/api/assistant/projects/7", "", Json::object()},
        {"uploadProjectFile", [png](Api &a) { return discard(a.uploadProjectFile("7", png, "notes.txt")); }, "POST",
         "/api/assistant/projects/7/files", "", std::nullopt, "file", "notes.txt"},
        {"deleteProjectFile", [](Api &a) { return discard(a.deleteProjectFile("7", "8")); }, "DELETE",
         "/api/assistant/projects/7/files/8", ""},
        {"conversations", [](Api &a) { return discard(a.conversations()); }, "GET", "/api/assistant/conversations", ""},
        {"conversations not archived", [](Api &a) { return discard(a.conversations({.archived = false})); }, "GET",
         "/api/assistant/conversations", ""},
        {"conversations query",
         [](Api &a) { return discard(a.conversations({.cursor = "c 2", .archived = true, .projectId = "7"})); }, "GET",
         "/api/assistant/conversations", "cursor=c+2&archived=1&project_id=7"},
        {"conversation", [](Api &a) { return discard(a.conversation("9")); }, "GET", "/api/assistant/conversations/9",
         ""},
        {"createConversation", [](Api &a) { return discard(a.createConversation()); }, "POST",
         "/api/assistant/conversations", ""},
        {"createConversation in project", [](Api &a) { return discard(a.createConversation("42")); }, "POST",
         "/api/assistant/conversations", "", Json{{"project_id", 42}}},
        {"createConversation in named project", [](Api &a) { return discard(a.createConversation("p-x")); }, "POST",
         "/api/assistant/conversations", "", Json{{"project_id", "p-x"}}},
        {"updateConversation",
         [](Api &a) { return discard(a.updateConversation("9", {.title = "T", .pinned = true})); }, "PATCH",
         "/api/assistant/conversations/9", "", Json{{"title", "T"}, {"pinned", true}}},
        {"moveConversation", [](Api &a) { return discard(a.moveConversation("9", "7")); }, "PATCH",
         "/api/assistant/conversations/9", "", Json{{"project_id", 7}}},
        {"moveConversation out", [](Api &a) { return discard(a.moveConversation("9", std::nullopt)); }, "PATCH",
         "/api/assistant/conversations/9", "", Json{{"project_id", nullptr}}},
        {"forkConversation", [](Api &a) { return discard(a.forkConversation("9", "10")); }, "POST",
         "/api/assistant/conversations/9/fork", "", Json{{"message_id", "10"}}},
        {"uploadAttachment", [png](Api &a) { return discard(a.uploadAttachment("9", png, "shot.png")); }, "POST",
         "/api/assistant/conversations/9/attachments", "", std::nullopt, "file", "shot.png"},
        {"sendMessage", [cancel](Api &a) { return drain(a.sendMessage("9", "Hi", {}, std::nullopt, cancel)); },
         "POST", "/api/assistant/conversations/9/messages", "", Json{{"content", "Hi"}}, {}, {}, true},
        {"sendMessage with all",
         [cancel](Api &a) { return drain(a.sendMessage("9", "Hi", {"a1", "a2"}, QString("strong"), cancel)); }, "POST",
         "/api/assistant/conversations/9/messages", "",
         Json{{"content", "Hi"}, {"attachment_ids", Json::array({"a1", "a2"})}, {"model", "strong"}}, {}, {}, true},
        {"editMessage", [cancel](Api &a) { return drain(a.editMessage("9", "10", "Again", cancel)); }, "POST",
         "/api/assistant/conversations/9/messages/10/edit", "", Json{{"content", "Again"}}, {}, {}, true},
        {"regenerate", [cancel](Api &a) { return drain(a.regenerate("32", cancel)); }, "POST",
         "/api/assistant/messages/32/regenerate", "", Json::object(), {}, {}, true},
        {"retryStronger", [cancel](Api &a) { return drain(a.retryStronger("42", cancel)); }, "POST",
         "/api/assistant/messages/42/stronger", "", Json::object(), {}, {}, true},
        {"undoLastTurn", [](Api &a) { return discard(a.undoLastTurn("9")); }, "POST",
         "/api/assistant/conversations/9/undo", ""},
        {"task", [](Api &a) { return discard(a.task("12")); }, "GET", "/api/assistant/tasks/12", ""},
        {"approve", [](Api &a) { return discard(a.approve("13")); }, "POST", "/api/assistant/approvals/13/approve", ""},
        {"reject", [](Api &a) { return discard(a.reject("15")); }, "POST", "/api/assistant/approvals/15/reject", ""},
        {"recipes", [](Api &a) { return discard(a.recipes()); }, "GET", "/api/assistant/recipes", ""},
        {"runRecipe", [](Api &a) { return discard(a.runRecipe("1", Json{{"weeks", 2}}, QString("now"))); }, "POST",
         "/api/assistant/recipes/1/run", "", Json{{"params", Json::object({{"weeks", 2}})}, {"text", "now"}}},
        {"runRecipe empty", [](Api &a) { return discard(a.runRecipe("1", Json::object(), QString())); }, "POST",
         "/api/assistant/recipes/1/run", "", Json::object()},
        {"models", [](Api &a) { return discard(a.models()); }, "GET", "/api/assistant/models", ""},
        {"connections", [](Api &a) { return discard(a.connections()); }, "GET", "/api/assistant/connections", ""},
        {"disconnect", [](Api &a) { return discard(a.disconnect("studio")); }, "DELETE",
         "/api/assistant/connections/studio", ""},
        {"memories", [](Api &a) { return discard(a.memories()); }, "GET", "/api/assistant/memories", ""},
        {"createMemory", [](Api &a) { return discard(a.createMemory("tea")); }, "POST", "/api/assistant/memories", "",
         Json{{"text", "tea"}}},
        {"updateMemory", [](Api &a) { return discard(a.updateMemory("16", "coffee")); }, "PATCH",
         "/api/assistant/memories/16", "", Json{{"text", "coffee"}}},
        {"deleteMemory", [](Api &a) { return discard(a.deleteMemory("16")); }, "DELETE", "/api/assistant/memories/16",
         ""},
        {"settings", [](Api &a) { return discard(a.settings()); }, "GET", "/api/assistant/settings", ""},
        {"updateSettings", [](Api &a) { return discard(a.updateSettings({.euOnly = true, .memory = false})); },
         "PATCH", "/api/assistant/settings", "", Json{{"eu_only", true}, {"memory", false}}},
        {"transcribe", [png](Api &a) { return discard(a.transcribe(png, "voice.m4a")); }, "POST",
         "/api/assistant/transcriptions", "", std::nullopt, "audio", "voice.m4a"},
        {"fileBytes", [](Api &a) { return discard(a.fileBytes("17")); }, "GET", "/api/assistant/files/17", ""},
        {"registerDevice", [](Api &a) { return discard(a.registerDevice("Desk")); }, "POST", "/api/assistant/devices",
         "", Json{{"name", "Desk"}, {"platform", "windows"}}},
        {"deleteDevice", [](Api &a) { return discard(a.deleteDevice("dev-1")); }, "DELETE",
         "/api/assistant/devices/dev-1", ""},
        {"deleteConversation", [](Api &a) { return discard(a.deleteConversation("9")); }, "DELETE",
         "/api/assistant/conversations/9", ""},
        {"deleteProject", [](Api &a) { return discard(a.deleteProject("7")); }, "DELETE", "/api/assistant/projects/7",
         ""},
        // An identifier stays one path segment whatever it holds.
        {"encoded identifier", [](Api &a) { return discard(a.task("a/b?c d")); }, "GET",
         "/api/assistant/tasks/a%2Fb%3Fc%20d", "", std::nullopt, {}, {}, false, true},
    };

    for (const Wire &wire : table) {
        SCOPED_TRACE(wire.name);
        const int before = service.requests().size();
        try {
            testutil::run(wire.call(api));
            EXPECT_FALSE(wire.fails) << "the fake accepted it";
        } catch (const std::exception &e) {
            EXPECT_TRUE(wire.fails) << e.what();
        }
        ASSERT_EQ(service.requests().size(), before + 1);
        const TestHttpRequest &r = service.requests().last();
        EXPECT_EQ(r.method, wire.method);
        EXPECT_EQ(r.path, wire.path);
        EXPECT_EQ(r.rawQuery, wire.query);
        EXPECT_EQ(r.header("Authorization"), "Bearer " + tokens.accessToken.toUtf8());
        if (wire.stream) {
            EXPECT_EQ(r.header("Accept"), "text/event-stream");
        }
        if (!wire.uploadField.isEmpty()) {
            const auto parts = parseMultipartForm(r.header("Content-Type").value_or(""), r.body);
            ASSERT_TRUE(parts.has_value());
            ASSERT_EQ(parts->size(), 1);
            EXPECT_EQ(parts->at(0).name, wire.uploadField);
            EXPECT_EQ(parts->at(0).fileName, wire.uploadName);
            EXPECT_EQ(parts->at(0).contentType, "application/octet-stream");
            EXPECT_EQ(parts->at(0).data, png);
        } else if (wire.body) {
            EXPECT_EQ(r.header("Content-Type"), jsonType);
            EXPECT_EQ(toolkit::json::parse(r.body), wire.body);
        } else {
            EXPECT_TRUE(r.body.isEmpty());
            EXPECT_FALSE(r.hasHeader("Content-Type"));
        }
    }
}

} // namespace
