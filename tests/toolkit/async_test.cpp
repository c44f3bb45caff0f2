/*
 * Tests the coroutine helpers that share a result, limit a wait, detach a task, cancel, and await
 * a signal. Two small tasks that sleep and then return or throw stand in for work. testutil::run()
 * drives a task to its end and passes on its value or error; the detached task has no such caller,
 * so a flag is polled instead.
 */
#include "support/async_test_util.h"
#include "toolkit/async.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueAfter(int value, std::chrono::milliseconds delay) {
    co_await toolkit::sleepFor(delay);
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
    co_await toolkit::sleepFor(delay);
    throw std::runtime_error("boom");
}

} // namespace

TEST(SharedResult, EveryAwaiterGetsTheOneValueOrError) {
    int runs = 0;
    auto counted = [&]() -> QCoro::Task<int> {
        // Counts how often the work starts: two awaiters are served below, yet this must end at 1.
        ++runs;
        co_return co_await valueAfter(7, 10ms);
    };
    QFuture<int> shared = toolkit::share(counted());
    auto a = toolkit::awaitShared(shared);
    auto b = toolkit::awaitShared(shared);
    EXPECT_EQ(testutil::run(std::move(a)), 7);
    EXPECT_EQ(testutil::run(std::move(b)), 7);
    EXPECT_EQ(runs, 1);

    QFuture<int> failing = toolkit::share(failAfter(5ms));
    EXPECT_THROW(testutil::run(toolkit::awaitShared(failing)), std::runtime_error);
    // The future has already failed here, so the error must be kept for later awaiters, not handed
    // out once.
    EXPECT_THROW(testutil::run(toolkit::awaitShared(failing)), std::runtime_error);
}

TEST(Deadline, ValueBeforeLimitAndAbandonAfter) {
    EXPECT_EQ(testutil::run(toolkit::withDeadline(valueAfter(3, 5ms), 500ms)), 3);
    // 2000 ms of work against a 30 ms limit: the limit's own exception type tells this apart from
    // work that fails by itself, as on the next check.
    EXPECT_THROW(testutil::run(toolkit::withDeadline(valueAfter(3, 2000ms), 30ms)),
                 toolkit::DeadlineExceeded);
    EXPECT_THROW(testutil::run(toolkit::withDeadline(failAfter(5ms), 500ms)), std::runtime_error);
}

TEST(FireAndForget, ErrorsAreReportedNotThrown) {
    bool reported = false;
    toolkit::fireAndForget(
        []() -> QCoro::Task<> {
            // The sleep suspends the task, so the throw comes later, out of the event loop.
            co_await toolkit::sleepFor(5ms);
            throw std::runtime_error("late");
        }(),
        [&](std::exception_ptr) { reported = true; });
    EXPECT_TRUE(testutil::waitUntil([&] { return reported; }));
}

TEST(CancelSignal, TellsEachListenerOnceAndLateListenersAtOnce) {
    toolkit::CancelSignal signal;
    int first = 0, removed = 0, late = 0;
    signal.onCancel([&] { ++first; });
    const int id = signal.onCancel([&] { ++removed; });
    signal.disconnect(id);
    // Copies must share one state: cancelling the copy reaches the listener added through the
    // original, and the second cancel() leaves `first` at 1.
    toolkit::CancelSignal copy = signal;
    copy.cancel();
    signal.cancel();
    signal.onCancel([&] { ++late; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(signal.isCancelled());
}

namespace {
// Q_OBJECT in a .cpp file needs the .moc include at the end, which brings in the generated body of
// the signal.
struct Beeper : QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void beep(int times);
};
} // namespace

TEST(SignalWithin, TrueOnTheSignalFalseOnTimeoutOrTheSendersEnd) {
    using namespace std::chrono_literals;
    Beeper beeper;
    QTimer::singleShot(5ms, &beeper, [&] { emit beeper.beep(1); });
    EXPECT_TRUE(testutil::run(toolkit::signalWithin(&beeper, &Beeper::beep, 5s)));

    EXPECT_FALSE(testutil::run(toolkit::signalWithin(&beeper, &Beeper::beep, 5ms)));
    // A signal after the wait gave up reaches nothing of it.
    emit beeper.beep(2);
    testutil::pump(10ms);

    auto *doomed = new Beeper;
    // The sender dies after about 5 ms of a 5 s wait, so the false comes from its end, not from
    // the timeout.
    QTimer::singleShot(5ms, [doomed] { delete doomed; });
    EXPECT_FALSE(testutil::run(toolkit::signalWithin(doomed, &Beeper::beep, 5s)));
}

#include "async_test.moc"
