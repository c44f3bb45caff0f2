#include "nembrix_ai/features/chat/task_poller.h"

#include "nembrix_kit/api/nembrix_api_exception.h"
#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace std::chrono_literals;

namespace {

NembrixApiException httpFailure(int status) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    return e;
}
NembrixApiException offlineFailure() {
    NembrixApiException e;
    e.failure = NembrixApiFailure::offline;
    return e;
}

Task taskWith(const char *status) { return Task::fromJson(Json{{"id", "t1"}, {"status", status}}); }

// Answers requests from a script; each entry answers one request.
struct ScriptedFetch {
    std::deque<std::function<Task()>> script;
    int calls = 0;

    TaskPoller::Fetch fetch() {
        return [this](QString) -> QCoro::Task<Task> { return answer(); };
    }
    QCoro::Task<Task> answer() {
        ++calls;
        std::function<Task()> next = script.empty() ? [] { return taskWith("running"); } : script.front();
        if (!script.empty()) script.pop_front();
        co_return next();
    }
};

std::optional<Task> doneOf(TaskPoller &poller) {
    EXPECT_TRUE(testutil::waitUntil([&] { return poller.done().isFinished(); }));
    return poller.done().result();
}

TEST(TaskPoller, AFinishedTaskFedBeforeStartSendsNothing) {
    ScriptedFetch fetch;
    TaskPoller poller(fetch.fetch(), "t1");
    poller.feed(taskWith("succeeded"));
    poller.start();
    testutil::pump(20ms);
    EXPECT_EQ(fetch.calls, 0);
    EXPECT_TRUE(poller.stopped());
    EXPECT_EQ(doneOf(poller)->status, TaskStatus::succeeded);
}

TEST(TaskPoller, PollsUntilTheTaskEndsRetryingFailures) {
    ScriptedFetch fetch;
    fetch.script = {[] { return taskWith("running"); },
                    []() -> Task { throw httpFailure(503); },
                    []() -> Task { throw offlineFailure(); },
                    [] { return taskWith("awaiting_approval"); },
                    [] { return taskWith("failed"); }};
    TaskPoller poller(fetch.fetch(), "t1");
    poller.interval = 1ms;
    QSignalSpy changed(&poller, &TaskPoller::changed);
    poller.start();
    EXPECT_EQ(doneOf(poller)->status, TaskStatus::failed);
    EXPECT_EQ(fetch.calls, 5);
    EXPECT_EQ(changed.count(), 5); // failures notify too, with the task unchanged
    testutil::pump(10ms);
    EXPECT_EQ(fetch.calls, 5);
}

TEST(TaskPoller, NotOursOrGoneEndsPollingAtOnce) {
    for (int status : {401, 403, 404}) {
        SCOPED_TRACE(status);
        ScriptedFetch fetch;
        fetch.script = {[] { return taskWith("running"); },
                        [status]() -> Task { throw httpFailure(status); }};
        TaskPoller poller(fetch.fetch(), "t1");
        poller.interval = 1ms;
        poller.start();
        EXPECT_FALSE(doneOf(poller)); // ended without a final task
        testutil::pump(10ms);
        EXPECT_EQ(fetch.calls, 2);
        EXPECT_EQ(poller.task()->status, TaskStatus::running);
    }
}

TEST(TaskPoller, StopEndsWithoutNotifyingAndLaterFeedsAreIgnored) {
    ScriptedFetch fetch;
    TaskPoller poller(fetch.fetch(), "t1");
    poller.interval = 1h;
    poller.start();
    ASSERT_TRUE(testutil::waitUntil([&] { return poller.task().has_value(); }));
    QSignalSpy changed(&poller, &TaskPoller::changed);
    poller.stop();
    EXPECT_FALSE(doneOf(poller));
    poller.feed(taskWith("succeeded"));
    EXPECT_EQ(poller.task()->status, TaskStatus::running);
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
