// What an answer document costs while an answer streams: one update of four characters
// (a token) at the end of answers of 1k, 10k and 40k characters, laid out, with its
// 50th and 95th percentiles; every update of a whole streamed answer and its end; long
// single blocks (a list, tables, a paragraph, a quote) streamed as the chat shows them;
// and a full build. Formulas: one typeset and drawn, one found in the cache, and the
// longest stall of the UI thread while 50 of them are typeset.
//
// The answer is the shared benchmark answer (LOOM_BENCH_ANSWER, else
// ../shared/bench-data/stream_answer.md beside the checkout), or a made-up one of the
// same mix when neither is there.
#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/math_typesetter.h"
#include "test_paths.h" // where the checkout is

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ctime>
#include <numeric>
#include <random>
#include <vector>

namespace {

QString madeUpAnswer() {
    QString s;
    for (int i = 0; s.size() < 42000; ++i) {
        s += QStringLiteral("Paragraph %1 with **strong** words, `code`, a [link](https://example.com/%1) and more text "
                            "that goes on for a while so that lines wrap at the view's width.\n\n")
                 .arg(i);
        if (i % 5 == 0) s += QStringLiteral("- item one\n- item two with `code`\n- item three\n\n");
        if (i % 9 == 0) s += QStringLiteral("```python\ndef f(x):\n    return x * 2\n\nprint(f(21))\n```\n\n");
        if (i % 13 == 0) s += QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n");
    }
    return s;
}

const QString &answer() {
    static const QString text = [] {
        const QByteArray env = qgetenv("LOOM_BENCH_ANSWER");
        for (const QString &path : {QString::fromLocal8Bit(env), QStringLiteral(LOOM_SOURCE_DIR "/../shared/bench-data/stream_answer.md")}) {
            QFile f(path);
            if (!path.isEmpty() && f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll());
        }
        return madeUpAnswer();
    }();
    return text;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// An answer of about `size` characters that ends with the answer's first 1000
// characters: earlier blocks of the answer (cut at a blank line) come before them, so
// the part being streamed is the same at every size and only the length differs.
QString answerOfSize(qsizetype size) {
    const QString &a = answer();
    const QString ending = a.left(1000);
    if (size <= ending.size()) return ending;
    qsizetype cut = a.indexOf(QStringLiteral("\n\n"), 1000 + (size - ending.size()));
    if (cut < 0) cut = a.size();
    QString before = a.mid(1000, cut - 1000);
    const qsizetype first = before.indexOf(QStringLiteral("\n\n"));
    before = before.mid(first + 2); // from the start of a block
    return before + QStringLiteral("\n\n") + ending;
}

// One token (4 characters) at the end of an answer of about `size` characters: the
// document is streamed to 400 characters before the end, then each iteration adds the
// next token, laid out; every 100 tokens it starts over from there.
void BM_StreamDelta(benchmark::State &state) {
    const QString text = answerOfSize(state.range(0));
    const qsizetype start = text.size() - 400;
    AnswerDocument doc;
    doc.setWidth(760);
    qsizetype at = text.size();
    std::vector<double> times;
    for (auto _ : state) {
        if (at >= text.size()) {
            state.PauseTiming();
            doc.setMarkdown(QString(), true);
            doc.setMarkdown(text.left(start), true);
            at = start;
            state.ResumeTiming();
        }
        at = std::min(text.size(), at + 4);
        const QString prefix = text.left(at);
        const auto t0 = std::chrono::steady_clock::now();
        doc.setMarkdown(prefix, true);
        benchmark::DoNotOptimize(doc.height());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["chars"] = double(text.size());
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_StreamDelta)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// The whole answer streamed token by token, as the chat shows it at 100 tokens a
// second: the time of each update, laid out, and of the end of the stream.
void BM_StreamWholeAnswer(benchmark::State &state) {
    std::vector<double> times;
    double end = 0;
    for (auto _ : state) {
        AnswerDocument doc;
        doc.setWidth(760);
        for (qsizetype at = 4;; at += 4) {
            const QString prefix = answer().left(at);
            const auto t0 = std::chrono::steady_clock::now();
            doc.setMarkdown(prefix, true);
            benchmark::DoNotOptimize(doc.height());
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (at >= answer().size()) break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        doc.setMarkdown(answer());
        benchmark::DoNotOptimize(doc.height());
        end = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["end_ms"] = end;
    state.counters["updates"] = double(times.size());
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_StreamWholeAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Long single blocks streamed

// One long block of each shape the stream must keep cheap.
QString shapeText(int shape) {
    QString s;
    switch (shape) {
    case 0: // a list of 500 items (about 23 KB)
        for (int i = 1; i <= 500; ++i) s += QStringLiteral("- Item %1 says a few words with `code`.\n").arg(i);
        break;
    case 1: // a table of 300 rows
    case 2: // ... and of 2000
        s = QStringLiteral("| # | Name | Value | Note |\n|---:|:---|:---:|---|\n");
        for (int i = 1; i <= (shape == 1 ? 300 : 2000); ++i)
            s += QStringLiteral("| %1 | name %1 | %2 | a note with **bold** |\n").arg(i).arg(i * 7 % 101);
        break;
    case 3: // a paragraph of 8,000 characters, one line
        for (int i = 1; s.size() < 8000; ++i)
            s += QStringLiteral("Sentence %1 goes on with *some* words and a `span` for a while. ").arg(i);
        s += u'\n';
        break;
    case 4: // a quote of 200 paragraphs
        for (int i = 1; i <= 200; ++i) s += QStringLiteral("> Quoted paragraph %1 with a few words.\n>\n").arg(i);
        break;
    case 5: // a word of 20,000 letters
        s = QStringLiteral("x").repeated(20000) + u'\n';
        break;
    case 6: // a list of 300 items inside a quote
        for (int i = 1; i <= 300; ++i) s += QStringLiteral("> - Item %1 says a few words with `code`.\n").arg(i);
        break;
    case 7: // a list of 300 items inside a list item
        s = QStringLiteral("1. The steps:\n");
        for (int i = 1; i <= 300; ++i) s += QStringLiteral("   - Item %1 says a few words with `code`.\n").arg(i);
        break;
    case 8: // a paragraph of 8,000 characters, one line, inside a quote
        s = QStringLiteral("> ");
        for (int i = 1; s.size() < 8000; ++i)
            s += QStringLiteral("Sentence %1 goes on with *some* words and a `span` for a while. ").arg(i);
        s += u'\n';
        break;
    }
    return s;
}

// Streams `text` in steps whose ends `next` gives (-1: no more), each laid out at 760, then
// ends it: the 95th percentile and worst step, the UI time in all, and the end of the stream.
void streamInSteps(benchmark::State &state, const QString &text, const std::function<qsizetype(qsizetype)> &next) {
    std::vector<double> times;
    double end = 0;
    for (auto _ : state) {
        AnswerDocument doc;
        doc.setWidth(760);
        for (qsizetype at = next(0); at >= 0; at = next(at)) {
            const QString prefix = text.left(at);
            const auto t0 = std::chrono::steady_clock::now();
            doc.setMarkdown(prefix, true);
            benchmark::DoNotOptimize(doc.height());
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        const auto t0 = std::chrono::steady_clock::now();
        doc.setMarkdown(text);
        benchmark::DoNotOptimize(doc.height());
        end = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["chars"] = double(text.size());
    state.counters["ticks"] = double(times.size());
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["max_ms"] = percentile(times, 1.0);
    state.counters["total_s"] = std::accumulate(times.begin(), times.end(), 0.0) / 1000;
    state.counters["end_ms"] = end;
}

// A shape streamed as the chat shows it: tokens of four characters at 100 a second,
// applied once per 60 Hz frame (six or seven characters a tick), each tick laid out;
// the 95th percentile and worst tick, the UI time in all, and the end of the stream.
void BM_StreamShape(benchmark::State &state) {
    const QString text = QStringLiteral("Here it is:\n\n") + shapeText(int(state.range(0)));
    double owed = 0;
    streamInSteps(state, text, [&](qsizetype at) -> qsizetype {
        if (at == 0) owed = 0;
        if (at >= text.size()) return -1;
        owed += 4.0 * 100 / 60;
        at = std::min(text.size(), at + qsizetype(owed));
        owed -= qsizetype(owed);
        return at;
    });
}
BENCHMARK(BM_StreamShape)
    ->ArgName("list500_table300_table2000_paragraph_quote_word_quotedlist300_itemlist300_quotedparagraph")
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- The end of a long paragraph

// A long one-line paragraph of each shape whose end the stream must keep cheap.
QString endingParagraph(int shape) {
    QString s;
    const auto sentences = [&](const QString &prefix, const QString &sentence) {
        s = prefix;
        for (int i = 1; s.size() < 8000; ++i) s += sentence.arg(i);
    };
    switch (shape) {
    case 0: sentences({}, QStringLiteral("Sentence %1 goes on with *some* words and a `span` for a while. ")); break;
    case 1: s = QStringLiteral("x").repeated(20000); break;
    case 2: sentences(QStringLiteral("> "), QStringLiteral("Sentence %1 goes on with *some* words and a `span` for a while. ")); break;
    case 3: sentences(QStringLiteral("1. The steps:\n\n   "), QStringLiteral("Sentence %1 goes on with *some* words and a `span` for a while. ")); break;
    case 4: // Latin, Hebrew, Arabic and Chinese in one paragraph
        sentences({}, QStringLiteral("Sentence %1 says \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd and \u0645\u0631\u062d\u0628\u0627 "
                                     "\u0628\u0627\u0644\u0639\u0627\u0644\u0645 and \u4f60\u597d\u4e16\u754c\u3002 "));
        break;
    case 6: s = QString(QChar(0x0645)).repeated(20000); break; // a word of 20,000 joining letters
    case 7: // 20,000 Arabic letters of words run together: some end a join
        while (s.size() < 20000) s += QStringLiteral("\u0645\u0631\u062d\u0628\u0627\u0628\u0627\u0644\u0639\u0627\u0644\u0645");
        break;
    case 5: // right to left
        sentences({}, QStringLiteral("\u05de\u05e9\u05e4\u05d8 %1 \u05de\u05de\u05e9\u05d9\u05da \u05e2\u05dd *\u05db\u05de\u05d4* "
                                     "\u05de\u05d9\u05dc\u05d9\u05dd \u05dc\u05d6\u05de\u05df \u05de\u05d4. "));
        break;
    }
    return QStringLiteral("Here it is:\n\n") + s;
}

// A long paragraph streamed (in steps of 64 characters, each laid out) and then ended
// twice over: by the next block's first words while the answer streams ("ends"), and by
// the end of the stream right after its line ("stream_end"): the worst of each, and of
// the steps before.
void BM_ParagraphEnd(benchmark::State &state) {
    const QString text = endingParagraph(int(state.range(0)));
    const QString next = text + QStringLiteral("\n\nNext words");
    std::vector<double> ends, streamEnds, steps;
    const auto timed = [](std::vector<double> &into, const std::function<void()> &f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    for (auto _ : state) {
        for (const bool midStream : {true, false}) {
            state.PauseTiming();
            AnswerDocument doc;
            doc.setWidth(760);
            for (qsizetype at = 64; at < text.size(); at += 64)
                timed(steps, [&] {
                    doc.setMarkdown(text.left(at), true);
                    benchmark::DoNotOptimize(doc.height());
                });
            doc.setMarkdown(text + u'\n', true);
            benchmark::DoNotOptimize(doc.height());
            state.ResumeTiming();
            timed(midStream ? ends : streamEnds, [&] {
                if (midStream)
                    doc.setMarkdown(next, true);
                else
                    doc.setMarkdown(text + u'\n');
                benchmark::DoNotOptimize(doc.height());
            });
        }
    }
    state.counters["chars"] = double(text.size());
    state.counters["steps_max_ms"] = percentile(steps, 1.0);
    state.counters["ends_ms"] = percentile(ends, 0.5);
    state.counters["ends_max_ms"] = percentile(ends, 1.0);
    state.counters["stream_end_ms"] = percentile(streamEnds, 0.5);
    state.counters["stream_end_max_ms"] = percentile(streamEnds, 1.0);
}
BENCHMARK(BM_ParagraphEnd)
    ->ArgName("sentences_word_quoted_initem_mixed_rtl_arabicword_arabicwords")
    ->DenseRange(0, 7)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// One paint of a 760 x 600 area of a table of 400 cells (the most a table builds):
// 4 columns of 100 rows at its top and in its middle, 50 narrow columns of 8 rows.
void BM_TablePaint(benchmark::State &state) {
    const int shape = int(state.range(0));
    QString text;
    if (shape < 2) {
        text = QStringLiteral("| # | Name | Value | Note |\n|---:|:---|:---:|---|\n");
        for (int i = 1; i <= 99; ++i)
            text += QStringLiteral("| %1 | name %1 | %2 | a note with **bold** |\n").arg(i).arg(i * 7 % 101);
    } else {
        text = QStringLiteral("|h").repeated(50) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(50) + QStringLiteral("|\n") +
               (QStringLiteral("| cell ").repeated(50) + QStringLiteral("|\n")).repeated(7);
    }
    AnswerDocument doc;
    doc.setWidth(760);
    doc.setMathTypesetter(nullptr);
    doc.setMarkdown(text);
    const double top = shape == 1 ? std::max(0.0, doc.height() / 2 - 300) : 0;
    QImage canvas(760, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.translate(0, -top);
    doc.paint(&painter, QRectF(0, top, 760, 600)); // glyphs cached
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        doc.paint(&painter, QRectF(0, top, 760, 600));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["height"] = doc.height();
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_TablePaint)->ArgName("top_middle_wide")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A strange answer of about 40 KB: short paragraphs, rules and tables that follow one
// another without blank lines (a table's header is a paragraph's last line), citations,
// formulas and lone delimiters in cells; a blank line every few blocks, or (arg 1) none.
QString hostileAnswer(bool blankLines) {
    std::mt19937 rng(40);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const QStringList words = {"plain", "text", "[1]", "[2, 3]", "$x^2$", "$$\\int x$$", "\\(", "\\[", "](", "~~",
                                      "**", "`", "<b>", "www.example.com", "\u05e9\u05dc\u05d5\u05dd", "a@b.example"};
    const auto line = [&] {
        QString l;
        for (int i = 3 + pick(8); i > 0; --i) l += words[pick(int(words.size()))] + u' ';
        return l;
    };
    QString s;
    while (s.size() < 40000) {
        switch (pick(4)) {
        case 0:
            s += QStringLiteral("***\n");
            break;
        case 1: { // a table after paragraph lines, its rows running over lines
            const int cols = 2 + pick(5);
            s += line() + u'\n' + QStringLiteral("| h ").repeated(cols) + QStringLiteral("|\n") +
                 QStringLiteral("|:-").repeated(cols) + QStringLiteral("|\n");
            for (int r = 3 + pick(10); r > 0; --r) {
                for (int c = 0; c < cols; ++c) s += QStringLiteral("| ") + line();
                s += pick(3) ? QStringLiteral("|\n") : QStringLiteral("\n |\n");
            }
            break;
        }
        default:
            for (int i = pick(3); i >= 0; --i) s += line() + u'\n';
        }
        if (blankLines && pick(6) == 0) s += u'\n';
    }
    return s;
}

// That answer streamed in steps of 40 characters, each laid out: the 95th percentile and
// worst step, the UI time in all, and the end of the stream.
void BM_StreamHostile(benchmark::State &state) {
    const QString text = hostileAnswer(state.range(0) == 0);
    streamInSteps(state, text, [&](qsizetype at) { return at + 40 < text.size() ? at + 40 : -1; });
}
BENCHMARK(BM_StreamHostile)->ArgName("no_blank_lines")->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A build from scratch: the whole answer at once (an answer opened, not streamed).
// Builds `text` at once at the chat's width, laid out, once per iteration.
void buildEachIteration(benchmark::State &state, const QString &text) {
    for (auto _ : state) {
        AnswerDocument doc;
        doc.setWidth(760);
        doc.setMarkdown(text);
        benchmark::DoNotOptimize(doc.height());
    }
    state.counters["chars"] = double(text.size());
}

void BM_FullBuild(benchmark::State &state) { buildEachIteration(state, answer().left(state.range(0))); }
BENCHMARK(BM_FullBuild)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Waits on the event loop (as the UI thread does) until `done`.
template <typename F>
void spinUntil(F done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One formula typeset by MathJax and drawn, from a new TeX each time (no cache).
void BM_FormulaTypeset(benchmark::State &state) {
    const MathTypesetter typesetter;
    spinUntil([f = typesetter.picture(MathKey{QStringLiteral("x"), false, qRgb(0, 0, 0), 8, 2})] { return f.isFinished(); });
    int i = 0;
    for (auto _ : state) {
        QFuture<FormulaPicture> f = typesetter.picture(
            MathKey{QStringLiteral("\\frac{a_{%1}}{\\sqrt{x^2+%1}} + \\sum_{k=1}^{n} k").arg(i++), true, qRgb(0, 0, 0), 8, 2});
        spinUntil([&] { return f.isFinished(); });
    }
}
BENCHMARK(BM_FormulaTypeset)->Unit(benchmark::kMillisecond);

// The same formula again: its picture is kept.
void BM_FormulaCacheHit(benchmark::State &state) {
    const MathTypesetter typesetter;
    const MathKey key{QStringLiteral("\\frac{1}{2}"), false, qRgb(0, 0, 0), 8, 2};
    QFuture<FormulaPicture> first = typesetter.picture(key);
    spinUntil([&] { return first.isFinished(); });
    for (auto _ : state) benchmark::DoNotOptimize(typesetter.picture(key).isFinished());
}
BENCHMARK(BM_FormulaCacheHit)->Unit(benchmark::kMicrosecond);

// The UI thread's own CPU time: a stall that the thread spends working, apart from the
// time a loaded machine takes the processor away from it.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// An answer with 50 new formulas: the longest the UI thread goes without getting
// back to its event loop while they are typeset and shown (wall time, and the UI
// thread's CPU time within it); the build itself apart.
void BM_UiStallWhileTypesetting(benchmark::State &state) {
    const MathTypesetter typesetter;
    spinUntil([f = typesetter.picture(MathKey{QStringLiteral("y"), false, qRgb(0, 0, 0), 8, 2})] { return f.isFinished(); });
    int round = 0;
    double longest = 0, longestCpu = 0, build = 0;
    for (auto _ : state) {
        QString text;
        for (int i = 0; i < 50; ++i)
            text += QStringLiteral("Formula %1: $\\frac{b_{%1}}{%2 + c} = \\sqrt{z_{%1}}$ in a sentence.\n\n").arg(i).arg(round);
        ++round;
        AnswerDocument doc;
        doc.setWidth(760);
        doc.setMathTypesetter(&typesetter);
        QElapsedTimer gap;
        gap.start();
        doc.setMarkdown(text);
        build = std::max(build, gap.nsecsElapsed() / 1e6);
        gap.restart();
        double cpu = threadCpuMs();
        while (doc.textDocument()->toPlainText().count(QChar::ObjectReplacementCharacter) < 50) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double nowCpu = threadCpuMs();
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            longestCpu = std::max(longestCpu, nowCpu - cpu);
            gap.restart();
            cpu = threadCpuMs();
        }
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_stall_cpu_ms"] = longestCpu;
    state.counters["build_ms"] = build;
}
BENCHMARK(BM_UiStallWhileTypesetting)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- Strange answers: each shape built at once (and laid out) at two sizes, so that the
// ratio of their times shows whether the work grows with the input or faster; plain
// paragraphs of the same sizes are the baseline.

QString boundsShape(int shape, qsizetype size) {
    const auto fill = [&](const char *piece) {
        const QString p = QString::fromUtf8(piece);
        return p.repeated(std::max<qsizetype>(1, size / p.size()));
    };
    switch (shape) {
    case 0: return fill("Plain words in a paragraph that goes on.\n\n");
    case 1: return fill("*") + QStringLiteral("x") + fill("*");     // emphasis nested size/2 deep
    case 2: return fill("> ") + QStringLiteral("x");               // quotes nested size/2 deep
    case 3: return fill("- ") + QStringLiteral("x");               // lists nested size/2 deep
    case 4: return fill("x](");                                    // link destinations never closed
    case 5: return fill("\\(a ");                                  // inline formulas never closed
    case 6: {                                                      // a wide header over short rows
        const qsizetype cols = 300;
        return QStringLiteral("|a").repeated(cols) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(cols) +
               QStringLiteral("|\n") + fill("|x\n");
    }
    default: { // a table of 50 columns, as many rows as fit
        QString row = QStringLiteral("| cell ").repeated(50) + QStringLiteral("|\n");
        return QStringLiteral("|h").repeated(50) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(50) +
               QStringLiteral("|\n") + row.repeated(std::max<qsizetype>(1, size / row.size()));
    }
    }
}

void BM_BoundsBuild(benchmark::State &state) {
    const QString text = boundsShape(int(state.range(0)), state.range(1));
    double paint = 0;
    for (auto _ : state) {
        AnswerDocument doc;
        doc.setWidth(760);
        doc.setMathTypesetter(nullptr);
        doc.setCodeHighlighter(nullptr);
        doc.setMarkdown(text);
        benchmark::DoNotOptimize(doc.height());
        state.PauseTiming();
        QImage canvas(760, 600, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        const auto t0 = std::chrono::steady_clock::now();
        doc.paint(&painter, QRectF(0, 0, 760, 600));
        paint = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["chars"] = double(text.size());
    state.counters["paint_ms"] = paint;
}
BENCHMARK(BM_BoundsBuild)
    ->ArgNames({"shape", "size"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {20000, 80000}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A run of characters without a place to break a line, built at once and laid out:
// letters, letters and digits, and letters with emphasis and code spans in between.
QString unbrokenRun(int shape, qsizetype size) {
    const QString piece = shape == 0 ? QStringLiteral("x") : shape == 1 ? QStringLiteral("a1") : QStringLiteral("ab**cd**ef`gh`");
    return QStringLiteral("Before it:\n\n") + piece.repeated(std::max<qsizetype>(1, size / piece.size())) +
           QStringLiteral("\n\nAfter it.\n");
}

void BM_UnbrokenRun(benchmark::State &state) {
    buildEachIteration(state, unbrokenRun(int(state.range(0)), state.range(1)));
}
BENCHMARK(BM_UnbrokenRun)
    ->ArgNames({"shape", "size"})
    ->ArgsProduct({{0, 1, 2}, {10000, 100000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A plain answer of 10 MB (built only up to the shown length).
void BM_BoundsHugeAnswer(benchmark::State &state) { buildEachIteration(state, boundsShape(0, 10 << 20)); }
BENCHMARK(BM_BoundsHugeAnswer)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); // a platform the caller chose stays
    QApplication app(argc, argv); // text layout wants a GUI application for its fonts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
