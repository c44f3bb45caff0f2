#pragma once
// Runs coroutine code to completion inside a test by spinning the event loop.

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace testutil {

// Unlike QCoro::waitFor (which never returns when the task throws), this
// rethrows the task's exception.
template <typename T>
T run(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    [](QCoro::Task<T> t, QEventLoop &l, bool &d, std::exception_ptr &e, auto &r) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                r.emplace(0);
            } else {
                r.emplace(co_await std::move(t));
            }
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    }(std::move(task), loop, done, error, result);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Processes events until `condition` holds or `limit` passes; returns whether it held.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits for a condition as Qt's QTRY_ macros do (events and deferred deletes run), then checks
// it: a wait that runs out fails the test. (QTRY_ reports to Qt's own test runner only: under
// GoogleTest it never fails.) Needs <QTest>.
#define LOOM_WAIT_TRUE_WITHIN(condition, ms)                                         \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, int(ms)))           \
        << "waited for: " #condition
#define LOOM_WAIT_TRUE(condition) LOOM_WAIT_TRUE_WITHIN(condition, 5000)
#define LOOM_WAIT_EQ_WITHIN(actual, expected, ms)                                                   \
    do {                                                                                            \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, int(ms));                   \
        ASSERT_EQ(actual, expected);                                                                \
    } while (false)
#define LOOM_WAIT_EQ(actual, expected) LOOM_WAIT_EQ_WITHIN(actual, expected, 5000)

// Processes events for `duration`.
inline void pump(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace testutil
