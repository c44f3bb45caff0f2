// The chat controller with turns that go on as background tasks: following the task, merging its
// files and sources, finishing on the task's end or the stream's, resuming after a load, approvals.
#include "chat_fakes.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// The name is derived from the id, so file("f1") is called "f1.png". The tests compare ids only,
// through fileIds.
GeneratedFile file(const QString &id) {
    GeneratedFile f;
    f.id = id;
    f.name = id + QStringLiteral(".png");
    return f;
}

// The number is what the tests tell sources apart by. The title just follows it, "s3" for 3.
Source source(qint64 n) {
    Source s;
    s.n = n;
    s.title = QStringLiteral("s%1").arg(n);
    return s;
}

// The id is fixed at "t1", the same one TaskChat's stream events name, so an answer built here
// belongs to the task being followed there.
Task taskOf(TaskStatus status, QList<GeneratedFile> files = {}, QList<Source> sources = {}) {
    Task t;
    t.id = QStringLiteral("t1");
    t.status = status;
    t.files = std::move(files);
    t.sources = std::move(sources);
    return t;
}

// The approval's id "a1" is what a decision must be sent with, and its tool name must turn up in
// the desktop notice.
Task awaitingApproval() {
    Task t = taskOf(TaskStatus::awaitingApproval);
    Approval a;
    a.id = QStringLiteral("a1");
    a.tool = QStringLiteral("write_file");
    t.approval = a;
    return t;
}

QStringList fileIds(const Message &m) {
    QStringList out;
    for (const GeneratedFile &f : m.files) out << f.id;
    return out;
}

// Keeps the order of the message, so comparing the result checks the sorting as well as the
// merging.
QList<qint64> sourceNumbers(const Message &m) {
    QList<qint64> out;
    for (const Source &s : m.sources) out << s.n;
    return out;
}

QList<TurnNotice::Kind> kinds(const QList<TurnNotice> &notices) {
    QList<TurnNotice::Kind> out;
    for (const TurnNotice &n : notices) out << n.kind;
    return out;
}

// A chat whose first turn has gone on as task t1 (answer m1 with "Working"); the poller's first
// request is answered with `first`.
struct TaskChat {
    ChatFixture f;
    ChatController *chat = nullptr;
    // Outcome of the send that opened the turn. It is done once the stream is over, which can be
    // long before the task ends.
    std::shared_ptr<Outcome<bool>> sent;

    // The scripted answer must be in place before the events are pushed: the first task request
    // goes out and is answered during construction, without the poll timer being fired. Passing an
    // ended status here therefore gives a task that ends before its stream does.
    explicit TaskChat(Task first = taskOf(TaskStatus::running)) {
        chat = &f.make();
        f.api->tasks.value = [task = std::move(first)](const QStringList &) { return task; };
        sent = start(chat->send(QStringLiteral("do it")));
        f.api->turn().push(ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("m1")});
        f.api->turn().push(ChatDeltaEvent{QStringLiteral("Working")});
        f.api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
    }
    // Scripts the next answer, then fires the poll timer by hand, so each call stands for exactly
    // one more request. It fails when no poll is scheduled, which also proves that the task was
    // still being followed. The failed assertion leaves only this helper, not the calling test.
    void answerWith(Task next) {
        f.api->tasks.value = [task = std::move(next)](const QStringList &) { return task; };
        ASSERT_TRUE(f.polls->fire());
    }
    // Closes the stream normally and waits for the send to complete. The poller is not touched, so
    // a task that is still running stays followed.
    void endStream() {
        f.api->turn().end();
        ASSERT_TRUE(testutil::waitUntil([&] { return sent->done; }));
    }
    const Message &answer() const { return chat->messageList().last(); }
};

} // namespace

TEST(ChatTasks, ARunningTaskMergesIntoTheAnswerAndItsEndFinishesTheTurn) {
    // The sources are given as 2, 1 and expected as 1, 2: merging sorts them by number.
    TaskChat t(taskOf(TaskStatus::running, {file("f1")}, {source(2), source(1)}));
    ChatController &chat = *t.chat;
    EXPECT_TRUE(chat.backgrounded());
    EXPECT_EQ(t.f.api->tasks.calls, QList<QStringList>({{"t1"}}));
    EXPECT_EQ(t.answer().taskId, QStringLiteral("t1"));
    EXPECT_EQ(fileIds(t.answer()), QStringList({"f1"}));
    EXPECT_EQ(sourceNumbers(t.answer()), QList<qint64>({1, 2}));

    // First of two 30-second steps of the fake clock. The record at the end shows 60s, so a turn's
    // time runs to the task's end and not to the stream's.
    t.f.now = t.f.now.addSecs(30);
    t.endStream();
    // The send reports success although the answer is still pending, because going on as a task is
    // a normal end for the stream.
    EXPECT_TRUE(t.sent->value.value_or(false));
    EXPECT_FALSE(chat.streaming());
    EXPECT_TRUE(chat.busy()) << "the task is still followed";
    EXPECT_FALSE(chat.canSend());
    EXPECT_EQ(t.f.finishedTurns, 0);
    EXPECT_EQ(t.answer().status, MessageStatus::pending);

    // Repeats f1 and source 1 next to new entries. Files are matched by id and new ones appended,
    // while sources are matched by number and sorted again, giving 1, 2, 3.
    t.answerWith(taskOf(TaskStatus::running, {file("f1"), file("f2")}, {source(3), source(1)}));
    EXPECT_EQ(fileIds(t.answer()), QStringList({"f1", "f2"})) << "a file already on the answer is not added twice";
    EXPECT_EQ(sourceNumbers(t.answer()), QList<qint64>({1, 2, 3}));

    Task done = taskOf(TaskStatus::succeeded, {file("f4")}, {source(5)});
    // The final message has another id than the streamed answer, m9 instead of m1. It must take
    // that answer's place and not be added as a third message.
    Message final = message(QStringLiteral("m9"), MessageRole::assistant, QStringLiteral("Done"));
    final.files = {file("f3")};
    done.message = final;
    t.f.now = t.f.now.addSecs(30);
    t.answerWith(done);

    EXPECT_EQ(t.f.messages(), QStringList({"user|local-0|complete|do it", "assistant|m9|complete|Done"}));
    // The final message's own file comes first, then those gathered while the task ran, then the
    // one the ended task brought: f3, then f1 and f2, then f4.
    EXPECT_EQ(fileIds(t.answer()), QStringList({"f3", "f1", "f2", "f4"}));
    EXPECT_EQ(sourceNumbers(t.answer()), QList<qint64>({1, 2, 3, 5}));
    EXPECT_FALSE(chat.busy());
    EXPECT_FALSE(chat.activeId());
    EXPECT_EQ(t.f.finishedTurns, 1);
    EXPECT_TRUE(t.f.api->conversations.calls.isEmpty()) << "the task carried the final message";
    EXPECT_FALSE(t.f.polls->armed());
    // The record is found under the final id m9, so whoever looks it up must use the id the
    // message has after the replacement.
    const std::optional<TurnRecord> record = chat.turnRecord(QStringLiteral("m9"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->elapsed, 60s);
    EXPECT_EQ(record->task.status, TaskStatus::succeeded);
    // The running answers raised no notice. Only the change to succeeded did.
    EXPECT_EQ(kinds(t.f.notices), QList<TurnNotice::Kind>({TurnNotice::Kind::taskSucceeded}));
    EXPECT_EQ(t.f.notices.value(0).elapsed, 60s);
}

// A task that ends while its stream still runs leaves the finishing to the stream's end.
TEST(ChatTasks, TheStreamsEndFinishesATaskThatEndedFirst) {
    struct Case {
        const char *name;
        Task end;
        QString status; // of the answer afterwards
        int reads;      // a re-read when the task carried no message
    };
    Task withMessage = taskOf(TaskStatus::succeeded);
    withMessage.message = message(QStringLiteral("m1"), MessageRole::assistant, QStringLiteral("All done"));
    const QList<Case> cases{
        {"with its message", withMessage, "assistant|m1|complete|All done", 0},
        {"succeeded without one", taskOf(TaskStatus::succeeded), "assistant|m1|complete|Working", 1},
        {"failed", taskOf(TaskStatus::failed), "assistant|m1|error|Working", 1},
        {"cancelled", taskOf(TaskStatus::cancelled), "assistant|m1|error|Working", 1},
    };
    // Each case gets a fresh chat whose very first poll already reports the end, while the stream
    // is still open.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskChat t(c.end);
        EXPECT_EQ(t.f.finishedTurns, 0) << "the stream still runs";
        EXPECT_TRUE(t.chat->activeId());
        // Checked before the stream ends: the answer takes over the task's status and message at
        // once, and only the finishing of the turn waits. Without a message the streamed text
        // "Working" stays.
        EXPECT_EQ(t.f.messages().value(1), c.status);
        t.f.api->conversations.hold = true; // the list stays as the chat made it
        t.endStream();
        EXPECT_EQ(t.f.finishedTurns, 1);
        // A held request still counts as a call, so the re-read is seen here although its result
        // has not reached the list.
        EXPECT_EQ(t.f.api->conversations.calls.size(), c.reads);
        EXPECT_FALSE(t.chat->busy());
        EXPECT_TRUE(t.chat->turnRecord(t.answer().id));
        t.f.api->conversations.releaseAll();
    }
}

TEST(ChatTasks, AStoppedStreamLeavesTheTaskFollowedUntilItEnds) {
    TaskChat t;
    // Stopping closes the stream at once, so the send is done without any waiting, but the task
    // goes on and keeps the chat busy.
    t.chat->stop();
    EXPECT_TRUE(t.sent->done);
    EXPECT_TRUE(t.chat->busy());
    EXPECT_EQ(t.f.finishedTurns, 0);
    t.chat->stop(); // only polled now: nothing to stop
    EXPECT_TRUE(t.chat->busy());
    t.answerWith(taskOf(TaskStatus::succeeded));
    EXPECT_EQ(t.f.finishedTurns, 1);
    EXPECT_FALSE(t.chat->busy());
}

TEST(ChatTasks, AVanishedTaskEndsTheFollowingWithoutFinishingTheTurn) {
    TaskChat t;
    t.endStream();
    const int before = t.f.notifications;
    t.f.api->tasks.failure = std::make_exception_ptr(httpFailure(404));
    // Starts as true so that the check fails if the signal never comes. The slot overwrites it
    // with the state seen at the moment of the signal, which catches a notification sent before
    // the following was dropped.
    bool busyWhenTold = true;
    QObject::connect(t.chat, &ChatController::changed, [&] { busyWhenTold = t.chat->busy(); });
    ASSERT_TRUE(t.f.polls->fire());
    EXPECT_GT(t.f.notifications, before);
    EXPECT_FALSE(busyWhenTold) << "the view must learn that nothing is followed any more";
    EXPECT_TRUE(t.chat->canSend());
    EXPECT_EQ(t.answer().status, MessageStatus::pending) << "the answer keeps what it had";
    EXPECT_EQ(t.answer().content, QStringLiteral("Working"));
    // A task that is gone has no known outcome, so the turn is neither counted as finished nor
    // given a record.
    EXPECT_EQ(t.f.finishedTurns, 0);
    EXPECT_FALSE(t.chat->turnRecord(QStringLiteral("m1")));
    EXPECT_FALSE(t.f.polls->armed());

    // The next turn replaces the poller.
    auto next = start(t.chat->send(QStringLiteral("again")));
    // Checked while the new stream is open and has named no task yet, so the old poller must
    // already be gone.
    EXPECT_FALSE(t.chat->poller());
    t.f.api->turn().end();
    ASSERT_TRUE(testutil::waitUntil([&] { return next->done; }));
}

TEST(ChatTasks, OtherPollFailuresKeepFollowing) {
    TaskChat t;
    t.endStream();
    // One failure for each of the next two requests, a lost connection and a server error. After
    // them the scripted answers apply again.
    t.f.api->tasks.failNext = {std::make_exception_ptr(offline()), std::make_exception_ptr(httpFailure(503))};
    ASSERT_TRUE(t.f.polls->fire());
    ASSERT_TRUE(t.f.polls->fire());
    EXPECT_TRUE(t.chat->busy());
    EXPECT_EQ(t.chat->error(), nullptr) << "a poll's failure is no notice";
    t.answerWith(taskOf(TaskStatus::succeeded));
    EXPECT_EQ(t.f.finishedTurns, 1);
    // The timer was started after the first running answer and after each of the two failures,
    // which makes three. The succeeded answer starts it no more.
    EXPECT_EQ(t.f.polls->starts.size(), 3);
}

// After the list was replaced, the answer the task belongs to is not there: the task's end
// changes no message, yet the turn ends.
TEST(ChatTasks, ATaskForAnAnswerTheChatNoLongerShowsChangesNothing) {
    TaskChat t;
    t.endStream();
    t.f.api->stored.messages = {message(QStringLiteral("u1"), MessageRole::user, QStringLiteral("other"))};
    // The load replaces the list without ending the following: the next answerWith still finds a
    // scheduled poll.
    testutil::run(t.chat->load());
    Task done = taskOf(TaskStatus::succeeded, {file("f1")});
    done.message = message(QStringLiteral("m1"), MessageRole::assistant, QStringLiteral("Done"));
    t.answerWith(done);
    EXPECT_EQ(t.f.messages(), QStringList({"user|u1|complete|other"}));
    EXPECT_EQ(t.f.finishedTurns, 1);
    EXPECT_FALSE(t.chat->busy());
}

TEST(ChatTasks, DesktopNoticesOnlyWhenTheStatusChangesToOneThatMatters) {
    // Five answers in a row lead to two notices. The first awaitingApproval raises one, its
    // repetition none, running and awaitingDevice none, and failed the second.
    TaskChat t(awaitingApproval());
    t.endStream();
    t.answerWith(awaitingApproval());
    t.answerWith(taskOf(TaskStatus::running));
    t.answerWith(taskOf(TaskStatus::awaitingDevice));
    t.answerWith(taskOf(TaskStatus::failed));
    EXPECT_EQ(kinds(t.f.notices),
              QList<TurnNotice::Kind>({TurnNotice::Kind::taskAwaitingApproval, TurnNotice::Kind::taskFailed}));
    EXPECT_EQ(t.f.notices.value(0).tool, QStringLiteral("write_file"));
    EXPECT_EQ(t.f.notices.value(0).conversationId, QStringLiteral("c1"));
}

TEST(ChatTasks, ALoadResumesThePendingAnswersTask) {
    struct Case {
        const char *name;
        QList<Message> stored;
        bool resumes;
    };
    Message pending = message(QStringLiteral("m2"), MessageRole::assistant, QStringLiteral("Half"), MessageStatus::pending);
    pending.taskId = QStringLiteral("t7");
    // Two minutes before the fixture's clock, which is where the elapsed time of 2min at the end
    // comes from. The time before the load counts too.
    pending.createdAt = QDateTime(QDate(2026, 3, 1), QTime(11, 58));
    Message noTask = pending;
    noTask.taskId.reset();
    // Keeps the task id, so this case shows that a task id alone is not enough: the status must be
    // pending as well.
    Message complete = pending;
    complete.status = MessageStatus::complete;
    const Message user = message(QStringLiteral("u1"), MessageRole::user, QStringLiteral("go"));
    const QList<Case> cases{
        {"pending with a task", {user, pending}, true},
        {"pending without a task", {user, noTask}, false},
        {"complete", {user, complete}, false},
        {"an older pending answer", {user, pending, user, complete}, false},
        {"only user messages", {user}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        f.api->stored.messages = c.stored;
        ChatController &chat = f.make();
        testutil::run(chat.load());
        EXPECT_EQ(chat.busy(), c.resumes);
        // A resumed task is asked about during the load itself, without waiting for the timer. In
        // the other cases no request may go out.
        EXPECT_EQ(f.api->tasks.calls.size(), c.resumes ? 1 : 0);
        if (!c.resumes) continue;
        EXPECT_EQ(f.api->tasks.calls.value(0), QStringList({"t7"}));
        EXPECT_EQ(chat.activeId(), QStringLiteral("m2"));
        EXPECT_EQ(chat.startedAt(), pending.createdAt) << "the working line counts from the answer's creation";
        EXPECT_FALSE(chat.loadError());
        chat.stop(); // no stream: nothing to stop
        EXPECT_TRUE(chat.busy());

        // The answer carries the id t1 although t7 was asked for. The end still counts for the
        // task being followed.
        f.api->tasks.value = [](const QStringList &) { return taskOf(TaskStatus::succeeded); };
        ASSERT_TRUE(f.polls->fire());
        EXPECT_FALSE(chat.busy());
        EXPECT_EQ(f.finishedTurns, 1);
        const std::optional<TurnRecord> record = chat.turnRecord(QStringLiteral("m2"));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->elapsed, 2min);
    }
}

TEST(ChatTasks, ApprovalsAreDecidedOnceAtATime) {
    for (const bool approving : {true, false}) {
        SCOPED_TRACE(approving ? "approve" : "reject");
        TaskChat t(awaitingApproval());
        t.endStream();
        // Keeps the first decision in flight, so that the second one below meets a chat that is
        // still deciding.
        t.f.api->decisions.hold = true;
        auto decided = start(approving ? t.chat->approve() : t.chat->reject());
        EXPECT_TRUE(t.chat->deciding());
        // This is an approval in both rounds, so an opposite decision is turned away just like a
        // repeated one.
        auto again = start(t.chat->approve());
        EXPECT_TRUE(again->done) << "a second decision while deciding does nothing";
        ASSERT_EQ(t.f.api->decisions.calls.size(), 1);
        EXPECT_EQ(t.f.api->decisions.calls[0],
                  QStringList({approving ? QStringLiteral("approve") : QStringLiteral("reject"), QStringLiteral("a1")}));
        t.f.api->decisions.releaseAll();
        ASSERT_TRUE(testutil::waitUntil([&] { return decided->done; }));
        EXPECT_FALSE(t.chat->deciding());
        EXPECT_EQ(t.chat->error(), nullptr);
        // The scripted service answers an approval with a running task, a rejection with a cancelled one.
        EXPECT_EQ(t.chat->task()->status, approving ? TaskStatus::running : TaskStatus::cancelled);
        // The task returned by the decision is taken over like a polled one: running keeps the
        // chat busy, while cancelled ends the turn without another poll.
        EXPECT_EQ(t.chat->busy(), approving);
        EXPECT_EQ(t.f.finishedTurns, approving ? 0 : 1);
    }
}

TEST(ChatTasks, AnApprovalClosedMeanwhileReadsTheTaskAgainAndKeepsTheNotice) {
    TaskChat t(awaitingApproval());
    t.endStream();
    t.f.api->decisions.failure = std::make_exception_ptr(httpFailure(409, QStringLiteral("approval_closed")));
    // Must be set before the decision, because the second read follows the refusal directly and
    // not on the timer.
    t.f.api->tasks.value = [](const QStringList &) { return taskOf(TaskStatus::cancelled); };
    testutil::run(t.chat->approve());
    // The successful read that follows must not clear the error, or the user would never learn why
    // the decision had no effect.
    EXPECT_EQ(failureName(t.chat->error()), QStringLiteral("approval_closed"));
    EXPECT_EQ(t.f.api->tasks.calls.size(), 2) << "read again at once";
    EXPECT_EQ(t.chat->task()->status, TaskStatus::cancelled);
    EXPECT_FALSE(t.chat->deciding());
    EXPECT_FALSE(t.chat->busy());

    // Another failure is shown without a second read.
    TaskChat other(awaitingApproval());
    other.endStream();
    other.f.api->decisions.failure = std::make_exception_ptr(offline());
    testutil::run(other.chat->reject());
    EXPECT_EQ(failureName(other.chat->error()), QStringLiteral("offline"));
    // Only the first poll was made. The task is still taken to be waiting for approval, so the
    // chat stays busy.
    EXPECT_EQ(other.f.api->tasks.calls.size(), 1);
    EXPECT_TRUE(other.chat->busy());
}

TEST(ChatTasks, NothingMovesAfterDisposeWhileAPollRuns) {
    TaskChat t;
    t.endStream();
    t.f.api->tasks.hold = true;
    ASSERT_TRUE(t.f.polls->fire());
    // Taken with the request already in flight, so any later difference can only come from the
    // disposal or from the late answer.
    const int before = t.f.notifications;
    t.chat->dispose();
    t.f.api->tasks.value = [](const QStringList &) { return taskOf(TaskStatus::succeeded); };
    t.f.api->tasks.releaseAll();
    // Gives queued work time to run. Without it the checks below could pass merely because the
    // late answer had not been handled yet.
    testutil::pump(20ms);
    EXPECT_EQ(t.f.notifications, before);
    EXPECT_EQ(t.f.finishedTurns, 0);
    EXPECT_FALSE(t.f.polls->armed());
    t.f.chat.reset(); // deleted with the poller's answer already in
}

// A stream that repeats its pending event keeps one request in flight for the task; only another
// task starts following anew.
TEST(ChatTasks, RepeatedPendingEventsKeepOneRequestForTheTask) {
    TaskChat t;
    t.f.api->tasks.hold = true;
    ASSERT_TRUE(t.f.polls->fire());
    ASSERT_EQ(t.f.api->tasks.heldCount(), 1);
    // All of these name the task already followed, so none may restart the poller or send a
    // request of its own.
    for (int i = 0; i < 1000; ++i) t.f.api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
    testutil::pump(20ms);
    EXPECT_EQ(t.f.api->tasks.calls.size(), 2) << "the first request and the one still in flight";
    EXPECT_TRUE(t.chat->poller() && t.chat->poller()->polling());

    t.f.api->tasks.value = [](const QStringList &) { return taskOf(TaskStatus::running); };
    t.f.api->tasks.releaseAll();
    testutil::pump(20ms);
    ASSERT_TRUE(t.f.polls->armed()) << "the answer schedules the next request as usual";

    // Another task id is asked about right away, without the timer being fired, which brings the
    // calls from two to three.
    t.f.api->turn().push(ChatPendingEvent{QStringLiteral("t2")});
    testutil::pump(20ms);
    EXPECT_EQ(t.f.api->tasks.calls.size(), 3);
    EXPECT_EQ(t.f.api->tasks.calls.last(), QStringList{QStringLiteral("t2")});
    // Lets go of whatever is still held before the fixture is torn down.
    t.f.api->tasks.releaseAll();
}
