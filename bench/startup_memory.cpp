// Start-up and memory of the application's composition in a main of its own (offscreen by default,
// a credential in memory, no single-instance relay, appearance watcher or desktop bridge), for a
// close look at where the memory is; the program a user runs is measured by bench/real_program.
// Printed as figures beside their aims:
//   - the time from the process start to the root window's first painted frame;
//   - the resident memory signed in with the home shown, then with the home shell open on a
//     500-message conversation;
//   - the growth of the resident memory while ten such conversations are opened one after the
//     other in the shell, as a user selects them, each painted at its end (where opening puts
//     it) and the event loop let settle before the next;
//   - the resident memory after signing out, and where it is (heap, other anonymous, files).
// Run it as `build/bench/startup_memory [--conversation=PATH]` (offscreen by default); PATH is a
// JSON list of {"role", "text"} that gives the conversations' messages, made up without it.
// The service is the local fake as its own program (its memory is not the app's, so it is not
// counted) with ten conversations of 500 messages; the sign-in is a credential it issued, stored
// before start and restored as at any start. This program starts the fake, reads its address and
// the credential (printed before it makes the conversations), then runs itself again for the
// measured start: the first frame waits neither for the fake to start nor for its data.
// The heap is set up as the program's main sets it. Each figure is read before the breakdown
// printed with it. For a closer look: LOOM_BENCH_SMAPS_DIR=DIR writes the whole map and the
// allocator's account at each state (reading them costs heap: the figures of such a run are a
// little higher), LOOM_BENCH_EXIT_AT="STATE" (as printed after "where,") ends the measured run
// there with everything still held, for a heap profiler run on it.
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_startup.h"
#include "nembrix_ai/app/nembrix_ai_app.h"
#include "nembrix_ai/app/welcome_gate.h"
#include "nembrix_ai/features/chat/chat_controller.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_ai/features/conversations/conversation_list_controller.h"
#include "nembrix_ai/features/shell/home_shell.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "resident_where.h"
#include "test_paths.h" // where the fake service program is
#include "toolkit/js_engine_module.h"
#include "toolkit/js_worker.h"
#include "toolkit/process_memory.h"
#include "toolkit/scope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QMap>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class MemoryStore : public NembrixKeyValueStore {
public:
    QMap<QString, QString> values;
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        values.remove(key);
        co_return;
    }
};

// Milliseconds since the process started, from the kernel's record of its start.
double millisSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Processor time this process has used so far (user and system), in milliseconds. On a busy machine
// the wall-clock figures above it include time spent waiting for a processor; this one does not.
double cpuMillis() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

double residentMb(const QString &process = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Where the resident memory is: anonymous (heaps, stacks, the engines' own) and file-backed
// (the libraries' code and data), with the files that hold the most.
// With LOOM_BENCH_SMAPS_DIR set, the process's whole map (smaps) and the allocator's own account
// (malloc_info) are also written there, one pair per state, for a closer look.
void printMemoryBreakdown(const char *when) {
    const QString dumpDir = qEnvironmentVariable("LOOM_BENCH_SMAPS_DIR");
    if (!dumpDir.isEmpty()) {
        const QString name = dumpDir + QLatin1Char('/') + QString::fromUtf8(when).replace(QLatin1Char(' '), QLatin1Char('-'));
        QFile copy(name + QStringLiteral(".smaps"));
        QFile again(QStringLiteral("/proc/self/smaps"));
        if (copy.open(QIODevice::WriteOnly) && again.open(QIODevice::ReadOnly)) copy.write(again.readAll());
#if defined(__GLIBC__)
        if (FILE *info = std::fopen(qPrintable(name + QStringLiteral(".malloc.xml")), "w")) {
            malloc_info(0, info);
            std::fclose(info);
        }
#endif
    }
    const std::optional<ResidentWhere> where = residentWhere(QStringLiteral("/proc/self/smaps"));
    if (!where) return;
    std::printf("  where, %s: heap %.1f MB", when, where->heapKb / 1024);
#if defined(__GLIBC__)
    std::printf(" (allocated: %.1f MB in all heaps)", mallinfo2().uordblks / 1048576.0);
#endif
    std::printf(", other anonymous %.1f MB, %d files %.1f MB; largest:", where->anonKb / 1024, where->fileCount,
                where->filesKb / 1024);
    for (size_t i = 0; i < where->largestFiles.size() && i < 8; ++i)
        std::printf(" %s %.1f", where->largestFiles[i].second.constData(), where->largestFiles[i].first / 1024);
    std::printf("\n");
    // With LOOM_BENCH_EXIT_AT naming this state, the process ends here, all it holds still held
    // (for a heap profiler's list of what is live).
    if (qEnvironmentVariable("LOOM_BENCH_EXIT_AT") == QString::fromUtf8(when)) {
        std::fflush(stdout);
        usleep(300000); // the profiler's writer flushes on a timer
        _exit(0);
    }
}

class FirstPaint : public QObject {
public:
    double at = -1;
    double cpuAt = -1;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && at < 0) {
            at = millisSinceProcessStart();
            cpuAt = cpuMillis();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The local fake service as a child process, its standard output read line by line; it ends
// with this process.
class LocalService {
public:
    bool start(const std::vector<std::string> &args) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        return true;
    }
    ~LocalService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The next line it prints; none when it ends or `timeoutMs` passes first.
    std::optional<QByteArray> readLine(int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (!buffer_.contains('\n')) {
            const int left = timeoutMs - int(waited.elapsed());
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, n);
        }
        const qsizetype end = buffer_.indexOf('\n');
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        return line;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    QByteArray buffer_;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; whether it held.
bool runUntil(QApplication &app, const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return false;
        app.processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets the event loop run for `ms`, then until the script worker has done what was asked of it
// by then (highlighting; its library loads on first use), then `ms` again for what that brings
// (the colours painted, deferred deletes). `each` runs after every pass of the loop.
void settle(QApplication &app, int ms, const std::function<void()> &each = {}) {
    const auto run = [&] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            app.processEvents(QEventLoop::AllEvents, 10);
            if (each) each();
        }
    };
    run();
    // Jobs run in order: this one ends after every one posted before it. (A worker not started
    // yet is left so: starting it is not the bench's to do.)
    toolkit::JsWorker &worker = toolkit::JsWorker::shared();
    if (worker.isStarted()) {
        QFuture<void> marker = worker.drain(); // makes no engine of its own
        runUntil(app, [&] {
            if (each) each();
            return marker.isFinished();
        }, 30000);
    }
    run();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lets the event loop run until the script worker has dropped its engine after its idle spell (a
// chat read without new code to colour); how long that took, in seconds, or -1 when it had none.
double waitForIdleRelease(QApplication &app) {
    toolkit::JsWorker &worker = toolkit::JsWorker::shared();
    if (!worker.hasEngine()) return -1;
    QElapsedTimer waited;
    waited.start();
    runUntil(app, [&] { return !worker.hasEngine(); }, 120000);
    const double seconds = waited.elapsed() / 1000.0;
    settle(app, 500);
    return seconds;
}

// Starts the local service, then this program again with its address and credential for the
// measured run; the service stops when that run ends.
int startServiceThenMeasure(char **argv, const QString &conversationPath, int conversationCount) {
    std::vector<std::string> serviceArgs{LOOM_TEST_PROGRAMS_DIR "/fake_service", "--sign-in", "demo@example.com",
                                         "--long-conversations", std::to_string(conversationCount)};
    if (!conversationPath.isEmpty()) {
        serviceArgs.push_back("--conversation");
        serviceArgs.push_back(conversationPath.toStdString());
    }
    LocalService service;
    if (!service.start(serviceArgs)) {
        std::fprintf(stderr, "startup_memory: cannot start the local service\n");
        return 1;
    }
    QByteArray origin, signedIn;
    while (origin.isEmpty() || signedIn.isEmpty()) {
        const std::optional<QByteArray> line = service.readLine(20000);
        if (!line) {
            std::fprintf(stderr, "startup_memory: the local service gave no address or credential\n");
            return 1;
        }
        const QList<QByteArray> words = line->split(' ');
        if (line->startsWith("fake Nembrix service at ")) origin = words.value(4);
        if (line->startsWith("signed in: ") && words.size() >= 8) signedIn = words[3] + ' ' + words[5] + ' ' + words[7];
    }
    qputenv("LOOM_BENCH_SITE", origin);
    qputenv("LOOM_BENCH_SIGNED_IN", signedIn);
    qputenv("LOOM_BENCH_SERVICE_PID", QByteArray::number(service.pid()));
    std::fflush(stdout);
    const pid_t measured = fork();
    if (measured == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (measured < 0 || waitpid(measured, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    toolkit::shareOneHeapBetweenThreads(); // as the program's main does first
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double beforeApp = millisSinceProcessStart();
    const double cpuBeforeApp = cpuMillis();
    QString conversationPath;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--conversation="))) conversationPath = arg.section(QLatin1Char('='), 1);
        else rest.push_back(argv[i]);
    }
    // A path that cannot be read would silently measure made-up messages instead.
    if (!conversationPath.isEmpty() && !QFile(conversationPath).open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "startup_memory: cannot read %s (a relative path is taken from the working folder)\n",
                     qPrintable(conversationPath));
        return 1;
    }
    constexpr int conversationCount = 10;
    const QByteArray site = qgetenv("LOOM_BENCH_SITE");
    if (site.isEmpty()) return startServiceThenMeasure(argv, conversationPath, conversationCount);
    const QList<QByteArray> signedIn = qgetenv("LOOM_BENCH_SIGNED_IN").split(' '); // user, access, refresh
    const QString servicePid = qEnvironmentVariable("LOOM_BENCH_SERVICE_PID");
    int restCount = int(rest.size());
    QApplication app(restCount, rest.data());
    const double afterApp = millisSinceProcessStart();
    AppStrings::setCurrent(AppStrings::forLocale(QLocale(QStringLiteral("en"))));

    auto store = std::make_shared<MemoryStore>();

    QMainWindow window;
    window.resize(1100, 760);
    FirstPaint firstPaint;
    NembrixAiApp *root = nullptr;

    AppStartup startup;
    startup.desktopUpdater = []() -> QCoro::Task<AppUpdater *> { co_return nullptr; };
    startup.language = [] { return std::optional<QString>(QStringLiteral("en")); };
    startup.windowsDesktop = []() -> QCoro::Task<DesktopController *> { co_return nullptr; };
    const QString user = QString::fromUtf8(signedIn.value(0));
    const auto credential = NembrixCredential::make(QString::fromUtf8(signedIn.value(1)), user,
                                                    QString::fromUtf8(signedIn.value(2)));
    store->values.insert(NembrixSession::storageKey(), QString::fromStdString(credential->toJson().dump()));
    store->values.insert(AppServices::welcomeSeenKey(user), QStringLiteral("1"));
    startup.makeServices = [&](DesktopController *desktop, AppServices::LanguageCallback language, AppUpdater *updater) {
        AppServicesOptions options;
        options.site = QString::fromUtf8(site);
        options.store = store;
        return std::make_unique<AppServices>(desktop, std::move(language), updater, options);
    };
    double uiAt = -1;
    startup.runUi = [&](AppServices &hub) {
        uiAt = millisSinceProcessStart();
        root = new NembrixAiApp(hub, {});
        app.installEventFilter(&firstPaint);
        window.setCentralWidget(root);
        window.show();
    };

    std::unique_ptr<AppServices> hub;
    QTimer::singleShot(0, &app, [&] {
        [](AppStartup steps, std::unique_ptr<AppServices> *out) -> QCoro::Task<> {
            *out = co_await startApplication(std::move(steps));
        }(startup, &hub);
    });
    // Until the first frame and the signed-in home are there (or 10 s pass).
    runUntil(app, [&] {
        const auto *gate = root ? root->findChild<WelcomeGate *>() : nullptr;
        return firstPaint.at >= 0 && gate && gate->seen();
    }, 10000);

    std::printf("start to first painted frame: %.0f ms (aim < 250)\n", firstPaint.at);
    std::printf("  of which: to main %.0f ms, the toolkit %.0f ms, to the root view %.0f ms, to the frame %.0f ms\n",
                beforeApp, afterApp - beforeApp, uiAt - afterApp, firstPaint.at - uiAt);
    std::printf("  processor time used by then: %.0f ms (of which before main %.0f ms)\n", firstPaint.cpuAt, cpuBeforeApp);
    std::fflush(stdout);

    // The home with its list of the ten conversations, none open.
    HomeShell *shell = nullptr;
    ConversationListController *list = nullptr;
    const bool listed = runUntil(app, [&] {
        shell = root->findChild<HomeShell *>();
        list = shell ? toolkit::Scope<ConversationListController>::of(shell) : nullptr;
        return list && !list->loading() && list->items().size() >= conversationCount;
    }, 20000);
    if (!listed) {
        std::fprintf(stderr, "startup_memory: the home shell did not list the conversations\n");
        return 1;
    }
    settle(app, 500);
    const double home = residentMb();
    std::printf("resident memory, signed in with the home shown (%d conversations listed, none open): %.1f MB\n",
                conversationCount, home);
    printMemoryBreakdown("home");
    std::printf("  the script library (Qt Qml) loaded at home: %s\n", toolkit::JsEngineModule::isLoaded() ? "yes" : "no");
    std::fflush(stdout);

    // Each conversation opened as the sidebar opens it, down the list: the shell's chat loads it,
    // the view goes to its end; it counts once painted there and the loop has settled.
    QList<QString> ids;
    for (const ConversationSummary &row : list->items()) ids.append(row.id);
    ids = ids.mid(0, conversationCount);
    std::vector<double> after, openMs, colouredMs;
    double openIdle = -1;
    toolkit::JsWorker &scripts = toolkit::JsWorker::shared();
    int enginesBefore = 0;
    for (const QString &id : ids) {
        if (after.empty()) enginesBefore = scripts.enginesMade();
        QElapsedTimer opening;
        opening.start();
        shell->open(id);
        ChatView *view = nullptr;
        const bool open = runUntil(app, [&] {
            ChatController *chat = shell->chat();
            if (!chat || chat->conversationId() != id || chat->loading() || chat->messageCount() < 500) return false;
            view = shell->chatPane() ? shell->chatPane()->findChild<ChatView *>() : nullptr;
            return view && view->count() >= 500 && view->offset() == view->maxOffset();
        }, 20000);
        if (!open) {
            std::fprintf(stderr, "startup_memory: conversation %s did not open\n", qPrintable(id));
            return 1;
        }
        openMs.push_back(double(opening.nsecsElapsed()) / 1e6);
        // When the code it shows has its colours: the jobs posted by then have run (read while the
        // loop settles, so the reading below comes when it always did).
        std::optional<QFuture<void>> colours;
        if (scripts.isStarted()) colours = scripts.drain();
        double coloured = -1;
        settle(app, 500, [&] {
            if (coloured < 0 && colours && colours->isFinished()) coloured = double(opening.nsecsElapsed()) / 1e6;
        });
        colouredMs.push_back(coloured);
        after.push_back(residentMb()); // before the breakdown, which reads a long file
        if (after.size() == 1) printMemoryBreakdown("first conversation open");
        if (view->offset() != view->maxOffset())
            std::fprintf(stderr, "startup_memory: conversation %s left its end while settling\n", qPrintable(id));
        if (after.size() == 1) {
            // Read for a while: the highlighting engine goes after its idle spell.
            std::printf("resident memory, signed in with the home shell open on a 500-message conversation: %.1f MB "
                        "(aim < 50)\n", after.front());
            std::printf("  its code coloured %.0f ms after the open began (engines made: %d); the script engine at "
                        "this reading: %s\n",
                        coloured, scripts.enginesMade() - enginesBefore, scripts.hasEngine() ? "alive" : "dropped");
            const double spell = waitForIdleRelease(app);
            openIdle = residentMb();
            if (spell >= 0)
                std::printf("  the same once the script engine was dropped after its idle spell (%.1f s): %.1f MB (aim < 50)\n",
                            spell, openIdle);
            else
                std::printf("  the script engine had gone by the reading above (idle spell %lld ms): %.1f MB\n",
                            qlonglong(scripts.idleSpell().count()), openIdle);
            printMemoryBreakdown("first conversation open, engine dropped");
            std::fflush(stdout);
        }
    }

    std::printf("growth after opening %d such conversations one after the other: %.1f MB (aim < 10)\n",
                int(after.size()), after.back() - home);
    std::printf("  resident after each (MB):");
    for (double mb : after) std::printf(" %.1f", mb);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("\n  from the first open to the last: %.1f MB; opening to its end, median %.0f ms\n",
                after.back() - after.front(), median(openMs));
    std::printf("  opening to its code coloured (ms):");
    for (double ms : colouredMs) std::printf(" %.0f", ms);
    std::printf("; engines made for the %d: %d; the script engine at the reading after the last: %s\n",
                int(after.size()), scripts.enginesMade() - enginesBefore, scripts.hasEngine() ? "alive" : "dropped");
    printMemoryBreakdown("after the last");
    {
        const double spell = waitForIdleRelease(app);
        const double idle = residentMb();
        if (spell >= 0)
            std::printf("  the same once the script engine was dropped after its idle spell (%.1f s): %.1f MB (growth %.1f MB)\n",
                        spell, idle, idle - home);
        else
            std::printf("  no script engine after the last (nothing new to colour): growth %.1f MB\n", idle - home);
        printMemoryBreakdown("after the last, engine dropped");
    }
    std::printf("  alive after the last: %d chat controller(s), %d chat view(s)\n",
                int(root->findChildren<ChatController *>().size()), int(root->findChildren<ChatView *>().size()));
    std::printf("  messages: %s; the local service's own process (not counted above): %.1f MB\n",
                conversationPath.isEmpty() ? "made up" : qPrintable(conversationPath),
                residentMb(servicePid));
    std::fflush(stdout);

    // Signed out: what the session held should go with it.
    hub->session().signOut();
    const bool signedOut = runUntil(app, [&] { return !root->findChild<HomeShell *>(); }, 20000);
    settle(app, 1000);
    if (signedOut) {
        const double out = residentMb();
        std::printf("resident memory after signing out: %.1f MB (%+.1f MB from the signed-in home)\n", out, out - home);
        printMemoryBreakdown("signed out");
    } else {
        std::fprintf(stderr, "startup_memory: signing out left the home shell\n");
    }
    std::fflush(stdout);
    delete window.takeCentralWidget();
    return 0;
}
