#pragma once
// Small helpers for coroutine code on the one Qt event loop.

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace toolkit {

// The text of a failure for logs: what() of a standard exception, else a
// fixed phrase.
inline QString exceptionText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// Thrown by withDeadline when the limit passes before the task ends.
class DeadlineExceeded : public std::runtime_error {
public:
    DeadlineExceeded() : std::runtime_error("deadline exceeded") {}
};

// A cancel signal handed to an operation. Copies share one state; cancel() is
// idempotent and tells every listener once.
class CancelSignal {
public:
    CancelSignal() : state_(std::make_shared<State>()) {}

    bool isCancelled() const { return state_->cancelled; }

    void cancel() const {
        if (state_->cancelled) return;
        state_->cancelled = true;
        auto listeners = std::move(state_->listeners);
        state_->listeners.clear();
        for (auto &l : listeners)
            if (l.second) l.second();
    }

    // Runs fn on cancel (at once when already cancelled). Returns an id for disconnect().
    int onCancel(std::function<void()> fn) const {
        if (state_->cancelled) {
            fn();
            return 0;
        }
        const int id = ++state_->nextId;
        state_->listeners.emplace_back(id, std::move(fn));
        return id;
    }

    void disconnect(int id) const {
        auto &ls = state_->listeners;
        for (auto it = ls.begin(); it != ls.end(); ++it)
            if (it->first == id) {
                ls.erase(it);
                return;
            }
    }

    bool operator==(const CancelSignal &o) const { return state_ == o.state_; }

private:
    struct State {
        bool cancelled = false;
        int nextId = 0;
        std::vector<std::pair<int, std::function<void()>>> listeners;
    };
    std::shared_ptr<State> state_;
};

namespace detail {
template <typename T>
QCoro::Task<> feedPromise(QCoro::Task<T> task, std::shared_ptr<QPromise<T>> promise,
                          std::shared_ptr<bool> settled) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (!*settled) {
                *settled = true;
                promise->finish();
            }
        } else {
            T value = co_await std::move(task);
            if (!*settled) {
                *settled = true;
                promise->addResult(std::move(value));
                promise->finish();
            }
        }
    } catch (...) {
        if (!*settled) {
            *settled = true;
            promise->setException(std::current_exception());
            promise->finish();
        }
    }
}
} // namespace detail

// Starts (or takes an already started) task and returns a future that every
// interested caller may await; the task runs once. Exceptions reach every awaiter.
template <typename T>
QFuture<T> share(QCoro::Task<T> task) {
    auto promise = std::make_shared<QPromise<T>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    QFuture<T> future = promise->future();
    detail::feedPromise<T>(std::move(task), promise, settled);
    return future;
}

// Awaits a shared future and returns its value, rethrowing its exception.
template <typename T>
QCoro::Task<T> awaitShared(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        co_await future;
        future.waitForFinished(); // rethrows a stored exception
    } else {
        co_return co_await future;
    }
}

// Waits for the task at most `limit`; past it, throws DeadlineExceeded and
// abandons the task (it keeps running; its late result is dropped).
template <typename T>
QCoro::Task<T> withDeadline(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<QPromise<T>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    QFuture<T> future = promise->future();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [promise, settled]() {
        if (*settled) return;
        *settled = true;
        promise->setException(std::make_exception_ptr(DeadlineExceeded()));
        promise->finish();
    });
    timer->start(limit);
    detail::feedPromise<T>(std::move(task), promise, settled);
    if constexpr (std::is_void_v<T>) {
        co_await future;
        timer->stop();
        future.waitForFinished();
    } else {
        T value = co_await future;
        timer->stop();
        co_return value;
    }
}

// Runs a task without awaiting it. Nothing it throws escapes into the event loop.
inline void fireAndForget(QCoro::Task<> task, std::function<void(std::exception_ptr)> onError = {}) {
    [](QCoro::Task<> t, std::function<void(std::exception_ptr)> err) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            if (err) {
                try {
                    err(std::current_exception());
                } catch (...) {
                }
            }
        }
    }(std::move(task), std::move(onError));
}

// Suspends for `delay` on the event loop.
inline QCoro::Task<> sleepFor(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// Waits until `sender` emits `signal`, at most `limit`: true when the signal came.
// Unlike a signal wait with a timeout from the coroutine library, a signal that
// comes after the wait gave up (a process that exits after its grace) touches
// nothing: the connections and the timer go with the wait.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender *sender, Signal signal, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    const auto settle = [promise, settled](bool came) {
        if (*settled) return;
        *settled = true;
        promise->addResult(came);
        promise->finish();
    };
    auto guard = std::make_unique<QObject>();
    QObject::connect(sender, signal, guard.get(), [settle] { settle(true); });
    QObject::connect(sender, &QObject::destroyed, guard.get(), [settle] { settle(false); });
    QTimer::singleShot(limit, guard.get(), [settle] { settle(false); });
    QFuture<bool> future = promise->future();
    co_await future;
    co_return future.result();
}

} // namespace toolkit
