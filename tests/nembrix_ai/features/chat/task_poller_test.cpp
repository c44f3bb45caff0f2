// The task poller on a scripted fetch and a timer fired by hand.
#include "chat_fakes.h"

#include "nembrix_ai/features/chat/task_poller.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// Runs a TaskPoller with neither a network nor a clock. Its fetches go to a scripted Answers
// object, and its pause between polls is a ManualPollTimer whose state the fixture shares. A test
// scripts the answers, starts the poller and fires the timer by hand, then reads the recorded
// calls, the pauses, the notifications and the done() future. No second request goes out until a
// test fires the timer, so the counts can be exact.
Task taskWith(TaskStatus status, const QString &id = QStringLiteral("t1")) {
    Task t;
    t.id = id;
    t.status = status;
    return t;
}

// The poller owns its ManualPollTimer, so the fixture keeps a second reference to the timer's
// state; through it a test can see and fire a pause after the timer itself has been handed over.
struct PollerFixture {
    Answers<Task> fetches;
    std::shared_ptr<ManualPollTimer::State> timer = std::make_shared<ManualPollTimer::State>();
    std::unique_ptr<TaskPoller> poller;
    int notifications = 0;
    // Sampled inside the signal, because a check after start() returns could not tell whether
    // polling had ended before or after the listeners ran.
    QList<bool> pollingWhenNotified;

    PollerFixture() {
        // The default answer is a task that still runs, under the id that was asked for, so
        // polling goes on until a test scripts something else.
        fetches.value = [](const QStringList &args) { return taskWith(TaskStatus::running, args.value(0)); };
        poller = std::make_unique<TaskPoller>([this](QString id) { return fetches.answer({id}); },
                                              QStringLiteral("t1"), std::make_unique<ManualPollTimer>(timer));
        poller->interval = 1000ms;
        QObject::connect(poller.get(), &TaskPoller::changed, [this] {
            ++notifications;
            pollingWhenNotified.append(poller->polling());
        });
    }
    bool timerPending() const { return timer->armed(); }
    // The assertion returns from this helper and not from its caller: firing an unarmed timer
    // fails the test, but the lines after the call still run.
    void fire() { ASSERT_TRUE(timer->fire()); }
};

} // namespace

TEST(TaskPoller, AnEndedTaskFedBeforeStartSendsNothing) {
    PollerFixture f;
    f.poller->feed(taskWith(TaskStatus::succeeded));
    f.poller->start();
    EXPECT_TRUE(f.fetches.calls.isEmpty());
    EXPECT_FALSE(f.poller->polling());
    EXPECT_FALSE(f.timerPending());
    const QFuture<std::optional<Task>> done = f.poller->done();
    // Asserted before result() is read, because result() on an unfinished QFuture blocks.
    ASSERT_TRUE(done.isFinished());
    ASSERT_TRUE(done.result());
    EXPECT_EQ(done.result()->status, TaskStatus::succeeded);
}

TEST(TaskPoller, PollsOneRequestAtATimeUntilTheTaskEnds) {
    PollerFixture f;
    // Holding the answer keeps the request in flight, so the second start and the feed both meet a
    // running request.
    f.fetches.hold = true;
    f.poller->start();
    f.poller->start();
    ASSERT_EQ(f.fetches.calls.size(), 1) << "the first request goes at once, and only once";
    EXPECT_FALSE(f.timerPending()) << "the pause starts when the answer is in";

    Task fed = taskWith(TaskStatus::awaitingApproval);
    f.poller->feed(fed);
    EXPECT_EQ(f.poller->task()->status, TaskStatus::awaitingApproval);
    EXPECT_EQ(f.fetches.calls.size(), 1) << "a feed neither cancels nor doubles the request in flight";

    f.fetches.releaseAll();
    ASSERT_TRUE(testutil::waitUntil([&] { return !f.poller->inFlight(); }));
    EXPECT_EQ(f.poller->task()->status, TaskStatus::running) << "the late answer is applied";
    // One pause for one answer: the second start and the feed armed nothing.
    EXPECT_EQ(f.timer->starts, QList<std::chrono::milliseconds>({1000ms}));

    f.fetches.hold = false;
    f.fetches.value = [](const QStringList &) { return taskWith(TaskStatus::failed); };
    f.fire();
    EXPECT_EQ(f.fetches.calls.size(), 2);
    EXPECT_TRUE(f.poller->stopped());
    EXPECT_FALSE(f.timerPending());
    ASSERT_TRUE(f.poller->done().isFinished());
    EXPECT_EQ(f.poller->done().result()->status, TaskStatus::failed);
    // One each for the feed, the late running answer and the failed one.
    EXPECT_EQ(f.notifications, 3);
}

TEST(TaskPoller, OtherFailuresAreRetriedOneIntervalApart) {
    PollerFixture f;
    // Each fetch uses up one failure: offline, 500, then 429. The fourth falls through to the
    // default running answer.
    f.fetches.failNext = {std::make_exception_ptr(offline()), std::make_exception_ptr(httpFailure(500)),
                          std::make_exception_ptr(httpFailure(429))};
    f.poller->start();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.fetches.calls.size(), i + 1);
        EXPECT_FALSE(f.poller->task()) << "a failure leaves the task as it was";
        f.fire(); // nothing is requested until the pause is over
    }
    EXPECT_EQ(f.fetches.calls.size(), 4);
    EXPECT_EQ(f.poller->task()->status, TaskStatus::running);
    // The pause stays the same length after repeated failures and after a 429, and the fourth
    // entry follows the successful answer.
    EXPECT_EQ(f.timer->starts, QList<std::chrono::milliseconds>({1000ms, 1000ms, 1000ms, 1000ms}));
    EXPECT_EQ(f.notifications, 4) << "listeners hear of every answer, failures included";
}

TEST(TaskPoller, RefusalsEndPollingBeforeListenersHearOfThem) {
    for (const int status : {401, 403, 404}) {
        SCOPED_TRACE(status);
        PollerFixture f;
        f.fetches.failure = std::make_exception_ptr(httpFailure(status));
        f.poller->start();
        EXPECT_EQ(f.fetches.calls.size(), 1);
        EXPECT_TRUE(f.poller->stopped());
        EXPECT_FALSE(f.timerPending());
        // Comparing the whole list also checks that there was exactly one notification.
        EXPECT_EQ(f.pollingWhenNotified, QList<bool>({false})) << "a listener must not see it as still polling";
        ASSERT_TRUE(f.poller->done().isFinished());
        EXPECT_FALSE(f.poller->done().result());
    }
}

TEST(TaskPoller, StopEndsQuietlyAndLaterFeedsAreIgnored) {
    PollerFixture f;
    f.poller->start();
    ASSERT_TRUE(f.timerPending());
    const int before = f.notifications;
    f.poller->stop();
    EXPECT_EQ(f.notifications, before);
    EXPECT_FALSE(f.timerPending());
    ASSERT_TRUE(f.poller->done().isFinished());
    // done() ends with no value although task() still holds the running task from the first
    // answer.
    EXPECT_FALSE(f.poller->done().result()) << "the task had not ended";
    f.poller->feed(taskWith(TaskStatus::succeeded));
    EXPECT_EQ(f.poller->task()->status, TaskStatus::running);
    EXPECT_EQ(f.notifications, before);
}

TEST(TaskPoller, DisposedOrDeletedWhileARequestRuns) {
    {
        SCOPED_TRACE("disposed");
        PollerFixture f;
        f.fetches.hold = true;
        f.poller->start();
        f.poller->dispose();
        f.fetches.releaseAll();
        // Nothing is expected to happen, so there is no condition to wait for; the loop runs a
        // while to let a wrong reaction show itself.
        testutil::pump(20ms);
        EXPECT_EQ(f.notifications, 0);
        EXPECT_FALSE(f.poller->task()) << "the late answer is dropped";
        EXPECT_FALSE(f.timerPending());
        EXPECT_EQ(f.fetches.calls.size(), 1);
    }
    {
        SCOPED_TRACE("deleted");
        PollerFixture f;
        f.fetches.hold = true;
        f.poller->start();
        // The request is still held when the poller goes, so its late answer meets a deleted
        // object; only the fixture's counter is left to look at.
        f.poller.reset();
        f.fetches.releaseAll();
        testutil::pump(20ms);
        EXPECT_EQ(f.notifications, 0);
    }
}
