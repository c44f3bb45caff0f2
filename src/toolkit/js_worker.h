#pragma once
// One thread with one JavaScript engine for the application's bundled
// JavaScript libraries (syntax highlighting, TeX). Jobs are posted from any
// thread and run in order on the worker; each returns a QFuture that a
// coroutine can await, so the UI thread never waits for a script. Scripts are
// loaded by file name from the assets' js folder, once per engine, when a job
// first names them. A job that runs past its time limit is interrupted: its
// future fails with JsInterrupted and the engine is made anew (scripts load
// again) for the next job, so nothing half-done carries over. An engine left
// without a job for a while is dropped and its memory handed back (a chat read
// for long needs none); the next job makes it anew. The wait may grow when
// engines are dropped only to be needed again at once (see idleReleaseLongest).
//
//   QFuture<int> f = JsWorker::shared().run<int>({QStringLiteral("lib.js")},
//       [](QJSEngine &js) { return JsWorker::check(js.evaluate("lib.answer()")).toInt(); });
//   const int answer = co_await f;

#include "toolkit/assets.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

class QJSEngine;
class QJSValue;

namespace toolkit {

// A script that could not be found or loaded, an uncaught JavaScript error
// (see JsWorker::check), or a worker that stopped before the job ran.
class JsError : public std::runtime_error {
public:
    explicit JsError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The job ran past its time limit and was stopped.
class JsInterrupted : public std::runtime_error {
public:
    JsInterrupted() : std::runtime_error("script interrupted after its time limit") {}
};

struct JsWorkerOptions {
    // Where scripts are looked up by name, in order; empty: assetFolders("js").
    QStringList folders;
    // How long one job may run (loading its scripts not counted).
    std::chrono::milliseconds timeLimit{std::chrono::seconds(5)};
    // How long the engine is kept without a job before it is dropped; zero: kept.
    std::chrono::milliseconds idleRelease{std::chrono::seconds(25)};
    // An engine that a job needs again within the spell it was dropped after (twice the wait would
    // have kept it) doubles the spell, up to this: work that comes in bursts with pauses keeps one
    // engine rather than making one per pause. One needed again later sets it back to idleRelease.
    // At or below idleRelease: the spell never grows.
    std::chrono::milliseconds idleReleaseLongest{0};
};

class JsWorker {
public:
    using Options = JsWorkerOptions;

    // Nothing starts until the first job: the thread and the engine are made then.
    explicit JsWorker(Options options = {});
    // Interrupts a running job, fails the queued ones with JsError and joins the thread.
    ~JsWorker();
    JsWorker(const JsWorker &) = delete;
    JsWorker &operator=(const JsWorker &) = delete;

    // The application's worker (code highlighting), made on first use and stopped when the
    // application object goes. Its engine goes soon after a burst of jobs (see sharedOptions).
    static JsWorker &shared();
    // What shared() is made with.
    static Options sharedOptions();

    // Runs `job` on the worker with its engine once `scripts` are loaded (in
    // order). The future holds what the job returns, or fails with what it
    // threw, JsError or JsInterrupted. `timeLimit` overrides the worker's.
    template <typename T>
    QFuture<T> run(QStringList scripts, std::function<T(QJSEngine &)> job,
                   std::optional<std::chrono::milliseconds> timeLimit = std::nullopt) {
        auto task = std::make_shared<TypedTask<T>>(std::move(job));
        task->scripts = std::move(scripts);
        task->timeLimit = timeLimit.value_or(options_.timeLimit);
        QFuture<T> future = task->promise.future();
        post(std::move(task));
        return future;
    }

    // `value` itself, or JsError with its message when it is a JavaScript error. (Defined in the
    // script library: code that uses it links AppScript.)
    static QJSValue check(const QJSValue &value);
    // What the global function `name` of a job's engine returns for `arguments` (strings,
    // booleans, numbers) when it is a string, else none; JsError when there is no such function
    // or it throws. For jobs of the application library, which links no Qt Qml.
    static std::optional<QString> callForString(QJSEngine &engine, const QString &name, const QVariantList &arguments);

    // Where scripts are looked up, in order.
    QStringList folders() const;

    // Whether the worker's thread has been started (by a first job).
    bool isStarted() const;

    // Whether an engine is made (by a job) and not dropped since.
    bool hasEngine() const;
    // How many engines jobs have made so far.
    int enginesMade() const;
    // How long an engine is kept without a job now (idleRelease, or more after quick returns).
    std::chrono::milliseconds idleSpell() const;

    // Drops the engine and the scripts it loaded once the jobs posted before have run, and hands
    // the memory back (the session that used them ended); the next job makes them anew. The
    // future finishes when it is done.
    QFuture<void> release();
    // Finishes once the jobs posted before it have run; makes no engine (for waiting on the
    // worker without keeping or starting one).
    QFuture<void> drain();

    struct Task {
        virtual ~Task() = default;
        // Runs the job; the result is kept until deliver().
        virtual void execute(QJSEngine &engine) = 0;
        virtual void deliver() = 0;
        virtual void fail(std::exception_ptr error) = 0;
        QStringList scripts;
        std::chrono::milliseconds timeLimit{0};
        bool releasesEngine = false; // no job: drops the engine instead
        bool drains = false;         // no job and no engine: only finishes in its turn
        std::chrono::steady_clock::time_point postedAt{}; // when the job was asked for
    };

private:
    template <typename T>
    struct TypedTask : Task {
        explicit TypedTask(std::function<T(QJSEngine &)> j) : job(std::move(j)) { promise.start(); }
        void execute(QJSEngine &engine) override {
            if constexpr (std::is_void_v<T>)
                job(engine);
            else
                result.emplace(job(engine));
        }
        void deliver() override {
            if constexpr (!std::is_void_v<T>) promise.addResult(std::move(*result));
            promise.finish();
        }
        void fail(std::exception_ptr error) override {
            promise.setException(error);
            promise.finish();
        }
        std::function<T(QJSEngine &)> job;
        std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
        QPromise<T> promise;
    };

    void post(std::shared_ptr<Task> task);

    struct State;
    Options options_;
    std::shared_ptr<State> state_;
};

} // namespace toolkit
