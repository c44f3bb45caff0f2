// Answers of any size and shape: deep nesting, wide tables, openers without closers and
// very long texts are built on a small stack, with a bounded number of table cells and
// characters, and without losing the text they hold.
#include "document_dump.h"

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"
#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/l10n/app_strings.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// What a built document holds, for the checks below.
struct Built {
    bool finished = false;
    QString text;          // the document's text, objects as written
    double maxIndent = 0;  // the largest left margin of a block
    int cells = 0;         // table cells, all tables together
    int tables = 0;
    double height = 0;
};

Built measure(const AnswerDocument &doc) {
    Built b;
    b.finished = true;
    QTextDocument *d = doc.textDocument();
    b.text = doc.plainText(0, d->characterCount());
    for (QTextBlock block = d->begin(); block.isValid(); block = block.next())
        b.maxIndent = std::max(b.maxIndent, block.blockFormat().leftMargin());
    for (QTextFrame *f : d->rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(f)) {
            b.cells += t->rows() * t->columns();
            ++b.tables;
        }
    b.height = doc.height();
    return b;
}

// Builds `markdown` (at once, or streamed in `pieces` steps) on a thread with a stack of
// `stackBytes`, as small as on platforms with small default stacks: a renderer that
// recurses once per level of nesting overflows it.
Built buildOnSmallStack(const QString &markdown, uint stackBytes = 512 * 1024, int pieces = 1) {
    Built result;
    QThread *thread = QThread::create([&] {
        AnswerDocument doc;
        doc.setMathTypesetter(nullptr);
        doc.setCodeHighlighter(nullptr);
        doc.setWidth(700);
        for (int i = 1; i < pieces; ++i) doc.setMarkdown(markdown.left(markdown.size() * i / pieces), true);
        doc.setMarkdown(markdown);
        result = measure(doc);
    });
    thread->setStackSize(stackBytes);
    thread->start();
    thread->wait();
    delete thread;
    return result;
}

QString repeated(const char *piece, qsizetype times) {
    return QString::fromUtf8(piece).repeated(times);
}

TEST(AnswerBounds, DeepNestingIsWrittenFlatOnASmallStack) {
    const double deepestIndent = (answer::maxBlockDepth + 1) * AnswerStyle::listIndent;
    const struct {
        const char *name;
        QString markdown;
        const char *word; // must still be there
    } cases[] = {
        {"emphasis 2 x 49000", repeated("*", 49000) + QStringLiteral("word") + repeated("*", 49000), "word"},
        {"strong and emphasis mixed", repeated("**_", 2000) + QStringLiteral("word") + repeated("_**", 2000), "word"},
        {"links", repeated("[", 3000) + QStringLiteral("word") + repeated("](https://x.example)", 3000), "word"},
        {"lists 300 lines", [] {
             QString s;
             for (int i = 0; i < 300; ++i) s += QString(i * 2, u' ') + QStringLiteral("- l%1\n").arg(i);
             return s;
         }(), "l299"},
        {"list markers on one line", repeated("- ", 30000) + QStringLiteral("word"), "word"},
        {"quotes 30000", repeated("> ", 30000) + QStringLiteral("word"), "word"},
        {"quotes and lists", repeated("> - 1. ", 10000) + QStringLiteral("word\n\nafter"), "after"},
        {"quotes on many lines", [] {
             QString s;
             for (int i = 1; i <= 300; ++i) s += repeated("> ", i) + QStringLiteral("q%1\n").arg(i);
             return s;
         }(), "q300"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = buildOnSmallStack(c.markdown);
        ASSERT_TRUE(built.finished);
        EXPECT_TRUE(built.text.contains(QString::fromUtf8(c.word)));
        EXPECT_LE(built.maxIndent, deepestIndent);
    }
}

TEST(AnswerBounds, NestingWithinTheLimitsKeepsItsStructure) {
    // Below the limits every level still gets its indent, quote and format.
    QString lists;
    for (int i = 0; i < answer::maxBlockDepth; ++i) lists += QString(i * 2, u' ') + QStringLiteral("- level\n");
    AnswerDocument doc;
    doc.setMarkdown(lists);
    EXPECT_EQ(measure(doc).maxIndent, answer::maxBlockDepth * AnswerStyle::listIndent);

    // Beyond the limit, the words take the format of the deepest level written.
    doc.setMarkdown(QStringLiteral("a ") + repeated("*", 2 * 40) + QStringLiteral("deep") + repeated("*", 2 * 40) + QStringLiteral(" b"));
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("'deep' Inter 16px w700")));
    doc.setMarkdown(QStringLiteral("~~a *b **c [d *e* f](https://x.example) g** h* i~~"));
    EXPECT_TRUE(dump::document(doc).contains(QStringLiteral("'d e f' Inter 16px w700 italic strike underline")));
}

TEST(AnswerBounds, OpenersWithoutClosersAreScannedOnce) {
    // A megabyte of openers whose closer never comes (or comes once, at the very end):
    // a scan that runs to the end again for each of them does not finish.
    const qsizetype size = 1 << 20;
    const auto fill = [&](const char *piece) { return repeated(piece, size / qsizetype(std::strlen(piece))); };
    const auto backtickRuns = [&] { // runs of 1, 2, 3, ... backticks: none has a closer
        QString s;
        for (int r = 1; s.size() < size; ++r) s += QString(r, u'`') + u'a';
        return s;
    };
    const CitationSyntax citations({1});
    const struct {
        const char *name;
        QString markdown;
        qsizetype tokens;
    } cases[] = {
        {"link destinations", fill("x]("), 0},
        {"link destinations, closed at the end", fill("x](") + QStringLiteral(") $y$"), 1},
        {"inline formulas", fill("\\(a"), 0},
        {"inline formulas, closed at the end", fill("\\(a") + QStringLiteral("\\)"), 1},
        {"display formulas", fill("\\[a"), 0},
        {"code spans", backtickRuns(), 0},
        {"citations", fill("[1, 1,"), 0},
        {"autolinks", fill("<a:b"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedAnswer parsed = ParsedAnswer::parse(c.markdown, citations);
        EXPECT_EQ(parsed.tokens().size(), c.tokens);
    }
}

TEST(AnswerBounds, TheLinearScansFindWhatTheFullScansFound) {
    // Formulas and markers are not looked for inside code spans and link destinations.
    const CitationSyntax citations({1});
    const struct {
        const char *markdown;
        QStringList tokens; // as written, in order
    } cases[] = {
        {"[a](x$y$) $z$", {"$z$"}},
        {"[a](b(c)d$e$) $f$", {"$f$"}},
        {"[a](b $x$", {"$x$"}},                          // never closed: no destination
        {"[a](b\\) $x$) $y$", {"$y$"}},                // an escaped ")" does not close it
        {"[a](b ( $x$ [c](d) $y$", {"$x$", "$y$"}},       // "(" never closed; "](d)" closes its own
        {"[a](b) [c](d $x$) [1]", {"[1]"}},
        {"<https://x.example/$a$> $b$ <not a link $c$>", {"$b$", "$c$"}},
        {"<a:$x$ <b:c> $y$", {"$x$", "$y$"}},
        {"`` `$a$` `` $b$ ` $c$", {"$b$", "$c$"}},       // a run closes only at a run as long
        {"` a `` $x$ ` $y$", {"$y$"}},
        {"``` $a$ `` $b$ ``` $c$ `", {"$c$"}},
        {"\\(a \\(b \\) \\(c", {"\\(a \\(b \\)"}},
        {"$$a $$ $$b", {"$$a $$"}},
        {"\\[a \\] \\[b \\]", {"\\[a \\]", "\\[b \\]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        const ParsedAnswer parsed = ParsedAnswer::parse(QString::fromUtf8(c.markdown), citations);
        QStringList found;
        for (const InlineToken &t : parsed.tokens()) found << t.source;
        EXPECT_EQ(found, c.tokens);
    }
}

TEST(AnswerBounds, ALongAnswerShowsItsStartAndANoteThatTheRestIsLeftOut) {
    const QString note = AppStrings(QStringLiteral("en")).answerCut();
    QString paragraphs;
    for (int i = 0; paragraphs.size() < (1 << 20); ++i)
        paragraphs += QStringLiteral("Paragraph %1 has **some** words in it and goes on for a while.\n\n").arg(i);
    const QString longLine = QStringLiteral("word ").repeated(AnswerDocument::maxShownLength / 5 - 1) + QStringLiteral("ab") +
                             QStringLiteral("\U0001F600").repeated(1000);
    const struct {
        const char *name;
        QString markdown;
        bool cut;
        QString lastShown; // the end of what is shown
    } cases[] = {
        {"short", QStringLiteral("Short answer."), false, QStringLiteral("Short answer.")},
        {"at the limit", QStringLiteral("word ").repeated(AnswerDocument::maxShownLength / 5 - 1) + QStringLiteral("last!"), false,
         QStringLiteral("word last!")},
        {"a megabyte of paragraphs", paragraphs, true, QStringLiteral("goes on for a while.")},
        {"one long line", longLine, true, QStringLiteral("word ab")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnswerDocument doc;
        doc.setTexts(AppStrings(QStringLiteral("en")));
        doc.setMarkdown(c.markdown);
        EXPECT_EQ(doc.markdown(), c.markdown); // the message's text stays whole
        EXPECT_EQ(doc.isCut(), c.cut);
        const QString text = doc.plainText(0, doc.textDocument()->characterCount());
        EXPECT_LE(text.size(), AnswerDocument::maxShownLength + note.size() + 1);
        EXPECT_EQ(text.endsWith(note), c.cut);
        const QString shown = c.cut ? text.left(text.size() - note.size()).trimmed() : text;
        EXPECT_TRUE(shown.endsWith(c.lastShown) || (c.cut && shown.endsWith(QStringLiteral("\U0001F600"))))
            << shown.right(40).toStdString();
        for (qsizetype i = 0; i < shown.size(); ++i)
            ASSERT_FALSE(shown[i].isHighSurrogate() && (i + 1 == shown.size() || !shown[i + 1].isLowSurrogate()));

        // Streamed past the limit, it ends as built at once, and stops growing meanwhile. (Up to
        // the limit, a long paragraph streams in pieces.)
        AnswerDocument streamed;
        streamed.setTexts(AppStrings(QStringLiteral("en")));
        for (int i = 1; i <= 10; ++i) streamed.setMarkdown(c.markdown.left(c.markdown.size() * i / 10), true);
        if (c.cut) {
            EXPECT_EQ(dump::document(streamed), dump::document(doc));
        }
        streamed.setMarkdown(c.markdown);
        EXPECT_EQ(dump::document(streamed), dump::document(doc));
    }
}

// A table with `cols` columns and `rows` rows under its header; cell (r, c) holds "r<r>c<c>";
// `written` cells of each row are written (the parser pads the rest).
QString table(int cols, int rows, int written = -1) {
    if (written < 0) written = cols;
    QString s = QStringLiteral("|h").repeated(cols) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(cols) + QStringLiteral("|\n");
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < written; ++c) s += QStringLiteral("|r%1c%2").arg(r).arg(c);
        s += QStringLiteral("|\n");
    }
    return s;
}

TEST(AnswerBounds, TablesBuildABoundedNumberOfCellsAndKeepTheRestAsText) {
    const struct {
        const char *name;
        QString markdown;
        int cells;        // table cells built
        QStringList words; // still shown
    } cases[] = {
        {"small: whole", table(5, 10), 55, {"r9c4"}},
        {"at the limit", table(4, answer::maxTableCells / 4 - 1), answer::maxTableCells, {"r98c3"}},
        {"rows beyond the limit", table(8, 200), answer::maxTableCells, {"r48c7", "r49c0 | r49c1", "r199c7"}},
        {"padded rows (1.8 KB, 90000 cells asked): text", table(300, 300, 1), 0, {"|h|h", "|-|-", "r0c0", "r299c0"}},
        {"padded rows in a quote", QStringLiteral("> ") + table(300, 300, 1).replace(u'\n', QStringLiteral("\n> ")), 0, {"r299c0"}},
        {"padded rows within the parser's limit", table(300, 20, 1), 300, {"r19c0"}},
        {"wider than the limit", table(answer::maxTableCells + 1, 2), 0, {"r1c400"}},
        {"many tables", (table(10, 19) + QStringLiteral("\ntext\n\n")).repeated(8) + table(2, 2), answer::maxAnswerCells, {"r18c9", "r1c1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnswerDocument doc;
        doc.setMarkdown(c.markdown);
        const Built built = measure(doc);
        EXPECT_EQ(built.cells, c.cells);
        for (const QString &w : c.words) EXPECT_TRUE(built.text.contains(w)) << w.toStdString();
        // Padding adds nothing to the text: a padded row is as long as it was written.
        EXPECT_LE(built.text.size(), c.markdown.size() * 2);

        // Streamed, the same budget gives the same document.
        AnswerDocument streamed;
        for (int i = 1; i <= 10; ++i) streamed.setMarkdown(c.markdown.left(c.markdown.size() * i / 10), true);
        streamed.setMarkdown(c.markdown);
        EXPECT_EQ(dump::document(streamed), dump::document(doc));
    }
}

// Whether a table is read as one depends on its rows counted up to a line that ends them:
// every line counted as an end must end the table for the parser too, in any container
// (else a table could build more cells than counted). List items end one, also empty ones
// or numbers other than 1, and so does a quote that opens inside the table's container.
TEST(AnswerBounds, LinesThatEndATablesRowCountEndItForTheParser) {
    const struct {
        const char *container; // the table's lines start with it (its first line: `first`)
        const char *first;
        const char *line;
        bool ends;
    } cases[] = {
        {"", "", "- x", true}, {"", "", "+ x", true}, {"", "", "* x", true}, {"", "", "2) x", true},
        {"", "", "1.", true}, {"", "", "-\tx", true}, {"", "", "   - x", true}, {"", "", "> x", true},
        {"", "", "-x", false}, {"", "", "1234567890. x", false}, {"", "", "    - x", false},
        {"> ", "> ", "> - x", true}, {"> ", "> ", "- x", true}, {"> ", "> ", "> > x", true},
        {"> ", "> ", "> x", false}, {"> ", "> ", "x", false},
        {"  ", "- ", "  - x", true}, {"  ", "- ", "- x", true}, {"  ", "- ", "  > x", true},
        {"  ", "- ", "    - x", false}, {"  ", "- ", "      > x", false},
        {">   ", "> - ", "> > x", true}, {">   ", "> - ", ">   - x", true}, {">   ", "> - ", ">   x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + "| h |\n" + c.line);
        const QString container = QString::fromLatin1(c.container), line = QString::fromLatin1(c.line);
        const QString delimiter = container + QStringLiteral("|---|");
        EXPECT_EQ(ParsedAnswer::endsTableRows(line, ParsedAnswer::quoteMarkers(delimiter)), c.ends);
        if (!c.ends) continue;
        const QString markdown = QString::fromLatin1(c.first) + QStringLiteral("| h |\n") + delimiter + u'\n' + container +
                                 QStringLiteral("| r |\n") + line + u'\n' + container + QStringLiteral("| s |\n");
        const ParsedAnswer parsed = ParsedAnswer::parse(markdown, CitationSyntax(QList<qint64>{}));
        int rows = -1;
        cmark_iter *it = cmark_iter_new(parsed.root());
        for (cmark_event_type ev; rows < 0 && (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
            cmark_node *n = cmark_iter_get_node(it);
            const char *type = cmark_node_get_type_string(n);
            if (ev != CMARK_EVENT_ENTER || !type || std::strcmp(type, "table") != 0) continue;
            rows = 0;
            for (cmark_node *r = cmark_node_first_child(n); r; r = cmark_node_next(r)) ++rows;
        }
        cmark_iter_free(it);
        EXPECT_EQ(rows, 2) << "the header and the row before the line";
    }
}

// Writes `markdown` at once, or streamed 37 characters at a time and then ended.
void writeAnswer(AnswerDocument &doc, const QString &markdown, int width, bool streamed) {
    doc.setMathTypesetter(nullptr);
    doc.setWidth(width);
    if (streamed)
        for (qsizetype to = 1; to < markdown.size(); to += 37) doc.setMarkdown(markdown.left(to), true);
    doc.setMarkdown(markdown);
}

} // namespace

// Past its first characters a long run is laid out without the font's optional shaping
// (most of a layout's time: a huge word would hold the UI thread when its paragraph is
// laid out), but only where its letters look the same without: joining scripts, marks
// and characters outside the BMP keep it, and so do the words around the run.
TEST(AnswerBounds, ALongRunIsUnshapedOnlyWhereItsLettersLookTheSame) {
    const int past = answer::AnswerRenderer::longRun + 50; // a character well inside the run
    const QString arabic = QString(QChar(0x0645)), hebrew = QString(QChar(0x05E9));
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const struct {
        const char *name;
        QString paragraph;
        QString at;   // the character looked at: the first one after ...
        int after;    // ... this many characters of the paragraph (our breaks not counted)
        bool unshaped;
    } cases[] = {
        {"Latin letters", QStringLiteral("Words ") + QStringLiteral("x").repeated(400) + QStringLiteral(" after"), QStringLiteral("x"), 6 + past, true},
        {"the run's start", QStringLiteral("Words ") + QStringLiteral("x").repeated(400), QStringLiteral("x"), 6 + 20, false},
        {"words before it", QStringLiteral("Words ") + QStringLiteral("x").repeated(400), QStringLiteral("W"), 0, false},
        {"words after it", QStringLiteral("x").repeated(400) + QStringLiteral(" after"), QStringLiteral("a"), 401, false},
        {"digits and signs", QStringLiteral("0-9+").repeated(100), QStringLiteral("0"), 200, true},
        {"Hebrew letters", hebrew.repeated(400), hebrew, past, true},
        {"Arabic letters join", arabic.repeated(400), arabic, past, false},
        {"Arabic after Latin", QStringLiteral("x").repeated(200) + arabic.repeated(200), arabic, 300, false},
        {"combining marks", QStringLiteral("e\u0301").repeated(300), QStringLiteral("e"), 2 * past, false},
        {"emoji", emoji.repeated(300), emoji.left(1), 2 * past, false},
        {"in emphasis", QStringLiteral("**") + QStringLiteral("b").repeated(400) + QStringLiteral("**"), QStringLiteral("b"), past, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool streamed : {false, true}) {
            AnswerDocument doc;
            writeAnswer(doc, c.paragraph, 700, streamed);
            const QTextBlock b = doc.textDocument()->begin();
            int seen = 0; // characters of the paragraph before the fragment
            std::optional<bool> unshaped;
            for (auto it = b.begin(); !it.atEnd() && !unshaped; ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().boolProperty(answer::AddedBreak)) continue;
                if (c.after < seen + f.length()) {
                    EXPECT_EQ(f.text().mid(c.after - seen, c.at.size()), c.at);
                    unshaped = bool(f.charFormat().fontStyleStrategy() & QFont::PreferNoShaping);
                }
                seen += f.length();
            }
            ASSERT_TRUE(unshaped.has_value());
            EXPECT_EQ(*unshaped, c.unshaped);
        }
    }
}

namespace {

// The glyphs a block is drawn with, all its lines.
QList<quint32> glyphsOf(const QTextBlock &b) {
    QList<quint32> out;
    const QTextLayout *layout = b.layout();
    for (int i = 0; i < layout->lineCount(); ++i)
        for (const QGlyphRun &r : layout->lineAt(i).glyphRuns()) out += r.glyphIndexes();
    return out;
}

} // namespace

// A long run in a joining script gets its breaks where its letters do not join: Qt shapes
// the text on either side of a break apart (the zero-width space comes from the body font,
// the letters from a fallback one), so a break between joining letters would draw them
// apart. Drawn with the glyphs of the same text without breaks, on however many lines.
TEST(AnswerBounds, ALongRunInAJoiningScriptKeepsItsLettersJoined) {
    const QString words = QStringLiteral("\u0645\u0631\u062D\u0628\u0627\u0628\u0627\u0644\u0639\u0627\u0644\u0645"); // words run together
    const QString sparse = QStringLiteral("\u0628\u0633\u0645\u0644\u0647\u0639\u0646\u064A").repeated(3) + QChar(0x0627); // one letter in 25 ends a join
    const QString ligatures = QStringLiteral("\u0643\u062A\u0627\u0628\u0644\u0627\u0639\u0628\u0648\u0631\u062F\u0644\u0627"); // lam-alef
    QString marked; // a mark after every letter
    for (QChar c : words) marked += c + QStringLiteral("\u064E");
    const struct {
        const char *name;
        QString markdown;
        QString plain; // the paragraph as drawn, without breaks
    } cases[] = {
        {"words run together", words.repeated(50), words.repeated(50)},
        {"few places that do not join", sparse.repeated(25), sparse.repeated(25)},
        {"ligatures", ligatures.repeated(40), ligatures.repeated(40)},
        {"marks", marked.repeated(30), marked.repeated(30)},
        {"after words", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 ") + sparse.repeated(25), QStringLiteral("\u0645\u0631\u062D\u0628\u0627 ") + sparse.repeated(25)},
        {"after Latin letters in the run", QStringLiteral("x").repeated(150) + sparse.repeated(20), QStringLiteral("x").repeated(150) + sparse.repeated(20)},
        {"in emphasis", QStringLiteral("**") + sparse.repeated(25) + QStringLiteral("**"), sparse.repeated(25)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "streamed" : "built");
            AnswerDocument doc;
            writeAnswer(doc, c.markdown, 400, streamed);
            const QTextDocument &d = *doc.textDocument();
            d.documentLayout()->documentSize();
            const QTextBlock b = d.begin();
            const int breaks = int(b.text().count(QChar(0x200B)));
            ASSERT_GT(breaks, 0);
            ASSERT_GT(b.layout()->lineCount(), 2) << "the run does not wrap";
            EXPECT_EQ(doc.plainText(0, d.characterCount()).trimmed(), c.plain);

            // The same text in the same formats without breaks, on one line.
            QTextDocument whole;
            whole.setDefaultFont(d.defaultFont());
            whole.setTextWidth(1e6);
            QTextCursor cursor(&whole);
            cursor.setBlockFormat(b.blockFormat());
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (!it.fragment().charFormat().boolProperty(answer::AddedBreak))
                    cursor.insertText(it.fragment().text(), it.fragment().charFormat());
            whole.documentLayout()->documentSize();
            ASSERT_EQ(whole.begin().layout()->lineCount(), 1);
            // Right-to-left lines are drawn in visual order: compare the glyphs in any
            // order; each break adds one, but where it ends a line.
            QList<quint32> drawn = glyphsOf(b), expected = glyphsOf(whole.begin());
            std::sort(drawn.begin(), drawn.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_TRUE(std::includes(drawn.begin(), drawn.end(), expected.begin(), expected.end()));
            EXPECT_LE(drawn.size() - expected.size(), breaks);
        }
    }
}

// A run of characters without a place to break a line (Qt breaks one in time that grows
// much faster than the run) gets zero-width spaces of ours, never inside a surrogate
// pair nor before a combining mark; copying leaves them out and keeps the answer's own.
TEST(AnswerBounds, LongRunsWithoutBreaksGetBreakOpportunitiesThatCopyLeavesOut) {
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString accented = QStringLiteral("e\u0301");
    const struct {
        const char *name;
        QString markdown;
        QString copied; // what the document copies
        bool breaks;    // whether breaks of ours are expected
        int longest = answer::AnswerRenderer::longRun + 1; // characters without a place to break
    } cases[] = {
        {"words", QStringLiteral("Plain words, and a `span` of code."), QStringLiteral("Plain words, and a span of code."), false},
        {"a word within the limit", QStringLiteral("y").repeated(answer::AnswerRenderer::longRun - 1), QStringLiteral("y").repeated(99), false},
        {"100,000 letters", QStringLiteral("x").repeated(100000), QStringLiteral("x").repeated(100000), true},
        {"across emphasis and code", QStringLiteral("ab**cd**ef`gh`").repeated(2000), QStringLiteral("abcdefgh").repeated(2000), true},
        {"surrogate pairs", emoji.repeated(3000), emoji.repeated(3000), true},
        {"combining marks", accented.repeated(3000), accented.repeated(3000), true},
        {"a zero-width space of the answer's own", QStringLiteral("a\u200Bb ") + QStringLiteral("z").repeated(500),
         QStringLiteral("a\u200Bb ") + QStringLiteral("z").repeated(500), true},
        {"Arabic words run together", QStringLiteral("\u0645\u0631\u062D\u0628\u0627").repeated(200),
         QStringLiteral("\u0645\u0631\u062D\u0628\u0627").repeated(200), true},
        {"Arabic letters that all join", QStringLiteral("\u0628\u0633\u0645").repeated(1000), QStringLiteral("\u0628\u0633\u0645").repeated(1000), true,
         answer::AnswerRenderer::longRun - answer::AnswerRenderer::breakEvery + answer::AnswerRenderer::joinedBreakEvery},
        {"in a heading and a table cell", QStringLiteral("# ") + QStringLiteral("h").repeated(400) +
                                              QStringLiteral("\n\n| a |\n|---|\n| ") + QStringLiteral("c").repeated(400) + QStringLiteral(" |"),
         QStringLiteral("h").repeated(400) + QStringLiteral("\n\na\n") + QStringLiteral("c").repeated(400), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool streamed : {false, true}) {
            AnswerDocument doc;
            doc.setMathTypesetter(nullptr);
            doc.setCodeHighlighter(nullptr);
            doc.setWidth(700);
            if (streamed)
                for (qsizetype to = 1; to < c.markdown.size(); to += 997) doc.setMarkdown(c.markdown.left(to), true);
            doc.setMarkdown(c.markdown);
            const QTextDocument &d = *doc.textDocument();
            EXPECT_EQ(doc.plainText(0, d.characterCount()).trimmed(), c.copied);
            int added = 0;
            for (QTextBlock b = d.begin(); b.isValid(); b = b.next()) {
                const QString text = b.text();
                int run = 0; // characters since a place to break
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextFragment f = it.fragment();
                    if (!f.charFormat().boolProperty(answer::AddedBreak)) continue;
                    ++added;
                    ASSERT_EQ(f.text(), QString(QChar(0x200B)));
                    const int at = f.position() - b.position();
                    ASSERT_GT(at, 0);
                    EXPECT_FALSE(text[at - 1].isHighSurrogate());
                    if (at + 1 < text.size()) {
                        EXPECT_FALSE(text[at + 1].isMark());
                    }
                }
                for (QChar ch : text) {
                    run = ch.isSpace() || ch == QChar(0x200B) ? 0 : run + 1;
                    ASSERT_LE(run, c.longest) << "a run without a break";
                }
            }
            EXPECT_EQ(added > 0, c.breaks) << added;
        }
    }
}
