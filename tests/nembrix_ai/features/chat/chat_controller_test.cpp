// The chat controller on a scripted service: turns from start to end, failures, stop, billing
// notices, attachments, the model choice, titles, generated files and disposal.
#include "chat_fakes.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// These builders return ChatEvent rather than the concrete event type, so a row of the table or a
// test body can hand the result straight to push().
ChatEvent taskEvent(const QString &taskId, const QString &messageId) { return ChatTaskEvent{taskId, messageId}; }
ChatEvent delta(const QString &text) { return ChatDeltaEvent{text}; }
// The scope stays unset unless a caller passes one. In the table only the free-limit event does,
// so the other error events also cover the case without a scope.
ChatEvent errorEvent(const QString &code, const QString &text, std::optional<QString> scope = std::nullopt) {
    return ChatErrorEvent{code, text, std::move(scope)};
}
ChatEvent finalMessage(const QString &id, const QString &content) {
    return ChatMessageEvent{message(id, MessageRole::assistant, content)};
}


// ---- One turn, scripted step by step ------------------------------------------------------------

// A step of a scripted turn: push an event, end the stream, fail it, stop the chat, or load the
// conversation (which the service answers without the turn's answer).
struct Step {
    enum Kind { push, end, fail, stop, load } kind;
    // Set for a push step and empty for the others. The loop in TurnTable dereferences it without
    // a check, so a push step has to carry an event.
    std::optional<ChatEvent> event = std::nullopt;
    // Used by a fail step alone; for the other kinds it stays null.
    std::exception_ptr failure = nullptr;
};
// The builders pair each kind with the payload it needs. Going through them, and not through Step
// directly, is what keeps a push from lacking its event and a fail from lacking its exception.
Step push(ChatEvent event) { return Step{Step::push, std::move(event)}; }
Step end() { return Step{Step::end}; }
Step fail(std::exception_ptr failure) { return Step{Step::fail, std::nullopt, std::move(failure)}; }
Step stopNow() { return Step{Step::stop}; }
Step loadNow() { return Step{Step::load}; }

// One row: the steps to play after send() and the state expected once the send is over. Rows are
// filled by position, so a new field belongs at the end with a default, or the rows below would
// put their values in the wrong members.
struct TurnCase {
    // Doubles as the suffix of the generated test name, so it has to be unique in the table and
    // made of characters GoogleTest accepts in a name.
    const char *name;
    QList<Step> steps;
    // False in the rows where the request fails before any event has arrived, and true in those
    // that got an event, ended normally or were stopped.
    bool sent;                 // what send() yields
    // One string per message in the form role|id|status|content, in list order. An empty list
    // means the send was undone or a read replaced everything with the empty stored conversation.
    QStringList messages;      // afterwards
    // Empty when no error notice is expected, which includes the billing refusals: those show up
    // in balanceTooLow or freeLimitScope instead.
    QString error;             // failureName of the error notice
    bool balanceTooLow = false;
    std::optional<QString> freeLimitScope = std::nullopt; // set: the free-limit notice with this scope ("" for none)
    // One when the stream ended or was stopped, zero when it failed, even if part of an answer had
    // arrived.
    int finished = 0;          // onTurnFinished calls
    // A load step counts here too, so one read stands either for the re-read after an unfinished
    // answer or for the load the script asked for.
    int reads = 0;             // conversation reads (a re-read after the turn replaces the list)
    // Left unset by the rows below, so the check on it states that no answer is still the active
    // one when the turn is over.
    std::optional<QString> activeId = std::nullopt;
};

// GoogleTest finds this overload through the type's namespace and prints the case name when a row
// fails, in place of a dump of the struct's bytes.
void PrintTo(const TurnCase &c, std::ostream *os) { *os << c.name; }

// Holds no state of its own; the test body builds a new ChatFixture for each row, so rows cannot
// influence one another.
class TurnTable : public ::testing::TestWithParam<TurnCase> {};

// Plays a row against a conversation that already exists. An answer that an error event has marked
// keeps the error status when the chat is then stopped, and an answer still empty at the stop is
// removed. That is why the free-limit row ends with the user message alone, while the balance row
// ends with error|more.
TEST_P(TurnTable, EndsAsThePartSays) {
    const TurnCase &c = GetParam();
    ChatFixture f;
    ChatController &chat = f.make();

    // The blanks around the text check that send() trims it before the request. As the
    // conversation has an id, the turn is open as soon as start() returns and no waiting is needed
    // before the steps.
    auto sent = start(chat.send(QStringLiteral("  hi  ")));
    ASSERT_EQ(f.api->turns.size(), 1);
    EXPECT_EQ(f.api->turn().content, QStringLiteral("hi"));
    EXPECT_TRUE(chat.streaming());
    EXPECT_FALSE(chat.canSend());
    for (const Step &step : c.steps) {
        switch (step.kind) {
        case Step::push: f.api->turn().push(*step.event); break;
        case Step::end: f.api->turn().end(); break;
        case Step::fail: f.api->turn().fail(step.failure); break;
        case Step::stop: chat.stop(); break;
        // The load replaces the list with the stored conversation, which is empty here. Later
        // deltas and errors then find no answer to change, and the row expects an empty list.
        case Step::load: testutil::run(chat.load()); break; // the service has none of the turn yet
        }
    }
    // The send goes on asynchronously once the stream has ended or failed, so the results below
    // are read only after its outcome is set.
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));

    EXPECT_EQ(sent->value, c.sent);
    EXPECT_EQ(f.messages(), c.messages);
    EXPECT_EQ(failureName(chat.error()), c.error);
    EXPECT_EQ(chat.balanceTooLow(), c.balanceTooLow);
    EXPECT_EQ(chat.freeLimit(), c.freeLimitScope.has_value());
    // An absent scope and an empty one compare equal here, so a row can ask for the notice without
    // a scope by giving an empty string.
    if (c.freeLimitScope) {
        EXPECT_EQ(chat.freeLimitScope().value_or(QString()), *c.freeLimitScope);
    }
    EXPECT_EQ(f.finishedTurns, c.finished);
    EXPECT_EQ(f.api->conversations.calls.size(), c.reads);
    EXPECT_EQ(chat.activeId(), c.activeId);
    // Whatever way the turn ended, the chat has to be idle again and ready for the next message.
    EXPECT_FALSE(chat.streaming());
    EXPECT_TRUE(chat.canSend());
    EXPECT_FALSE(chat.turnRecord(QStringLiteral("m1"))) << "a turn without a background task leaves no record";
}

// Local ids count up from the send: the user message is local-0 and the answer local-1 until the
// service names it. In the first row the task event renames local-1 to m1, the deltas build
// "Hello", and the final message replaces that text with "Hello!". If the service sends an id
// another message already has, such as local-0, the answer keeps local-1 but still takes the final
// text. Text that comes after a final message is appended to it, under the new id.
INSTANTIATE_TEST_SUITE_P(
    Chat, TurnTable,
    ::testing::Values(
        TurnCase{"FinalMessageArrives",
                 {push(taskEvent("t1", "m1")), push(delta("Hel")), push(delta("lo")),
                  push(ChatReceiptEvent{Receipt{}}), push(finalMessage("m1", "Hello!")), push(ChatDoneEvent{}), end()},
                 true,
                 {"user|local-0|complete|hi", "assistant|m1|complete|Hello!"},
                 "", false, std::nullopt, 1, 0},
        TurnCase{"NoFinalMessageReadsTheConversationAgain",
                 {push(taskEvent("t1", "m1")), push(delta("Partial")), end()},
                 true, {}, "", false, std::nullopt, 1, 1},
        TurnCase{"FailureBeforeAnyEventUndoesTheSend", {fail(offlineFailure())}, false, {}, "offline"},
        TurnCase{"FailureAfterADeltaKeepsThePartialAnswer",
                 {push(delta("par")), fail(offlineFailure())},
                 true,
                 {"user|local-0|complete|hi", "assistant|local-1|error|par"},
                 "offline", false, std::nullopt, 0, 0}, // over: no longer the active answer
        TurnCase{"BalanceErrorEventPutsNoTextInAndTheTurnGoesOn",
                 {push(errorEvent("insufficient_balance", "Top up")), push(delta("more")), stopNow()},
                 true,
                 {"user|local-0|complete|hi", "assistant|local-1|error|more"},
                 "", true, std::nullopt, 1, 0},
        TurnCase{"OtherErrorEventPutsItsTextIntoAnEmptyAnswer",
                 {push(taskEvent("t1", "m1")), push(errorEvent("model_down", "It failed")), stopNow()},
                 true,
                 {"user|local-0|complete|hi", "assistant|m1|error|It failed"},
                 "", false, std::nullopt, 1, 0},
        TurnCase{"ErrorEventKeepsTextThatArrived",
                 {push(delta("Some")), push(errorEvent("model_down", "It failed")), stopNow()},
                 true,
                 {"user|local-0|complete|hi", "assistant|local-1|error|Some"},
                 "", false, std::nullopt, 1, 0},
        TurnCase{"FreeLimitEventCarriesItsScope",
                 {push(errorEvent("free_limit_reached", "Limit", QStringLiteral("monthly"))), stopNow()},
                 true, {"user|local-0|complete|hi"}, "", false, QStringLiteral("monthly"), 1, 0},
        TurnCase{"BalanceRefusalBeforeAnyEventIsANoticeNotAnError",
                 {fail(std::make_exception_ptr(httpFailure(402, QStringLiteral("insufficient_balance"))))},
                 false, {}, "", true},
        TurnCase{"FreeLimitRefusalAfterEventsMarksTheAnswerWithoutAnError",
                 {push(delta("x")), fail(std::make_exception_ptr(httpFailure(403, QStringLiteral("free_limit_reached"),
                                                                             QStringLiteral("stronger"))))},
                 true,
                 {"user|local-0|complete|hi", "assistant|local-1|error|x"},
                 "", false, QStringLiteral("stronger"), 0, 0},
        TurnCase{"ConversationBusyShowsItsRefusal",
                 {fail(std::make_exception_ptr(httpFailure(409, QStringLiteral("conversation_busy"))))},
                 false, {}, "conversation_busy"},
        TurnCase{"IdsOfOtherMessagesNeverTakeThemOver",
                 {push(taskEvent("t1", "local-0")), push(delta("ok")), push(finalMessage("local-0", "ok!")), end()},
                 true, {"user|local-0|complete|hi", "assistant|local-1|complete|ok!"}, "", false, std::nullopt, 1, 0},
        TurnCase{"TaskEventWithoutMessageIdKeepsTheLocalId",
                 {push(taskEvent("t9", "")), push(delta("ok")), stopNow()},
                 true, {"user|local-0|complete|hi", "assistant|local-1|complete|ok"}, "", false, std::nullopt, 1, 0},
        TurnCase{"StopBeforeTheFirstDeltaRemovesTheEmptyAnswer",
                 {push(taskEvent("t1", "m1")), stopNow()},
                 true, {"user|local-0|complete|hi"}, "", false, std::nullopt, 1, 0},
        TurnCase{"StopAfterTextKeepsItAsACompleteAnswer",
                 {push(delta("Half an")), push(delta(" answer")), stopNow()},
                 true,
                 {"user|local-0|complete|hi", "assistant|local-1|complete|Half an answer"},
                 "", false, std::nullopt, 1, 0},
        TurnCase{"EventsFollowTheAnswerToItsNewId",
                 {push(finalMessage("m7", "first")), push(delta(" then more")), end()},
                 true,
                 {"user|local-0|complete|hi", "assistant|m7|complete|first then more"},
                 "", false, std::nullopt, 1, 0},
        TurnCase{"EventsForAnAnswerTheChatNoLongerHasChangeNothing",
                 {loadNow(), push(delta("lost")), push(errorEvent("model_down", "It failed")), stopNow()},
                 true, {}, "", false, std::nullopt, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The stop order: the subscription is let go before the request is aborted, so the failure the
// abort produces is never applied.
TEST(ChatStop, TheAbortsFailureIsNeverSeen) {
    ChatFixture f;
    ChatController &chat = f.make();
    auto sent = start(chat.send(QStringLiteral("hi")));
    ScriptedTurn &turn = f.api->turn();
    // Set before stop(), because the scripted stream fails with it as soon as it is cancelled.
    // Were the controller still subscribed then, the answer would end as error and the chat would
    // show "offline", as in the table's failure after a delta.
    turn.abortFailure = offlineFailure();
    turn.push(delta("Partial"));
    // Counted after the delta was pushed, so that only what stop() sets off is measured.
    const int before = f.notifications;

    chat.stop();

    EXPECT_TRUE(turn.cancelled);
    EXPECT_TRUE(turn.finished) << "the aborted stream failed at once";
    EXPECT_EQ(chat.error(), nullptr);
    EXPECT_EQ(f.messages(), QStringList({"user|local-0|complete|hi", "assistant|local-1|complete|Partial"}));
    // There is no pass through the event loop between stop() and this check, so the waiting send
    // has to be resumed directly from within the call.
    ASSERT_TRUE(sent->done) << "the send went on inside stop()";
    EXPECT_EQ(sent->value, true);
    EXPECT_EQ(f.notifications, before + 2) << "the stop's and the send's own";
    chat.stop(); // nothing streams any more
    EXPECT_EQ(f.notifications, before + 2);
}

// Covers both idle states: before anything was sent, and after a turn has run to its end.
TEST(ChatStop, DoesNothingWithoutAStream) {
    ChatFixture f;
    ChatController &chat = f.make();
    chat.stop();
    EXPECT_EQ(f.notifications, 0);
    auto sent = start(chat.send(QStringLiteral("hi")));
    f.api->turn().push(delta("done"));
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    // Taken once the send is over, so its own notifications are not mistaken for the stop's.
    const int before = f.notifications;
    chat.stop();
    EXPECT_EQ(f.notifications, before);
    // Still the one from the stream's normal end; the late stop() must not report the turn a
    // second time.
    EXPECT_EQ(f.finishedTurns, 1);
}

// ---- Sending ----------------------------------------------------------------------------------

TEST(ChatSend, RefusedSendsChangeNothing) {
    // Each case brings a new chat into a state in which send() has to refuse, then tries to send
    // the text.
    struct Case {
        const char *name;
        // Runs after make(), so it can use f.chat.
        std::function<void(ChatFixture &)> arrange;
        QString text;
    };
    const QList<Case> cases{
        {"blank", [](ChatFixture &) {}, QStringLiteral(" \n\t ")},
        {"streaming", [](ChatFixture &f) { start(f.chat->send(QStringLiteral("first"))); }, QStringLiteral("second")},
        {"uploading",
         [](ChatFixture &f) {
             // Held before the attach, so the upload is still in flight when the second send is
             // tried. An upload answered at once would leave nothing to refuse.
             f.api->uploads.hold = true;
             start(f.chat->attach(QStringLiteral("a.png"), QByteArray(10, 'x')));
         },
         QStringLiteral("second")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        ChatController &chat = f.make();
        c.arrange(f);
        // Snapshots are taken after arrange, because the streaming case already has messages, a
        // turn and notifications of its own.
        const QStringList messages = f.messages();
        const qsizetype turns = f.api->turns.size();
        const int notifications = f.notifications;
        auto sent = start(chat.send(c.text));
        // Checked without waiting: a refusal completes at once, before any request is made.
        ASSERT_TRUE(sent->done);
        EXPECT_EQ(sent->value, false);
        EXPECT_EQ(f.messages(), messages);
        EXPECT_EQ(f.api->turns.size(), turns);
        EXPECT_EQ(f.notifications, notifications);
        // Lets the upload held by the last case complete while the fixture still exists; the other
        // cases hold nothing.
        f.api->uploads.releaseAll();
    }
}

// Follows a chat without an id through its first send. The attachment waits, send() creates the
// conversation, uploads the file under the new id, and only then opens the turn with the
// attachment id it got back. A second send checks that neither the creation nor the attachment is
// repeated.
TEST(ChatSend, FirstSendCreatesTheConversationOnceAndUploadsWhatWaited) {
    ChatFixture f;
    // Holding the creation keeps the chat in the materialising state long enough to look at it.
    f.creates.hold = true;
    ChatController &chat = f.make(std::nullopt, QStringLiteral("p1"));
    testutil::run(chat.load()); // a new chat reads nothing
    EXPECT_TRUE(f.api->conversations.calls.isEmpty());

    auto attached = start(chat.attach(QStringLiteral("photo.PNG"), QByteArray(100, 'x')));
    // Done without an upload, as there is no conversation to upload into yet.
    ASSERT_TRUE(attached->done);
    ASSERT_EQ(chat.attachments().size(), 1);
    EXPECT_EQ(chat.attachments()[0]->state(), PendingAttachment::State::waiting);
    EXPECT_TRUE(chat.canSend()) << "a waiting attachment does not block the first send";
    EXPECT_TRUE(f.api->uploads.calls.isEmpty());

    auto first = start(chat.send(QStringLiteral("hello")));
    // True from the send until the creation is answered. It blocks sending, since a second send in
    // this gap could otherwise create a second conversation; the count of creations at the end
    // confirms there was one.
    EXPECT_TRUE(chat.materialising());
    EXPECT_FALSE(chat.canSend());
    auto refused = start(chat.send(QStringLiteral("again")));
    ASSERT_TRUE(refused->done);
    EXPECT_EQ(refused->value, false);
    f.creates.release();
    // The turn comes last, after the creation and the upload, so its appearance shows that both
    // are finished.
    ASSERT_TRUE(testutil::waitUntil([&] { return !f.api->turns.isEmpty(); }));

    EXPECT_EQ(chat.conversationId(), QStringLiteral("c-new"));
    EXPECT_FALSE(chat.materialising());
    // A recorded upload lists conversation id, size in bytes and file name. The upper-case
    // extension also shows that PNG passes as an image.
    EXPECT_EQ(f.api->uploads.calls, QList<QStringList>({{"c-new", "100", "photo.PNG"}}));
    EXPECT_EQ(f.api->turn().conversationId, QStringLiteral("c-new"));
    EXPECT_EQ(f.api->turn().attachmentIds, QStringList({"att-1"}));
    f.api->turn().push(delta("Hi"));
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, true);
    // A successful send takes the attachments it carried off the list, which is why the next turn
    // has none.
    EXPECT_TRUE(chat.attachments().isEmpty());

    auto second = start(chat.send(QStringLiteral("more")));
    // turn() now means the second turn, as it gives the latest one.
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return second->done; }));
    EXPECT_EQ(f.creates.calls.size(), 1);
    EXPECT_EQ(f.api->turns.size(), 2);
    EXPECT_EQ(f.api->turn().conversationId, QStringLiteral("c-new"));
    EXPECT_TRUE(f.api->turn().attachmentIds.isEmpty());
}

// The creation and the turn are separate steps: when the turn fails early, the user message is
// undone but the new id stays, so a retry goes to the same conversation.
TEST(ChatSend, AFailedFirstSendKeepsTheCreatedConversation) {
    ChatFixture f;
    ChatController &chat = f.make(std::nullopt);
    auto first = start(chat.send(QStringLiteral("hello")));
    // This wait is needed because the conversation has to be created first. The second send below
    // has its id already and opens its turn without one.
    ASSERT_TRUE(testutil::waitUntil([&] { return !f.api->turns.isEmpty(); }));
    f.api->turn().fail(offlineFailure());
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, false);
    EXPECT_EQ(chat.conversationId(), QStringLiteral("c-new"));
    EXPECT_TRUE(f.messages().isEmpty());

    auto second = start(chat.send(QStringLiteral("hello")));
    ASSERT_EQ(f.api->turns.size(), 2) << "the stored id is used at once";
    EXPECT_EQ(f.creates.calls.size(), 1);
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return second->done; }));
}

// Breaks the first send at each of the two steps that come before the turn, and checks that no
// turn is opened in either case.
TEST(ChatSend, CreationOrDeferredUploadFailureSendsNothing) {
    {
        SCOPED_TRACE("the conversation cannot be created");
        ChatFixture f;
        f.creates.failure = offlineFailure();
        ChatController &chat = f.make(std::nullopt);
        auto sent = start(chat.send(QStringLiteral("hello")));
        ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sent->value, false);
        // The failed creation leaves no id, and the materialising state is taken back so that it
        // does not go on blocking the chat.
        EXPECT_FALSE(chat.conversationId());
        EXPECT_FALSE(chat.materialising());
        EXPECT_EQ(failureName(chat.error()), QStringLiteral("offline"));
        EXPECT_TRUE(f.api->turns.isEmpty());
        EXPECT_TRUE(f.messages().isEmpty());
    }
    {
        SCOPED_TRACE("a waiting attachment fails to upload");
        ChatFixture f;
        // The list of failures is used up by the uploads that follow. Here it holds one, which
        // hits the upload that send() starts for the waiting file.
        f.api->uploads.failNext = {std::make_exception_ptr(httpFailure(500))};
        ChatController &chat = f.make(std::nullopt);
        start(chat.attach(QStringLiteral("a.png"), QByteArray(5, 'x')));
        auto sent = start(chat.send(QStringLiteral("hello")));
        ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
        EXPECT_EQ(sent->value, false);
        // The creation came before the failed upload, so its id is kept although nothing was sent.
        EXPECT_EQ(chat.conversationId(), QStringLiteral("c-new"));
        EXPECT_TRUE(f.api->turns.isEmpty());
        ASSERT_EQ(chat.attachments().size(), 1);
        EXPECT_EQ(chat.attachments()[0]->state(), PendingAttachment::State::failed);
        EXPECT_TRUE(chat.canSend()) << "a failed attachment does not block sending";

        auto again = start(chat.send(QStringLiteral("hello")));
        // The id is known and the failed file is left out, so this send neither creates nor
        // uploads and opens its turn at once.
        ASSERT_EQ(f.api->turns.size(), 1);
        EXPECT_TRUE(f.api->turn().attachmentIds.isEmpty());
        EXPECT_EQ(f.creates.calls.size(), 1);
        f.api->turn().end();
        ASSERT_TRUE(testutil::waitUntil([&] { return again->done; }));
        ASSERT_EQ(chat.attachments().size(), 1) << "only what was sent leaves the list";
        EXPECT_EQ(chat.attachments()[0]->state(), PendingAttachment::State::failed);
    }
}

TEST(ChatSend, AttachmentsStayWhenTheTurnFailsBeforeAnyEvent) {
    ChatFixture f;
    ChatController &chat = f.make();
    // Run to its end, because a send during an upload would be refused.
    testutil::run(chat.attach(QStringLiteral("a.png"), QByteArray(5, 'x')));
    // Puts a rejected entry beside the uploaded one, to check that the send passes over it and
    // that a failed turn removes neither.
    chat.addRejectedAttachment(QStringLiteral("notes.pdf"), AttachmentProblem::notImage);
    auto sent = start(chat.send(QStringLiteral("look")));
    EXPECT_EQ(f.api->turn().attachmentIds, QStringList({"att-1"})) << "only uploaded attachments are sent";
    f.api->turn().fail(offlineFailure());
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    // Nothing was accepted, so the uploaded file stays too and can go with the next try.
    EXPECT_EQ(chat.attachments().size(), 2);
}

// Here the failure comes from opening the stream and not from the stream itself. The outcome has
// to match the table's failure before any event: send() yields false, the user message is undone
// and the error is shown.
TEST(ChatSend, AStreamThatCannotBeOpenedFailsLikeAnEarlyFailure) {
    ChatFixture f;
    f.api->openFailure = std::make_exception_ptr(httpFailure(422, QStringLiteral("validation")));
    ChatController &chat = f.make();
    auto sent = start(chat.send(QStringLiteral("hi")));
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    EXPECT_EQ(sent->value, false);
    EXPECT_TRUE(f.messages().isEmpty());
    EXPECT_EQ(failureName(chat.error()), QStringLiteral("validation"));
    EXPECT_FALSE(chat.streaming());
}

// ---- Attachments ------------------------------------------------------------------------------

TEST(ChatAttachments, RulesDecideBeforeAnyUpload) {
    // A case without a problem expects the file to be uploaded; one with a problem expects it to
    // be listed as rejected without a request.
    struct Case {
        const char *name;
        QString fileName;
        qsizetype size;
        PendingAttachment::State state;
        std::optional<AttachmentProblem> problem;
    };
    // The size limit is inclusive: exactly maxBytes is uploaded and one byte more is too large.
    // The name "png" has no dot and so no extension, which makes it no image.
    const QList<Case> cases{
        {"at the limit", QStringLiteral("big.jpeg"), AttachmentRules::maxBytes, PendingAttachment::State::uploaded,
         std::nullopt},
        {"one byte over", QStringLiteral("big.png"), AttachmentRules::maxBytes + 1,
         PendingAttachment::State::rejected, AttachmentProblem::tooLarge},
        {"not an image", QStringLiteral("report.pdf"), 10, PendingAttachment::State::rejected,
         AttachmentProblem::notImage},
        {"no extension", QStringLiteral("png"), 10, PendingAttachment::State::rejected, AttachmentProblem::notImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        ChatController &chat = f.make();
        // This chat has a conversation, so an accepted file is uploaded within the call and does
        // not wait for a send.
        testutil::run(chat.attach(c.fileName, QByteArray(c.size, 'x')));
        ASSERT_EQ(chat.attachments().size(), 1);
        EXPECT_EQ(chat.attachments()[0]->state(), c.state);
        EXPECT_EQ(chat.attachments()[0]->rejection(), c.problem);
        // The rejection has to come before the request, so a file with a problem must leave no
        // recorded upload.
        EXPECT_EQ(f.api->uploads.calls.size(), c.problem ? 0 : 1);
        EXPECT_TRUE(chat.canSend()) << "a rejected attachment does not block sending";
    }
}

// Attaching from disk applies the same rules, but to the file's size and name, so that a file
// which would be rejected is not loaded into memory first.
TEST(ChatAttachments, FilesAreMeasuredBeforeTheyAreRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Creates a file of the given size in the temporary directory and returns its path; the file
    // is closed when the lambda returns. It uses EXPECT because the ASSERT macros return without a
    // value, which does not compile in a function that returns one.
    const auto file = [&](const QString &name, qint64 size) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        EXPECT_TRUE(out.resize(size)); // sparse: a huge file costs nothing to make
        return out.fileName();
    };
    ChatFixture f;
    ChatController &chat = f.make();

    // 64 << 20 is 67,108,864 bytes, far enough over the limit that reading it would be a real
    // cost.
    testutil::run(chat.attachFile(QStringLiteral("huge.png"), file(QStringLiteral("huge.png"), 64 << 20)));
    testutil::run(chat.attachFile(QStringLiteral("paper.pdf"), file(QStringLiteral("paper.pdf"), 10)));
    testutil::run(chat.attachFile(QStringLiteral("photo.webp"), file(QStringLiteral("photo.webp"), 2048)));
    // A missing file throws from the call itself, before there is a task to run, and adds no
    // entry: the list below still has three.
    EXPECT_THROW(static_cast<void>(chat.attachFile(QStringLiteral("gone.png"), dir.filePath(QStringLiteral("gone.png")))),
                 std::runtime_error);

    const auto attachments = chat.attachments();
    ASSERT_EQ(attachments.size(), 3);
    EXPECT_EQ(attachments[0]->rejection(), AttachmentProblem::tooLarge);
    EXPECT_FALSE(attachments[0]->bytes) << "never read";
    // Ten bytes is well within the limit, so the name alone decides here.
    EXPECT_EQ(attachments[1]->rejection(), AttachmentProblem::notImage);
    EXPECT_EQ(attachments[2]->state(), PendingAttachment::State::uploaded);
    // One upload for four attempts, and the 2048 bytes it reports match the size the file was
    // given.
    EXPECT_EQ(f.api->uploads.calls, QList<QStringList>({{"c1", "2048", "photo.webp"}}));
}

TEST(ChatAttachments, RemovingDuringTheUploadLeavesTheListAlone) {
    ChatFixture f;
    // Keeps the upload in flight, so that the entry can be removed before the answer arrives.
    f.api->uploads.hold = true;
    ChatController &chat = f.make();
    auto upload = start(chat.attach(QStringLiteral("a.gif"), QByteArray(3, 'x')));
    ASSERT_EQ(chat.attachments().size(), 1);
    // This shared pointer keeps the entry alive after its removal, so the late result can still be
    // read from it.
    const auto entry = chat.attachments()[0];
    EXPECT_EQ(entry->state(), PendingAttachment::State::uploading);
    EXPECT_TRUE(chat.uploading());
    chat.removeAttachment(entry);
    EXPECT_TRUE(chat.attachments().isEmpty());
    // uploading() follows the entries on the list and not the open requests: the request is still
    // held, yet nothing is uploading any more.
    EXPECT_FALSE(chat.uploading());
    f.api->uploads.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return upload->done; }));
    EXPECT_EQ(entry->state(), PendingAttachment::State::uploaded) << "the result lands on the removed entry";
    EXPECT_TRUE(chat.attachments().isEmpty());
}

// ---- Model, titles, notices, load ---------------------------------------------------------------

TEST(ChatModel, AChosenModelTravelsOnceAndSurvivesALoad) {
    // Covers the life of a choice: made by the user, kept across a load, sent with one turn and
    // then cleared.
    ChatFixture f;
    f.api->stored.model = QStringLiteral("auto");
    ChatController &chat = f.make();
    testutil::run(chat.load());
    const int before = f.notifications;
    chat.selectModel(QStringLiteral("auto"));
    EXPECT_EQ(f.notifications, before) << "picking the current model while none is chosen changes nothing";
    EXPECT_FALSE(chat.modelChosen());

    chat.selectModel(QStringLiteral("strong"));
    EXPECT_TRUE(chat.modelChosen());
    // The stored model now differs from the choice, so the next load has a value it could wrongly
    // take over.
    f.api->stored.model = QStringLiteral("fast");
    testutil::run(chat.load());
    EXPECT_EQ(chat.model(), QStringLiteral("strong")) << "a load keeps the user's choice";

    auto first = start(chat.send(QStringLiteral("one")));
    EXPECT_EQ(f.api->turn().model, QStringLiteral("strong"));
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    // The finished turn used up the choice, so the second turn carries no model at all.
    EXPECT_FALSE(chat.modelChosen());
    auto second = start(chat.send(QStringLiteral("two")));
    EXPECT_EQ(f.api->turn().model, std::nullopt);
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return second->done; }));
}

TEST(ChatTitle, FollowsOnlyItsOwnConversationsNonEmptyTitles) {
    ChatFixture f;
    ChatController &chat = f.make(std::nullopt);
    // The chat has no id yet, so even a title for the id it is about to get is ignored.
    f.titles.send(QStringLiteral("c-new"), QStringLiteral("Too early"));
    EXPECT_EQ(chat.title(), QString());

    auto sent = start(chat.send(QStringLiteral("hi")));
    // The open turn shows that the conversation exists and the chat now has the id c-new.
    ASSERT_TRUE(testutil::waitUntil([&] { return !f.api->turns.isEmpty(); }));
    struct Case {
        QString id;
        QString title;
        QString expected;
        bool notifies;
    };
    // The cases run in order on the same chat. The last one repeats the title set just before it
    // and expects no notification, so it depends on its place.
    for (const Case &c : QList<Case>{{"other", "Elsewhere", "", false},
                                     {"c-new", "", "", false},
                                     {"c-new", "Trip plans", "Trip plans", true},
                                     {"c-new", "Trip plans", "Trip plans", false}}) {
        SCOPED_TRACE((c.id + QStringLiteral("/") + c.title).toStdString());
        const int before = f.notifications;
        f.titles.send(c.id, c.title);
        EXPECT_EQ(chat.title(), c.expected);
        EXPECT_EQ(f.notifications, before + (c.notifies ? 1 : 0));
    }
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
}

// Checks failures that come from outside a turn. A billing refusal replaces the present error with
// a notice, and any other failure is turned down with the state left as it was.
TEST(ChatNotices, BillingRefusalsFromElsewhere) {
    struct Case {
        const char *name;
        std::exception_ptr failure;
        // What showBillingRefusal() returns; it also decides whether a notification is expected.
        bool shown;
        bool balance;
        std::optional<QString> scope;
    };
    // A 402 counts as too low a balance even without an error code. The free-limit case is a 403
    // that brings its code and a scope.
    const QList<Case> cases{
        {"balance", std::make_exception_ptr(httpFailure(402)), true, true, std::nullopt},
        {"free limit", std::make_exception_ptr(httpFailure(403, QStringLiteral("free_limit_reached"), QStringLiteral("monthly"))),
         true, false, QStringLiteral("monthly")},
        {"other refusal", std::make_exception_ptr(httpFailure(503, QStringLiteral("transcription_unavailable"))), false,
         false, std::nullopt},
        {"not a service failure", std::make_exception_ptr(std::runtime_error("x")), false, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        ChatController &chat = f.make();
        auto sent = start(chat.send(QStringLiteral("hi")));
        // Leaves an error named "500" behind, so the test can tell a notice that replaces the
        // error from a failure that leaves it standing.
        f.api->turn().fail(std::make_exception_ptr(httpFailure(500)));
        ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
        const int before = f.notifications;
        EXPECT_EQ(chat.showBillingRefusal(c.failure), c.shown);
        EXPECT_EQ(f.notifications, before + (c.shown ? 1 : 0));
        EXPECT_EQ(failureName(chat.error()), c.shown ? QString() : QStringLiteral("500"));
        EXPECT_EQ(chat.balanceTooLow(), c.balance);
        EXPECT_EQ(chat.freeLimit(), c.scope.has_value());
        EXPECT_EQ(chat.freeLimitScope(), c.scope);
    }
}

TEST(ChatNotices, AnAnsweredTurnRaisesOneDesktopNotice) {
    ChatFixture f;
    ChatController &chat = f.make();
    // A clock the test moves by hand. The lambda captures it by reference, so a later change to
    // now is what the controller reads next.
    QDateTime now = QDateTime(QDate(2030, 1, 1), QTime(12, 0));
    chat.clock = [&now] { return now; };
    f.api->stored.title = QStringLiteral("Trip");
    // Loaded for the title, which the notice has to carry.
    testutil::run(chat.load());
    auto sent = start(chat.send(QStringLiteral("hi")));
    // Moved between the send and the end of the stream, so the elapsed time comes out as exactly
    // 42 seconds however long the test really runs.
    now = now.addSecs(42);
    f.api->turn().push(delta("Sure"));
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    ASSERT_EQ(f.notices.size(), 1);
    EXPECT_EQ(f.notices[0].kind, TurnNotice::Kind::answerComplete);
    EXPECT_EQ(f.notices[0].elapsed, 42s);
    EXPECT_EQ(f.notices[0].conversationId, QStringLiteral("c1"));
    EXPECT_EQ(f.notices[0].conversationTitle, QStringLiteral("Trip"));

    auto failed = start(chat.send(QStringLiteral("again")));
    f.api->turn().push(delta("x"));
    f.api->turn().fail(offlineFailure());
    ASSERT_TRUE(testutil::waitUntil([&] { return failed->done; }));
    EXPECT_EQ(f.notices.size(), 1) << "a failed turn raises none";
}

TEST(ChatLoad, ReadsTheConversationAndKeepsItsFailure) {
    ChatFixture f;
    f.api->stored.title = QStringLiteral("Plans");
    f.api->stored.projectId = QStringLiteral("p2");
    f.api->stored.model = QStringLiteral("fast");
    f.api->stored.messages = {message(QStringLiteral("m1"), MessageRole::user, QStringLiteral("q")),
                              message(QStringLiteral("m2"), MessageRole::assistant, QStringLiteral("a"))};
    // Holding the answer lets the test see loading() as true before it is released.
    f.api->conversations.hold = true;
    ChatController &chat = f.make();
    auto loaded = start(chat.load());
    EXPECT_TRUE(chat.loading());
    f.api->conversations.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return loaded->done; }));
    EXPECT_FALSE(chat.loading());
    EXPECT_EQ(chat.title(), QStringLiteral("Plans"));
    EXPECT_EQ(chat.projectId(), QStringLiteral("p2"));
    EXPECT_EQ(chat.model(), QStringLiteral("fast"));
    EXPECT_EQ(f.messages(), QStringList({"user|m1|complete|q", "assistant|m2|complete|a"}));
    EXPECT_EQ(chat.loadError(), nullptr);

    // The hold is lifted so that the second load gets its failure without a release.
    f.api->conversations.hold = false;
    f.api->conversations.failure = std::make_exception_ptr(httpFailure(404));
    testutil::run(chat.load());
    // The failure has no code, so its status number serves as its name. It is kept in loadError(),
    // apart from the error of a turn.
    EXPECT_EQ(failureName(chat.loadError()), QStringLiteral("404"));
    EXPECT_FALSE(chat.loading());
    EXPECT_EQ(f.messages().size(), 2) << "a failed load keeps what was loaded";
}

// ---- Generated files ----------------------------------------------------------------------------

TEST(ChatFiles, OneRequestPerFileUnlessItFailedForAnotherReasonThanMissing) {
    ChatFixture f;
    ChatController &chat = f.make();
    // Both calls fall while the first request is still open, so the second has to join it and not
    // start another.
    f.api->files.hold = true;
    QFuture<QByteArray> a = chat.fileBytes(QStringLiteral("f1"));
    QFuture<QByteArray> b = chat.fileBytes(QStringLiteral("f1"));
    EXPECT_EQ(f.api->files.calls.size(), 1);
    f.api->files.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return a.isFinished() && b.isFinished(); }));
    EXPECT_EQ(a.result(), QByteArray("f1 bytes"));
    EXPECT_EQ(b.result(), QByteArray("f1 bytes"));
    f.api->files.hold = false;
    // The answer is remembered: the future is finished when it is returned, and the count of
    // requests stays at one.
    EXPECT_EQ(chat.fileBytes(QStringLiteral("f1")).result(), QByteArray("f1 bytes"));
    EXPECT_EQ(f.api->files.calls.size(), 1);

    struct Case {
        const char *name;
        std::exception_ptr failure;
        // Two means the failure was forgotten and the second call asked again; one means it was
        // remembered and given out once more.
        int requestsForTwoCalls;
    };
    // A missing file will not appear by asking again, so a 404 is kept. The other failures may
    // pass, and keeping them would block the file for as long as the chat lives.
    const QList<Case> cases{{"network", offlineFailure(), 2},
                            {"server error", std::make_exception_ptr(httpFailure(500)), 2},
                            {"not a service failure", std::make_exception_ptr(std::runtime_error("x")), 2},
                            {"gone", std::make_exception_ptr(httpFailure(404)), 1}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own id, x1 to x4, so no result remembered from an earlier one can
        // answer for it.
        const QString id = QStringLiteral("x%1").arg(++n);
        const qsizetype before = f.api->files.calls.size();
        // Only the next request fails. If the second call does make a request, it succeeds and
        // yields the id followed by " bytes".
        f.api->files.failNext = {c.failure};
        QFuture<QByteArray> first = chat.fileBytes(id);
        ASSERT_TRUE(testutil::waitUntil([&] { return first.isFinished(); }));
        // result() throws the exception stored in the future again.
        EXPECT_ANY_THROW(first.result());
        QFuture<QByteArray> second = chat.fileBytes(id);
        ASSERT_TRUE(testutil::waitUntil([&] { return second.isFinished(); }));
        EXPECT_EQ(f.api->files.calls.size() - before, c.requestsForTwoCalls);
        if (c.requestsForTwoCalls == 1) {
            EXPECT_ANY_THROW(second.result());
        } else {
            EXPECT_EQ(second.result(), (id + " bytes").toUtf8());
        }
    }
}

// ---- What the views are told ----------------------------------------------------------------------

// Deltas are appended in place, and the views are told what was appended once for all that came
// within a frame, not once per event; any other change tells the deltas before it first.
TEST(ChatViews, DeltasAreAppendedInPlaceAndSaidToBeSo) {
    ChatFixture f;
    ChatController &chat = f.make();
    auto sent = start(chat.send(QStringLiteral("hi")));
    // One reset covers both new messages, so a view does not see the question without its answer's
    // placeholder.
    EXPECT_EQ(f.viewEvents, QStringList({"reset"})) << "the user message and the placeholder";
    f.viewEvents.clear();

    f.api->turn().push(taskEvent("t1", "m1"));
    f.api->turn().push(delta("Hello"));
    // A reference and a const pointer, so that looking at the list does not itself copy or detach
    // it. QList shares its storage on copy and reallocates on the next write, so a copy held
    // during the deltas would show as a changed address.
    const QList<Message> &list = chat.messageList();
    const Message *storage = list.constData();
    // The loop does not return to the event loop, so the frame's end cannot come in between and
    // the 201 deltas have to be told as one.
    for (int i = 0; i < 200; ++i) f.api->turn().push(delta(QStringLiteral(" word")));
    EXPECT_EQ(list.constData(), storage) << "the list was never copied";
    // "Hello" and each " word" have five characters, which makes 5 + 200 * 5 = 1005. The text is
    // complete here although the views have not been told of it yet.
    EXPECT_EQ(chat.messageAt(1).content.size(), 5 + 200 * 5);
    EXPECT_EQ(f.viewEvents, QStringList({"changed:1"})) << "the task event gave the answer its id";
    // Runs the event loop until the frame is over and the collected text is announced.
    ASSERT_TRUE(testutil::waitUntil([&] { return f.viewEvents.size() > 1; }));
    EXPECT_EQ(f.viewEvents, QStringList({"changed:1", "appended:1:Hello" + QStringLiteral(" word").repeated(200)}));
    f.api->turn().push(delta(QStringLiteral(" more")));
    // Arrives while " more" is still untold. Its change event covers that text as well, so no
    // separate append follows for it.
    f.api->turn().push(ChatReceiptEvent{Receipt{}});
    // Holds back the read that follows a turn without a final message, so that its reset comes
    // after the events checked next. The send completes meanwhile, which shows that it does not
    // wait for this read.
    f.api->conversations.hold = true;
    f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    EXPECT_EQ(f.viewEvents.mid(2), QStringList({"changed:1", "changed:1"})) << "the receipt with the delta before it, then complete";
    EXPECT_TRUE(chat.messageAt(1).content.endsWith(QStringLiteral("word more")));
    f.api->conversations.release();
    // The five are the task event's change, the collected append, the receipt, the completion and
    // now the reset.
    ASSERT_TRUE(testutil::waitUntil([&] { return f.viewEvents.size() == 5; }));
    EXPECT_EQ(f.viewEvents.last(), QStringLiteral("reset")) << "the conversation read again replaced the list";
}

// ---- Lifetime -----------------------------------------------------------------------------------

// A chat with a stream, an upload, a load and a file download all waiting on the service.
struct BusyChat {
    // Declared first, so it is destroyed after the outcomes and the future below it.
    ChatFixture f;
    std::shared_ptr<Outcome<bool>> sent;
    std::shared_ptr<Outcome<bool>> attached;
    std::shared_ptr<Outcome<bool>> loaded;
    QFuture<QByteArray> file;
    // Held here so that the entry can still be examined after the controller is deleted.
    std::shared_ptr<const PendingAttachment> attachment;

    // The holds are set before any call, or the service would answer at once. The send comes
    // before the attach because a send during an upload is refused, while attaching during a
    // stream is allowed.
    BusyChat() {
        ChatController &chat = f.make();
        f.api->uploads.hold = true;
        f.api->conversations.hold = true;
        f.api->files.hold = true;
        sent = start(chat.send(QStringLiteral("hi")));
        f.api->turn().push(delta("Part"));
        attached = start(chat.attach(QStringLiteral("a.png"), QByteArray(4, 'x')));
        // value(0) yields a null pointer when the list is empty, where indexing would be out of
        // range.
        attachment = chat.attachments().value(0);
        loaded = start(chat.load());
        file = chat.fileBytes(QStringLiteral("f1"));
    }

    // Lets everything the service held answer, and the stream go on.
    void answerEverything() {
        // Also pushed when the turn has been cancelled, to play a service that goes on talking
        // after the chat has let go.
        f.api->turn().push(delta("more"));
        f.api->turn().end();
        f.api->uploads.releaseAll();
        f.api->conversations.releaseAll();
        f.api->files.releaseAll();
        // Runs the event loop for a fixed time. The tests check that nothing happens, so there is
        // no condition to wait for, and late results need the chance to arrive.
        testutil::pump(30ms);
    }
};

TEST(ChatLifetime, NothingChangesOrIsToldAfterDispose) {
    BusyChat busy;
    ChatFixture &f = busy.f;
    ChatController &chat = *f.chat;
    // Taken just before dispose(), so a notification sent by dispose() itself would fail the test
    // as well.
    const QStringList messages = f.messages();
    const int notifications = f.notifications;
    const qsizetype viewEvents = f.viewEvents.size();

    chat.dispose();
    EXPECT_TRUE(f.api->turn().cancelled) << "the request was aborted";
    busy.answerEverything();

    EXPECT_EQ(f.notifications, notifications);
    EXPECT_EQ(f.viewEvents.size(), viewEvents);
    EXPECT_EQ(f.messages(), messages);
    EXPECT_TRUE(chat.isDisposed());
    ASSERT_TRUE(busy.sent->done) << "the awaited turn ended instead of hanging";
    // False although a delta had arrived: unlike a stop, disposing does not count as a successful
    // send, and onTurnFinished is not called.
    EXPECT_EQ(busy.sent->value, false);
    // The upload, the load and the download also have to complete, so that nothing awaiting them
    // is left hanging.
    EXPECT_TRUE(busy.attached->done);
    EXPECT_TRUE(busy.loaded->done);
    EXPECT_TRUE(busy.file.isFinished());
    EXPECT_EQ(f.finishedTurns, 0);
}

// Deletes the controller while its send, upload, load and download are still open, once after
// dispose() and once without, and then lets the service answer. The work must end without reaching
// into the deleted object.
TEST(ChatLifetime, DeletedWithWorkPendingIsNeverTouchedAgain) {
    for (const bool disposeFirst : {true, false}) {
        SCOPED_TRACE(disposeFirst ? "disposed, then deleted" : "deleted without dispose");
        BusyChat busy;
        if (disposeFirst) busy.f.chat->dispose();
        // Taken after the optional dispose(), so only the deletion and the late answers are
        // measured.
        const int notifications = busy.f.notifications;
        busy.f.chat.reset();
        busy.answerEverything();
        EXPECT_EQ(busy.f.notifications, notifications);
        ASSERT_TRUE(busy.sent->done);
        EXPECT_EQ(busy.sent->value, false);
        EXPECT_TRUE(busy.attached->done);
        EXPECT_TRUE(busy.loaded->done);
        // The download does not depend on the controller: the future still receives its bytes when
        // the service answers.
        EXPECT_EQ(busy.file.result(), QByteArray("f1 bytes"));
        // The upload's result is written to the entry, which the pointer in BusyChat keeps alive,
        // and not to the list that went with the controller.
        EXPECT_EQ(busy.attachment->state(), PendingAttachment::State::uploaded);
    }
}

} // namespace
