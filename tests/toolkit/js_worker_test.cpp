#include "toolkit/js_worker.h"

#include "support/async_test_util.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

using toolkit::JsError;
using toolkit::JsInterrupted;
using toolkit::JsWorker;
using namespace std::chrono_literals;

namespace {

template <typename T>
T awaitFuture(QFuture<T> future) {
    return testutil::run([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}

class JsWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Counts its own loads in a global, so a test can see when it ran again.
        write("lib.js", "var loads = (typeof loads === 'number' ? loads : 0) + 1;\n"
                        "function twice(x) { return 2 * x; }\n");
        write("broken.js", "function (;\n");
        write("throws.js", "throw new Error('no way');\n");
    }
    void write(const QString &name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    JsWorker::Options options(std::chrono::milliseconds limit = 5s) {
        JsWorker::Options o;
        o.folders = {dir.path()};
        o.timeLimit = limit;
        return o;
    }

    QTemporaryDir dir;
};

TEST_F(JsWorkerTest, RunsJobsInOrderOnItsOwnThreadLoadingEachScriptOnce) {
    JsWorker worker(options());
    EXPECT_FALSE(worker.isStarted()); // nothing starts before the first job

    std::vector<QFuture<int>> results;
    auto order = std::make_shared<std::vector<int>>();
    for (int i = 0; i < 5; ++i) {
        results.push_back(worker.run<int>({QStringLiteral("lib.js")}, [i, order](QJSEngine &js) {
            order->push_back(i);
            return JsWorker::check(js.evaluate(QStringLiteral("twice(%1) * 100 + loads").arg(i))).toInt();
        }));
    }
    EXPECT_TRUE(worker.isStarted());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(awaitFuture(results[i]), i * 200 + 1);
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));

    QThread *jobThread = awaitFuture(worker.run<QThread *>({}, [](QJSEngine &) { return QThread::currentThread(); }));
    EXPECT_NE(jobThread, QThread::currentThread());
}

TEST_F(JsWorkerTest, FailuresReachTheFutureAndLeaveTheWorkerUsable) {
    JsWorker worker(options());
    struct Case {
        const char *name;
        QStringList scripts;
        std::function<int(QJSEngine &)> job;
        const char *messagePart;
    };
    const auto returnOne = [](QJSEngine &) { return 1; };
    const std::vector<Case> cases = {
        {"missing script", {"absent.js"}, returnOne, "absent.js not found"},
        {"script with a syntax error", {"broken.js"}, returnOne, "broken.js failed to load"},
        {"script that throws", {"throws.js"}, returnOne, "no way"},
        {"the same broken script again", {"broken.js"}, returnOne, "broken.js failed to load"},
        {"a name leaving the folder", {"../lib.js"}, returnOne, "not a script name"},
        {"JavaScript error in the job",
         {"lib.js"},
         [](QJSEngine &js) { return JsWorker::check(js.evaluate("undefinedFunction()")).toInt(); },
         "ReferenceError"},
        {"C++ exception in the job", {}, [](QJSEngine &) -> int { throw std::runtime_error("job failed"); },
         "job failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            awaitFuture(worker.run<int>(c.scripts, c.job));
            ADD_FAILURE() << "no failure";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("twice(21)").toInt(); })),
              42);
}

TEST_F(JsWorkerTest, RunawayJobIsInterruptedAndTheNextJobGetsAFreshEngine) {
    JsWorker worker(options(100ms));
    EXPECT_EQ(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) {
                  js.evaluate("var leftOver = 7;");
                  return js.evaluate("loads").toInt();
              })),
              1);

    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) {
                     return js.evaluate("for (;;) {}").toInt();
                 })),
                 JsInterrupted);
    EXPECT_GE(clock.elapsed(), 90);

    // A job's own longer limit applies to it alone.
    EXPECT_EQ(awaitFuture(worker.run<int>(
                  {}, [](QJSEngine &js) { return js.evaluate("var n = 0; for (var i = 0; i < 1e5; ++i) n++; n").toInt(); },
                  10s)),
              100000);

    // Nothing of the interrupted engine is left; the script is loaded into the new one.
    const QString state = awaitFuture(worker.run<QString>({"lib.js"}, [](QJSEngine &js) {
        return js.evaluate("typeof leftOver + ' ' + loads").toString();
    }));
    EXPECT_EQ(state, QStringLiteral("undefined 1"));
}

// Released, the worker keeps nothing of the engine: jobs posted before still run in it, the next
// one gets a new engine with its scripts loaded again.
TEST_F(JsWorkerTest, ReleaseDropsTheEngineAfterTheJobsBeforeIt) {
    JsWorker worker(options());
    QFuture<int> before = worker.run<int>({"lib.js"}, [](QJSEngine &js) {
        js.evaluate("var kept = 7;");
        return js.evaluate("loads").toInt();
    });
    QFuture<void> released = worker.release();
    EXPECT_EQ(awaitFuture(before), 1);
    awaitFuture(released);
    const QString state = awaitFuture(worker.run<QString>({"lib.js"}, [](QJSEngine &js) {
        return js.evaluate("typeof kept + ' ' + loads").toString();
    }));
    EXPECT_EQ(state, QStringLiteral("undefined 1"));
}

// Left without a job for its idle spell, the worker drops its engine by itself; a job within the
// spell keeps it, and the next job after it gets a new one with its scripts loaded again.
TEST_F(JsWorkerTest, AnIdleWorkerDropsItsEngineUntilTheNextJob) {
    JsWorker::Options o = options();
    o.idleRelease = 300ms;
    JsWorker worker(o);
    const auto mark = [&] {
        return awaitFuture(worker.run<QString>({"lib.js"}, [](QJSEngine &js) {
            const QString state = js.evaluate("typeof kept + ' ' + loads").toString();
            js.evaluate("var kept = 7;");
            return state;
        }));
    };
    EXPECT_EQ(mark(), QStringLiteral("undefined 1"));
    EXPECT_TRUE(worker.hasEngine());
    QElapsedTimer sinceJob;
    sinceJob.start();
    testutil::pump(100ms);
    // The spell starts after the future finished: a job posted before it is over finds the engine.
    const bool withinSpell = sinceJob.elapsed() < 300;
    const QString second = mark();
    if (withinSpell) {
        EXPECT_EQ(second, QStringLiteral("number 1")) << "a job within the spell runs in the same engine";
    }
    ASSERT_TRUE(testutil::waitUntil([&] { return !worker.hasEngine(); }));
    EXPECT_EQ(mark(), QStringLiteral("undefined 1"));
    EXPECT_TRUE(worker.hasEngine());

    // Zero keeps the engine for good.
    o.idleRelease = 0ms;
    JsWorker keeping(o);
    awaitFuture(keeping.run<int>({"lib.js"}, [](QJSEngine &) { return 0; }));
    testutil::pump(400ms);
    EXPECT_TRUE(keeping.hasEngine());
}

// An engine needed again within the spell that dropped it (work in bursts with short pauses) makes
// the next spell twice as long, up to the longest; one needed only after a longer pause sets it
// back. Without a longest above the spell, it never grows.
TEST_F(JsWorkerTest, AnEngineNeededAgainAtOnceIsKeptLongerNextTime) {
    struct Case {
        std::chrono::milliseconds longest;
        std::vector<std::chrono::milliseconds> spells; // after each quick return
    };
    for (const Case &c : {Case{600ms, {500ms, 600ms}}, Case{0ms, {250ms, 250ms}}}) {
        SCOPED_TRACE(c.longest.count());
        JsWorker::Options o = options();
        o.idleRelease = 250ms;
        o.idleReleaseLongest = c.longest;
        JsWorker worker(o);
        const auto job = [&] { awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("loads").toInt(); })); };
        job();
        EXPECT_EQ(worker.idleSpell(), 250ms);
        for (const std::chrono::milliseconds spell : c.spells) {
            ASSERT_TRUE(testutil::waitUntil([&] { return !worker.hasEngine(); }, 5000ms));
            job(); // at once
            EXPECT_EQ(worker.idleSpell(), spell);
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return !worker.hasEngine(); }, 5000ms));
        testutil::pump(c.spells.back() + 100ms);
        job();
        EXPECT_EQ(worker.idleSpell(), 250ms) << "a pause longer than the spell sets it back";
        EXPECT_EQ(worker.enginesMade(), int(c.spells.size()) + 2);
    }
}

// The pause that sets the spell back is counted from the spell's end to the next job's asking:
// an engine whose clean-up takes long (a big heap, a busy machine) delays that job, which must not
// make a long pause look like a quick return.
TEST_F(JsWorkerTest, APauseCountsFromTheSpellsEndHoweverLongTheEngineTakesToGo) {
    write("heavy.js", "var kept = [];\n"
                      "for (var i = 0; i < 1500000; ++i) kept.push({n: i, s: 'item ' + i});\n");
    JsWorker::Options o = options(60s);
    o.idleRelease = 250ms;
    o.idleReleaseLongest = 600ms;
    JsWorker worker(o);
    awaitFuture(worker.run<int>({"heavy.js"}, [](QJSEngine &js) { return js.evaluate("kept.length").toInt(); }));
    ASSERT_TRUE(testutil::waitUntil([&] { return !worker.hasEngine(); }, 5000ms));
    // The engine is gone from view; its heap may still be going. Asked again only after the spell:
    testutil::pump(250ms + 100ms);
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("loads").toInt(); })), 1);
    EXPECT_EQ(worker.idleSpell(), 250ms) << "a pause longer than the spell sets it back; the job waited "
                                         << waited.elapsed() << " ms for the clean-up";
}

#if defined(__linux__)
// Resident kB of the script library's mappings that the program cannot have changed (not writable).
double scriptLibraryCodeKb() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return -1;
    double kb = 0;
    bool counting = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[0].contains('-') && !line.startsWith("VmFlags")) {
            counting = fields[5].contains("libQt6Qml.so") && fields[1].size() >= 2 && fields[1][1] == '-';
        } else if (counting && line.startsWith("Rss:")) {
            kb += fields.value(1).toDouble();
        }
    }
    return kb;
}

// A released engine leaves the script library's code resident only where it holds what the
// program changed; the next job runs the library again as before.
TEST_F(JsWorkerTest, ReleasingHandsBackTheScriptLibrarysCodeUntilTheNextJob) {
    JsWorker worker(options());
    EXPECT_EQ(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("twice(21)").toInt(); })),
              42);
    const double before = scriptLibraryCodeKb();
    ASSERT_GT(before, 500); // the engine ran: its compiler and interpreter are resident
    awaitFuture(worker.release());
    EXPECT_LT(scriptLibraryCodeKb(), before / 4);
    EXPECT_EQ(awaitFuture(worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("twice(4)").toInt(); })),
              8);
}
#endif

TEST_F(JsWorkerTest, PostingNeverWaitsForABusyWorker) {
    JsWorker worker(options());
    auto release = std::make_shared<std::atomic<bool>>(false);
    QFuture<int> busy = worker.run<int>({}, [release](QJSEngine &) {
        while (!release->load()) QThread::msleep(1);
        return 1;
    });
    QElapsedTimer clock;
    clock.start();
    QFuture<int> next = worker.run<int>({"lib.js"}, [](QJSEngine &js) { return js.evaluate("twice(2)").toInt(); });
    EXPECT_LT(clock.elapsed(), 1000); // the busy job holds the worker until released
    EXPECT_FALSE(next.isFinished());
    release->store(true);
    EXPECT_EQ(awaitFuture(busy), 1);
    EXPECT_EQ(awaitFuture(next), 4);
}

TEST_F(JsWorkerTest, StoppingInterruptsTheRunningJobAndFailsTheQueuedOnes) {
    auto worker = std::make_unique<JsWorker>(options(60s));
    auto began = std::make_shared<std::atomic<bool>>(false);
    QFuture<int> running = worker->run<int>({}, [began](QJSEngine &js) {
        began->store(true);
        return js.evaluate("for (;;) {}").toInt();
    });
    QFuture<int> queued = worker->run<int>({}, [](QJSEngine &) { return 1; });
    ASSERT_TRUE(testutil::waitUntil([&] { return began->load(); }));
    QElapsedTimer clock;
    clock.start();
    worker.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_THROW(running.result(), JsInterrupted);
    EXPECT_THROW(queued.result(), JsError);
}

// Not under AddressSanitizer: its allocator quarantines what is freed, so resident memory says
// nothing about what the program keeps.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The parser's memory for a large library is given back once the library is compiled: what
// stays is what the engine holds.
TEST_F(JsWorkerTest, LoadingALargeLibraryKeepsLittleOfWhatItsParseTook) {
    QByteArray library;
    for (int i = 0; library.size() < 1'200'000; ++i)
        library += "function f" + QByteArray::number(i) + "(a, b) { var s = { x: a, y: [b, a + b, 'text " +
                   QByteArray::number(i) + "'] }; if (a > b) { return s.y.map(function (v) { return v * " +
                   QByteArray::number(i) + "; }); } return s.x + b; }\n";
    write("large.js", library + "function probe() { return f7(1, 2); }\n");
    JsWorker worker(options());
    // The thread, its heap and the engine itself first, so that only the library counts.
    EXPECT_EQ(awaitFuture(worker.run<int>({QStringLiteral("lib.js")},
                                          [](QJSEngine &js) { return JsWorker::check(js.evaluate("twice(1)")).toInt(); })),
              2);
    const double before = residentMb();
    EXPECT_EQ(awaitFuture(worker.run<int>({QStringLiteral("large.js")},
                                          [](QJSEngine &js) { return JsWorker::check(js.evaluate("probe()")).toInt(); })),
              3);
    EXPECT_LT(residentMb() - before, 30.0); // about 10 MB; some 90 MB when the parser's memory stays
}
#endif

} // namespace
