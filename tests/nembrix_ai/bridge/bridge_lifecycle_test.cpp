#include "nembrix_ai/bridge/bridge_lifecycle.h"
#include "nembrix_ai/bridge/command_runner.h"
#include "nembrix_ai/bridge/device_service.h"
#include "device_fakes.h"
#include "process_probe.h"
#include "support/qt_printers.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"
#include "test_paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Installed before the lifecycle, so it sees only the quits that the lifecycle
// let through, and keeps them from ending the test run.
class QuitSink : public QObject {
public:
    QuitSink() { qApp->installEventFilter(this); }
    ~QuitSink() override { qApp->removeEventFilter(this); }
    int passed = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != qApp || event->type() != QEvent::Quit) return false;
        ++passed;
        return true;
    }
};

void sendQuit() {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
}

struct Bridge {
    Bridge() {
        state->tools = {tool("look")};
        service = std::make_unique<DeviceService>(
            std::make_shared<FakePairingApi>(), std::make_shared<FakeChannel>(), std::make_shared<DeviceCredentials>(),
            std::make_shared<MemoryKeyValueStore>(), std::nullopt, "PC", nullptr,
            [this](const BridgeServerSpec &) { return std::make_shared<FakeSession>(state); });
        service->heartbeatInterval = 1h;
        service->probe = [](int) -> QCoro::Task<bool> { co_return false; };
        testutil::run(service->pair());
        testutil::run(service->setServerEnabled("blender", true));
    }
    std::shared_ptr<FakeSession::State> state = std::make_shared<FakeSession::State>();
    std::unique_ptr<DeviceService> service;
};

} // namespace

TEST(BridgeLifecycle, WithoutAServiceTheExitIsNotHeld) {
    QuitSink sink;
    AppLifecycle lifecycle;
    lifecycle.install(qApp);
    int proceeded = 0;
    lifecycle.proceed = [&] { ++proceeded; };
    auto *child = new QLabel("home");
    BridgeLifecycle view(child, nullptr, lifecycle);
    EXPECT_EQ(view.child(), child);
    EXPECT_EQ(child->parentWidget(), &view);
    EXPECT_FALSE(view.holdsExit());
    EXPECT_EQ(lifecycle.listenerCount(), 0);
    sendQuit();
    EXPECT_EQ(sink.passed, 1);
    EXPECT_EQ(proceeded, 0);
}

TEST(BridgeLifecycle, TheExitWaitsForASlowStopAndASecondQuitIsHarmless) {
    Bridge bridge;
    bridge.state->stopDelay = 80ms;
    QuitSink sink;
    AppLifecycle lifecycle;
    lifecycle.install(qApp);
    int proceeded = 0;
    lifecycle.proceed = [&] { ++proceeded; };
    {
        BridgeLifecycle view(new QLabel("home"), bridge.service.get(), lifecycle);
        EXPECT_TRUE(view.holdsExit());

        sendQuit();
        EXPECT_EQ(sink.passed, 0);
        EXPECT_TRUE(lifecycle.exitPending());
        EXPECT_FALSE(bridge.service->running());
        testutil::pump(20ms);
        sendQuit();
        EXPECT_EQ(proceeded, 0);
        ASSERT_TRUE(testutil::waitUntil([&] { return proceeded > 0; }, 2s));
        testutil::pump(50ms);
        EXPECT_EQ(proceeded, 1);
        EXPECT_EQ(bridge.state->stops, 1);
        EXPECT_EQ(bridge.state->stopsEnded, 1);
        EXPECT_EQ(sink.passed, 0);
    }
    // Disposed: the hook is gone.
    EXPECT_EQ(lifecycle.listenerCount(), 0);
    sendQuit();
    EXPECT_EQ(sink.passed, 1);
}

TEST(BridgeLifecycle, AStopThatNeverEndsCannotHoldTheExitForever) {
    Bridge bridge;
    bridge.state->stopNeverEnds = true;
    QuitSink sink;
    AppLifecycle lifecycle;
    lifecycle.install(qApp);
    int proceeded = 0;
    lifecycle.proceed = [&] { ++proceeded; };
    BridgeLifecycle view(new QLabel("home"), bridge.service.get(), lifecycle);
    view.stopLimit = 60ms;
    QElapsedTimer timer;
    timer.start();
    sendQuit();
    ASSERT_TRUE(testutil::waitUntil([&] { return proceeded == 1; }, 2s));
    EXPECT_GE(timer.elapsed(), 50);
}

TEST(AppLifecycle, ACancellingListenerKeepsTheApplication) {
    QuitSink sink;
    AppLifecycle lifecycle;
    lifecycle.install(qApp);
    int proceeded = 0;
    lifecycle.proceed = [&] { ++proceeded; };
    auto listener = lifecycle.listen([]() -> QCoro::Task<AppExitResponse> { co_return AppExitResponse::cancel; });
    sendQuit();
    testutil::pump(20ms);
    EXPECT_EQ(proceeded, 0);
    EXPECT_FALSE(lifecycle.exitPending());
    EXPECT_EQ(sink.passed, 0);
}

TEST(CommandRunner, KillAllEndsWholeTreesThroughTheHeldProcess) {
    CommandRunner runner;
    testutil::run(runner.killAll()); // nothing held: done at once

    QProcess *tree = runner.start("/bin/sh", {"-c", "sleep 30 & echo $!; wait"});
    ASSERT_TRUE(tree->waitForReadyRead(5000));
    const qint64 grandchild = tree->readLine().trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    QProcess *quick = runner.start("/bin/true", {});
    ASSERT_TRUE(quick->waitForFinished(5000));
    EXPECT_EQ(runner.held().size(), 1);

    QList<QProcess *> passed;
    const CommandRunner::TreeKill system = runner.treeKill;
    runner.treeKill = [&](QProcess *process) {
        passed.append(process);
        return system(process);
    };
    testutil::run(runner.killAll());
    EXPECT_EQ(passed, QList<QProcess *>{tree});
    EXPECT_TRUE(runner.held().isEmpty());
    ASSERT_TRUE(tree->state() == QProcess::NotRunning || tree->waitForFinished(5000));
    // The grandchild went with the group: gone, or a zombie waiting for its reaper.
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
            if (!stat.open(QIODevice::ReadOnly)) return true;
            return stat.readAll().contains(") Z ");
        },
        2s));
}

TEST(CommandRunner, KillAllEndsChildrenThatLeftForASessionOrGroupOfTheirOwn) {
    CommandRunner runner;
    QProcess *command = runner.start(QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_mcp_server"), {"session-child"});
    QByteArray output;
    QStringList lines;
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            output += command->readAllStandardError();
            lines = QString::fromUtf8(output).split('\n');
            lines.removeLast(); // not ended yet
            return pidAfter(lines, "session-child") && pidAfter(lines, "group-child");
        },
        15s));
    const qint64 sessionChild = pidAfter(lines, "session-child");
    const qint64 groupChild = pidAfter(lines, "group-child");
    testutil::run(runner.killAll());
    EXPECT_TRUE(testutil::waitUntil([&] { return processGone(sessionChild) && processGone(groupChild); }, 15s));
}

TEST(CommandRunner, TaskkillRunsFromTheSystemFolder) {
    EXPECT_EQ(taskkillProgram("C:\\Windows\\system32"), "C:\\Windows\\system32\\taskkill.exe");
    EXPECT_EQ(taskkillProgram("C:\\Windows\\system32\\"), "C:\\Windows\\system32\\taskkill.exe");
    EXPECT_EQ(taskkillArguments(4242), QStringList({"/T", "/F", "/PID", "4242"}));
}
