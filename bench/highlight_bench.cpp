// Syntax highlighting off the UI thread. A 2,000-line C++ block: what a parse costs
// on the script worker (against a plain-text parse of the same block, the least a
// parse costs), and the longest the UI thread goes without running its event loop
// meanwhile (a 1 ms ticker measures it; it must stay under a frame, 16 ms). A block
// already parsed: the cache hit, against hashing the code (the least a lookup
// does). A code block streamed at 100 tokens a second after 1,500 lines: how long a
// completed line waits for its colours, and that the parses keep up (the wait does
// not grow while the stream goes on), and what each update costs the UI thread.
// The first colours from a new engine (one dropped after an idle spell is made
// anew): the library's scripts that the language needs load first, and the
// language's first parse builds its expressions.
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "toolkit/js_worker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QString cppBlock(int lines) {
    static const char *const shapes[] = {
        "// Keeps the %1th value within its bounds.\n",
        "template <typename T> T clamp%1(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }\n",
        "static const char *name%1 = \"entry %1\\n\";\n",
        "    std::vector<int> values%1 = {1, 2, 3, 0x%1};\n",
        "    if (values%1.size() > 3 && flag) { total += values%1[0] * 2.5e-3; }\n",
        "#define LIMIT_%1 (1 << 10)\n",
        "struct Point%1 : public Base { double x = 0, y = 0; virtual ~Point%1() = default; };\n",
        "    for (auto &item%1 : items) { process(item%1, /* retries */ 3); }\n",
    };
    QString code;
    for (int i = 0; i < lines; ++i) code += QString::fromLatin1(shapes[i % 8]).arg(i);
    return code;
}

// Runs the event loop until `future` is done, ticking every millisecond; returns
// the longest gap between two ticks in milliseconds.
template <typename T>
double longestStallWhile(const QFuture<T> &future) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, (now - last) / 1e6);
        last = now;
    });
    ticker.start(1);
    if (!future.isFinished()) loop.exec();
    longest = std::max(longest, (clock.nsecsElapsed() - last) / 1e6);
    return longest;
}

void warmUp() {
    static bool done = false;
    if (done) return;
    CodeHighlighter highlighter;
    highlighter.highlight(QStringLiteral("int x;"), QStringLiteral("cpp"), HighlightColorMap::light()).waitForFinished();
    done = true;
}

void parseBlock(benchmark::State &state, const QString &language) {
    warmUp();
    const QString code = cppBlock(2000);
    double longestStall = 0;
    qsizetype spans = 0;
    for (auto _ : state) {
        CodeHighlighter fresh; // nothing cached
        QFuture<HighlightSpans> future = fresh.highlight(code, language, HighlightColorMap::light());
        longestStall = std::max(longestStall, longestStallWhile(future));
        spans = future.result().size();
    }
    state.counters["ui_stall_max_ms"] = longestStall;
    state.counters["spans"] = double(spans);
    state.counters["chars"] = double(code.size());
}

void BM_Highlight2000LinesCpp(benchmark::State &state) {
    parseBlock(state, QStringLiteral("cpp"));
}
BENCHMARK(BM_Highlight2000LinesCpp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A 20-line block in a new engine: the time to its colours, loading included.
void BM_FirstColoursOfAFreshEngine(benchmark::State &state, const char *language) {
    toolkit::JsWorkerOptions options;
    options.idleRelease = {};
    toolkit::JsWorker worker(options);
    CodeHighlighterOptions highlighterOptions;
    highlighterOptions.worker = &worker;
    const QString code = cppBlock(20);
    for (auto _ : state) {
        state.PauseTiming();
        worker.release().waitForFinished();
        CodeHighlighter fresh(highlighterOptions);
        state.ResumeTiming();
        fresh.highlight(code, QString::fromLatin1(language), HighlightColorMap::light()).waitForFinished();
    }
}
BENCHMARK_CAPTURE(BM_FirstColoursOfAFreshEngine, cpp, "cpp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_FirstColoursOfAFreshEngine, python, "python")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_FirstColoursOfAFreshEngine, js, "js")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_FirstColoursOfAFreshEngine, html, "html")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Highlight2000LinesPlainTextBaseline(benchmark::State &state) {
    parseBlock(state, QStringLiteral("plaintext"));
}
BENCHMARK(BM_Highlight2000LinesPlainTextBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same ticker with nothing else to do for about as long as the C++ parse:
// the stalls the machine itself causes (other processes, the scheduler).
void BM_IdleTickerBaseline(benchmark::State &state) {
    double longestStall = 0;
    for (auto _ : state) {
        QPromise<int> never;
        never.start();
        QTimer::singleShot(state.range(0), [&never] {
            never.addResult(0);
            never.finish();
        });
        longestStall = std::max(longestStall, longestStallWhile(never.future()));
    }
    state.counters["ui_stall_max_ms"] = longestStall;
}
BENCHMARK(BM_IdleTickerBaseline)->Arg(700)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HighlightCacheHit(benchmark::State &state) {
    warmUp();
    const QString code = cppBlock(2000);
    CodeHighlighter highlighter;
    highlighter.highlight(code, QStringLiteral("cpp"), HighlightColorMap::light()).waitForFinished();
    for (auto _ : state) {
        QFuture<HighlightSpans> hit = highlighter.highlight(code, QStringLiteral("cpp"), HighlightColorMap::light());
        benchmark::DoNotOptimize(hit.result().size());
    }
    if (highlighter.parsesStarted() != 1) state.SkipWithError("the block was parsed again");
}
BENCHMARK(BM_HighlightCacheHit)->Unit(benchmark::kMicrosecond);

void BM_HashCodeBaseline(benchmark::State &state) {
    const QString code = cppBlock(2000);
    for (auto _ : state) benchmark::DoNotOptimize(qHash(code));
}
BENCHMARK(BM_HashCodeBaseline)->Unit(benchmark::kMicrosecond);

// 100 tokens a second of about four characters, after 1,500 lines already shown.
void BM_StreamedCodeBlock(benchmark::State &state) {
    warmUp();
    const QString prefix = cppBlock(1500);
    const QString rest = cppBlock(1560).mid(prefix.size());
    QStringList tokens;
    for (qsizetype i = 0; i < rest.size(); i += 4) tokens << rest.mid(i, 4);
    const int tokenCount = int(std::min<qsizetype>(tokens.size(), state.range(0)));

    for (auto _ : state) {
        CodeHighlighter fresh;
        StreamingCodeHighlighterOptions options;
        options.highlight = [&fresh](const QString &code) {
            return fresh.highlightPart(code, QStringLiteral("cpp"), HighlightColorMap::light());
        };
        StreamingCodeHighlighter streaming(QStringLiteral("cpp"), HighlightColorMap::light(), options);
        QString code = prefix;
        QElapsedTimer clock;
        clock.start();
        // When each line was completed, and the longest any waited for its colours.
        std::vector<std::pair<qsizetype, qint64>> completed; // (line end, time)
        size_t waiting = 0;
        double prefixWait = 0, longestWait = 0, lastWait = 0, longestUpdate = 0, totalUpdate = 0;
        QObject::connect(&streaming, &StreamingCodeHighlighter::highlighted,
                         [&](qsizetype, qsizetype to, const HighlightSpans &) {
                             const qint64 now = clock.nsecsElapsed();
                             while (waiting < completed.size() && completed[waiting].first <= to) {
                                 lastWait = (now - completed[waiting].second) / 1e6;
                                 if (waiting == 0)
                                     prefixWait = lastWait; // the 1,500 lines at once
                                 else
                                     longestWait = std::max(longestWait, lastWait);
                                 ++waiting;
                             }
                         });
        completed.emplace_back(code.size(), clock.nsecsElapsed());
        streaming.setCode(code);
        QEventLoop loop;
        int next = 0;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            if (next == tokenCount) {
                if (waiting == completed.size()) loop.quit();
                return;
            }
            code += tokens[next++];
            if (code.endsWith(u'\n') || tokens[next - 1].contains(u'\n'))
                completed.emplace_back(code.lastIndexOf(u'\n') + 1, clock.nsecsElapsed());
            QElapsedTimer update;
            update.start();
            streaming.setCode(code);
            const double took = update.nsecsElapsed() / 1e6;
            longestUpdate = std::max(longestUpdate, took);
            totalUpdate += took;
        });
        // The stream goes on once the block so far is coloured.
        QTimer::singleShot(0, [&] {
            if (waiting == 0) {
                QObject::connect(&streaming, &StreamingCodeHighlighter::highlighted, &feed,
                                 [&feed] { feed.start(10); }, Qt::SingleShotConnection);
            } else {
                feed.start(10);
            }
        });
        loop.exec();
        state.counters["parses"] = fresh.parsesStarted();
        state.counters["lines"] = double(completed.size() - 1);
        state.counters["prefix_ms"] = prefixWait;
        state.counters["line_wait_max_ms"] = longestWait;
        state.counters["line_wait_last_ms"] = lastWait;
        state.counters["update_max_ms"] = longestUpdate;
        state.counters["update_mean_ms"] = totalUpdate / std::max(1, tokenCount);
    }
}
BENCHMARK(BM_StreamedCodeBlock)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A formula that takes MathJax seconds (a large array), within the length that is typeset.
QString slowFormula() {
    QStringList rows;
    const QString row = QStringList(16, QStringLiteral("x^2")).join(QLatin1Char('&'));
    for (int i = 0; i < 55; ++i) rows << row;
    return QStringLiteral("\\begin{array}{") + QString(16, QLatin1Char('c')) + QStringLiteral("}") +
        rows.join(QStringLiteral("\\\\")) + QStringLiteral("\\end{array}");
}

// Colours of a code block asked for just after a slow formula: how long they wait. Arg 0 puts
// the formulas on the code highlighter's worker (as they were), 1 on their own. Then the same
// formula asked for again (a reopened answer, a new theme): how long that takes.
void BM_ColoursWhileAFormulaTypesets(benchmark::State &state) {
    warmUp();
    MathTypesetterOptions options;
    options.timeLimit = std::chrono::seconds(3);
    if (state.range(0) == 0) options.worker = &toolkit::JsWorker::shared();
    const MathKey key{slowFormula(), true, qRgb(0, 0, 0), 8, 1};
    int round = 0;
    for (auto _ : state) {
        MathTypesetter math(options);
        math.worker().run<int>({QStringLiteral("mathjax.js")}, [](QJSEngine &) { return 0; }).waitForFinished();
        QElapsedTimer clock;
        clock.start();
        QFuture<FormulaPicture> formula = math.picture(key);
        CodeHighlighter fresh;
        QFuture<HighlightSpans> colours =
            fresh.highlight(cppBlock(40) + QString::number(round++), QStringLiteral("cpp"), HighlightColorMap::light());
        colours.waitForFinished();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        const auto settle = [](QFuture<FormulaPicture> f) {
            try {
                f.waitForFinished();
            } catch (const std::exception &) { // too slow: its source shows
            }
        };
        settle(formula);
        state.counters["formula_ms"] = clock.nsecsElapsed() / 1e6;
        QElapsedTimer again;
        again.start();
        settle(math.picture(key));
        state.counters["formula_again_ms"] = again.nsecsElapsed() / 1e6;
        state.counters["typesets"] = math.typesetsStarted();
    }
    state.counters["formula_chars"] = double(key.tex.size());
}
BENCHMARK(BM_ColoursWhileAFormulaTypesets)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
