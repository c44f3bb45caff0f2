// The answer document: what each Markdown element becomes, what stays text, what a
// click opens, and that updating it while an answer streams gives the same document
// as building the text at once.
#include "answer_samples.h"
#include "document_dump.h"

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/assistant_markdown.h"

#include "support/qt_printers.h"
#include "support/stream_shapes.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QDebug>

#include <functional>
#include <memory>
#include <random>

namespace {

QString dumpOf(const QString &markdown, const QList<Source> &sources = {}) {
    AnswerDocument doc;
    doc.setMathTypesetter(nullptr);
    doc.setCodeHighlighter(nullptr);
    doc.setSources(sources);
    doc.setMarkdown(markdown);
    return dump::document(doc);
}

QString fullDumpOf(const AnswerDocument &doc) {
    QString d = dump::document(doc);
    for (int i = 0; i < doc.codeBlockCount(); ++i) d += QStringLiteral("code %1: %2\n").arg(i).arg(doc.code(i));
    return d + QStringLiteral("height %1\n").arg(doc.height());
}

// The point at the middle of the first occurrence of `text` (or of the character at
// `offset` into it) in document coordinates.
QPointF pointOf(const AnswerDocument &doc, const QString &text, int offset = 0) {
    QTextDocument *d = doc.textDocument();
    d->documentLayout()->documentSize();
    const QTextCursor found = d->find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    const int pos = found.selectionStart() + offset;
    const QTextBlock block = d->findBlock(pos);
    const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
    const double x0 = line.cursorToX(pos - block.position()), x1 = line.cursorToX(pos - block.position() + 1);
    const QRectF blockRect = d->documentLayout()->blockBoundingRect(block);
    return QPointF(blockRect.left() - block.layout()->boundingRect().left() + (x0 + x1) / 2,
                   blockRect.top() - block.layout()->boundingRect().top() + line.y() + line.height() / 2);
}

TEST(AnswerDocument, ElementsGetTheirFormats) {
    // Each case: Markdown, then text that must appear in the dump (a block's layout
    // line or a run with its format).
    const struct {
        const char *markdown;
        QStringList expected;
    } cases[] = {
        {"Plain", {"'Plain' Inter 16px fg#141519", "lh2:24.8"}},
        {"# One", {"h1 top10 lh2:29.7", "'One' Inter 22px w600"}},
        {"## Two", {"h2 top8", "'Two' Inter 19px w600"}},
        {"### Three", {"h3 top6", "17px w600"}},
        {"#### Four", {"h4 lh2:20.925", "'Four' Inter 16px w600"}},
        {"*em* **strong** ~~gone~~", {"'em' Inter 16px italic", "'strong' Inter 16px w700", "'gone' Inter 16px strike"}},
        {"Call `run()` now", {"'run()' Loomdesk Mono 14px fg#141519 bg#ffeceef2"}},
        {"[docs](https://docs.example.com)", {"'docs' Inter 16px underline fg#2470b4 target1=https://docs.example.com"}},
        {"Line one  \nline two", {"'Line one⏎line two'"}},
        {"Soft\nbreak", {"'Soft break'"}},
        {"- a\n- b", {"left28 marker'•'@28", "top4 left28 marker'•'@28"}},
        {"3. c\n4. d", {"marker'3.'@28", "marker'4.'@28"}},
        {"- a\n  - b", {"left56 marker'•'@56"}},
        {"1. a\n\n2. b", {"top12 left28 marker'2.'@28"}}, // a loose list keeps the block spacing
        {"- [x] done\n- [ ] open", {"marker'☑'", "marker'☐'"}},
        {"> quoted", {"top2 left14 right8 quote[0]", "'quoted' Inter 16px fg#515a6e"}},
        {"> a\n>\n> > b", {"quote[0,1]"}},
        {"---", {"role4 lh2:1"}},
        {"```py\nx = 1\n```", {"role1 top4 lh2:34", "role2 top8 left14 right14 nowrap lh2:20.25", "'x = 1' Loomdesk Mono 14px fg#24292e", "role3 lh2:10"}},
        {"| a | b |\n|:-|-:|\n| 1 | 2 |", {"TABLE 2x2 top0 left0 head1", "cell 0,0 [role0 left4 right4 align17", "'a' Inter 16px w600", "cell 1,1 [role0 left4 right4 align18"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        const QString d = dumpOf(QString::fromUtf8(c.markdown));
        for (const QString &e : c.expected) EXPECT_TRUE(d.contains(e)) << e.toStdString() << "\n" << d.toStdString();
    }
}

TEST(AnswerDocument, HtmlIsShownAsWritten) {
    const QString d = dumpOf(QStringLiteral("Inline <b onclick=\"x()\">bold</b> tag\n\n<div>\n<script>alert(1)</script>\n</div>\n\n"
                                            "<img src=\"https://x.example/a.png\">"));
    EXPECT_TRUE(d.contains(QStringLiteral("'Inline <b onclick=\"x()\">bold</b> tag'")));
    EXPECT_TRUE(d.contains(QStringLiteral("'<div>⏎<script>alert(1)</script>⏎</div>'")));
    EXPECT_TRUE(d.contains(QStringLiteral("'<img src=\"https://x.example/a.png\">'")));
    EXPECT_FALSE(d.contains(QStringLiteral("IMAGE")));
    EXPECT_FALSE(d.contains(QStringLiteral(" w700"))); // <b> does not make anything bold
}

TEST(AnswerDocument, NothingIsEverFetched) {
    AnswerDocument doc;
    int asked = 0;
    doc.textDocument()->setResourceProvider([&](const QUrl &url) {
        ++asked;
        ADD_FAILURE() << "resource asked for: " << url.toString().toStdString();
        return QVariant();
    });
    doc.setMarkdown(QStringLiteral("![diagram](https://cdn.example.com/a.png) ![](file:///etc/hosts)\n\n"
                                   "<img src=\"https://cdn.example.com/b.png\">\n\n"
                                   "![local](qrc:/icon.png) and [ref]\n\n[ref]: https://cdn.example.com/c.png"));
    QImage canvas(600, int(doc.height()) + 10, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    doc.paint(&painter, QRectF(0, 0, 600, doc.height() + 10));
    painter.end();
    EXPECT_EQ(asked, 0);
    const QString d = dump::document(doc);
    EXPECT_FALSE(d.contains(QStringLiteral("IMAGE")));
    // Images become their words, in the link style: the alternative text, else the address.
    EXPECT_TRUE(d.contains(QStringLiteral("'diagram' Inter 16px underline fg#2470b4 target2=https://cdn.example.com/a.png")));
    EXPECT_TRUE(d.contains(QStringLiteral("'file:///etc/hosts' Inter 16px underline fg#2470b4 target2=file:///etc/hosts")));
}

TEST(AnswerDocument, OpensOnlyWebAndMailAddresses) {
    const struct {
        const char *markdown;
        const char *word;
        const char *opened; // nullptr: a click does nothing
    } cases[] = {
        {"[web](https://example.com/a?b=1)", "web", "https://example.com/a?b=1"},
        {"[plain](http://example.com)", "plain", "http://example.com"},
        {"[caps](HTTPS://EXAMPLE.COM/X)", "caps", "https://example.com/X"},
        {"[mail](mailto:someone@example.com)", "mail", "mailto:someone@example.com"},
        {"[script](javascript:alert(1))", "script", nullptr},
        {"[relative](/etc/passwd)", "relative", nullptr},
        {"[file](file:///etc/passwd)", "file", nullptr},
        {"[custom](nembrix-ai://reset?token=1)", "custom", nullptr},
        {"[padded]( https://example.com/p )", "padded", "https://example.com/p"},
        {"Go to www.example.com now", "www", "http://www.example.com"},
        {"Write to team@example.com now", "team", "mailto:team@example.com"},
        {"![picture](https://example.com/p.png)", "picture", "https://example.com/p.png"},
        {"![data](data:image/png;base64,AAAA)", "data", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        AssistantMarkdown view;
        QList<QUrl> opened;
        view.setLinkOpener([&](const QUrl &url) { opened.append(url); });
        view.resize(600, 200);
        view.setMarkdown(QString::fromUtf8(c.markdown));
        const QPointF at = pointOf(*view.document(), QString::fromUtf8(c.word));
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &release);
        if (c.opened) {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.first().toString(), QString::fromUtf8(c.opened));
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
    }
}

TEST(AnswerDocument, CitationMarkersBecomeChipsOfLinkableSources) {
    const QList<Source> sources = {samples::source(1, "https://a.example/1", "First"),
                                   samples::source(2, "https://b.example/2", "Second"),
                                   samples::source(3, "https://c.example/3", "Third"),
                                   samples::source(4, "ftp://d.example/4", "No web link")};
    const struct {
        const char *markdown;
        QString expected;
    } cases[] = {
        {"See [1].", "'See ' |'◆' chip Inter 16px fg#141519 target3=1|'.'"},
        {"Both [1, 4] here", "'Both ' |'◆' chip Inter 16px fg#141519 target3=1|'[4] here'"},       // 4 has no link: its number as text
        {"Two [2][3]", "'Two ' |'◆' chip Inter 16px fg#141519 target3=2|'◆' chip Inter 16px fg#141519 target3=3"},
        {"Unknown [5] stays", "'Unknown [5] stays'"},
        {"Only [4] stays", "'Only [4] stays'"},
        {"A [1](https://x.example) link", "'1' Inter 16px underline"},
        {"Label [1][label]", "'Label [1][label]'"},
        {"Code `[1]` stays", "'[1]' Loomdesk Mono"},
        {"Escaped \\[1] stays", "'Escaped [1] stays'"},
        {"In a [link with [2] inside](https://x.example)", "'◆' chip Inter 16px fg#2470b4 target3=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        const QString d = dumpOf(QString::fromUtf8(c.markdown), sources);
        // Runs in order, each a prefix of a run line.
        qsizetype from = 0;
        for (const QString &run : c.expected.split(u'|')) {
            const qsizetype at = d.indexOf(run.startsWith(u'\'') ? run : QStringLiteral("'") + run, from);
            EXPECT_GE(at, 0) << run.toStdString() << "\n" << d.toStdString();
            if (at >= 0) from = at + 1;
        }
    }
    // No linkable source at all: markers are plain text.
    EXPECT_TRUE(dumpOf(QStringLiteral("See [4] and [1]."), {sources[3]}).contains(QStringLiteral("'See [4] and [1].'")));
}

TEST(AnswerDocument, CitationChipsOpenTheirSourceAndShowItsTitle) {
    AssistantMarkdown view;
    view.resize(600, 200);
    view.setSources({samples::source(1, "https://a.example/1", "A <b>title</b>")});
    QList<QUrl> opened;
    view.setLinkOpener([&](const QUrl &url) { opened.append(url); });
    view.setMarkdown(QStringLiteral("Cited [1] here."));
    const QPointF at = pointOf(*view.document(), QString(QChar::ObjectReplacementCharacter));
    const AnswerDocument::Target t = view.document()->targetAt(at);
    EXPECT_EQ(t.kind, AnswerDocument::Target::Kind::citation);
    EXPECT_EQ(t.source, 1);
    EXPECT_EQ(t.toolTip, QStringLiteral("A <b>title</b>"));
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&view, &press);
    QCoreApplication::sendEvent(&view, &release);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://a.example/1")));
    // Copying keeps the marker.
    EXPECT_EQ(view.document()->plainText(0, 100), QStringLiteral("Cited [1] here."));
}

TEST(AnswerDocument, ListsKeepTheirNumbersAcrossACodeBlock) {
    const QString d = dumpOf(QStringLiteral("1. one\n2. two\n```\ncode\n```\n3. three\n4. four"));
    EXPECT_TRUE(d.contains(QStringLiteral("marker'2.'")));
    EXPECT_TRUE(d.contains(QStringLiteral("marker'3.'")));
    EXPECT_TRUE(d.contains(QStringLiteral("marker'4.'")));
    EXPECT_FALSE(d.contains(QStringLiteral("marker'1.'@28 lh2:24.8]\n  'three'")));
}

TEST(AnswerDocument, FormulasShowTheirSourceAsWritten) {
    // Without a typesetter (and until a formula is ready) the source shows, delimiters
    // included; a display formula has a centred block of its own.
    const QString d = dumpOf(QStringLiteral("Area $\\pi r^2$ and\n$$\\int_0^1 x\\,dx$$\nafter"));
    EXPECT_TRUE(d.contains(QStringLiteral("'Area $\\pi r^2$ and '")));
    EXPECT_TRUE(d.contains(QStringLiteral("[role5 top6 align4 lh2:24.8]\n  '$$\\int_0^1 x\\,dx$$'")));
    EXPECT_TRUE(d.contains(QStringLiteral("[role0 top6 lh2:24.8]\n  'after'")));
}

TEST(AnswerDocument, CodeBlocksFoldAfterTwentyFourLines) {
    const auto code = [](int lines) {
        QString s = QStringLiteral("```html\n");
        for (int i = 1; i <= lines; ++i) s += QStringLiteral("line %1\n").arg(i);
        return s + QStringLiteral("```");
    };
    AnswerDocument doc;
    doc.setMarkdown(code(24));
    AnswerDocument::CodeBlock b = doc.codeBlock(0);
    EXPECT_EQ(b.lineCount, 24);
    EXPECT_FALSE(b.foldable());
    EXPECT_TRUE(b.foldButton.isEmpty());
    EXPECT_EQ(b.language, QStringLiteral("html"));

    doc.setMarkdown(code(25));
    b = doc.codeBlock(0);
    EXPECT_EQ(b.lineCount, 25);
    EXPECT_TRUE(b.folded());
    EXPECT_FALSE(b.foldButton.isEmpty());
    QString d = dump::document(doc);
    EXPECT_TRUE(d.contains(QStringLiteral("'line 24'")));
    EXPECT_FALSE(d.contains(QStringLiteral("'line 25'")));
    EXPECT_EQ(doc.code(0).count(u'\n'), 24); // the whole code, also folded
    const double folded = doc.height();

    const AnswerDocument::Change change = doc.setCodeExpanded(0, true);
    EXPECT_GT(change.newHeight, folded);
    d = dump::document(doc);
    EXPECT_TRUE(d.contains(QStringLiteral("'line 25'")));
    EXPECT_FALSE(doc.codeBlock(0).folded());

    doc.setCodeWrap(0, true);
    EXPECT_FALSE(dump::document(doc).contains(QStringLiteral("nowrap")));
    EXPECT_TRUE(doc.codeBlock(0).wrap);
}

// Qt's warnings while `f` runs.
template <typename F>
QStringList warningsDuring(F f) {
    static QStringList *sink = nullptr;
    QStringList caught;
    sink = &caught;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
        if (type != QtDebugMsg && sink) sink->append(m);
    });
    f();
    qInstallMessageHandler(previous);
    sink = nullptr;
    return caught;
}

TEST(AnswerDocument, TogglingWrapOrFoldTwiceGivesBackTheSameBlock) {
    // A code block at the start, in the middle, at the end, inside a quote and a list,
    // long enough to fold or not; each choice toggled on and off again.
    const QString code25 = samples::longCode(25);
    const QString cases[] = {
        QStringLiteral("```py\nx = 1\ny = 2\n```"),
        QStringLiteral("Before.\n\n```py\nx = 1\n```\n\nAfter."),
        QStringLiteral("Before.\n\n```\n") + code25 + QStringLiteral("```"),
        QStringLiteral("> quoted\n>\n> ```\n> q = 1\n> ```\n\nAfter."),
        QStringLiteral("- item\n\n  ```js\n  let a;\n  ```\n- next"),
        QStringLiteral("```a\n1\n```\n```b\n2\n```"),
    };
    for (const QString &markdown : cases) {
        SCOPED_TRACE(markdown.toStdString());
        AnswerDocument doc;
        doc.setCodeHighlighter(nullptr);
        doc.setMarkdown(markdown);
        const QString before = fullDumpOf(doc);
        for (int i = 0; i < doc.codeBlockCount(); ++i) {
            const AnswerDocument::CodeBlock original = doc.codeBlock(i);
            const QStringList warnings = warningsDuring([&] {
                doc.setCodeWrap(i, true);
                const AnswerDocument::CodeBlock wrapped = doc.codeBlock(i);
                EXPECT_DOUBLE_EQ(wrapped.header.height(), original.header.height());
                EXPECT_DOUBLE_EQ(wrapped.header.top(), original.header.top());
                EXPECT_TRUE(wrapped.wrap);
                doc.setCodeWrap(i, false);
                if (original.foldable()) {
                    doc.setCodeExpanded(i, true);
                    doc.setCodeExpanded(i, false);
                }
            });
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
            EXPECT_EQ(doc.codeBlock(i).frame, original.frame);
            EXPECT_EQ(doc.codeBlock(i).body, original.body);
        }
        EXPECT_EQ(fullDumpOf(doc), before);
    }
}

TEST(AnswerDocument, CodeKeepsAllButOneTrailingLineBreak) {
    const struct {
        const char *markdown;
        const char *code;
        const char *language;
    } cases[] = {
        {"```\na\n```", "a", ""},
        {"```\na\n\n```", "a\n", ""},
        {"```HTML extra words\n<p>\n```", "<p>", "HTML"},
        {"~~~\n~~~", "", ""},
        {"    indented\n    code", "indented\ncode", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.markdown);
        AnswerDocument doc;
        doc.setMarkdown(QString::fromUtf8(c.markdown));
        ASSERT_EQ(doc.codeBlockCount(), 1);
        EXPECT_EQ(doc.code(0), QString::fromUtf8(c.code));
        EXPECT_EQ(doc.codeBlock(0).language, QString::fromUtf8(c.language));
    }
}

TEST(AnswerDocument, WideCodeScrollsInsideItsFrame) {
    AnswerDocument doc;
    doc.setWidth(300);
    doc.setMarkdown(QStringLiteral("```\n") + QString(200, u'x') + QStringLiteral("\n```"));
    AnswerDocument::CodeBlock b = doc.codeBlock(0);
    EXPECT_FALSE(b.scrollBar.isEmpty());
    EXPECT_GT(b.contentWidth, b.body.width());
    doc.setCodeScroll(0, 1e6); // clamped to the end
    b = doc.codeBlock(0);
    EXPECT_DOUBLE_EQ(b.scroll, b.contentWidth - b.body.width());
    // Hit testing follows the scrolled code.
    const int atStart = doc.hitTest(QPointF(b.body.left() + AnswerStyle::codePadding + 1, b.body.center().y()));
    EXPECT_GT(atStart - doc.textDocument()->findBlock(atStart).position(), 100);
    doc.setCodeWrap(0, true);
    EXPECT_TRUE(doc.codeBlock(0).scrollBar.isEmpty());
}

// ---- Streaming

QList<QString> realAnswers() {
    QFile file(QStringLiteral(LOOM_SOURCE_DIR "/tests/nembrix_ai/features/chat/markdown/data/answers.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QString> answers = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n<<<<answer>>>>\n"));
    answers.append(samples::english());
    answers.append(samples::arabic());
    return answers;
}

QString streamAnswer() {
    QFile file(QStringLiteral(LOOM_SOURCE_DIR "/tests/nembrix_ai/features/chat/markdown/data/stream_answer.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

QString fullDump(const AnswerDocument &doc) {
    QString d = dump::document(doc);
    for (int i = 0; i < doc.codeBlockCount(); ++i) d += QStringLiteral("code %1: %2\n").arg(i).arg(doc.code(i));
    d += QStringLiteral("height %1\n").arg(doc.height());
    return d;
}

// Streams `text` in pieces of random size and compares, at random points, the
// streamed document with one built from the same prefix at once.
void streamAndCompare(const QString &text, const QList<Source> &sources, std::mt19937 &rng, int checkpoints,
                      int maxStep) {
    std::uniform_int_distribution<int> step(1, maxStep);
    std::uniform_int_distribution<qsizetype> where(1, text.size());
    QList<qsizetype> cuts;
    for (int i = 0; i < checkpoints; ++i) cuts.append(where(rng));
    std::sort(cuts.begin(), cuts.end());

    // Formulas show their source and code stays plain here: pictures and colours arrive
    // whenever the worker is done.
    AnswerDocument streamed;
    streamed.setMathTypesetter(nullptr);
    streamed.setCodeHighlighter(nullptr);
    streamed.setSources(sources);
    qsizetype pos = 0;
    int next = 0;
    while (pos < text.size()) {
        qsizetype to = std::min<qsizetype>(text.size(), pos + step(rng));
        if (next < cuts.size() && cuts[next] <= to) to = cuts[next];
        streamed.setMarkdown(text.left(to), true);
        pos = to;
        if (next < cuts.size() && cuts[next] == to) {
            while (next < cuts.size() && cuts[next] == to) ++next;
            AnswerDocument full;
            full.setMathTypesetter(nullptr);
            full.setCodeHighlighter(nullptr);
            full.setSources(sources);
            full.setMarkdown(text.left(to));
            const QString a = fullDump(streamed), b = fullDump(full);
            if (a != b) {
                ADD_FAILURE() << "streamed and built documents differ after " << to << " characters; tail:\n"
                              << text.mid(std::max<qsizetype>(0, to - 300), 300).toStdString() << "\n--- streamed\n"
                              << a.toStdString() << "\n--- built\n" << b.toStdString();
                return;
            }
        }
    }
    AnswerDocument full;
    full.setMathTypesetter(nullptr);
    full.setCodeHighlighter(nullptr);
    full.setSources(sources);
    full.setMarkdown(text);
    streamed.setMarkdown(text);
    EXPECT_EQ(fullDump(streamed), fullDump(full));
}

TEST(AnswerDocumentStreaming, EqualsAFullBuildAtRandomCutPoints) {
    std::mt19937 rng(20240611);
    int i = 0;
    for (const QString &answer : realAnswers()) {
        SCOPED_TRACE(answer.left(60).toStdString());
        // Token by token, and in bursts as a busy view applies them.
        streamAndCompare(answer, samples::sources(), rng, 12, ++i % 2 ? 16 : 120);
        if (HasFailure()) return;
    }
}

TEST(AnswerDocumentStreaming, EqualsAFullBuildOverALongAnswer) {
    std::mt19937 rng(7);
    streamAndCompare(streamAnswer(), {}, rng, 24, 24);
}

TEST(AnswerDocumentStreaming, OnlyTheTrailingBlocksChange) {
    AnswerDocument doc;
    QString text = QStringLiteral("First paragraph.\n\nSecond paragraph.\n\n- Thi");
    doc.setMarkdown(text, true);
    // "Second" is not final while the next block's first line is incomplete (the list
    // item could still turn into a line that continues it)...
    AnswerDocument first;
    first.setMarkdown(QStringLiteral("First paragraph."));
    AnswerDocument::Change change = doc.setMarkdown(text += QStringLiteral("rd"), true);
    EXPECT_NEAR(change.top, first.height(), 0.01);
    AnswerDocument two;
    two.setMarkdown(QStringLiteral("First paragraph.\n\nSecond paragraph."));
    change = doc.setMarkdown(text += QStringLiteral(" grows\n"), true);
    EXPECT_NEAR(change.top, first.height(), 0.01);
    change = doc.setMarkdown(text += QStringLiteral("more"), true);
    EXPECT_NEAR(change.top, two.height(), 0.01);
    // ... unless that line starts with a letter: a line that starts no block continues
    // none after a blank line.
    AnswerDocument withList;
    withList.setMarkdown(text);
    doc.setMarkdown(text += QStringLiteral("\n\nN"), true);
    change = doc.setMarkdown(text += QStringLiteral("e"), true);
    EXPECT_NEAR(change.top, withList.height(), 0.01);

    // An open fence grows line by line.
    text += QStringLiteral("\n\n```\nline 1\n");
    doc.setMarkdown(text, true);
    const double beforeLine = doc.codeBlock(0).body.bottom();
    text += QStringLiteral("line 2\n");
    change = doc.setMarkdown(text, true);
    EXPECT_GE(change.top, beforeLine - 25);
    EXPECT_EQ(doc.code(0), QStringLiteral("line 1\nline 2"));

    // A different text is a new answer.
    change = doc.setMarkdown(QStringLiteral("Other"), true);
    EXPECT_EQ(change.top, 0);
    EXPECT_EQ(doc.codeBlockCount(), 0);
}

// Everything a document holds: every format's properties (also of table cells and of
// the characters that open blocks) and the text.
QMap<int, QVariant> props(const QTextFormat &format) {
    QMap<int, QVariant> p = format.properties();
    p.remove(QTextFormat::ObjectIndex); // which of the document's objects: a count, not a look
    return p;
}

QString exactDump(const AnswerDocument &doc) {
    QString out;
    QDebug d(&out);
    d.nospace();
    const QTextDocument &t = *doc.textDocument();
    for (QTextBlock b = t.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        if (QTextTable *table = c.currentTable()) {
            const QTextTableCell cell = table->cellAt(b.position());
            if (b == cell.firstCursorPosition().block())
                d << "cell " << cell.row() << ',' << cell.column() << ' ' << props(cell.format()) << '\n';
            if (cell.row() == 0 && cell.column() == 0 && b == cell.firstCursorPosition().block())
                d << "table " << table->rows() << 'x' << table->columns() << ' ' << props(table->format()) << '\n';
        }
        d << "block " << props(b.blockFormat()) << ' ' << props(b.charFormat()) << '\n';
        for (auto it = b.begin(); !it.atEnd(); ++it)
            d << "  " << it.fragment().text() << ' ' << props(it.fragment().charFormat()) << '\n';
    }
    for (int i = 0; i < doc.codeBlockCount(); ++i) d << "code " << i << ' ' << doc.code(i) << '\n';
    d << "height " << doc.height();
    return out;
}

AnswerDocument *plainDocument(const QList<Source> &sources) {
    auto *doc = new AnswerDocument;
    doc->setMathTypesetter(nullptr);
    doc->setCodeHighlighter(nullptr);
    doc->setSources(sources);
    return doc;
}

// Long blocks stream part by part (list items, table rows, blocks of a quote); at every
// step the streamed document is the one a build of the same text makes, and so is the
// finished one, also where a later line changes what an earlier one meant.
TEST(AnswerDocumentStreaming, BlocksStreamedPartByPartEqualAFullBuild) {
    const auto lines = [](const QString &pattern, int count) {
        QString s;
        for (int i = 1; i <= count; ++i) s += pattern.arg(i);
        return s;
    };
    const struct {
        const char *name;
        QString text;
        int step = 1; // characters a tick
    } shapes[] = {
        {"tight list", QStringLiteral("Intro:\n\n") + lines(QStringLiteral("- item %1 with `code`\n"), 8) + "\nAfter."},
        {"list turning loose", QStringLiteral("Intro.\n\n- a\n- b\n- c\n\n- d\n- e\n- f\n")},
        {"item with a second paragraph", QStringLiteral("- a\n- b\n- c\n\n  more of c\n- d\n- e\n")},
        {"ordered list numbered by its start", QStringLiteral("3) a\n1) b\n1) c\n1) d\n\n7. x\n7. y\n7. z\n")},
        {"list changing its marker", QStringLiteral("- a\n- b\n- c\n* d\n* e\n+ f\n+ g\n")},
        {"nested lists and code", QStringLiteral("1. one\n   - a\n   - b\n2. two\n   ```py\n   x = 1\n   ```\n3. three\n"
                                                 "   > quoted\n4. four\n5. five\n")},
        {"lazy and setext lines", QStringLiteral("- a\n- b\nlazy\n- c\n---\n- d\n- e\n  ===\n- f\n")},
        {"right-to-left list", QStringLiteral("- 1\n- 2\n- \u0645\u0631\u062d\u0628\u0627\n- \u0634\u0643\u0631\u0627\n- end\n")},
        {"table", QStringLiteral("| # | Name | Mid | Note |\n|---:|:---|:---:|---|\n") +
                      lines(QStringLiteral("| %1 | **n%1** | $x_%1$ | see [1] |\n"), 7) + "\nAfter the table.\n"},
        {"table whose rows decide its direction", QStringLiteral("| 1 | 2 |\n|---|---|\n| 3 | 4 |\n| \u05d0 | \u05d1 |\n| 5 | 6 |\n| 7 | 8 |\n")},
        {"nesting deeper than shown, with nothing in it", QStringLiteral("> 1. ").repeated(30)},
        // A formula hides the backtick that keeps the second line from opening a fence.
        {"a formula in what would open a fence", QStringLiteral("tps://x.example) | \t? \n ``` * <img src=\"/dev/zero\"> * \u2028 | \\(\t \\(| | ) \\( &# | ` a@b.example text \\) | $$\\int x$$ )$x^2$ [ $x^2$ \ufffc * [\n  \n](plain|\n| ](] \\($$\\int ")},
        // ... and one that ends the paragraph before such a line early.
        {"a formula that shortens the paragraph before a fence", QStringLiteral("[1] \n ```|\n```\n ** \n ```$$ |a`` $$ [\n  \n?")},
        // ... and one that splits the last paragraph: the one before it, final, keeps its chip.
        {"a formula that would open a fence after a final paragraph", QStringLiteral("Text [1]\n\nmore\n```) \\(x`y\\)")},
        // ... and one that ends a paragraph early: the quote after it keeps its formula.
        {"a formula that would open a fence before a quote", QStringLiteral("Text\n```$$`$$\n> \\(\nx\\)")},
        // ... and one that ends a table at a row: its rows written before keep no chip either.
        {"a formula that would open a fence in a table's rows", QStringLiteral("| h | i |\n|---|---|\n| [1] | x |\n```\\(`\\)")},
        {"a null in a code block growing line by line", QStringLiteral("```\na") + QChar(0) + QStringLiteral("b\nc\n```\n")},
        // A tick can end between the two halves of a character; a service may send half of one.
        {"half a character in a code block growing line by line", QStringLiteral("```\na") + QChar(0xD83D) + QStringLiteral("b\nc") +
                                                                     QChar(0xDE00) + QStringLiteral("\n```\n")},
        {"a character cut in two by a tick in a code block", QStringLiteral("```\nx \U0001F600 y\n\U0001F600\n```\n")},
        {"table whose header ends in an empty cell", QStringLiteral("| a | |\n|---|---|\n| b | $$x$$ |\n| `c | $$y$$\n")},
        {"table ended by a block", QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n# Heading\n")},
        {"quote", lines(QStringLiteral("> Quoted paragraph %1 with *words*.\n>\n"), 5) +
                      QStringLiteral("> - a\n> - b\n>\n> para\nlazy line\n>\n> setext\n> ---\n>\n> last\n\nOut.\n")},
        {"math and citations", QStringLiteral("- $$\\int x$$ [1]\n- b [2]\n- c\n\n> $a$\n>\n> $$b$$\n>\n> c\n")},
        {"paragraph that becomes a heading", QStringLiteral("- a\n- b\n\nText\nmore text\n---\n\n- c\n- d\n")},
        {"reference defined after its use", QStringLiteral("- see [foo]\n- and [bar][]\n- more\n\n| a |\n|---|\n| [foo] |\n| x |\n\n"
                                                           "[foo]: https://example.com/foo\n[bar]: https://example.com/bar\n\n- end\n- ok\n")},
        // A tick makes the paragraph final and writes an item after it; the next one turns
        // the item into nesting with nothing in it.
        {"a block that ends with nothing written", QStringLiteral("$\n\n>1. >"), 3},
    };
    for (const auto &[name, text, step] : shapes) {
        SCOPED_TRACE(name);
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        for (qsizetype to = step; to <= text.size(); to += step) {
            streamed->setMarkdown(text.left(to), true);
            std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
            full->setMarkdown(text.left(to));
            const QString a = exactDump(*streamed), b = exactDump(*full);
            if (a != b) {
                ADD_FAILURE() << "differs after " << to << " characters: " << text.left(to).toStdString()
                              << "\n--- streamed\n" << a.toStdString() << "\n--- built\n" << b.toStdString();
                break;
            }
        }
        if (HasFailure()) return;
        streamed->setMarkdown(text);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text);
        EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    }
}

// Streams `text` into `streamed` in random steps: at each step the document must be the one
// a streaming build of the same text makes, with the same words as a full build (pieces of a
// long paragraph differ from it only in the blocks they are in). Whether pieces showed.
bool streamInPieces(AnswerDocument &streamed, const QString &text, std::mt19937 &rng,
                    std::uniform_int_distribution<int> &step) {
    bool pieces = false;
    for (qsizetype to = 1; to < text.size(); to += step(rng)) {
        streamed.setMarkdown(text.left(to), true);
        std::unique_ptr<AnswerDocument> fresh(plainDocument(samples::sources()));
        fresh->setMarkdown(text.left(to), true);
        const QString a = exactDump(streamed), b = exactDump(*fresh);
        if (a != b) {
            ADD_FAILURE() << "differs after " << to << " characters: " << text.left(to).right(300).toStdString()
                          << "\n--- streamed\n" << a.right(3000).toStdString() << "\n--- built\n" << b.right(3000).toStdString();
            break;
        }
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text.left(to));
        const QTextDocument &s = *streamed.textDocument(), &f = *full->textDocument();
        pieces = pieces || s.blockCount() > f.blockCount();
        QString words = s.toPlainText(), fullWords = f.toPlainText();
        // (Breaks added to long runs without spaces count their run from a block's start.)
        for (QString *w : {&words, &fullWords}) w->remove(QChar::ParagraphSeparator).remove(u'\n').remove(u' ').remove(QChar(0x200B));
        EXPECT_EQ(words, fullWords) << to;
    }
    return pieces;
}

// A long paragraph streams in pieces that end at sentences (Qt lays a block out whole on
// every change): while it streams, the document is the one a streaming build of the same
// text makes, and once the paragraph or the stream ends it is one block again, as a build
// makes it; also where later text changes what earlier words meant.
TEST(AnswerDocumentStreaming, ALongParagraphStreamsInPiecesAndEndsAsOneBlock) {
    const auto sentences = [](const QString &pattern, qsizetype chars) {
        QString s;
        for (int i = 1; s.size() < chars; ++i) s += pattern.arg(i);
        return s;
    };
    const QString plain = sentences(QStringLiteral("Sentence %1 has *some* words, a `span`, **bold** and a [link](https://e.com/%1). "), 2600);
    const QString inert = sentences(QStringLiteral("Take 3 * %1 of snake_case_%1 values! Then go on. "), 1400);
    const QList<std::pair<const char *, QString>> shapes = {
        {"paragraph", QStringLiteral("Here it is:\n\n") + plain},
        {"paragraph ended by another", plain + QStringLiteral("\n\nNext paragraph.\n\n") + inert},
        {"lines of a paragraph", sentences(QStringLiteral("Line %1 of the text. It goes on\n"), 2000)},
        {"code span closed late", QStringLiteral("Open `tick. ") + inert + QStringLiteral("closed` here. ") + inert},
        {"emphasis closed late", inert + QStringLiteral("*Slanted from here. ") + inert + QStringLiteral("to here.* ") + inert},
        {"link closed late", inert + QStringLiteral("[A link. ") + inert + QStringLiteral("](https://e.com) done. ") + inert},
        {"paragraph turning into a heading", plain + QStringLiteral("\n===\n\nAfter.")},
        {"right to left", sentences(QStringLiteral("\u05de\u05e9\u05e4\u05d8 %1 \u05e2\u05dd \u05de\u05d9\u05dc\u05d9\u05dd. "), 2000)},
        {"formulas", sentences(QStringLiteral("Sum %1 is $x_%1$ and [1] cites. "), 2000) + QStringLiteral("$$y$$ Then. ") + inert},
    };
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> step(1, 80);
    bool pieces = false;
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        pieces = streamInPieces(*streamed, text, rng, step) || pieces;
        if (HasFailure()) return;
        streamed->setMarkdown(text);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text);
        EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    }
    EXPECT_TRUE(pieces);

    // A new word rewrites the last piece only; the end of the stream the paragraph.
    AnswerDocument doc;
    const QString text = QStringLiteral("Here it is:\n\n") + plain + plain;
    doc.setMarkdown(text, true);
    const double height = doc.height();
    EXPECT_GT(doc.setMarkdown(text + QStringLiteral("More"), true).top, height * 0.8);
    EXPECT_LT(doc.setMarkdown(text + QStringLiteral("More.")).top, height * 0.1);
}

// Text without sentences streams in pieces too: a script written without spaces is cut where
// a line may break (between Chinese or Japanese characters, between Thai words), a list run
// together with commas after a comma, and a run of letters and marks with no place to break at
// all between two of its letters. As with sentences, the streamed document is the one a streaming build of the
// same text makes, and it ends as one block, as a build makes it.
TEST(AnswerDocumentStreaming, TextWithoutSentencesStreamsInPiecesToo) {
    QList<streamshapes::Shape> shapes;
    for (const streamshapes::Shape &shape : streamshapes::all(3000))
        if (!QByteArray(shape.name).contains("think") && qstrcmp(shape.name, "prose") != 0) shapes << shape;
    shapes << streamshapes::Shape{"letters with marks, without spaces", QStringLiteral("\u0645\u064e\u0631\u0652").repeated(800)};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> step(1, 90);
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        EXPECT_TRUE(streamInPieces(*streamed, text, rng, step));
        if (HasFailure()) return;
        streamed->setMarkdown(text);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text);
        EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    }
}

// A final text that is not the streamed one extended is written again from the first
// final block it does not share, and the result is what a build of it makes; a
// difference that could reach further up (a link reference) builds it whole.
TEST(AnswerDocumentStreaming, AFinalTextThatDiffersIsWrittenFromItsFirstDifferentBlock) {
    QString body;
    for (int i = 1; i <= 40; ++i) body += QStringLiteral("Paragraph %1 with *words* and `code`.\n\n").arg(i);
    const QString list = QStringLiteral("- a\n- b\n- c\n\n");
    const QString fence = QStringLiteral("```py\nx = 1\n```\n\n");
    const struct {
        const char *name;
        QString streamed;
        QString final;
        bool late; // the difference is near the end: the blocks above it stay
    } cases[] = {
        {"a word changed near the end", body + QStringLiteral("The end, nearly."), body + QStringLiteral("The end, at last."), true},
        {"a block changed above the last", body + list + QStringLiteral("Closing words."),
         body + QStringLiteral("- a\n- B\n- c\n\nClosing words."), true},
        {"a shorter text", body + fence + QStringLiteral("More text that the final drops."), body + fence, true},
        {"the first word changed", body, QStringLiteral("Changed") + body.mid(9), false},
        {"a link reference added", body + QStringLiteral("See [it]."), body + QStringLiteral("See [it].\n\n[it]: https://e.com"), false},
        {"another answer", body, QStringLiteral("# Something else\n\n") + list, false},
        // The table that made the paragraph before it final is no table any more.
        {"a table's delimiter row changed", body + QStringLiteral("Para\n| h |\n|-|\n| r |\n***\nEnd words here."),
         body + QStringLiteral("Para\n| h |\n|-x|\n| r |\n***\nEnd words here."), true},
        // The first block has no text: the rewrite starts at the document's start.
        {"a change right after a rule", QStringLiteral("***\n\n") + body, QStringLiteral("***\n\nChanged") + body.mid(9), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool streaming : {false, true}) {
            std::unique_ptr<AnswerDocument> doc(plainDocument(samples::sources()));
            for (qsizetype to = 7; to < c.streamed.size(); to += 7) doc->setMarkdown(c.streamed.left(to), true);
            doc->setMarkdown(c.streamed, true);
            const double height = doc->height();
            const AnswerDocument::Change change = doc->setMarkdown(c.final, streaming);
            std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
            full->setMarkdown(c.final, streaming);
            EXPECT_EQ(exactDump(*doc), exactDump(*full));
            if (c.late)
                EXPECT_GT(change.top, height * 0.8);
            else
                EXPECT_LT(change.top, height * 0.1);
            // And on from there: the stream goes on, or ends.
            doc->setMarkdown(c.final + QStringLiteral("\n\nMore."), streaming);
            full->setMarkdown(c.final + QStringLiteral("\n\nMore."), streaming);
            EXPECT_EQ(exactDump(*doc), exactDump(*full));
        }
    }
}

// The bounds hold while streaming part by part: a table's cells stop at its budget and at
// the answer's (the rows beyond go on as lines of text), a table the parser would read as
// text, and an answer streamed past the cut. Streamed in steps, compared near the bounds.
// Streams `text` in steps of `step` characters and checks, from `compareFrom` on and at
// the end, that the streamed document equals one built at once; returns the streamed one.
std::unique_ptr<AnswerDocument> streamLikeBuilds(const QString &text, qsizetype step, qsizetype compareFrom) {
    std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
    for (qsizetype to = 1; to <= text.size(); to = to < text.size() ? std::min(to + step, text.size()) : to + 1) {
        streamed->setMarkdown(text.left(to), true);
        if (to < compareFrom) continue;
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text.left(to));
        const QString a = exactDump(*streamed), b = exactDump(*full);
        if (a != b) {
            ADD_FAILURE() << "differs after " << to << " characters: " << text.left(to).right(400).toStdString()
                          << "\n--- streamed\n" << a.right(3000).toStdString() << "\n--- built\n" << b.right(3000).toStdString();
            return streamed;
        }
    }
    streamed->setMarkdown(text);
    std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
    full->setMarkdown(text);
    EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    return streamed;
}

TEST(AnswerDocumentStreaming, BoundedBlocksStreamedEqualAFullBuild) {
    const auto table = [](int cols, int rows, const QString &cell) {
        QString s = QStringLiteral("|h").repeated(cols) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(cols) +
                    QStringLiteral("|\n");
        for (int r = 1; r <= rows; ++r) s += cell.arg(r).repeated(cols) + QStringLiteral("|\n");
        return s;
    };
    const auto lines = [](const QString &pattern, int from, qsizetype chars) {
        QString s;
        for (int i = from; s.size() < chars; ++i) s += pattern.arg(i);
        return s;
    };
    const qsizetype cut = AnswerDocument::maxShownLength;
    const struct {
        const char *name;
        QString text;
        int step;
        qsizetype compareFrom; // full builds from here on (and at the end)
    } shapes[] = {
        {"table longer than its cells", QStringLiteral("Intro.\n\n") + table(40, 10, QStringLiteral("|%1")) +
                                            QStringLiteral("| $$x$$ | **b** |\n| [1] |\n") + table(40, 4, QStringLiteral("|%1")).mid(164) +
                                            QStringLiteral("\nAfter.\n"),
         13, 0},
        {"tables past the answer's cells", (table(100, 5, QStringLiteral("|%1")) + QStringLiteral("\ntext\n\n")).repeated(3) +
                                               table(2, 6, QStringLiteral("|c%1")) + QStringLiteral("\nEnd.\n"),
         89, 0},
        {"table read as text once it is long", table(300, 0, QString()) + lines(QStringLiteral("| %1 |\n"), 1, 700) +
                                                   QStringLiteral("\nAfter.\n"),
         97, 0},
        // Its text then goes on the paragraph line before it.
        {"table after a paragraph line read as text once it is long",
         QStringLiteral("Intro.\n\nWords\n") + table(300, 0, QString()) + lines(QStringLiteral("| %1 |\n"), 1, 700) +
             QStringLiteral("\nAfter.\n"),
         97, 0},
        {"list streamed past the cut", lines(QStringLiteral("- item %1 with a few words in it\n"), 1, cut + 2000), 1999, cut - 2000},
        {"table streamed past the cut", QStringLiteral("| n | words |\n|---|---|\n") +
                                            lines(QStringLiteral("| %1 | a few words in a row |\n"), 1, cut + 2000),
         1993, cut - 2000},
    };
    for (const auto &[name, text, step, compareFrom] : shapes) {
        SCOPED_TRACE(name);
        const std::unique_ptr<AnswerDocument> streamed = streamLikeBuilds(text, step, compareFrom);
        if (HasFailure()) return;
        EXPECT_EQ(streamed->isCut(), text.size() > cut);
    }
}

// Blocks that follow one another without blank lines become final once the next block's
// first line is complete (a table's delimiter row too), one that holds a table once a
// line that surely ends a table follows: a new word rewrites the last blocks only, and the
// streamed document is the build's at every step.
TEST(AnswerDocumentStreaming, BlocksWithoutBlankLinesBetweenBecomeFinal) {
    const auto repeated = [](int count, const std::function<QString(int)> &piece) {
        QString s;
        for (int i = 1; i <= count; ++i) s += piece(i);
        return s;
    };
    const struct {
        const char *name;
        QString text;
    } shapes[] = {
        {"paragraphs between rules", repeated(50, [](int i) { return QStringLiteral("Line %1 with [1] and $x$.\n***\n").arg(i); })},
        {"headings after paragraphs", repeated(50, [](int i) { return QStringLiteral("Text %1 [2].\n## Heading %1\n").arg(i); })},
        {"lists and quotes between paragraphs",
         repeated(25, [](int i) { return QStringLiteral("Para %1:\n- a %1\n- b\n# After\n> q %1\n***\n").arg(i); })},
        {"tables after paragraph lines, ended by a rule or a lone pipe", repeated(25, [](int i) {
             return QStringLiteral("Para %1\nmore [1]\n| h | $$x$$ |\n|---|---|\n| [1] | %1 |\n").arg(i) +
                    (i % 2 ? QStringLiteral("***\n") : QStringLiteral(" |\n"));
         })},
        {"tables ended by a list", repeated(8, [](int i) {
             return QStringLiteral("Para %1\n| h | $$x$$ |\n|---|---|\n| [1] | %1 |\n- item %1\n1. more [1]\n# Heading %1\n").arg(i);
         }) + QStringLiteral("| h |\n|---|\n| r |\n") + repeated(30, [](int i) { return QStringLiteral("- item %1 [1]\n").arg(i); })},
        {"tables ended by a quote", repeated(8, [](int i) {
             return QStringLiteral("Para %1\n| h | $$x$$ |\n|---|---|\n| [1] | %1 |\n> quote %1\n>\n> more [1]\n# Heading %1\n").arg(i);
         }) + QStringLiteral("| h |\n|---|\n| r |\n") + repeated(30, [](int i) { return QStringLiteral("> - line %1 [1]\n").arg(i); })},
    };
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        const std::unique_ptr<AnswerDocument> streamed = streamLikeBuilds(text, 37, 0);
        if (HasFailure()) return;
        std::unique_ptr<AnswerDocument> doc(plainDocument(samples::sources()));
        for (qsizetype to = 40; to < text.size(); to += 40) doc->setMarkdown(text.left(to), true);
        doc->setMarkdown(text, true);
        const double height = doc->height();
        EXPECT_GT(doc->setMarkdown(text + QStringLiteral("More"), true).top, height * 0.8);
    }
}

// A table can take a paragraph's last line as its header (no blank line between them):
// the paragraph keeps its other lines; an underlined heading is followed directly by the
// next block. Built, every line keeps its formulas and citations, once; streamed, the
// document is the build's at every step, with nothing written twice.
TEST(AnswerDocumentStreaming, LinesNextToATableOrAnUnderlinedHeadingKeepTheirTokens) {
    const struct {
        const char *name;
        QString text;
        int chips, formulas; // in a build
    } cases[] = {
        {"one line before the header", QStringLiteral("Intro.\n\n[1]\n||\n-|\n"), 1, 0},
        {"lines before the header", QStringLiteral("Intro.\n\nFirst [1] line\nsecond $$x$$ line [2]\n| a [1] | $$y$$ |\n"
                                                   "|---|---|\n| [2] | $$\\int x$$ |\n| c | [1] d |\n\nAfter [1].\n"),
         6, 3},
        {"a lazy line before the header", QStringLiteral("> Quoted [1]\nlazy $$w$$ [2]\n> | h [1] |\n> |:-|\n> | $$z$$ [2] |\n> | r |\n\nOut.\n"),
         4, 2},
        {"in a list item", QStringLiteral("- item [1]\n  more $$m$$\n  | h | [2] |\n  |-|-|\n  | [1] | $$n$$ |\n- next\n"), 3, 2},
        {"a table after a heading", QStringLiteral("# Title [1]\n| h |\n|-|\n| [2] $$q$$ |\n"), 2, 1},
        {"a line after an underlined heading", QStringLiteral("Title\n-\n[1] and $$x$$\n>"), 1, 1},
        {"underlined headings in a quote", QStringLiteral("> Title [2]\n> ===\n> [1] $$y$$\n> Sub\n> ---\n> | [2] |\n> |-|\n"), 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(c.text);
        const QString built = dump::document(*full);
        EXPECT_EQ(built.count(QStringLiteral(" chip ")), c.chips) << built.toStdString();
        EXPECT_EQ(built.count(QStringLiteral("[role5 ")), c.formulas) << built.toStdString(); // display formulas
        streamLikeBuilds(c.text, 1, 0);
        if (HasFailure()) return;
    }
}

// A table of `cols` columns and `rows` rows under its header, cell (r, c) "r<r>c<c>"
// unless `cell` says otherwise; `aligns` for its delimiter row.
QString longTable(int cols, int rows, const std::function<QString(int, int)> &cell = {}, const QString &aligns = {}) {
    QString s;
    for (int c = 0; c < cols; ++c) s += QStringLiteral("| h%1 ").arg(c);
    s += QStringLiteral("|\n");
    for (int c = 0; c < cols; ++c) s += aligns.isEmpty() ? QStringLiteral("|---") : QStringLiteral("|%1").arg(aligns[c % aligns.size()] == u'r' ? QStringLiteral("--:") : aligns[c % aligns.size()] == u'c' ? QStringLiteral(":-:") : QStringLiteral(":--"));
    s += QStringLiteral("|\n");
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < cols; ++c) s += QStringLiteral("| %1 ").arg(cell ? cell(r, c) : QStringLiteral("r%1c%2").arg(r).arg(c));
        s += QStringLiteral("|\n");
    }
    return s;
}

QList<QTextTable *> tablesOf(const AnswerDocument &doc) {
    QList<QTextTable *> tables;
    for (QTextFrame *f : doc.textDocument()->rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(f)) tables.append(t);
    return tables;
}

// A long table is written as chunks of rows: consecutive tables that line up as one
// (the same columns, each chunk right under the one before), with the document's text,
// copy, hit tests and links as for one table, and the widths a build at the document's
// width gives, also after the width changes.
TEST(AnswerTables, ALongTableIsWrittenAsChunksThatLookLikeOneTable) {
    const QString text = QStringLiteral("Intro.\n\n") +
                         longTable(8, 30, [](int r, int c) {
                             return r == 25 && c == 3 ? QStringLiteral("[link](https://example.com/x)")
                                                      : QStringLiteral("r%1c%2").arg(r).arg(c);
                         }) +
                         QStringLiteral("\nAfter.\n");
    std::unique_ptr<AnswerDocument> doc(plainDocument(samples::sources()));
    doc->setWidth(760);
    doc->setMarkdown(text);
    const QList<QTextTable *> tables = tablesOf(*doc);
    ASSERT_EQ(tables.size(), 4); // 31 rows: 8, 8, 8, 7
    QAbstractTextDocumentLayout *layout = doc->textDocument()->documentLayout();
    int rows = 0;
    for (int i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(i);
        rows += tables[i]->rows();
        EXPECT_LE(tables[i]->rows() * tables[i]->columns(), std::max(8 * 8, answer::tableChunkCells));
        EXPECT_EQ(tables[i]->format().columnWidthConstraints(), tables[0]->format().columnWidthConstraints());
        const QRectF r = layout->frameBoundingRect(tables[i]), first = layout->frameBoundingRect(tables[0]);
        EXPECT_EQ(r.left(), first.left());
        EXPECT_EQ(r.width(), first.width());
        // Rows follow one another at the same pitch across a chunk's end.
        const auto rowTop = [&](QTextTable *t, int row) {
            return layout->blockBoundingRect(t->cellAt(row, 0).firstCursorPosition().block()).top();
        };
        if (i > 0) {
            EXPECT_NEAR(rowTop(tables[i], 0) - rowTop(tables[i - 1], tables[i - 1]->rows() - 1),
                        rowTop(tables[0], 2) - rowTop(tables[0], 1), 1);
        }
        // Each cell's text starts where the same column's does in the first chunk.
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(layout->blockBoundingRect(tables[i]->cellAt(0, c).firstCursorPosition().block()).left(),
                      layout->blockBoundingRect(tables[0]->cellAt(0, c).firstCursorPosition().block()).left());
    }
    EXPECT_EQ(rows, 31);
    // Copied, the rows follow one another as in one table: no empty line between chunks.
    const QString copied = doc->plainText(0, doc->textDocument()->characterCount());
    EXPECT_TRUE(copied.contains(QStringLiteral("r7c7\nr8c0"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("r30c7\n\nAfter.")));
    // A click in a later chunk finds its cell, and its link.
    const QPointF at = pointOf(*doc, QStringLiteral("r27c5"), 1);
    const int hit = doc->hitTest(at, Qt::ExactHit);
    EXPECT_EQ(doc->textDocument()->find(QStringLiteral("r27c5")).selectionStart() + 1, hit);
    const AnswerDocument::Target link = doc->targetAt(pointOf(*doc, QStringLiteral("link"), 1));
    EXPECT_EQ(link.kind, AnswerDocument::Target::Kind::link);
    EXPECT_EQ(link.href, QStringLiteral("https://example.com/x"));

    // Another width: the chunks follow it as a build at that width would.
    std::unique_ptr<AnswerDocument> narrow(plainDocument(samples::sources()));
    narrow->setWidth(500);
    narrow->setMarkdown(text);
    narrow->setWidth(760);
    EXPECT_EQ(exactDump(*narrow), exactDump(*doc));
}

// A streamed row lays out its chunk only: the earlier chunks keep their layout. Streamed
// in steps, a long table (aligned columns, bold, math and citations in cells, a right-to-
// left one, one past its budget of cells) is at every step the one a build of the text makes.
TEST(AnswerTables, ALongTableStreamsChunkByChunk) {
    {
        QString text = longTable(4, 60);
        std::unique_ptr<AnswerDocument> doc(plainDocument({}));
        doc->setMarkdown(text, true);
        doc->height();
        // Qt lays a cell's block out again where its table is laid out again.
        const QTextBlock early = doc->textDocument()->find(QStringLiteral("r20c1")).block();
        ASSERT_TRUE(early.isValid());
        const QPointF placed = early.layout()->position();
        early.layout()->setPosition(QPointF(-999, -999));
        for (int i = 61; i <= 64; ++i) {
            text += QStringLiteral("| r%1c0 | r%1c1 | r%1c2 | r%1c3 |\n").arg(i);
            doc->setMarkdown(text, true);
            doc->height();
        }
        EXPECT_EQ(early.layout()->position(), QPointF(-999, -999));
        early.layout()->setPosition(placed);
    }
    const auto cell = [](int r, int c) {
        switch ((r + c) % 5) {
        case 0: return QStringLiteral("**b%1**").arg(r);
        case 1: return QStringLiteral("$x_%1$").arg(r);
        case 2: return QStringLiteral("see [1]");
        default: return QStringLiteral("r%1c%2 words").arg(r).arg(c);
        }
    };
    const QList<std::pair<const char *, QString>> shapes = {
        {"aligned, with math and citations", QStringLiteral("Intro.\n\n") + longTable(8, 28, cell, QStringLiteral("lrc")) +
                                                 QStringLiteral("\nAfter.\n")},
        {"right to left", longTable(8, 20, [](int r, int c) { return QStringLiteral("\u05d0%1\u05d1%2").arg(r).arg(c); })},
        {"past its budget of cells", longTable(8, 52) + QStringLiteral("\n# Next\n")},
    };
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        const std::unique_ptr<AnswerDocument> streamed = streamLikeBuilds(text, 23, 0);
        if (HasFailure()) return;
        EXPECT_GE(tablesOf(*streamed).size(), 3);
    }
}

// A large table painted again unchanged comes from a picture: it looks the same as Qt's
// own painting (also across chunks, with a selection, after a row streams in and after
// the width changes).
TEST(AnswerTables, APaintedTableLooksTheSameFromItsPicture) {
    const auto paintOf = [](const AnswerDocument &doc, const QRectF &clip, const QTextCursor &selected = {}) {
        QImage image(clip.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.translate(-clip.topLeft());
        QAbstractTextDocumentLayout::PaintContext context;
        if (!selected.isNull()) {
            QAbstractTextDocumentLayout::Selection s;
            s.cursor = selected;
            s.format.setBackground(Qt::yellow);
            context.selections.append(s);
        }
        doc.paint(&p, clip, context);
        return image;
    };
    // A picture's text is smoothed on a clear ground, Qt's on the page: their edges may
    // differ a little, their pixels not.
    const auto alike = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 || std::abs(qBlue(p) - qBlue(q)) > 48)
                    return false;
            }
        return true;
    };
    QString text = QStringLiteral("Intro.\n\n") + longTable(4, 60) + QStringLiteral("\nAfter the table.\n");
    std::unique_ptr<AnswerDocument> doc(plainDocument({}));
    doc->setWidth(700);
    doc->setMarkdown(text, true);
    const auto fresh = [&](double width) {
        auto *d = plainDocument({});
        d->setWidth(width);
        d->setMarkdown(text, true);
        return std::unique_ptr<AnswerDocument>(d);
    };
    // The paints after the first draw the pictures of the tables they show, a band each.
    const auto picture = [&](const AnswerDocument &d, const QRectF &clip) {
        for (int i = 0; i < 30; ++i) paintOf(d, clip);
    };
    for (const QRectF clip : {QRectF(0, 0, 700, 500), QRectF(0, 700, 700, 900), QRectF(0, 1900, 700, 600)}) {
        SCOPED_TRACE(clip.top());
        const QImage first = paintOf(*doc, clip);
        picture(*doc, clip);
        EXPECT_TRUE(alike(paintOf(*doc, clip), first));
        EXPECT_TRUE(alike(paintOf(*doc, clip), first));
        EXPECT_TRUE(alike(paintOf(*fresh(700), clip), first));
        // A selection in the table is painted over its rows.
        QTextCursor selected = doc->textDocument()->find(QStringLiteral("r%1c1").arg(int(clip.top() / 37) + 3));
        ASSERT_FALSE(selected.isNull());
        const QImage withSelection = paintOf(*doc, clip, selected);
        EXPECT_FALSE(alike(withSelection, first));
        std::unique_ptr<AnswerDocument> other = fresh(700);
        QTextCursor same(other->textDocument());
        same.setPosition(selected.anchor());
        same.setPosition(selected.position(), QTextCursor::KeepAnchor);
        EXPECT_TRUE(alike(withSelection, paintOf(*other, clip, same)));
    }
    // A row streamed in, a cell growing in it, and another width: painted as a document
    // built so.
    const QRectF end(0, 1900, 700, 600);
    for (const char *row : {"| new | row | at | e", "| new | row | at | end |\n", "| new | row | at | end |\n| more"}) {
        SCOPED_TRACE(row);
        text = QStringLiteral("Intro.\n\n") + longTable(4, 60) + QString::fromUtf8(row);
        doc->setMarkdown(text, true);
        paintOf(*doc, end);
        picture(*doc, end);
        EXPECT_TRUE(alike(paintOf(*doc, end), paintOf(*fresh(700), end)));
    }
    const QRectF top(0, 0, 700, 500);
    paintOf(*doc, top);
    paintOf(*doc, top);
    doc->setWidth(500);
    paintOf(*doc, top);
    picture(*doc, top);
    EXPECT_TRUE(alike(paintOf(*doc, top), paintOf(*fresh(500), top)));
}

// A large table pictured ahead of its paint is painted from that picture the first time, as
// a table painted twice is; a small one has none to draw, and another width needs another.
TEST(AnswerTables, ATablePicturedAheadIsPaintedFromItsPicture) {
    const auto paintOf = [](const AnswerDocument &doc) {
        QImage image(QSize(700, int(std::ceil(doc.height()))), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        doc.paint(&p, QRectF(QPointF(0, 0), image.size()));
        return image;
    };
    const QString text = QStringLiteral("Intro.\n\n") + longTable(4, 12) + QStringLiteral("\nAfter the table.\n");
    std::unique_ptr<AnswerDocument> ahead(plainDocument({})), painted(plainDocument({}));
    for (AnswerDocument *doc : {ahead.get(), painted.get()}) {
        doc->setWidth(700);
        doc->setMarkdown(text);
    }
    EXPECT_TRUE(ahead->pictureATableAhead(1, false));
    EXPECT_TRUE(ahead->pictureATableAhead(1));
    EXPECT_FALSE(ahead->pictureATableAhead(1, false)) << "the one table is pictured";
    EXPECT_FALSE(ahead->pictureATableAhead(1));
    const QImage first = paintOf(*ahead);
    // The paints after the first draw the picture, a band each.
    for (int i = 0; i < 100 && painted->pictureATableAhead(1, false); ++i) paintOf(*painted);
    EXPECT_EQ(first, paintOf(*painted));

    std::unique_ptr<AnswerDocument> small(plainDocument({}));
    small->setWidth(700);
    small->setMarkdown(QStringLiteral("Intro.\n\n") + longTable(3, 4));
    EXPECT_FALSE(small->pictureATableAhead(1, false));
    ahead->setWidth(500);
    EXPECT_TRUE(ahead->pictureATableAhead(1, false));
}

// A long table pictured ahead is drawn a band of rows per step: the steps go on until its
// pictures are whole, a paint meanwhile is Qt's own, and the painting from them is Qt's to the
// pixel (drawn on the host's ground, here a quote's bar beside it). What drops a picture drops a
// half-drawn one: the steps go on from the new table's first row.
TEST(AnswerTables, ATablePicturedAheadInStepsIsPaintedAsQtPaintsIt) {
    const auto diff = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size()) return QStringLiteral("sizes differ");
        int n = 0, most = 0; QPoint first(-1, -1);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
                if (d) { if (!n) first = QPoint(x, y); ++n; most = std::max(most, d); }
            }
        return QStringLiteral("%1 px differ, most %2, first at %3,%4").arg(n).arg(most).arg(first.x()).arg(first.y());
    };
    const auto paintOf = [](const AnswerDocument &doc, const QColor &ground) {
        QImage image(QSize(int(doc.width()), int(std::ceil(doc.height()))), QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        QPainter p(&image);
        doc.paint(&p, QRectF(QPointF(0, 0), image.size()), {}, ground);
        return image;
    };
    // Qt's own painting: a document's first paint.
    const auto qtPaintOf = [&](const QString &markdown, double width, const QColor &ground) {
        std::unique_ptr<AnswerDocument> fresh(plainDocument({}));
        fresh->setWidth(width);
        fresh->setMarkdown(markdown);
        return paintOf(*fresh, ground);
    };
    QString text = QStringLiteral("Intro.\n\n") + longTable(4, 60) + QStringLiteral("\n> In a quote:\n>\n");
    for (const QString &line : longTable(3, 16).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) text += QStringLiteral("> ") + line + u'\n';
    text += QStringLiteral("\nAfter.\n");
    const QColor white(Qt::white), grey(0xF6F7F9);
    // Steps until none is left; the paint of each one in between is Qt's.
    const auto stepAll = [&](AnswerDocument &doc, const QString &markdown, const QColor &ground) {
        const QImage qt = qtPaintOf(markdown, doc.width(), ground);
        int steps = 0;
        while (doc.pictureATableAhead(1, true, QDeadlineTimer(0), ground) && steps < 500) {
            if (++steps != 3) continue;
            // A first paint: none of the pictures is whole yet.
            const QImage painted = paintOf(doc, ground);
            EXPECT_EQ(painted, qt) << "after step " << steps << diff(painted, qt).toStdString();
        }
        return steps;
    };
    std::unique_ptr<AnswerDocument> doc(plainDocument({}));
    doc->setWidth(700);
    doc->setMarkdown(text);
    int tables = 0;
    for (QTextFrame *frame : doc->textDocument()->rootFrame()->childFrames()) tables += qobject_cast<QTextTable *>(frame) ? 1 : 0;
    ASSERT_GE(tables, 3);
    const int steps = stepAll(*doc, text, white);
    EXPECT_GT(steps, 2 * tables) << "a step per band, not per table";
    EXPECT_FALSE(doc->pictureATableAhead(1, false, QDeadlineTimer(QDeadlineTimer::Forever), white));
    const QImage qt = qtPaintOf(text, 700, white);
    const QImage painted = paintOf(*doc, white);
    EXPECT_EQ(painted, qt) << diff(painted, qt).toStdString();
    // Drawn in one step, the same.
    std::unique_ptr<AnswerDocument> once(plainDocument({}));
    once->setWidth(700);
    once->setMarkdown(text);
    while (once->pictureATableAhead(1, true, QDeadlineTimer(QDeadlineTimer::Forever), white)) {}
    EXPECT_EQ(paintOf(*once, white), qt);
    doc.reset(); // their pictures leave the budget that all documents share
    once.reset();

    // Painted again and again with none drawn ahead, a table gets its picture a band per paint,
    // and looks as Qt paints it all the while.
    std::unique_ptr<AnswerDocument> repainted(plainDocument({}));
    repainted->setWidth(700);
    repainted->setMarkdown(text);
    int paints = 0;
    while (repainted->pictureATableAhead(1, false, QDeadlineTimer(QDeadlineTimer::Forever), white) && paints < 500) {
        const QImage now = paintOf(*repainted, white);
        EXPECT_EQ(now, qt) << "paint " << paints << diff(now, qt).toStdString();
        ++paints;
    }
    EXPECT_GT(paints, 3);
    EXPECT_EQ(paintOf(*repainted, white), qt);
    repainted.reset();

    struct Case {
        const char *name;
        std::function<void(AnswerDocument &)> change;
        double width;
        QColor ground;
    };
    const QString edited = QString(text).replace(QStringLiteral("r40c2"), QStringLiteral("edited"));
    const QList<Case> cases = {
        {"another width", [](AnswerDocument &d) { d.setWidth(560); }, 560, white},
        {"another ground", [](AnswerDocument &) {}, 700, grey},
        {"a cell changed", [&](AnswerDocument &d) { d.setMarkdown(edited); }, 700, white},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AnswerDocument> d(plainDocument({}));
        d->setWidth(700);
        d->setMarkdown(text);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(d->pictureATableAhead(1, true, QDeadlineTimer(0), white));
        c.change(*d);
        const QString now = d->markdown();
        EXPECT_GT(stepAll(*d, now, c.ground), 0);
        const QImage qtNow = qtPaintOf(now, c.width, c.ground);
        const QImage stepped = paintOf(*d, c.ground);
        EXPECT_EQ(stepped, qtNow) << diff(stepped, qtNow).toStdString();
    }
}

// An answer a fuzz run found (a fence, text and quotes nested past the depth limit):
// streamed in steps of a few characters, the trailing blocks' start stays inside the
// document, and the streamed document is the built one.
TEST(AnswerDocumentStreaming, StreamedInStepsTheBoundaryStaysInTheDocument) {
    QFile file(QStringLiteral(LOOM_SOURCE_DIR "/tests/nembrix_ai/features/chat/markdown/data/stream_steps_answer.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
    full->setMarkdown(text);
    for (const int step : {3, 5, 7, 13}) {
        SCOPED_TRACE(step);
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        const QStringList warnings = warningsDuring([&] {
            for (qsizetype to = step; to < text.size(); to += step) streamed->setMarkdown(text.left(to), true);
            streamed->setMarkdown(text);
        });
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    }
}

// What a new list item or table row rewrites: only the trailing part, not the block; also
// in the rows of a table written as text beyond its budget of cells.
TEST(AnswerDocumentStreaming, ALongListOrTableChangesOnlyAtItsEnd) {
    for (const QString &row : {QStringLiteral("- item %1\n"), QStringLiteral("| %1 | x |\n")}) {
      for (const int count : {60, 260}) {
        SCOPED_TRACE(row.toStdString() + std::to_string(count));
        QString text = row.startsWith(u'|') ? QStringLiteral("| n | x |\n|---|---|\n") : QString();
        for (int i = 1; i <= count; ++i) text += row.arg(i);
        AnswerDocument doc;
        doc.setMarkdown(text, true);
        const double height = doc.height();
        const AnswerDocument::Change change = doc.setMarkdown(text + row.arg(count + 1).left(4), true);
        EXPECT_GT(change.top, height * 0.9);
        // The end of the stream too.
        EXPECT_GT(doc.setMarkdown(text + row.arg(count + 1)).top, height * 0.9);
      }
    }
}

TEST(AnswerDocumentStreaming, CodeBlockChoicesOutliveTheFinalRebuild) {
    QString text = QStringLiteral("```\n");
    for (int i = 0; i < 30; ++i) text += QStringLiteral("l%1\n").arg(i);
    AnswerDocument doc;
    doc.setMarkdown(text, true);
    doc.setCodeExpanded(0, true);
    doc.setCodeWrap(0, true);
    text += QStringLiteral("```\n\nDone.");
    doc.setMarkdown(text, true);
    doc.setMarkdown(text);
    EXPECT_TRUE(doc.codeBlock(0).expanded);
    EXPECT_TRUE(doc.codeBlock(0).wrap);
    doc.setMarkdown(QStringLiteral("```\nnew\n```"));
    EXPECT_FALSE(doc.codeBlock(0).wrap);
}


// Blocks nested in a list or a quote stream part by part too (the items of a list in a
// quote or in an item, the blocks of a quote in an item, ...): at every step the streamed
// document is the one a build of the same text makes, also where a later line changes
// what the nested parts meant (a list turning loose, another marker, a lazy line).
TEST(AnswerDocumentNested, NestedBlocksStreamedPartByPartEqualAFullBuild) {
    const auto lines = [](const QString &pattern, int count) {
        QString s;
        for (int i = 1; i <= count; ++i) s += pattern.arg(i);
        return s;
    };
    const QList<std::pair<const char *, QString>> shapes = {
        {"list in a quote", QStringLiteral("Intro:\n\n> Quoted:\n>\n") + lines(QStringLiteral("> - item %1 with `code`\n"), 9) +
                                QStringLiteral(">\n> After the list.\n\nOut.\n")},
        {"list right under a quote's paragraph", QStringLiteral("> Words\n") + lines(QStringLiteral("> - item %1\n"), 6) +
                                                     QStringLiteral("> more words\n\n- out\n")},
        {"quote in an item", QStringLiteral("- intro\n") + lines(QStringLiteral("  > quoted %1\n  >\n"), 5) +
                                 QStringLiteral("- next\n- last\n")},
        {"list in an item", QStringLiteral("1. Step one\n") + lines(QStringLiteral("   - part %1 of *one*\n"), 7) +
                                QStringLiteral("2. Step two\n   - a\n   - b\n3. Three\n")},
        {"three levels", QStringLiteral("- a\n  - b\n") + lines(QStringLiteral("    - c%1\n"), 6) +
                             QStringLiteral("  - d\n") + lines(QStringLiteral("    1. e%1\n"), 4) + QStringLiteral("- f\n")},
        {"paragraphs of an item", QStringLiteral("- first\n\n") + lines(QStringLiteral("  para %1 of it\n\n"), 5) +
                                      QStringLiteral("- next\n\n  more\n")},
        {"quote in a quote", lines(QStringLiteral("> > inner %1\n> >\n"), 5) + QStringLiteral("> outer\n>\n> > again\n")},
        {"list in a quote in an item", QStringLiteral("- a\n  > q\n") + lines(QStringLiteral("  > - x%1\n"), 6) +
                                           QStringLiteral("  > end\n- b\n")},
        {"ordered lists in a quote", QStringLiteral("> 3. a\n> 4. b\n> 5. c\n> 1) x\n> 2) y\n> 3) z\n")},
        {"list in a quote turning loose", QStringLiteral("> - a\n> - b\n> - c\n>\n> - d\n> - e\n> - f\n")},
        {"nested list turning loose", QStringLiteral("- a\n  - b\n  - c\n  - d\n\n  - e\n  - f\n- g\n")},
        {"outer list turning loose", QStringLiteral("- a\n  - b\n  - c\n  - d\n\n- e\n  - f\n  - g\n")},
        {"marker changing in a quote", QStringLiteral("> - a\n> - b\n> - c\n> * d\n> * e\n> + f\n> + g\n")},
        {"lazy lines", QStringLiteral("> - a\n> - b\nlazy\n> - c\n> - d\n- e\n  - f\n  - g\nlazy too\n  - h\n")},
        {"rule and setext lines", QStringLiteral("- x\n  - a\n  - b\n  ---\n  - c\n  - d\n  ===\n  - e\n")},
        {"code in a nested item", QStringLiteral("- a\n  - b\n    ```py\n    x = 1\n    ```\n  - c\n  - d\n    code?\n  - e\n")},
        {"empty items", QStringLiteral("- a\n  -\n  - b\n  -\n  - c\n-\n")},
        {"item starting on its next line", QStringLiteral("-\n  foo\n  - a\n  - b\n  - c\n- d\n")},
        {"tabs", QStringLiteral("- a\n\t- b\n\t- c\n\t- d\n- e\n")},
        {"wide markers", QStringLiteral("10.  ten\n     - a\n     - b\n     - c\n11.  eleven\n")},
        {"right to left", QStringLiteral("> \u05d0\n>\n> - 1\n> - \u05d1\n> - 2\n> - 3\n\n- 1\n  - 2\n  - 3\n  - \u05d2\n  - 4\n")},
        {"math and citations", QStringLiteral("> - $$\\int x$$ [1]\n> - b [2]\n> - $c$\n> - d\n")},
        {"table in a quote", QStringLiteral("> | a | b |\n> |---|---|\n> | 1 | 2 |\n> | 3 | 4 |\n> | 5 | 6 |\n>\n> - x\n> - y\n")},
        {"code fence ending a quote", QStringLiteral("> - a\n> - b\n> ```\ncode\n> - c\n")},
        // "  1" after a blank line makes the list loose until "1." makes it an item.
        {"list loose for a moment", QStringLiteral("> > * a\n> > * b\n> > * 1. word\n> >      end\n> >\n> >   1. end\n> >      more\n> > * c\n")},
        {"top-level list loose for a moment", QStringLiteral("* a\n* b\n* 1. word\n     end\n\n  1. end\n     more\n* c\n")},
    };
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        streamLikeBuilds(text, 1, 0);
        if (HasFailure()) return;
    }
}

// A part that arrives in a long block nested in another rewrites only the part still
// open, not the block: the items of a list in a quote or in an item, the blocks of an
// item or of a quote in an item; also at the end of the stream.
TEST(AnswerDocumentNested, ALongNestedBlockChangesOnlyAtItsEnd) {
    const struct {
        const char *name;
        QString start;
        QString part; // %1: its number
    } shapes[] = {
        {"list in a quote", QStringLiteral("> Quoted:\n>\n"), QStringLiteral("> - item %1 says a few words\n")},
        {"list in an item", QStringLiteral("1. Step\n"), QStringLiteral("   - part %1 says a few words\n")},
        {"list in an item of a list in a quote", QStringLiteral("> - a\n"), QStringLiteral(">   - item %1 says words\n")},
        {"blocks of a quote in an item", QStringLiteral("- a\n"), QStringLiteral("  > quoted %1 words\n  >\n")},
        {"paragraphs of an item", QStringLiteral("- a\n\n"), QStringLiteral("  paragraph %1 of the item\n\n")},
    };
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.name);
        QString text = s.start;
        for (int i = 1; i <= 80; ++i) text += s.part.arg(i);
        AnswerDocument doc;
        for (qsizetype to = 7; to < text.size(); to += 7) doc.setMarkdown(text.left(to), true);
        doc.setMarkdown(text, true);
        const double height = doc.height();
        EXPECT_GT(doc.setMarkdown(text + s.part.arg(81).left(s.part.indexOf(u'%') + 1), true).top, height * 0.9);
        EXPECT_GT(doc.setMarkdown(text + s.part.arg(81)).top, height * 0.9);
    }
}


// A long paragraph at the open end of a list or quote streams in pieces as a top-level
// one does, inside the lists and quotes around it: while it streams the document is the
// one a streaming build of the same text makes, with the words of a build; once it ends
// (another line, the end of the stream) it is one block as a build makes it.
TEST(AnswerDocumentNested, ANestedLongParagraphStreamsInPieces) {
    const auto sentences = [](const QString &pattern, qsizetype chars) {
        QString s;
        for (int i = 1; s.size() < chars; ++i) s += pattern.arg(i);
        return s;
    };
    const QString plain = sentences(QStringLiteral("Sentence %1 has *some* words, a `span`, **bold** and a [link](https://e.com/%1). "), 2600);
    const QString inert = sentences(QStringLiteral("Take 3 * %1 of snake_case_%1 values! Then go on. "), 2600);
    const QString rtl = sentences(QStringLiteral("\u05de\u05e9\u05e4\u05d8 %1 \u05e2\u05dd \u05de\u05d9\u05dc\u05d9\u05dd. "), 1600);
    const struct {
        const char *name;
        QString text;
    } shapes[] = {
        {"in a quote", QStringLiteral("Intro.\n\n> ") + inert + QStringLiteral("\n>\n> After it.\n\nOut.\n")},
        {"with spans and links", QStringLiteral("> ") + plain + QStringLiteral("\n")},
        {"in a quote after its first blocks", QStringLiteral("> First.\n>\n> - a\n> - b\n>\n> ") + inert + QStringLiteral("\n")},
        {"going on on the next line", QStringLiteral("> ") + inert + QStringLiteral("\n> more words ") + inert + QStringLiteral("\n")},
        {"lazily going on", QStringLiteral("> ") + inert + QStringLiteral("\nlazy words ") + inert + QStringLiteral("\n")},
        {"in an item", QStringLiteral("1. ") + inert + QStringLiteral("\n2. Two\n")},
        {"in an item's second block", QStringLiteral("- a\n\n  ") + inert + QStringLiteral("\n- b\n")},
        {"in a quote in an item", QStringLiteral("- a\n  > ") + inert + QStringLiteral("\n- b\n")},
        {"in a list in a quote", QStringLiteral("> - a\n> - ") + inert + QStringLiteral("\n> - c\n")},
        {"emphasis closed late", QStringLiteral("> ") + inert + QStringLiteral("*Slanted from here. ") + inert +
                                     QStringLiteral("to here.* ") + inert},
        {"right to left", QStringLiteral("> ") + rtl + QStringLiteral("\n")},
    };
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> step(1, 80);
    for (const auto &[name, text] : shapes) {
        SCOPED_TRACE(name);
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        const bool pieces = streamInPieces(*streamed, text, rng, step);
        if (HasFailure()) return;
        EXPECT_TRUE(pieces);
        streamed->setMarkdown(text);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text);
        EXPECT_EQ(exactDump(*streamed), exactDump(*full));
    }

    // A new word rewrites the last piece only; its end the paragraph, not the quote.
    QString text = QStringLiteral("> Intro.\n>\n");
    for (int i = 1; i <= 30; ++i) text += QStringLiteral("> Paragraph %1 of the quote.\n>\n").arg(i);
    const QString start = text;
    text += QStringLiteral("> ") + inert + inert;
    AnswerDocument doc;
    for (qsizetype to = 7; to < text.size(); to += 7) doc.setMarkdown(text.left(to), true);
    doc.setMarkdown(text, true);
    AnswerDocument before;
    before.setMarkdown(start);
    const double height = doc.height();
    EXPECT_GT(doc.setMarkdown(text + QStringLiteral("More"), true).top, height * 0.8);
    EXPECT_GT(doc.setMarkdown(text + QStringLiteral("More.")).top, before.height() * 0.9);
}


// Random nestings of lists, items, quotes, paragraphs (some long), code and tables,
// streamed in random steps: at random points and at the end the streamed document is
// the one a build of the same text makes.
TEST(AnswerDocumentNested, RandomNestingsStreamedEqualABuild) {
    std::mt19937 rng(qEnvironmentVariableIsSet("LOOM_NESTED_SEED") ? qEnvironmentVariableIntValue("LOOM_NESTED_SEED") : 8);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const QList<QString> words = {QStringLiteral("word"), QStringLiteral("Then"), QStringLiteral("go."), QStringLiteral("*em*"),
                                  QStringLiteral("`code`"), QStringLiteral("**b"), QStringLiteral("\u05d0\u05d1"), QStringLiteral("3"),
                                  QStringLiteral("$x$"), QStringLiteral("[1]"), QStringLiteral("[l](https://e.com)"), QStringLiteral("_"),
                                  QStringLiteral("end!"), QStringLiteral("More")};
    const auto sentence = [&](int count) {
        QString s;
        for (int i = 0; i < count; ++i) s += words[pick(int(words.size()))] + u' ';
        return s;
    };
    // The lines of a block at `depth`, each line without the prefix of the containers around it.
    std::function<QStringList(int)> block = [&](int depth) -> QStringList {
        switch (depth > 3 ? pick(3) : pick(9)) {
        case 0: return {sentence(1 + pick(8))};
        case 1: return {sentence(1 + pick(4)), sentence(1 + pick(4))};
        case 2: return {sentence(pick(4) ? 40 : 250)}; // long, on one line
        case 3: case 4: { // a list
            QStringList out;
            const bool ordered = pick(2);
            const QString marker = ordered ? QStringLiteral("1. ") : pick(3) ? QStringLiteral("- ") : QStringLiteral("* ");
            const QString indent = QString(marker.size(), u' ');
            const bool loose = pick(4) == 0;
            for (int i = 1 + pick(12); i > 0; --i) {
                QStringList item = block(depth + 1);
                if (pick(3) == 0) { // a second block, after a blank line
                    item.append(QString());
                    item += block(depth + 1);
                }
                for (int l = 0; l < item.size(); ++l)
                    out.append(l == 0 ? marker + item[l] : item[l].isEmpty() ? QString() : indent + item[l]);
                if (loose) out.append(QString());
            }
            return out;
        }
        case 5: case 6: { // a quote
            QStringList out;
            for (int i = 1 + pick(6); i > 0; --i) {
                for (const QString &l : block(depth + 1)) out.append(QStringLiteral("> ") + l);
                if (i > 1 && pick(2)) out.append(QStringLiteral(">"));
            }
            return out;
        }
        case 7: return {QStringLiteral("```"), sentence(3), QStringLiteral("```")};
        default: return {QString(), QStringLiteral("| a | b |"), QStringLiteral("|---|---|"), QStringLiteral("| 1 | ") + sentence(2) + u'|',
                         QStringLiteral("| 2 | x |")};
        }
    };
    for (int answer = 0; answer < 24; ++answer) {
        QString text;
        for (int i = 1 + pick(3); i > 0; --i) text += block(0).join(u'\n') + (pick(4) ? QStringLiteral("\n\n") : QStringLiteral("\n"));
        if (text.size() > 8000) continue; // a few screens: the shapes, not their size
        std::unique_ptr<AnswerDocument> streamed(plainDocument(samples::sources()));
        for (qsizetype to = 1; to < text.size(); to += 1 + pick(40)) {
            streamed->setMarkdown(text.left(to), true);
            // (Compared after a letter: a nested block left empty for a moment keeps the
            // format of what was there, until its words come.)
            if (pick(8) || !text[to - 1].isLetter()) continue;
            std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
            full->setMarkdown(text.left(to), true);
            const QString a = exactDump(*streamed), b = exactDump(*full);
            if (a != b) {
                // The first line that differs: the dumps are long.
                const QStringList as = a.split(u'\n'), bs = b.split(u'\n');
                qsizetype i = 0;
                while (i < as.size() && i < bs.size() && as[i] == bs[i]) ++i;
                FAIL() << "differs after " << to << " characters: " << text.left(to).right(400).toStdString() << "\n--- streamed\n"
                       << as.value(i).toStdString() << "\n--- built\n" << bs.value(i).toStdString();
            }
        }
        streamed->setMarkdown(text);
        std::unique_ptr<AnswerDocument> full(plainDocument(samples::sources()));
        full->setMarkdown(text);
        ASSERT_EQ(exactDump(*streamed), exactDump(*full));
    }
}

} // namespace


// A host repaints only what an update reports as changed. Streamed step by step, what it
// shows then is the document: a row that widens a column moves the rows above it (the
// header, the rows written before) as well, in the same chunk or in a table that is
// being cut into chunks.
TEST(AnswerDocumentStreaming, RepaintingWhatAnUpdateReportsShowsTheDocument) {
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"a table after a list",
         QStringLiteral("Here is a plan for the **kitchen renovation**:\n\n"
                        "1. Measure the room\n2. Pick the cabinets\n3. Order the worktop\n\n"
                        "| Item | Cost |\n|---|---|\n| Cabinets | €2,400 |\n| Worktop | €900 |\n\n"
                        "> Keep 10% aside for surprises.\n")},
        {"a later row wider than the ones before",
         QStringLiteral("| a | b |\n|---|---|\n| x | y |\n| a much longer cell | and another one |\n| z | w |\n\nAfter.\n")},
        {"right to left", QStringLiteral("| \u0627\u0644\u0628\u0646\u062F | \u0627\u0644\u0643\u0644\u0641\u0629 |\n|---|---|\n"
                                         "| \u062E\u0632\u0627\u0626\u0646 \u0627\u0644\u0645\u0637\u0628\u062E \u0627\u0644\u0643\u0628\u064A\u0631\u0629 | 2400 |\n")},
        {"in a list item", QStringLiteral("- Costs:\n\n  | a | b |\n  |---|---|\n  | x | y |\n  | a longer cell | z |\n")},
        {"a long table cut into chunks while it streams",
         longTable(4, 30, [](int r, int c) { return r == 6 && c == 1 ? QStringLiteral("a cell much wider than the others") : QStringLiteral("r%1c%2").arg(r).arg(c); })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AnswerDocument> doc(plainDocument(samples::sources()));
        doc->setWidth(700);
        QImage screen(700, 1600, QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::white);
        for (qsizetype to = 3; to < c.markdown.size() + 3; to += 3) {
            const bool streaming = to < c.markdown.size();
            const AnswerDocument::Change change = doc->setMarkdown(c.markdown.left(to), streaming);
            ASSERT_LT(doc->height(), screen.height());
            QImage now(screen.size(), screen.format());
            now.fill(Qt::white);
            {
                // Every table painted by Qt (a selection keeps a table's picture out): the
                // picture of an unchanged table may differ from Qt's painting in shades.
                QAbstractTextDocumentLayout::PaintContext context;
                QTextCursor all(doc->textDocument());
                all.select(QTextCursor::Document);
                context.selections.append({all, QTextCharFormat()});
                QPainter p(&now);
                doc->paint(&p, QRectF(0, 0, 700, doc->height()), context); // as a host: within its height
            }
            {
                QPainter p(&screen);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                const QRect dirty = change.rect(700).toAlignedRect();
                p.drawImage(dirty.topLeft(), now.copy(dirty));
            }
            if (screen != now) {
                ADD_FAILURE() << "after " << to << " characters; changed from " << change.top;
                break;
            }
        }
    }
}
