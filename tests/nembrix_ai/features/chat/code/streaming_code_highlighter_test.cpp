#include "nembrix_ai/features/chat/code/streaming_code_highlighter.h"

#include "support/async_test_util.h"
#include "highlight_printers.h"
#include "support/qt_printers.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QColor inside(0x6A, 0x73, 0x7D);
const QColor call(0x6F, 0x42, 0xC1);

// A stand-in parser with the two kinds of context a real one has: "/*" or "<"
// opens a region that "*/" or ">" closes (a parse ending inside one is open), and
// a line is a call when the next line starts with "(", so it changes colour when
// that line comes.
HighlightPart fakeParse(const QString &text) {
    HighlightPart part;
    const auto add = [&](const QString &piece, const QColor &color) {
        if (piece.isEmpty()) return;
        if (!part.spans.isEmpty() && part.spans.back().color == color)
            part.spans.back().text += piece;
        else
            part.spans.append({piece, color});
    };
    const QStringList lines = text.split(u'\n');
    bool inRegion = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i] + (i + 1 < lines.size() ? QStringLiteral("\n") : QString());
        if (line.startsWith(u"/*") || line.startsWith(u'<')) inRegion = true;
        const bool isCall = i + 1 < lines.size() && lines[i + 1].startsWith(u'(');
        add(line, isCall ? call : inRegion ? inside : QColor());
        if (line.contains(u"*/") || line.contains(u'>')) inRegion = false;
    }
    if (part.spans.isEmpty()) part.spans = plainSpans(text);
    part.open = inRegion;
    return part;
}

class StreamingCodeHighlighterTest : public ::testing::Test {
protected:
    struct Parse {
        QString text;
        std::shared_ptr<QPromise<HighlightPart>> promise;
    };
    struct Result {
        qsizetype from, to;
        QString text;
    };

    std::unique_ptr<StreamingCodeHighlighter> make(std::chrono::milliseconds pause = 1h) {
        StreamingCodeHighlighterOptions options;
        options.pause = pause;
        options.highlight = [this](const QString &text) {
            auto promise = std::make_shared<QPromise<HighlightPart>>();
            promise->start();
            parses.push_back({text, promise});
            return promise->future();
        };
        auto h = std::make_unique<StreamingCodeHighlighter>(QStringLiteral("cpp"), HighlightColorMap::light(), options);
        QObject::connect(h.get(), &StreamingCodeHighlighter::highlighted,
                         [this](qsizetype from, qsizetype to, const HighlightSpans &spans) {
                             QString text;
                             for (const HighlightSpan &s : spans) text += s.text;
                             results.push_back({from, to, text});
                         });
        return h;
    }
    // Finishes the oldest parse that is still open and waits for its result.
    void finishParse() {
        ASSERT_LT(finished, parses.size());
        Parse &p = parses[finished++];
        const size_t before = results.size();
        p.promise->addResult(fakeParse(p.text));
        p.promise->finish();
        ASSERT_TRUE(testutil::waitUntil([&] { return results.size() > before; }));
    }

    std::deque<Parse> parses;
    size_t finished = 0;
    std::vector<Result> results;
};

TEST_F(StreamingCodeHighlighterTest, ParsesOnlyCompletedLinesOneAtATimeWithTheLatestText) {
    auto h = make();
    for (const char *code : {"i", "in", "int", "int x", "int x = 1;"}) h->setCode(QString::fromLatin1(code));
    EXPECT_TRUE(parses.empty()); // no parse per delta within a line

    h->setCode(QStringLiteral("int x = 1;\n"));
    ASSERT_EQ(parses.size(), 1u);
    EXPECT_EQ(parses[0].text, QStringLiteral("int x = 1;\n"));
    EXPECT_TRUE(h->isParsing());

    // While it runs, three more lines come: they wait for it and go in one parse,
    // which starts after the first (it ended outside any region).
    for (const char *code : {"int x = 1;\ny", "int x = 1;\ny\n", "int x = 1;\ny\nz\n", "int x = 1;\ny\nz\nw\nv"})
        h->setCode(QString::fromLatin1(code));
    EXPECT_EQ(parses.size(), 1u);
    finishParse();
    ASSERT_EQ(parses.size(), 2u);
    EXPECT_EQ(parses[1].text, QStringLiteral("y\nz\nw\n"));
    finishParse();
    EXPECT_EQ(parses.size(), 2u);
    EXPECT_FALSE(h->isParsing());
    EXPECT_EQ(h->highlightedLength(), QStringLiteral("int x = 1;\ny\nz\nw\n").size());
    EXPECT_EQ(h->spans(), plainSpans(QStringLiteral("int x = 1;\ny\nz\nw\n")));
}

TEST_F(StreamingCodeHighlighterTest, AnUnfinishedLineIsParsedOnceTheStreamPauses) {
    auto h = make(5ms);
    h->setCode(QStringLiteral("a\nbc"));
    ASSERT_EQ(parses.size(), 1u);
    EXPECT_EQ(parses[0].text, QStringLiteral("a\n"));
    finishParse();
    ASSERT_TRUE(testutil::waitUntil([&] { return parses.size() == 2; }));
    EXPECT_EQ(parses[1].text, QStringLiteral("bc"));
    finishParse();
    EXPECT_EQ(results.back().from, 2);
    testutil::pump(30ms);
    EXPECT_EQ(parses.size(), 2u); // nothing new: no further parse

    // The line is parsed again from its start once it is complete.
    h->setCode(QStringLiteral("a\nbcd\n"));
    ASSERT_EQ(parses.size(), 3u);
    EXPECT_EQ(parses[2].text, QStringLiteral("bcd\n"));
}

TEST_F(StreamingCodeHighlighterTest, ParsesRestartAfterClosedRegionsAndResultsCoverWhatChanged) {
    auto h = make();
    struct Step {
        const char *added;
        const char *parsed; // what the parse is given
        qsizetype from;     // where the result starts: the first line whose colours changed
        const char *tail;
    };
    QString code;
    for (const Step &step : {
             Step{"a\nb\n", "a\nb\n", 0, "a\nb\n"},
             Step{"/* note\n", "/* note\n", 4, "/* note\n"},          // opens a region
             Step{"still\n", "/* note\nstill\n", 12, "still\n"},      // parsed with its region
             Step{"*/\nc\n", "/* note\nstill\n*/\nc\n", 18, "*/\nc\n"}, // closed: later parses start after it
             Step{"<t\nd\n", "<t\nd\n", 23, "<t\nd\n"},
             Step{"(1)\n", "<t\nd\n(1)\n", 26, "d\n(1)\n"},           // the line before became a call
             Step{">\ne\n", "<t\nd\n(1)\n>\ne\n", 32, ">\ne\n"},
             Step{"f\n", "f\n", 36, "f\n"},
         }) {
        SCOPED_TRACE(step.added);
        code += QString::fromLatin1(step.added);
        h->setCode(code);
        ASSERT_EQ(parses.size(), finished + 1);
        EXPECT_EQ(parses.back().text, QString::fromLatin1(step.parsed));
        finishParse();
        EXPECT_EQ(results.back().from, step.from);
        EXPECT_EQ(results.back().to, code.size());
        EXPECT_EQ(results.back().text, QString::fromLatin1(step.tail));
    }
    // What the pieces add up to is what one parse of the whole block gives here.
    EXPECT_EQ(h->spans(), fakeParse(code).spans);
}

TEST_F(StreamingCodeHighlighterTest, AParseThatEndsAfterTheBlockIsGoneChangesNothing) {
    auto h = make();
    h->setCode(QStringLiteral("a\n"));
    ASSERT_EQ(parses.size(), 1u);
    h.reset(); // the message scrolled away mid-parse
    parses[0].promise->addResult(fakeParse(parses[0].text));
    parses[0].promise->finish();
    testutil::pump(20ms);
    EXPECT_TRUE(results.empty());
}

} // namespace
