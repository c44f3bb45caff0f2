// Start-up and memory of the application as a user gets it: the time from the process start to
// the root window's first painted frame, and the resident memory once signed in with the home
// shown. Prints its figures; run it as `build/bench/startup_memory` (offscreen by default).
// The sign-in is a stored credential restored at start, against a site that is not reached.
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_startup.h"
#include "nembrix_ai/app/nembrix_ai_app.h"
#include "nembrix_ai/app/welcome_gate.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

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

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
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

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double beforeApp = millisSinceProcessStart();
    const double cpuBeforeApp = cpuMillis();
    QApplication app(argc, argv);
    const double afterApp = millisSinceProcessStart();
    AppStrings::setCurrent(AppStrings::forLocale(QLocale(QStringLiteral("en"))));

    auto store = std::make_shared<MemoryStore>();
    const auto credential = NembrixCredential::make("access", QStringLiteral("42"), "refresh");
    store->values.insert(NembrixSession::storageKey(), QString::fromStdString(credential->toJson().dump()));
    store->values.insert(AppServices::welcomeSeenKey(QStringLiteral("42")), QStringLiteral("1"));

    QMainWindow window;
    window.resize(1100, 760);
    FirstPaint firstPaint;
    NembrixAiApp *root = nullptr;

    AppStartup startup;
    startup.desktopUpdater = []() -> QCoro::Task<AppUpdater *> { co_return nullptr; };
    startup.language = [] { return std::optional<QString>(QStringLiteral("en")); };
    startup.windowsDesktop = []() -> QCoro::Task<DesktopController *> { co_return nullptr; };
    startup.makeServices = [store](DesktopController *desktop, AppServices::LanguageCallback language,
                                   AppUpdater *updater) {
        AppServicesOptions options;
        options.site = QStringLiteral("http://127.0.0.1:9");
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
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        app.processEvents(QEventLoop::AllEvents, 10);
        const auto *gate = root ? root->findChild<WelcomeGate *>() : nullptr;
        if (firstPaint.at >= 0 && gate && gate->seen()) break;
    }
    for (int i = 0; i < 20; ++i) app.processEvents(QEventLoop::AllEvents, 10);

    std::printf("start to first painted frame: %.0f ms (limit 500)\n", firstPaint.at);
    std::printf("  of which: to main %.0f ms, the toolkit %.0f ms, to the root view %.0f ms, to the frame %.0f ms\n",
                beforeApp, afterApp - beforeApp, uiAt - afterApp, firstPaint.at - uiAt);
    std::printf("  processor time used by then: %.0f ms (of which before main %.0f ms)\n", firstPaint.cpuAt, cpuBeforeApp);
    std::printf("resident memory, signed in with the home shown: %.1f MB (limit 80)\n", residentMb());
    std::fflush(stdout);
    delete window.takeCentralWidget();
    return 0;
}
