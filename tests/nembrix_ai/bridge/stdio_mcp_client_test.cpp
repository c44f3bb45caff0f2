#include "nembrix_ai/bridge/process_tree.h"
#include "nembrix_ai/bridge/stdio_mcp_client.h"
#include "process_probe.h"
#include "support/async_test_util.h"
#include "test_paths.h"
#include "toolkit/async.h"

#include <QCoroProcess>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kServer = QStringLiteral(LOOM_TEST_PROGRAMS_DIR "/fake_mcp_server");

std::unique_ptr<StdioMcpClient> client(QStringList modes = {}, EnvMap env = {}) {
    auto c = std::make_unique<StdioMcpClient>(kServer, modes, env);
    // Generous: a sanitizer build on a busy machine starts its children slowly.
    c->callTimeout = 15s;
    c->initTimeout = 15s;
    c->stopGrace = 200ms;
    return c;
}

int countLines(const QStringList &lines, const QString &prefix) {
    int n = 0;
    for (const auto &l : lines) n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

template <typename T>
McpException mcpFailure(QCoro::Task<T> task) {
    try {
        testutil::run(std::move(task));
    } catch (const McpException &e) {
        return e;
    }
    ADD_FAILURE() << "no McpException";
    return McpException("none");
}

} // namespace

TEST(StdioMcpClient, ConcurrentCallersShareOneStartAndPagesAreCollected) {
    auto c = client();
    auto first = c->listTools();
    auto second = c->listTools();
    const auto a = testutil::run(std::move(first));
    const auto b = testutil::run(std::move(second));
    ASSERT_EQ(a.size(), 3); // nameless and non-text names are skipped
    EXPECT_EQ(a[0].name, "echo");
    EXPECT_EQ(a[0].description, "Echoes");
    EXPECT_EQ(a[1].name, "mixed");
    EXPECT_EQ(a[1].inputSchema, Json({{"type", "object"}}));
    EXPECT_EQ(a[2].name, "last");
    EXPECT_EQ(b.size(), 3);
    testutil::waitUntil([&] { return countLines(c->stderrTail(), "initialize") == 1; }, 500ms);
    EXPECT_EQ(countLines(c->stderrTail(), "initialize"), 1);
    testutil::run(c->stop());
    EXPECT_FALSE(c->isRunning());
}

TEST(StdioMcpClient, CallResultsAndProtocolDetails) {
    auto c = client();
    EXPECT_EQ(testutil::run(c->callTool("echo", Json{{"text", "héllo"}})).text, QString::fromUtf8("héllo"));

    const auto mixed = testutil::run(c->callTool("mixed", Json::object()));
    EXPECT_EQ(mixed.text, "hi\n[non-text content omitted]");
    EXPECT_TRUE(mixed.isError);

    // Garbage lines, an unknown id and CR / CRLF endings are skipped; a text id "N" answers request N.
    EXPECT_EQ(testutil::run(c->callTool("garbage", Json::object())).text, "ok");

    // An answer nested too deep is malformed and skipped; a lone surrogate and a number beyond a
    // double's range do not cost the answer.
    EXPECT_EQ(testutil::run(c->callTool("hostile", Json::object())).text, QString::fromUtf8("a\xEF\xBF\xBD" "b"));

    const McpException unknown = mcpFailure(c->callTool("nope", Json::object()));
    EXPECT_EQ(unknown.message, "Unknown tool");
    EXPECT_EQ(unknown.code, -32602);
    EXPECT_FALSE(unknown.timedOut);

    // The server's own requests: ping gets an empty result, others "Method not found", notifications nothing.
    EXPECT_EQ(testutil::run(c->callTool("ping", Json::object())).text, "pinged");
    testutil::run(c->callTool("echo", Json{{"text", "sync"}}));
    ASSERT_TRUE(testutil::waitUntil([&] { return countLines(c->stderrTail(), "reply") == 2; }, 10s));
    const QStringList tail = c->stderrTail();
    QStringList replies;
    for (const auto &l : tail)
        if (l.startsWith("reply")) replies << l;
    EXPECT_EQ(replies[0], R"(reply {"id":"srv-1","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(replies[1],
              R"(reply {"error":{"code":-32601,"message":"Method not found"},"id":"srv-2","jsonrpc":"2.0"})");
    testutil::run(c->stop());
}

TEST(StdioMcpClient, FailureTable) {
    {
        auto c = std::make_unique<StdioMcpClient>("/nonexistent/uv", QStringList{}, EnvMap{});
        const McpException e = mcpFailure(c->start());
        EXPECT_TRUE(e.message.startsWith("Could not start the MCP server: ")) << e.message.toStdString();
        EXPECT_FALSE(e.timedOut);
    }
    {
        auto c = client({"init-error"});
        EXPECT_EQ(mcpFailure(c->start()).message, "boom");
        EXPECT_FALSE(c->isRunning());
        EXPECT_EQ(mcpFailure(c->listTools()).message, "boom"); // a failed start is tried again
    }
    {
        auto c = client();
        c->callTimeout = 300ms;
        testutil::run(c->start());
        const McpException e = mcpFailure(c->callTool("slow", Json{{"ms", 1500}}));
        EXPECT_EQ(e.message, "tools/call did not answer within 0 s.");
        EXPECT_TRUE(e.timedOut);
        // The late answer is ignored and the session goes on.
        c->callTimeout = 3s;
        EXPECT_EQ(testutil::run(c->callTool("echo", Json{{"text", "next"}})).text, "next");
        ASSERT_TRUE(testutil::waitUntil([&] { return countLines(c->stderrTail(), "cancelled") == 1; }, 10s));
        EXPECT_TRUE(c->stderrTail().filter("cancelled").first().contains(R"("reason":"timeout")"));
        testutil::run(c->stop());
    }
    {
        auto c = client();
        const McpException e = mcpFailure(c->callTool("exit", Json::object()));
        EXPECT_EQ(e.message, "The MCP server exited (code 3).");
        EXPECT_FALSE(c->isRunning());
        EXPECT_EQ(testutil::run(c->callTool("echo", Json{{"text", "again"}})).text, "again"); // a new child
        testutil::run(c->stop());
    }
    {
        auto c = client({"silent"});
        c->initTimeout = 200ms;
        const McpException e = mcpFailure(c->start());
        EXPECT_TRUE(e.timedOut);
        EXPECT_EQ(e.message, "initialize did not answer within 0 s.");
        EXPECT_FALSE(c->isRunning());
    }
}

TEST(StdioMcpClient, StopFailsPendingAndKillsAChildThatStaysAfterItsInputCloses) {
    auto c = client({"ignore-eof"});
    testutil::run(c->start());
    auto call = c->callTool("slow", Json{{"ms", 5000}});
    testutil::pump(50ms);
    QElapsedTimer timer;
    timer.start();
    testutil::run(c->stop());
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(mcpFailure(std::move(call)).message, "The MCP server was stopped.");
}

TEST(StdioMcpClient, HugeLinesAreDroppedAndStderrKeepsTheLastFortyLines) {
    auto c = client({"noisy"});
    testutil::run(c->start());
    EXPECT_EQ(testutil::run(c->callTool("huge", Json{{"bytes", 3 * 1024 * 1024}})).text, "after huge");
    ASSERT_TRUE(testutil::waitUntil([&] { return c->stderrTail().size() == 40; }, 10s));
    EXPECT_EQ(c->stderrTail().first(), "log line 11");
    testutil::run(c->stop());
}

TEST(StdioMcpClient, ChildEnvironmentDropsPackageSourcesAndAddsTheSpecs) {
    qputenv("UV_INDEX_URL", "https://mirror.invalid/simple");
    qputenv("PIP_EXTRA_INDEX_URL", "https://mirror.invalid/extra");
    qputenv("LOOM_KEEP_ME", "kept");
    EnvMap env;
    env.set("RHINO_MCP_PORT", "1999");
    auto c = client({}, env);
    auto value = [&](const char *name) {
        return testutil::run(c->callTool("env", Json{{"name", name}})).text;
    };
    EXPECT_EQ(value("UV_INDEX_URL"), "<unset>");
    EXPECT_EQ(value("PIP_EXTRA_INDEX_URL"), "<unset>");
    EXPECT_EQ(value("LOOM_KEEP_ME"), "kept");
    EXPECT_EQ(value("RHINO_MCP_PORT"), "1999");
    testutil::run(c->stop());
    qunsetenv("UV_INDEX_URL");
    qunsetenv("PIP_EXTRA_INDEX_URL");
    qunsetenv("LOOM_KEEP_ME");
}

TEST(StdioMcpClient, DestroyingTheClientEndsItsChild) {
    {
        auto c = client({"ignore-eof"});
        testutil::run(c->start());
        ASSERT_TRUE(c->isRunning());
    }
    // The destructor killed and reaped its child: no fake server of this test process is left.
    QProcess ps;
    ps.start("pgrep", {"-P", QString::number(QCoreApplication::applicationPid()), "fake_mcp_server"});
    ps.waitForFinished(10000);
    EXPECT_TRUE(ps.readAllStandardOutput().trimmed().isEmpty());
}

TEST(StdioMcpClient, ListingEndsAtARepeatedCursorOrAfterAFixedNumberOfPages) {
    struct Case {
        const char *mode;
        qsizetype tools; // one per page
    };
    for (const Case &c : {Case{"repeat-cursor", 2}, Case{"endless-cursor", StdioMcpClient::maxToolPages}}) {
        SCOPED_TRACE(c.mode);
        auto client = ::client({c.mode});
        const auto tools = testutil::run(toolkit::withDeadline(client->listTools(), 15s));
        EXPECT_EQ(tools.size(), c.tools);
        testutil::run(client->stop());
    }
}

TEST(StdioMcpClient, AnErrorThatIsNotAnObjectFailsTheRequest) {
    auto c = client();
    struct Case {
        Json error;
        QString message;
    };
    const QList<Case> cases = {
        {"went wrong", "went wrong"},        {"", "MCP error"},
        {42, "MCP error"},                   {Json::array({"a"}), "MCP error"},
        {false, "MCP error"},                {Json::object(), "MCP error"},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(toolkit::json::dump(entry.error));
        const Json arguments{{"error", entry.error}};
        EXPECT_EQ(mcpFailure(c->callTool("error-as", arguments)).message, entry.message);
    }
    // A null error next to a result is no error.
    const Json none{{"error", nullptr}};
    EXPECT_EQ(testutil::run(c->callTool("error-as", none)).text, "not an error");
    testutil::run(c->stop());
}

TEST(StdioMcpClient, StartingTheProcessNeverWaitsOnTheUiThread) {
    // The standard starter hands the process over before it has reported its
    // start; the client waits for that report on the event loop.
    QProcess *process = startToolProcess(kServer, {}, {});
    EXPECT_EQ(process->state(), QProcess::Starting);
    process->closeWriteChannel();
    ASSERT_TRUE(testutil::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 15s));
    delete process;
}

TEST(StdioMcpClient, AHugeAnswerLineIsDroppedWithoutHoldingTheEventLoop) {
    auto c = client();
    c->callTimeout = 60s; // many megabytes through a pipe, under a sanitizer on a busy machine
    testutil::run(c->start());
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(5ms);
    // Over the line limit, so too long to be taken though well formed.
    const Json arguments{{"bytes", 24 * 1024 * 1024}};
    EXPECT_EQ(testutil::run(c->callTool("huge-answer", arguments)).text, "after huge");
    ticker.stop();
    EXPECT_LT(longestGap, 2000);
    testutil::run(c->stop());
}

TEST(StdioMcpClient, StopEndsTheWholeTreeAlsoChildrenInTheirOwnSession) {
    // Whether the server leaves when its input closes or has to be killed.
    for (const QStringList &modes : {QStringList{"session-child"}, QStringList{"session-child", "ignore-eof"}}) {
        SCOPED_TRACE(modes.join(' ').toStdString());
        auto c = client(modes);
        testutil::run(c->start());
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return pidAfter(c->stderrTail(), "session-child") && pidAfter(c->stderrTail(), "group-child"); },
            15s));
        const qint64 sessionChild = pidAfter(c->stderrTail(), "session-child");
        const qint64 groupChild = pidAfter(c->stderrTail(), "group-child");
        EXPECT_FALSE(processGone(sessionChild));
        testutil::run(c->stop());
        EXPECT_TRUE(testutil::waitUntil([&] { return processGone(sessionChild) && processGone(groupChild); }, 15s));
    }
}
