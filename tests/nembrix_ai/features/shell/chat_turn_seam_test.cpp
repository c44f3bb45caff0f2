// The chat as the program composes it: the home shell's chat body and composer over the real chat
// controller, against the local fake service. Where the turn, its uploads, its task and the lists
// it reads meet, what the user sees must follow what happened.
#include "shell_fixture.h"

#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/composer/attachment_chip.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/message/working_line.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/models/model_picker_button.h"
#include "toolkit/async.h"
#include "toolkit/modal.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

Json storedMessage(qint64 id, const char *role, const char *content) {
    return Json{{"id", id}, {"role", role}, {"content", content}, {"status", "complete"},
                {"created_at", "2026-03-01T10:00:00Z"}};
}

// What the chip shows: its spinner over the thumbnail.
bool spinning(const AttachmentChip *chip) {
    const auto *spinner = chip ? chip->findChild<QWidget *>(QStringLiteral("attachment-uploading")) : nullptr;
    return spinner && spinner->isVisibleTo(chip);
}

class ChatSeam : public ShellFixture {
protected:
    // Conversation 7 with one question and its answer, open in the wide chat pane.
    void openConversation() {
        fake.service.conversations = Json::array(
            {Json{{"id", 7}, {"title", "Trip"}, {"pinned", false}, {"archived", false}, {"project_id", nullptr},
                  {"model", "auto"}, {"last_message_at", "2026-03-01T10:00:00Z"},
                  {"messages", Json::array({storedMessage(1, "user", "Where to?"),
                                            storedMessage(2, "assistant", "The coast.")})}}});
        open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
        shell->open(QStringLiteral("7"));
        ASSERT_TRUE(testutil::waitUntil([&] { return chat() && !chat()->loading() && chat()->messageCount() == 2; }, 5s));
        ASSERT_TRUE(testutil::waitUntil([&] { return composer() != nullptr; }, 5s));
    }
    ChatController *chat() const { return shell ? shell->chat() : nullptr; }
    ChatBody *body() const { return find<ChatBody>(QStringLiteral("chat-body")); }
    Composer *composer() const { return find<Composer>(QStringLiteral("composer")); }
    // Types the text into the composer and presses Enter, as the user sends.
    void type(const QString &text) {
        ComposerField *field = composer()->field();
        field->setFocus(Qt::OtherFocusReason);
        field->setPlainText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    void hold(const QByteArray &method, const QByteArray &path, int status = 0, QByteArray body = {}) {
        FakeFailure failure;
        failure.method = method;
        failure.path = path;
        failure.status = status;
        failure.body = std::move(body);
        failure.hold = true;
        fake.service.addFailure(failure);
    }
    // An answer that stops after its task event and first word until released.
    void pausedTurn() {
        FakeTurn turn;
        turn.tokens = {QStringLiteral("Sure"), QStringLiteral(", "), QStringLiteral("here.")};
        turn.pauseAfterEvents = 2;
        fake.service.setNextTurn(turn);
    }
    QStringList contents() const {
        QStringList out;
        for (const Message &m : chat()->messageList()) out << m.content;
        return out;
    }
    void attach(const QString &name) { toolkit::fireAndForget(chat()->attach(name, pngBytes())); }
    AttachmentChip *chipOf(const QString &name) const {
        for (AttachmentChip *chip : composer()->chips())
            if (chip->attachment()->name == name) return chip;
        return nullptr;
    }
};

} // namespace

// The chips show the upload as it waits, runs, ends and fails; a failed picture stays, failed,
// after the message went out without it.
TEST_F(ChatSeam, AttachmentChipsFollowTheirUploadsAndAFailedOneStaysUntilRemoved) {
    openConversation();
    hold("POST", "/assistant/conversations/7/attachments");
    attach(QStringLiteral("cat.png"));
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    ASSERT_TRUE(chipOf(QStringLiteral("cat.png")));
    EXPECT_TRUE(spinning(chipOf(QStringLiteral("cat.png")))) << "uploading";
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->uploading(); }, 5s));
    AttachmentChip *cat = chipOf(QStringLiteral("cat.png"));
    ASSERT_TRUE(cat);
    EXPECT_FALSE(spinning(cat)) << "the finished upload settles";
    EXPECT_FALSE(cat->errorLabel()->isVisibleTo(cat));

    fake.service.failUploadsNamed = QStringLiteral("fail");
    attach(QStringLiteral("fail.png"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        const auto list = chat()->attachments();
        return list.size() == 2 && list[1]->state() == PendingAttachment::State::failed;
    }, 5s));
    AttachmentChip *failed = chipOf(QStringLiteral("fail.png"));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(spinning(failed));
    EXPECT_TRUE(failed->errorLabel()->isVisibleTo(failed));
    EXPECT_EQ(failed->errorLabel()->text(), QStringLiteral("This picture could not be stored."));

    type(QStringLiteral("Look at this"));
    ASSERT_TRUE(testutil::waitUntil([&] { return chat()->messageCount() == 4 && !chat()->busy(); }, 5s));
    const QList<TestHttpRequest> posts = fake.requests("POST", "/assistant/conversations/7/messages");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ((*toolkit::json::parse(posts[0].body))["attachment_ids"].size(), 1u) << "only the uploaded picture";
    ASSERT_EQ(composer()->chips().size(), 1) << "the sent picture leaves, the failed one stays";
    failed = chipOf(QStringLiteral("fail.png"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->errorLabel()->isVisibleTo(failed));
    QTest::mouseClick(failed->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return composer()->chips().isEmpty(); }, 5s));
}

// In a new chat the picture waits for the conversation, then uploads with the first send.
TEST_F(ChatSeam, APictureInANewChatWaitsThenSpinsWhileTheFirstSendUploadsIt) {
    open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
    ASSERT_TRUE(testutil::waitUntil([&] { return chat() && composer(); }, 5s));
    hold("POST", "/assistant/conversations/*");
    attach(QStringLiteral("cat.png"));
    ASSERT_TRUE(testutil::waitUntil([&] { return chipOf(QStringLiteral("cat.png")) != nullptr; }, 5s));
    EXPECT_FALSE(spinning(chipOf(QStringLiteral("cat.png")))) << "waiting for the conversation";

    type(QStringLiteral("What is this?"));
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    ASSERT_TRUE(chipOf(QStringLiteral("cat.png")));
    EXPECT_TRUE(spinning(chipOf(QStringLiteral("cat.png")))) << "uploading with the first send";
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return chat()->messageCount() == 2 && !chat()->busy(); }, 5s));
    EXPECT_TRUE(composer()->chips().isEmpty()) << "sent with the message";
}

// A picture added while the answer streams was not part of that message: it stays for the next.
TEST_F(ChatSeam, APictureAddedWhileTheAnswerStreamsStaysForTheNextMessage) {
    openConversation();
    pausedTurn();
    type(QStringLiteral("And then?"));
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    attach(QStringLiteral("late.png"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        const auto list = chat()->attachments();
        return list.size() == 1 && list[0]->state() == PendingAttachment::State::uploaded;
    }, 5s));
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->busy(); }, 5s));
    ASSERT_EQ(chat()->attachments().size(), 1);
    ASSERT_EQ(composer()->chips().size(), 1);
    EXPECT_EQ(composer()->chips()[0]->attachment()->name, QStringLiteral("late.png"));
}

// A streamed answer that broke off is over: no progress under it, and its actions are back.
TEST_F(ChatSeam, AnAnswerThatFailedAfterItsFirstWordsIsNoLongerActive) {
    openConversation();
    FakeTurn turn;
    turn.tokens = {QStringLiteral("Half "), QStringLiteral("an answer")};
    turn.failAfterEvents = 3;
    fake.service.setNextTurn(turn);
    type(QStringLiteral("Tell me all"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return fake.service.heldCount() == 1 && chat()->messageList().last().content == QStringLiteral("Half an answer");
    }, 5s));
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->streaming(); }, 5s));
    const int last = chat()->messageCount() - 1;
    ASSERT_EQ(chat()->messageAt(last).content, QStringLiteral("Half an answer"));
    EXPECT_EQ(chat()->messageAt(last).status, MessageStatus::error);
    const MessageBubbleInput in = body()->inputOf(last);
    EXPECT_FALSE(in.active) << "no streaming bar under a dead answer";
    EXPECT_FALSE(body()->statusOf(chat()->messageAt(last)));
    EXPECT_TRUE(bool(in.actions.onFork)) << "its actions are offered again";
    EXPECT_FALSE(chat()->activeId());
}

// The re-read after a turn without its final message answers after the next question was sent:
// that question and its answer stay, and the conversation is read again once that turn is over.
TEST_F(ChatSeam, ALateReReadDoesNotWipeATurnThatStartedMeanwhile) {
    openConversation();
    Json stale = fake.service.conversations[0];
    hold("GET", "/assistant/conversations/7", 200, toolkit::json::dumpBytes(Json{{"data", stale}}));
    FakeTurn broken;
    broken.tokens = {QStringLiteral("Partly")};
    broken.errorCode = QStringLiteral("model_failed");
    fake.service.setNextTurn(broken);
    type(QStringLiteral("First"));
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s)) << "the re-read waits";
    ASSERT_FALSE(chat()->busy());

    pausedTurn();
    type(QStringLiteral("Second"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return fake.service.heldCount() == 2 && chat()->messageList().last().content == QStringLiteral("Sure");
    }, 5s));
    fake.service.releaseHeld(0); // the stale read lands in the middle of the new turn
    testutil::pump(50ms);
    ASSERT_TRUE(chat()->streaming());
    EXPECT_TRUE(contents().contains(QStringLiteral("Second"))) << contents().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(chat()->messageList().last().id, *chat()->activeId());
    EXPECT_EQ(chat()->messageList().last().content, QStringLiteral("Sure"));

    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->busy(); }, 5s));
    // Read again after the turn: the service's list, both turns in it.
    ASSERT_TRUE(testutil::waitUntil([&] { return chat()->messageCount() == 6; }, 5s));
    EXPECT_EQ(contents().mid(2), (QStringList{QStringLiteral("First"), QStringLiteral("Partly"),
                                              QStringLiteral("Second"), QStringLiteral("Sure, here.")}));
}

// An undo that the service refuses after the next question went out puts the turn back before it.
TEST_F(ChatSeam, ARefusedUndoAnsweredDuringTheNextTurnKeepsThatTurn) {
    openConversation();
    hold("POST", "/assistant/conversations/7/undo", 500);
    const MessageBubbleInput first = body()->inputOf(0);
    ASSERT_TRUE(bool(first.actions.onUndo));
    first.actions.onUndo();
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    ASSERT_EQ(chat()->messageCount(), 0);

    pausedTurn();
    ASSERT_TRUE(testutil::waitUntil([&] { return composer() != nullptr; }, 5s));
    type(QStringLiteral("Instead"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return fake.service.heldCount() == 2 && chat()->messageList().last().content == QStringLiteral("Sure");
    }, 5s));
    fake.service.releaseHeld(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->undoing(); }, 5s));
    EXPECT_TRUE(chat()->error());
    ASSERT_TRUE(chat()->streaming());
    EXPECT_EQ(contents(), (QStringList{QStringLiteral("Where to?"), QStringLiteral("The coast."), QStringLiteral("Instead"),
                                       QStringLiteral("Sure")}));
    EXPECT_EQ(chat()->messageList().last().id, *chat()->activeId());
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->busy(); }, 5s));
    EXPECT_EQ(chat()->messageList().last().content, QStringLiteral("Sure, here."));
}

// An id that already names one of the messages never turns that message into the answer.
TEST_F(ChatSeam, AnAnswerNamedAfterTheQuestionsIdLeavesTheQuestionAlone) {
    openConversation();
    FakeTurn turn;
    turn.tokens = {QStringLiteral("Mountains "), QStringLiteral("too.")};
    turn.messageId = 1; // the first question's id
    fake.service.setNextTurn(turn);
    type(QStringLiteral("Anywhere else?"));
    ASSERT_TRUE(testutil::waitUntil([&] { return chat()->messageCount() == 4 && !chat()->busy(); }, 5s));
    EXPECT_EQ(contents(), (QStringList{QStringLiteral("Where to?"), QStringLiteral("The coast."),
                                       QStringLiteral("Anywhere else?"), QStringLiteral("Mountains too.")}));
    EXPECT_EQ(chat()->messageAt(0).role, MessageRole::user);
    EXPECT_EQ(chat()->messageAt(3).role, MessageRole::assistant);
    EXPECT_EQ(chat()->messageAt(3).status, MessageStatus::complete);
}

// A catalog that failed to load is asked for again while the same chat stays open: once the pause
// after the failure is over, by typing or by opening the picker, since nothing else asks for it
// then. During the pause keystrokes do not ask again.
TEST_F(ChatSeam, AFailedModelCatalogIsLoadedAgainWhileTheChatStaysOpen) {
    struct Case {
        const char *name;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"typing", [this] { QTest::keyClicks(composer()->field(), QStringLiteral("H")); }},
        {"opening the picker", [this] {
             auto *picker = composer()->findChild<ModelPickerButton *>(QStringLiteral("model-picker"));
             ASSERT_TRUE(picker);
             QTest::mouseClick(picker, Qt::LeftButton);
             toolkit::ModalOverlay *sheet = nullptr;
             ASSERT_TRUE(testutil::waitUntil([&] { return (sheet = toolkit::ModalOverlay::topOf(window.get())); }));
             QTest::keyClick(sheet, Qt::Key_Escape);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller's clock stands still unless moved here: no pause ends by itself.
        models = std::make_unique<ModelsController>(fake.api());
        auto now = std::make_shared<std::chrono::milliseconds>(0);
        models->setClock([now] { return *now; });
        hold("GET", "/assistant/models", 503);
        openConversation();
        ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
        testutil::pump(20ms); // everything that asks at the opening has asked
        fake.service.releaseHeld();
        ASSERT_TRUE(testutil::waitUntil([&] { return !models->hasCachedLoad(); }, 5s)) << "the load failed";
        *now += ModelsController::longestRetryPause; // the pause is over and nothing asked during it
        const qsizetype asked = fake.requests("GET", "/assistant/models").size();
        testutil::pump(50ms);
        EXPECT_EQ(fake.requests("GET", "/assistant/models").size(), asked) << "nothing asks by itself";
        EXPECT_FALSE(models->catalog().pickerEnabled);

        c.ask();
        ASSERT_TRUE(testutil::waitUntil([&] { return models->catalog().pickerEnabled; }, 5s));
        auto *picker = composer()->findChild<ModelPickerButton *>(QStringLiteral("model-picker"));
        ASSERT_TRUE(picker);
        EXPECT_TRUE(picker->isEnabled());
        window.reset();
    }

    // Typing while the service is down does not ask again on each keystroke.
    FakeFailure down;
    down.method = "GET";
    down.path = "/assistant/models";
    down.status = 503;
    down.times = -1;
    fake.service.addFailure(down);
    models = std::make_unique<ModelsController>(fake.api());
    openConversation();
    ASSERT_TRUE(testutil::waitUntil([&] { return !fake.requests("GET", "/assistant/models").isEmpty(); }, 5s));
    ASSERT_TRUE(testutil::waitUntil([&] { return !models->hasCachedLoad(); }, 5s));
    const qsizetype asked = fake.requests("GET", "/assistant/models").size();
    for (const QChar c : QStringLiteral("Hello")) {
        QTest::keyClicks(composer()->field(), QString(c));
        testutil::pump(10ms);
    }
    EXPECT_EQ(fake.requests("GET", "/assistant/models").size(), asked);
}

// Rejecting the approval ends the task as the service ends it: cancelled, the waiting step
// failed, no answer; the chat says so.
TEST_F(ChatSeam, ARejectedApprovalShowsTheCancelledTaskAndTheFailedAnswer) {
    openConversation();
    chat()->pollInterval = 20ms;
    FakeTurn turn;
    turn.tokens = {QStringLiteral("Writing "), QStringLiteral("the file.")};
    turn.approvalOf = QStringLiteral("files/write_file");
    fake.service.setNextTurn(turn);
    type(QStringLiteral("Save it"));
    ASSERT_TRUE(testutil::waitUntil([&] { return body()->approvalCard() != nullptr; }, 5s));
    ApprovalCard *card = body()->approvalCard();
    QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("approval-reject")), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chat()->busy() && !chat()->deciding(); }, 5s));
    ASSERT_TRUE(testutil::waitUntil([&] { return body()->approvalCard() == nullptr; }, 5s));

    const Message answer = chat()->messageList().last();
    EXPECT_EQ(answer.status, MessageStatus::error);
    EXPECT_EQ(answer.content, QStringLiteral("Writing the file.")) << "what arrived stays";
    EXPECT_FALSE(body()->inputOf(chat()->messageCount() - 1).active);
    const std::optional<TurnStatus> status = body()->statusOf(answer);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->running());
    ASSERT_TRUE(status->task);
    EXPECT_EQ(status->task->status, TaskStatus::cancelled);

    WorkingLine *line = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] {
        for (WorkingLine *w : window->findChildren<WorkingLine *>())
            if (w->isVisibleTo(window.get()) && !w->isRunning()) line = w;
        return line != nullptr;
    }, 5s));
    const AppStrings texts = AppStrings::current();
    EXPECT_TRUE(line->text().endsWith(texts.taskCancelled())) << line->text().toStdString();
    const QList<StepRow> rows = line->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].text.startsWith(texts.stepModel() + QStringLiteral("  \u00B7  ") + texts.stepOk()));
    EXPECT_EQ(rows[1].text, QStringLiteral("files \u00B7 write_file  \u00B7  ") + texts.stepError())
        << "the refused call, no longer running";
}
