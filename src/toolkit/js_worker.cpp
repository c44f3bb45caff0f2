#include "toolkit/js_worker.h"

#include "toolkit/js_engine_module.h"
#include "toolkit/module_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace toolkit {

namespace {

using Clock = std::chrono::steady_clock;

// The engine's compiler warns about every function that mentions a `const`
// declared further down (legal, and common in bundled libraries): hundreds of
// lines per library. Only that category is silenced; other filters still apply.
QLoggingCategory::CategoryFilter previousFilter = nullptr;
void quietScriptCompiler(QLoggingCategory *category) {
    if (previousFilter) previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0) category->setEnabled(QtWarningMsg, false);
}

JsWorker *sharedWorker = nullptr;

// Engines alive in all workers: the script library's code is in use while there is one.
std::atomic<int> liveEngines{0};

} // namespace

struct JsWorker::State {
    QStringList folders;
    std::chrono::milliseconds idleRelease{0};
    std::chrono::milliseconds idleReleaseLongest{0};

    std::mutex mutex;
    std::condition_variable wake; // tells the watchdog about a new deadline or the end
    std::deque<std::shared_ptr<Task>> queue;
    bool started = false;
    bool stopping = false;
    QThread *thread = nullptr;
    QObject *context = nullptr; // lives on the thread; jobs are posted to it
    std::thread watchdog;

    // Set on the worker thread under the mutex, read by the watchdog.
    JsEngineModule *module = nullptr; // loaded with the first engine
    QJSEngine *engine = nullptr;
    std::optional<Clock::time_point> deadline;
    quint64 jobSerial = 0;
    bool interrupted = false;
    int enginesMade = 0;
    std::chrono::milliseconds spell{0}; // the idle spell now: idleRelease, longer after quick returns

    // Worker thread only.
    QTimer *idle = nullptr; // drops the engine when no job came for the spell
    std::optional<Clock::time_point> idleDropAt; // when the spell last dropped an engine
    QSet<QString> loaded;
    QHash<QString, QString> failed;

    void runNext();
    void ensureEngine(Clock::time_point askedAt);
    void discardEngine();
    void releaseEngine();
    void armIdle();
    void load(const QString &name);
    void watch();
};

void JsWorker::State::ensureEngine(Clock::time_point askedAt) {
    if (engine) return;
    if (!module) {
        QString error;
        JsEngineModule *found = JsEngineModule::load(&error);
        if (!found) throw JsError(QStringLiteral("the script engine cannot be loaded: %1").arg(error));
        std::lock_guard lock(mutex);
        module = found;
    }
    QJSEngine *made = module->make();
    liveEngines.fetch_add(1);
    // Asked for again within the spell it was dropped after: a longer one would have saved this
    // engine. Counted from the spell's end to the job's asking, not to when the worker got to it:
    // the dropped engine's clean-up (long for a big heap or on a busy machine) delays the job only.
    std::chrono::milliseconds next = idleRelease;
    if (idleDropAt && askedAt - *idleDropAt < spell) next = std::min(2 * spell, std::max(idleReleaseLongest, idleRelease));
    idleDropAt.reset();
    std::lock_guard lock(mutex);
    engine = made;
    ++enginesMade;
    spell = next;
}

void JsWorker::State::discardEngine() {
    QJSEngine *old = nullptr;
    {
        std::lock_guard lock(mutex);
        old = engine;
        engine = nullptr;
    }
    if (old) {
        module->destroy(old);
        liveEngines.fetch_sub(1);
    }
    loaded.clear();
    failed.clear();
}

void JsWorker::State::releaseEngine() {
    discardEngine();
    // Nothing runs the script library's code until the next engine: its code pages go too.
    if (module && liveEngines.load() == 0) dropCleanLibraryPages({QStringLiteral("AppScript"), QStringLiteral("Qt6Qml")});
#if defined(Q_OS_LINUX)
    // The deepest the engine's parser went stays resident in this thread's stack: hand back what
    // lies below the frames in use now (as the C library does when a thread ends).
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void *stack = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &stack, &size) == 0) {
            const long page = sysconf(_SC_PAGESIZE);
            char here = 0;
            const quintptr low = (quintptr(stack) + page - 1) & ~quintptr(page - 1);
            const quintptr high = (quintptr(&here) - 64 * 1024) & ~quintptr(page - 1);
            if (high > low) madvise(reinterpret_cast<void *>(low), high - low, MADV_DONTNEED);
        }
        pthread_attr_destroy(&attributes);
    }
#endif
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Restarted after every job: it fires only when the worker has had nothing to do for the whole spell.
void JsWorker::State::armIdle() {
    if (spell <= std::chrono::milliseconds::zero()) return;
    if (!idle) {
        idle = new QTimer(context);
        idle->setSingleShot(true);
        idle->setTimerType(Qt::CoarseTimer);
        QObject::connect(idle, &QTimer::timeout, context, [this] {
            {
                std::lock_guard lock(mutex);
                if (!queue.empty()) return; // the job that came runs first and arms it again
            }
            if (!engine) return;
            // The drop counts from when it is decided: the release itself can take a while.
            idleDropAt = Clock::now();
            releaseEngine();
        });
    }
    idle->start(spell);
}

void JsWorker::State::load(const QString &name) {
    if (loaded.contains(name)) return;
    if (const auto it = failed.constFind(name); it != failed.constEnd()) throw JsError(*it);
    const QString clean = QDir::cleanPath(name);
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")))
        throw JsError(QStringLiteral("not a script name: %1").arg(name));
    QString path;
    for (const QString &folder : folders) {
        const QString candidate = QDir(folder).filePath(clean);
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    // A missing script may still be installed later (a build fetching assets): not remembered.
    if (path.isEmpty()) throw JsError(QStringLiteral("script %1 not found in %2").arg(name, folders.join(u", ")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JsError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const std::optional<QString> error = module->evaluate(*engine, QString::fromUtf8(file.readAll()), path);
#if defined(__GLIBC__)
    // Compiling a bundled library (a megabyte of source) takes the parser ten megabytes and more,
    // freed at once when it is done; the allocator would keep them, resident, in this thread's
    // heap for the rest of the run. Hand them back.
    malloc_trim(0);
#endif
    if (error) {
        const QString message = QStringLiteral("%1 failed to load: %2").arg(name, *error);
        failed.insert(name, message);
        throw JsError(message);
    }
    loaded.insert(name);
}

void JsWorker::State::runNext() {
    std::shared_ptr<Task> task;
    bool stopped = false;
    {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
        stopped = stopping;
    }
    // Futures finish outside the lock: their continuations may post again.
    if (stopped) {
        task->fail(std::make_exception_ptr(JsError(QStringLiteral("the script worker stopped"))));
        return;
    }
    if (task->drains) {
        task->deliver();
        return;
    }
    if (task->releasesEngine) {
        if (idle) idle->stop();
        releaseEngine();
        task->deliver();
        return;
    }
    // The idle spell counts from the end of the last job, whatever its outcome.
    struct ArmAfter {
        State *state;
        ~ArmAfter() { state->armIdle(); }
    } armAfter{this};
    try {
        ensureEngine(task->postedAt);
        for (const QString &name : task->scripts) load(name);
    } catch (...) {
        task->fail(std::current_exception());
        return;
    }
    {
        std::lock_guard lock(mutex);
        deadline = Clock::now() + task->timeLimit;
        ++jobSerial;
        interrupted = false;
    }
    wake.notify_all();
    std::exception_ptr error;
    try {
        task->execute(*engine);
    } catch (...) {
        error = std::current_exception();
    }
    bool wasInterrupted = false;
    {
        std::lock_guard lock(mutex);
        deadline.reset();
        wasInterrupted = interrupted;
    }
    if (wasInterrupted || module->isInterrupted(*engine)) {
        // What the script left half-done is not to be trusted: start afresh.
        discardEngine();
        task->fail(std::make_exception_ptr(JsInterrupted()));
    } else if (error) {
        task->fail(error);
    } else {
        task->deliver();
    }
}

void JsWorker::State::watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!deadline) {
            wake.wait(lock);
            continue;
        }
        const Clock::time_point until = *deadline;
        const quint64 serial = jobSerial;
        wake.wait_until(lock, until);
        if (!stopping && deadline && jobSerial == serial && Clock::now() >= until) {
            interrupted = true;
            deadline.reset();
            if (engine) module->setInterrupted(*engine, true); // safe from any thread
        }
    }
}

JsWorker::JsWorker(Options options) : options_(std::move(options)), state_(std::make_shared<State>()) {
    state_->folders = options_.folders.isEmpty() ? assetFolders(QStringLiteral("js")) : options_.folders;
    state_->idleRelease = options_.idleRelease;
    state_->idleReleaseLongest = options_.idleReleaseLongest;
    state_->spell = options_.idleRelease;
}

JsWorker::~JsWorker() {
    bool started = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        started = state_->started;
        if (state_->engine && state_->deadline) {
            state_->interrupted = true;
            state_->module->setInterrupted(*state_->engine, true);
        }
    }
    state_->wake.notify_all();
    if (started) {
        state_->thread->quit();
        state_->thread->wait();
        state_->watchdog.join();
        delete state_->thread;
        state_->thread = nullptr;
    }
    std::deque<std::shared_ptr<Task>> left;
    {
        std::lock_guard lock(state_->mutex);
        left.swap(state_->queue);
    }
    for (const auto &task : left)
        task->fail(std::make_exception_ptr(JsError(QStringLiteral("the script worker stopped"))));
}

JsWorker::Options JsWorker::sharedOptions() {
    Options options;
    // Colouring comes in bursts (a conversation opened, code scrolled into view); between them a
    // reader needs no engine, and one kept costs megabytes (the script library's code, the engine's
    // heap). Dropped soon after each burst; a new one colours its first block within about a tenth
    // of a second, and when bursts follow each other closely the spell grows so that one engine
    // serves them.
    options.idleRelease = std::chrono::milliseconds(400);
    options.idleReleaseLongest = std::chrono::seconds(25);
    return options;
}

JsWorker &JsWorker::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        sharedWorker = new JsWorker(sharedOptions());
        qAddPostRoutine([] {
            delete sharedWorker;
            sharedWorker = nullptr;
        });
    });
    return *sharedWorker;
}

std::optional<QString> JsWorker::callForString(QJSEngine &engine, const QString &name, const QVariantList &arguments) {
    // A job has an engine: the module is loaded.
    return JsEngineModule::load()->callForString(engine, name, arguments);
}

QFuture<void> JsWorker::release() {
    auto task = std::make_shared<TypedTask<void>>([](QJSEngine &) {});
    task->releasesEngine = true;
    QFuture<void> future = task->promise.future();
    post(std::move(task));
    return future;
}

QFuture<void> JsWorker::drain() {
    auto task = std::make_shared<TypedTask<void>>([](QJSEngine &) {});
    task->drains = true;
    QFuture<void> future = task->promise.future();
    post(std::move(task));
    return future;
}

QStringList JsWorker::folders() const {
    return state_->folders; // set once, before any job
}

bool JsWorker::hasEngine() const {
    std::lock_guard lock(state_->mutex);
    return state_->engine != nullptr;
}

int JsWorker::enginesMade() const {
    std::lock_guard lock(state_->mutex);
    return state_->enginesMade;
}

std::chrono::milliseconds JsWorker::idleSpell() const {
    std::lock_guard lock(state_->mutex);
    return state_->spell;
}

bool JsWorker::isStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

void JsWorker::post(std::shared_ptr<Task> task) {
    const std::shared_ptr<State> state = state_;
    {
        std::unique_lock lock(state->mutex);
        if (state->stopping) {
            lock.unlock();
            task->fail(std::make_exception_ptr(JsError(QStringLiteral("the script worker stopped"))));
            return;
        }
        task->postedAt = Clock::now();
        state->queue.push_back(std::move(task));
        if (!state->started) {
            state->started = true;
            static std::once_flag quiet;
            std::call_once(quiet, [] { previousFilter = QLoggingCategory::installFilter(quietScriptCompiler); });
            state->thread = new QThread;
            state->thread->setObjectName(QStringLiteral("JsWorker"));
            state->context = new QObject;
            state->context->moveToThread(state->thread);
            // The engine and the context belong to the thread: they go with it.
            QObject::connect(
                state->thread, &QThread::finished, state->thread,
                [raw = state.get()] {
                    raw->discardEngine();
                    delete raw->context; // the idle timer with it
                    raw->idle = nullptr;
                    raw->context = nullptr;
                },
                Qt::DirectConnection);
            state->thread->start();
            state->watchdog = std::thread([raw = state.get()] { raw->watch(); });
        }
    }
    QMetaObject::invokeMethod(state->context, [raw = state.get()] { raw->runNext(); }, Qt::QueuedConnection);
}

} // namespace toolkit
