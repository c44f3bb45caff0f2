// The Loomdesk program as a user starts it, in a real X window (under xvfb-run) against the local
// fake service: it signs in through the account flow with typed keys, passes the welcome page and
// reaches the signed-in home. Screens are kept in build/screenshots/ for people to look at.
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "test_paths.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs a short X tool to its end and yields what it printed.
QByteArray runTool(const QString &program, const QStringList &arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(15000)) {
        tool.kill();
        tool.waitForFinished();
    }
    return tool.readAllStandardOutput();
}

void xdotool(const QStringList &arguments) { runTool(QStringLiteral("xdotool"), arguments); }

// The whole screen as PNG, when the X dump and the converters are there.
void shoot(const QString &name) {
    const QString folder = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1/%2.png'")
                                                 .arg(folder, name)});
}

bool sawSignedInCall(const FakeNembrixService &service, const QByteArray &pathEnd) {
    for (const TestHttpRequest &request : service.requests())
        if (request.path.endsWith(pathEnd) && request.header("Authorization").value_or(QByteArray()).startsWith("Bearer "))
            return true;
    return false;
}

class LoomdeskProgram : public ::testing::Test {
protected:
    FakeNembrixService service;
    QProcess app;
    QByteArray window;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run -a";
        for (const char *tool : {"xdotool", "xwd"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void start() {
        // A display that xvfb-run has only just started may not answer yet.
        ASSERT_TRUE(testutil::waitUntil(
            [] { return !runTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).trimmed().isEmpty(); },
            15s))
            << "the X display does not answer";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LOOMDESK_SERVICE_SITE"), service.origin());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(LOOM_BINARY_DIR "/host/Loomdesk"), {});
        ASSERT_TRUE(app.waitForStarted(15000)) << app.errorString().toStdString();
        // The fake answers from this process's event loop, so waits here keep it turning.
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                window = runTool(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                  QStringLiteral("^Loomdesk$")})
                             .split('\n')
                             .value(0)
                             .trimmed();
                return !window.isEmpty() || app.state() == QProcess::NotRunning;
            },
            20s));
        ASSERT_FALSE(window.isEmpty()) << "no Loomdesk window; the program ended with " << app.exitCode();
    }

    void type(const QString &text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    }
    void key(const QString &name) { xdotool({QStringLiteral("key"), name}); }
};

TEST_F(LoomdeskProgram, SignsInThroughTheAccountFlowAndReachesTheSignedInHome) {
    start();
    // Give the first frame a moment to show before looking at it and typing into it.
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_first_start"));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});

    // The e-mail field has the focus when the flow opens.
    type(QStringLiteral("demo@example.com"));
    key(QStringLiteral("Tab"));
    type(QStringLiteral("password"));
    key(QStringLiteral("Return"));

    // Signed in: the welcome page asks for the account summary with the new session.
    ASSERT_TRUE(testutil::waitUntil([&] { return sawSignedInCall(service, "/assistant/me"); }, 20s));
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_welcome"));

    // "Start" is the welcome page's second button, after its scrolling column and "Connect products".
    for (int i = 0; i < 3; ++i) key(QStringLiteral("Tab"));
    key(QStringLiteral("space"));
    // The home shell lists the conversations.
    ASSERT_TRUE(testutil::waitUntil([&] { return sawSignedInCall(service, "/assistant/conversations"); }, 20s));
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_home"));
    EXPECT_EQ(app.state(), QProcess::Running);
    // The connections page was not opened on the way.
    EXPECT_FALSE(sawSignedInCall(service, "/assistant/connections"));
}

} // namespace
