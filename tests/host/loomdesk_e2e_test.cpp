// The Loomdesk program as a user starts it, in a real X window (under xvfb-run) against the local
// fake service: it signs in through the account flow with typed keys, passes the welcome page,
// reaches the signed-in home, sends a message, stops the answer while it streams and signs out.
// Screens are kept in build/screenshots/ for people to look at.
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "test_paths.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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

QString clipboardText() {
    return QString::fromUtf8(runTool(QStringLiteral("xclip"),
                                     {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
}

// The stored sign-in, as the program's keychain entries show it in the test's private keyring.
bool keyringHoldsSession() {
    return !runTool(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("server"),
                                                     QStringLiteral("Loomdesk"), QStringLiteral("user"),
                                                     QStringLiteral("nembrix.session.credential")})
                .trimmed()
                .isEmpty();
}

// The whole screen as PNG, when the X dump and the converters are there.
void shoot(const QString &name) {
    const QString folder = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '%1/%2.png'")
                                                 .arg(folder, name)});
}

// Whether a call with a session (after the request numbered `after`) went to a path ending so.
bool sawSignedInCall(const FakeNembrixService &service, const QByteArray &pathEnd, int after = 0) {
    for (const TestHttpRequest &request : service.requests())
        if (request.id > after && request.path.endsWith(pathEnd) &&
            request.header("Authorization").value_or(QByteArray()).startsWith("Bearer "))
            return true;
    return false;
}

// The last request of this method to a path ending so.
std::optional<TestHttpRequest> lastCall(const FakeNembrixService &service, const QByteArray &method,
                                        const QByteArray &pathEnd) {
    const QList<TestHttpRequest> &requests = service.requests();
    for (auto it = requests.crbegin(); it != requests.crend(); ++it)
        if (it->method == method && it->path.endsWith(pathEnd)) return *it;
    return std::nullopt;
}

int callCount(const FakeNembrixService &service, const QByteArray &method, const QByteArray &pathEnd) {
    int count = 0;
    for (const TestHttpRequest &request : service.requests())
        count += request.method == method && request.path.endsWith(pathEnd);
    return count;
}

class LoomdeskProgram : public ::testing::Test {
protected:
    FakeNembrixService service;
    QProcess app;
    QByteArray window;
    QString configHome; // the settings folder the program gets; the test's own when empty

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display: run under xvfb-run -a";
        for (const char *tool : {"xdotool", "xwd", "xclip", "secret-tool"})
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
        if (!configHome.isEmpty()) env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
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
    // A left click at a point of the window; from its bottom edge when `y` is negative.
    void click(int x, int y) {
        if (y < 0) {
            const QByteArray geometry = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                                            QStringLiteral("--shell"), QString::fromLatin1(window)});
            for (const QByteArray &line : geometry.split('\n'))
                if (line.startsWith("HEIGHT=")) y += line.mid(7).toInt();
        }
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(window), QStringLiteral("--sync"),
                 QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    void signIn() {
        // The e-mail field has the focus when the flow opens.
        type(QStringLiteral("demo@example.com"));
        key(QStringLiteral("Tab"));
        type(QStringLiteral("password"));
        key(QStringLiteral("Return"));
    }
};

TEST_F(LoomdeskProgram, SignsInSendsStopsTheAnswerAndSignsOut) {
    start();
    // Give the first frame a moment to show before looking at it and typing into it.
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_first_start"));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    signIn();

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
    ASSERT_EQ(app.state(), QProcess::Running);
    // The connections page was not opened on the way.
    EXPECT_FALSE(sawSignedInCall(service, "/assistant/connections"));
    EXPECT_TRUE(keyringHoldsSession());

    // The answer holds after its first words, so that the program is surely in the middle of it
    // whenever the keys arrive.
    const QStringList words = QStringLiteral("Bring a blanket, bread, cheese, grapes and lemonade; pick a shady "
                                             "spot near the water, and keep a bag for the rubbish.")
                                  .split(QLatin1Char(' '));
    FakeTurn turn;
    for (int i = 0; i < words.size(); ++i) turn.tokens.append(i == 0 ? words[i] : QStringLiteral(" ") + words[i]);
    const int shown = 5;
    turn.pauseAfterEvents = 1 + shown; // the task event, then the words
    service.setNextTurn(turn);
    // The composer has the focus in the home shell.
    type(QStringLiteral("Plan a picnic"));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }, 20s)) << "the message did not stream";
    const std::optional<TestHttpRequest> sent = lastCall(service, "POST", "/messages");
    ASSERT_TRUE(sent);
    EXPECT_EQ(toolkit::json::parse(sent->body).value_or(Json::object()).value("content", ""), "Plan a picnic");
    const int streamId = sent->id;
    // Time to draw the words that came.
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_streaming"));

    // Escape stops the answer: the program closes the stream before its end.
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.http().closedByClient().contains(streamId); }, 20s))
        << "the stream was not closed by the program";
    service.releaseHeld();
    // What was shown stays as the answer, and nothing after it: copy the last answer and read it.
    key(QStringLiteral("ctrl+shift+c"));
    QString copied;
    testutil::waitUntil([&] { return !(copied = clipboardText()).isEmpty(); }, 20s);
    EXPECT_EQ(copied.trimmed(), QStringList(turn.tokens.mid(0, shown)).join(QString()));
    EXPECT_LT(copied.size(), turn.tokens.join(QString()).size());
    testutil::pump(500ms);
    shoot(QStringLiteral("e2e_stopped"));

    // Sign out from the settings: the gear at the bottom of the sidebar, then "Sign out".
    click(116, -28);
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_settings"));
    click(408, 517);
    ASSERT_TRUE(testutil::waitUntil([&] { return callCount(service, "POST", "/nembrix/auth/logout") == 1; }, 20s))
        << "no sign-out call";
    EXPECT_TRUE(testutil::waitUntil([] { return !keyringHoldsSession(); }, 10s)) << "the sign-in is still stored";
    testutil::pump(1500ms);
    shoot(QStringLiteral("e2e_signed_out"));

    // The account flow is back: signing in again reaches the home shell at once, since this
    // account has seen the welcome already.
    const int signedOutAt = service.requests().last().id;
    signIn();
    ASSERT_TRUE(testutil::waitUntil([&] { return callCount(service, "POST", "/nembrix/auth/login") == 2; }, 20s))
        << "the sign-in page did not come back";
    EXPECT_TRUE(testutil::waitUntil([&] { return sawSignedInCall(service, "/assistant/conversations", signedOutAt); }, 20s));
    EXPECT_TRUE(keyringHoldsSession());
    testutil::pump(1000ms);
    shoot(QStringLiteral("e2e_signed_in_again"));
    EXPECT_EQ(app.state(), QProcess::Running);
}

// The window opens where and as large as it was at the end of the last run, also when that run
// did not end in an orderly way.
TEST_F(LoomdeskProgram, TheWindowOpensWithTheFrameOfTheLastRun) {
    QTemporaryDir settings;
    configHome = settings.path();
    const auto size = [&]() -> QSize {
        const QByteArray geometry = runTool(QStringLiteral("xdotool"),
                                            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                             QString::fromLatin1(window)});
        QSize out;
        for (const QByteArray &line : geometry.split('\n')) {
            if (line.startsWith("WIDTH=")) out.setWidth(line.mid(6).toInt());
            if (line.startsWith("HEIGHT=")) out.setHeight(line.mid(7).toInt());
        }
        return out;
    };
    start();
    EXPECT_TRUE(testutil::waitUntil([&] { return size() == QSize(1100, 760); }, 10s)) << "the first run's size";
    xdotool({QStringLiteral("windowsize"), QString::fromLatin1(window), QStringLiteral("900"), QStringLiteral("640")});
    ASSERT_TRUE(testutil::waitUntil([&] { return size() == QSize(900, 640); }, 10s));
    // Long enough for the frame to be kept; then the run ends without a word.
    testutil::pump(1500ms);
    app.kill();
    app.waitForFinished(5000);

    start();
    EXPECT_TRUE(testutil::waitUntil([&] { return size() == QSize(900, 640); }, 10s)) << "the next run's size";
}

} // namespace
