// Random answers, built at once and streamed, with their code blocks toggled, painted and
// hit: nothing may crash, and a streamed answer ends as the build of its text. Made of the
// pieces answers are made of (and of the characters that break parsers), plus generated
// shapes: deep nesting, wide tables, tables after paragraph lines and without blank lines,
// openers without closers, long lines and words, up to a megabyte.
//
// Each answer is also built and streamed as the chat does, parsed off the UI thread: the
// longest the UI thread is held (a call, or a pass of its event loop, in its processor time)
// stays under a second.
//
// As a test it runs a few seconds from a fixed seed. For a long run (best in the
// sanitizer build): LOOM_FUZZ_SECONDS=600 LOOM_FUZZ_SEED=<n> and a filter of AnswerFuzz.*.
#include "document_dump.h"

#include "nembrix_ai/api/source.h"
#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_trees.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <random>

#include <ctime>

namespace {

class Generator {
public:
    // `largest`: the size of the largest generated shape.
    Generator(quint64 seed, qsizetype largest) : rng_(seed), largest_(largest) {}

    QString answer() {
        QString s;
        const int kind = pick(10);
        if (kind == 0) return shape();
        const qsizetype target = pick(4) == 0 ? pick(40000) : pick(3000);
        while (s.size() < target) {
            if (pick(12) == 0) s += shape(4000);
            else s += block();
        }
        return s;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    template <typename T>
    const T &oneOf(const QList<T> &list) { return list[pick(int(list.size()))]; }

    QString word() {
        static const QList<QString> words = {
            QStringLiteral("plain"), QStringLiteral("text"), QStringLiteral("*"), QStringLiteral("**"),
            QStringLiteral("_"), QStringLiteral("~~"), QStringLiteral("`"), QStringLiteral("```"),
            QStringLiteral("["), QStringLiteral("]"), QStringLiteral("]("), QStringLiteral(")"),
            QStringLiteral("[1]"), QStringLiteral("[2, 3]"), QStringLiteral("[1][2]"), QStringLiteral("[9]"),
            QStringLiteral("$"), QStringLiteral("$$"), QStringLiteral("$x^2$"), QStringLiteral("$$\\int x$$"),
            QStringLiteral("\\("), QStringLiteral("\\)"), QStringLiteral("\\["), QStringLiteral("\\]"),
            QStringLiteral("\\"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("<b>"),
            QStringLiteral("<img src=\"/dev/zero\">"), QStringLiteral("<https://x.example/a>"),
            QStringLiteral("[link](https://x.example)"), QStringLiteral("![img](file:///etc/hosts)"),
            QStringLiteral("www.example.com"), QStringLiteral("a@b.example"), QStringLiteral("|"),
            QStringLiteral("&amp;"), QStringLiteral("&#0;"), QStringLiteral("\u0645\u0631\u062d\u0628\u0627"),
            QStringLiteral("\u05e9\u05dc\u05d5\u05dd"), QStringLiteral("\U0001F600"), QString(QChar(0xD800)),
            QString(QChar(0xDC00)), QString(QChar(0xFDD0)), QString(QChar(0xFDE1)), QString(QChar(0xFFFC)),
            QString(QChar(0x2028)), QString(QChar(0x2066)), QString(QChar(0)), QStringLiteral("\t"),
            QStringLiteral("\r"), QStringLiteral("\r\n"), QStringLiteral("  \n"), QStringLiteral("\n"),
        };
        return oneOf(words);
    }

    QString line() {
        QString s;
        for (int i = pick(12); i >= 0; --i) s += word() + (pick(3) ? QStringLiteral(" ") : QString());
        return s;
    }

    QString block() {
        static const QList<QString> starts = {
            QString(), QString(), QStringLiteral("# "), QStringLiteral("### "), QStringLiteral("> "),
            QStringLiteral("> > "), QStringLiteral("- "), QStringLiteral("  - "), QStringLiteral("1. "),
            QStringLiteral("- [x] "), QStringLiteral("    "), QStringLiteral("---\n"), QStringLiteral("***\n"),
        };
        switch (pick(8)) {
        case 0: { // a fence, sometimes left open or with a language
            const QString fence = pick(2) ? QStringLiteral("```") : QStringLiteral("~~~~");
            QString s = fence + oneOf(QList<QString>{QString(), QStringLiteral("py"), QStringLiteral("html"),
                                                      QStringLiteral("mermaid"), QStringLiteral("c++ x")}) + u'\n';
            for (int i = pick(40); i >= 0; --i) s += line() + u'\n';
            if (pick(4)) s += fence + u'\n';
            return s + u'\n';
        }
        case 1: { // a table, rows shorter or longer than the header
            const int cols = 1 + pick(8);
            QString s = QStringLiteral("| h ").repeated(cols) + QStringLiteral("|\n") +
                        QStringLiteral("|:-").repeated(cols) + QStringLiteral("|\n");
            for (int r = pick(20); r >= 0; --r) {
                for (int c = pick(cols + 3); c >= 0; --c) s += QStringLiteral("| ") + line();
                s += QStringLiteral("|\n");
            }
            // Ended by a blank line, by what follows (a rule, a heading, a lone pipe, a list
            // item, a quote), or not at all: the next block's lines are its rows.
            return s + oneOf(QList<QString>{QStringLiteral("\n"), QStringLiteral("\n"), QStringLiteral("***\n"),
                                             QStringLiteral("# h\n"), QStringLiteral(" |\n"), QStringLiteral("- i\n"),
                                             QStringLiteral("2) i\n"), QStringLiteral("> q\n"), QString()});
        }
        default: {
            QString s;
            const QString start = oneOf(starts);
            for (int i = pick(4); i >= 0; --i) s += start + line() + u'\n';
            return s + (pick(3) ? QStringLiteral("\n") : QString());
        }
        }
    }

    // A generated shape; `cap` bounds its size.
    QString shape(qsizetype cap = 1 << 20) {
        cap = std::min(cap, largest_);
        const qsizetype n = 1 + std::uniform_int_distribution<qsizetype>(0, pick(3) == 0 ? cap : std::min<qsizetype>(cap, 20000))(rng_);
        const auto fill = [&](const QString &piece) { return piece.repeated(std::max<qsizetype>(1, n / piece.size())); };
        switch (pick(16)) {
        case 0: return fill(QStringLiteral("*")) + QStringLiteral("x") + fill(QStringLiteral("*"));
        case 1: return fill(QStringLiteral("- "));
        case 2: return fill(QStringLiteral("> "));
        case 3: return fill(QStringLiteral("> 1. "));
        case 4: return fill(QStringLiteral("["));
        case 5: return fill(QStringLiteral("x]("));
        case 6: return fill(QStringLiteral("\\("));
        case 7: return fill(QStringLiteral("\\[a"));
        case 8: return fill(QStringLiteral("`a``"));
        case 9: { // a wide header over many short rows
            const qsizetype cols = std::min<qsizetype>(2000, 1 + n / 50);
            return QStringLiteral("|a").repeated(cols) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(cols) +
                   QStringLiteral("|\n") + fill(QStringLiteral("|x\n"));
        }
        case 10: return fill(QStringLiteral("word "));
        case 11: return fill(QStringLiteral("```\n"));
        case 12: return fill(QStringLiteral("<a:"));
        case 13: return fill(QStringLiteral("x")); // one long word
        case 14: // tables after paragraph lines, formulas and citations in cells, no blank line
            return fill(QStringLiteral("p [1] $x$\nq\n| h | $$y$$ |\n|-|-|\n| [2] | $z$ \\( |\n***\n"));
        default: return fill(line() + u'\n');
        }
    }

    std::mt19937_64 rng_;
    qsizetype largest_;
};

// Where two dumps part: a few of their lines from the first that differs.
std::string firstDifference(const QString &a, const QString &b) {
    const QStringList x = a.split(u'\n'), y = b.split(u'\n');
    qsizetype i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    if (i == x.size() && i == y.size()) return {};
    const auto from = [i](const QStringList &l) { return l.mid(std::max<qsizetype>(0, i - 3), 12).join(u'\n').toStdString(); };
    return "from line " + std::to_string(i) + ":\n--- streamed\n" + from(x) + "\n--- built\n" + from(y);
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The UI thread's longest hold while an answer is streamed and built as the chat does, with
// the waits for its parse the program has: in processor time, and on the clock.
std::pair<double, double> uiStall(const QString &markdown, std::mt19937_64 &rng) {
    const AnswerTrees::Bounds saved = AnswerTrees::bounds();
    AnswerTrees::bounds() = AnswerTrees::Bounds{};
    double cpu = 0, wall = 0;
    const auto run = [&](const auto &work) {
        QElapsedTimer clock;
        clock.start();
        const double t0 = threadCpuMs();
        work();
        cpu = std::max(cpu, threadCpuMs() - t0);
        wall = std::max(wall, double(clock.nsecsElapsed()) / 1e6);
    };
    const auto pump = [&](int times) {
        for (int i = 0; i < times; ++i) run([] { QCoreApplication::processEvents(); });
    };
    AnswerDocument doc;
    doc.setMathTypesetter(nullptr);
    doc.setCodeHighlighter(nullptr);
    doc.setTrees(&AnswerTrees::shared());
    doc.setWidth(double(std::uniform_int_distribution<int>(200, 900)(rng)));
    qsizetype at = 0;
    for (int i = 0; i < 12 && at < markdown.size(); ++i) {
        at = std::min(markdown.size(), at + std::uniform_int_distribution<qsizetype>(1, std::max<qsizetype>(1, markdown.size() / 6))(rng));
        run([&] { doc.setMarkdown(markdown.left(at), true); (void)doc.height(); });
        pump(2);
    }
    run([&] { doc.setMarkdown(markdown); (void)doc.height(); });
    QElapsedTimer settle;
    settle.start();
    while (doc.isPlain() && settle.elapsed() < 1000) pump(1);
    AnswerTrees::bounds() = saved;
    return {cpu, wall};
}

// Builds, streams, toggles, paints and hits one answer.
void exercise(const QString &markdown, std::mt19937_64 &rng) {
    const QList<Source> sources = [] {
        Source a;
        a.n = 1;
        a.url = QStringLiteral("https://a.example/1");
        a.title = QStringLiteral("Release notes <img src=\"/dev/zero\">");
        Source b = a;
        b.n = 2;
        b.url = QStringLiteral("ftp://b.example");
        return QList<Source>{a, b};
    }();
    const auto uniform = [&](qsizetype lo, qsizetype hi) { return std::uniform_int_distribution<qsizetype>(lo, hi)(rng); };

    AnswerDocument full;
    full.setMathTypesetter(nullptr);
    full.setCodeHighlighter(nullptr);
    full.setSources(sources);
    full.setWidth(double(uniform(120, 900)));
    full.setMarkdown(markdown);

    AnswerDocument streamed;
    streamed.setMathTypesetter(nullptr);
    streamed.setCodeHighlighter(nullptr);
    streamed.setSources(sources);
    const int steps = markdown.size() > 50000 ? 6 : 60;
    qsizetype at = 0;
    for (int i = 0; i < steps && at < markdown.size(); ++i) {
        at = std::min(markdown.size(), at + uniform(1, std::max<qsizetype>(1, 2 * markdown.size() / steps)));
        streamed.setMarkdown(markdown.left(at), true);
    }
    streamed.setMarkdown(markdown);
    const std::string streamedDiffers = firstDifference(dump::document(streamed), dump::document(full));
    EXPECT_TRUE(streamedDiffers.empty()) << "streamed in " << steps << " steps, " << streamedDiffers;
    if (const QByteArray dir = qgetenv("LOOM_FUZZ_FAILED"); !dir.isEmpty() && ::testing::Test::HasFailure()) {
        QFile out(QStringLiteral("%1/streamed.md").arg(QString::fromLocal8Bit(dir)));
        if (out.open(QIODevice::WriteOnly)) out.write(markdown.toUtf8());
    }

    // A final text that differs from the streamed one (a piece cut out or put in): the
    // document keeps the blocks before the difference and must equal a build of it.
    if (markdown.size() <= 50000) {
        QString edited = markdown;
        const qsizetype where = uniform(0, markdown.size());
        if (uniform(0, 1))
            edited.remove(where, uniform(0, 40));
        else
            edited.insert(where, markdown.mid(uniform(0, markdown.size()), uniform(0, 40)));
        AnswerDocument twice;
        twice.setMathTypesetter(nullptr);
        twice.setCodeHighlighter(nullptr);
        twice.setSources(sources);
        for (qsizetype to = 0; to < markdown.size();) {
            to = std::min(markdown.size(), to + uniform(1, std::max<qsizetype>(1, markdown.size() / 20)));
            twice.setMarkdown(markdown.left(to), true);
        }
        twice.setMarkdown(edited);
        AnswerDocument once;
        once.setMathTypesetter(nullptr);
        once.setCodeHighlighter(nullptr);
        once.setSources(sources);
        once.setMarkdown(edited);
        const std::string editedDiffers = firstDifference(dump::document(twice), dump::document(once));
        EXPECT_TRUE(editedDiffers.empty()) << "edited at " << where << ", " << editedDiffers;
        if (const QByteArray dir = qgetenv("LOOM_FUZZ_FAILED"); !dir.isEmpty() && ::testing::Test::HasFailure()) {
            QFile out(QStringLiteral("%1/edited.md").arg(QString::fromLocal8Bit(dir)));
            if (out.open(QIODevice::WriteOnly)) out.write(markdown.toUtf8() + "\n----- edited -----\n" + edited.toUtf8());
        }
    }

    for (AnswerDocument *doc : {&full, &streamed}) {
        for (int i = 0; i < doc->codeBlockCount() && i < 8; ++i) {
            doc->setCodeWrap(i, true);
            doc->setCodeExpanded(i, true);
            doc->setCodeScroll(i, double(uniform(0, 500)));
            doc->setCodeWrap(i, false);
            doc->setCodeExpanded(i, false);
        }
        const double h = doc->height();
        QImage canvas(300, 200, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        const double top = h > 200 ? double(uniform(0, qsizetype(h) - 200)) : 0;
        painter.translate(0, -top);
        doc->paint(&painter, QRectF(0, top, 300, 200));
        painter.end();
        for (int i = 0; i < 20; ++i) {
            const QPointF p(double(uniform(0, 900)), double(uniform(0, qsizetype(std::max(1.0, h)))));
            (void)doc->targetAt(p);
        }
        const int length = doc->textDocument()->characterCount();
        (void)doc->plainText(int(uniform(0, length)), int(uniform(0, length)));
        (void)doc->codeBlocksIn(QRectF(0, top, 900, 400));
        (void)doc->wideFormulasIn(QRectF(0, top, 900, 400));
    }
}

TEST(AnswerFuzz, RandomAnswersBuildStreamAndPaint) {
    const quint64 seed = qEnvironmentVariableIsSet("LOOM_FUZZ_SEED") ? qgetenv("LOOM_FUZZ_SEED").toULongLong() : 20261217;
    const qint64 seconds = qEnvironmentVariableIntValue("LOOM_FUZZ_SECONDS");
    const int fixedRuns = 8;
    Generator generator(seed, seconds > 0 ? 1 << 20 : 1 << 15);
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ull);
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0, bytes = 0, largest = 0;
    double stallCpu = 0, stallWall = 0;
    QString stalled; // the answer that held the UI thread longest
    // Qt's warnings about the document (a cursor out of range) are faults too.
    static QStringList *warnings = nullptr;
    QStringList caught;
    QHash<QString, int> seen;
    warnings = &caught;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        if (type != QtDebugMsg && type != QtInfoMsg && warnings) warnings->append(m);
    });
    for (; seconds > 0 ? clock.elapsed() < seconds * 1000 : runs < fixedRuns; ++runs) {
        const QString markdown = generator.answer();
        bytes += markdown.size();
        largest = std::max<qint64>(largest, markdown.size());
        SCOPED_TRACE(runs);
        exercise(markdown, rng);
        const auto [cpu, wall] = uiStall(markdown, rng);
        if (cpu > stallCpu) stalled = markdown;
        stallCpu = std::max(stallCpu, cpu);
        stallWall = std::max(stallWall, wall);
        EXPECT_LT(cpu, 1000) << "the UI thread was held";
        // A long run goes on after a warning: each new one is counted, and the first
        // answer that gave it is kept (LOOM_FUZZ_FAILED names a folder).
        for (const QString &w : std::as_const(caught)) {
            if (!seen.contains(w)) {
                if (const QByteArray dir = qgetenv("LOOM_FUZZ_FAILED"); !dir.isEmpty()) {
                    QFile out(QStringLiteral("%1/warning-%2.md").arg(QString::fromLocal8Bit(dir)).arg(seen.size()));
                    if (out.open(QIODevice::WriteOnly)) out.write(markdown.toUtf8());
                }
                std::fprintf(stderr, "answer fuzz: new warning after %lld answers: %s\n", static_cast<long long>(runs),
                             qPrintable(w));
            }
            ++seen[w];
        }
        caught.clear();
        if (HasFailure() || (seconds == 0 && !seen.isEmpty())) break;
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        ADD_FAILURE() << it.value() << " times: " << it.key().toStdString();
    qInstallMessageHandler(previous);
    warnings = nullptr;
    if (seconds > 0) {
        std::fprintf(stderr,
                     "answer fuzz: seed %llu, %lld answers, %lld characters, largest %lld, %lld s; "
                     "longest UI hold %.1f ms processor, %.1f ms clock\n",
                     static_cast<unsigned long long>(seed), static_cast<long long>(runs),
                     static_cast<long long>(bytes), static_cast<long long>(largest),
                     static_cast<long long>(clock.elapsed() / 1000), stallCpu, stallWall);
        if (const QByteArray dir = qgetenv("LOOM_FUZZ_FAILED"); !dir.isEmpty()) {
            QFile out(QStringLiteral("%1/longest-hold.md").arg(QString::fromLocal8Bit(dir)));
            if (out.open(QIODevice::WriteOnly)) out.write(stalled.toUtf8());
        }
    }
}

} // namespace
