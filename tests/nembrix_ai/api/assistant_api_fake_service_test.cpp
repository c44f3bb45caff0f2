// The assistant client through the real transport against the local fake service: uploads as
// multipart forms, a streamed turn, and the terms resend of an upload.
#include "assistant_api_access.h"
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using streamtest::Collected;
using streamtest::collect;

namespace {

// Each test runs a real client against an in-process fake. Members are built in declaration order
// and each takes the ones above it: the client needs the service's address, the session and the
// transport, and the api needs the client and the gate. Destruction runs in reverse, so the api
// goes before anything it was given; keep that order when adding members.
class AssistantFakeServiceTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    HttpTransport transport;
    NembrixSession session;
    NembrixApiClient client{service.apiBase(), session, transport.transport()};
    int prompts = 0;
    // The lambda only forwards to a static coroutine. A coroutine lambda would reach its captures
    // through the closure object, which may be gone after a suspension, while a pointer parameter
    // is copied into the coroutine frame.
    TermsGate gate{[this](AssistantTermsRequired) { return acceptTerms(this); }};
    AssistantApi api{client, *transport.manager(), gate};

    void SetUp() override {
        // The account has to exist before a sign-in can issue tokens for it; running the task to
        // its end means every test body starts signed in.
        service.addUser("ada@example.com", "pw", "Ada");
        const auto tokens = service.signIn("ada@example.com");
        testutil::run(session.signIn(NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken)));
    }

    // Stands in for the terms prompt: the service lifts its demand and hands out a new credential.
    static QCoro::Task<bool> acceptTerms(AssistantFakeServiceTest *self) {
        ++self->prompts;
        // Lifted before the gate reports acceptance, or the resent call would meet the same
        // refusal.
        self->service.termsRequired = false;
        const auto tokens = self->service.signIn("ada@example.com");
        co_await self->session.signIn(NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken));
        co_return true;
    }
};

TEST_F(AssistantFakeServiceTest, AttachmentUploadAndStreamedTurn) {
    const QString conversationId = testutil::run(api.createConversation());
    ASSERT_FALSE(conversationId.isEmpty());
    // The explicit length keeps the zero byte and what follows: 8 signature bytes, 1 zero and 4 of
    // "data" make 13. Without it the array would end at the zero.
    const QByteArray png("\x89PNG\r\n\x1a\n\0data", 13);
    const Attachment attachment = testutil::run(api.uploadAttachment(conversationId, png, "shot \"1\".png"));
    ASSERT_FALSE(attachment.id.isEmpty());
    ASSERT_TRUE(service.uploads.contains(attachment.id));
    EXPECT_EQ(service.uploads.value(attachment.id).second, png);

    service.setNextTurn({.tokens = {"Hello", " there"}});
    const Collected got = testutil::run(collect(api.sendMessage(conversationId, "Hi", {attachment.id}, std::nullopt, {})));
    ASSERT_FALSE(got.error);
    QString answer;
    bool message = false, done = false;
    // The deltas are joined in arrival order, while the message and done events need only appear
    // somewhere in the stream.
    for (const ChatEvent &event : got.events) {
        if (const auto *delta = std::get_if<ChatDeltaEvent>(&event)) answer += delta->text;
        message = message || std::holds_alternative<ChatMessageEvent>(event);
        done = done || std::holds_alternative<ChatDoneEvent>(event);
    }
    EXPECT_EQ(answer, "Hello there");
    EXPECT_TRUE(message);
    EXPECT_TRUE(done);

    const Conversation conversation = testutil::run(api.conversation(conversationId));
    EXPECT_GE(conversation.messages.size(), 2);
}

TEST_F(AssistantFakeServiceTest, ProjectFileAndTranscriptionUploads) {
    const Project project = testutil::run(api.createProject("Docs"));
    const ProjectFile file = testutil::run(api.uploadProjectFile(project.id, "notes", "notes.txt"));
    EXPECT_EQ(file.name, "notes.txt");
    EXPECT_EQ(file.size, 5);
    const QList<Project> projects = testutil::run(api.projects());
    // Fatal checks on the sizes, because the lines below index into both lists.
    ASSERT_EQ(projects.size(), 1);
    ASSERT_EQ(projects[0].files.size(), 1);
    EXPECT_EQ(projects[0].files[0].id, file.id);

    EXPECT_EQ(testutil::run(api.transcribe("RIFF....WAVE", "question.m4a")).text, service.transcript);
}

TEST_F(AssistantFakeServiceTest, RecipesArriveWithTheirParameters) {
    // The recipe screens are only exercised with parameters when the fake sends them in the
    // service's shape: an object keyed by parameter name.
    const QList<Recipe> recipes = testutil::run(api.recipes());
    ASSERT_EQ(recipes.size(), 1);
    ASSERT_EQ(recipes[0].params.size(), 1);
    const RecipeParam &weeks = recipes[0].params[0];
    EXPECT_EQ(weeks.name, "weeks");
    EXPECT_EQ(weeks.type, RecipeParamType::number);
    EXPECT_FALSE(weeks.description.isEmpty());
    EXPECT_FALSE(weeks.required);
}

// A project file sent from disk arrives byte for byte, also when the call goes out a second time
// after new terms; a file that cannot be opened fails the call and stores nothing.
TEST_F(AssistantFakeServiceTest, ProjectFileUploadFromPath) {
    const Project project = testutil::run(api.createProject("Docs"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The first term repeats every 256 bytes and the second adds one per 4096-byte block, so
    // neighbouring blocks differ: byte 0 is 0, byte 4096 is 1. A block lost or sent twice would
    // show.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + i / 4096) & 0xFF);
    const QString path = dir.filePath("report.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes buffered bytes, so the upload reads the complete file from disk.
    file.close();

    // Set only after the project exists, so that the upload is the call that gets refused.
    service.termsRequired = true;
    const ProjectFile stored = testutil::run(api.uploadProjectFileFrom(project.id, path, "Q3 \"final\".csv"));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(stored.size, bytes.size());
    ASSERT_TRUE(service.uploads.contains(stored.id));
    // Quotes in the name travel as %22 inside the quoted form field, and the fake keeps the name
    // as it was sent.
    EXPECT_EQ(service.uploads.value(stored.id).first, "Q3 %22final%22.csv");
    // Compared as a bool so that a mismatch doesn't print megabytes of data.
    EXPECT_TRUE(service.uploads.value(stored.id).second == bytes);

    // Counted after the successful upload, so the failed one must leave the number unchanged.
    const int before = int(service.uploads.size());
    EXPECT_ANY_THROW(testutil::run(api.uploadProjectFileFrom(project.id, dir.filePath("gone.txt"), "gone.txt")));
    EXPECT_EQ(service.uploads.size(), before);
}

TEST_F(AssistantFakeServiceTest, UploadIsSentWholeAgainAfterNewTerms) {
    const QString conversationId = testutil::run(api.createConversation());
    service.termsRequired = true;
    const Attachment attachment = testutil::run(api.uploadAttachment(conversationId, "GIF89a", "a.gif"));
    EXPECT_EQ(prompts, 1);
    ASSERT_TRUE(service.uploads.contains(attachment.id));
    // Name and content are both checked on the resent form, as a body already consumed by the
    // refused attempt would arrive empty or cut.
    EXPECT_EQ(service.uploads.value(attachment.id), qMakePair(QString("a.gif"), QByteArray("GIF89a")));
}

} // namespace
